// The design pictures, loaded once from the assets folder and kept ready to paint, with
// a control's transparent colour already cut out.
#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QString>

#include <optional>
#include <string>

#include "platform/window_model.h"

namespace varnel::qt {

class PictureStore {
public:
    explicit PictureStore(QString assetsDir) : dir_(std::move(assetsDir)) {}

    // The picture of that name; a null pixmap when there is none.
    QPixmap pixmap(const std::string& name, const std::optional<Rgb>& transparent);
    QImage image(const std::string& name);
    // The region of a picture whose pixels differ from `outside`.
    QRegion shape(const std::string& name, Rgb outside);

    const QString& directory() const { return dir_; }
    // $VARNEL_ASSETS_DIR when set; otherwise the assets folder beside the program (a build,
    // a portable copy) or, when that has no pictures, the installed pictures found from the
    // program's own folder (bin/../share/varnel-keyboard).
    static QString defaultDirectory();

private:
    QString dir_;
    QHash<QString, QImage> images_;
    QHash<QString, QPixmap> pixmaps_;
    bool toldMissing_ = false;
};

}  // namespace varnel::qt
