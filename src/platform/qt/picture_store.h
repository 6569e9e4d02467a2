// The design pictures, loaded from the assets folder and kept ready to paint, with a
// control's transparent colour already cut out. Only the pixmaps are kept, one per picture
// and transparent colour; the pictures the main window shows first can be decoded ahead,
// on a thread of their own, while the window is being built.
#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_model.h"

namespace varnel::qt {

class PictureStore {
public:
    explicit PictureStore(QString assetsDir) : dir_(std::move(assetsDir)) {}
    ~PictureStore();
    PictureStore(const PictureStore&) = delete;
    PictureStore& operator=(const PictureStore&) = delete;

    // Starts decoding these pictures on a thread of their own; pixmap() takes each from
    // there (waiting for it, if it is still being decoded). At most once.
    void preload(std::vector<std::string> names);

    // The picture of that name; a null pixmap when there is none.
    QPixmap pixmap(const std::string& name, const std::optional<Rgb>& transparent);
    // The region of a picture whose pixels differ from `outside`. Nothing of the picture is
    // kept.
    QRegion shape(const std::string& name, Rgb outside);
    // Lets go of the pixmaps of a picture that nothing shows any more (a closed window's
    // background); it is loaded again if it is wanted again.
    void forget(const std::string& name);

    const QString& directory() const { return dir_; }
    // $VARNEL_ASSETS_DIR when set; otherwise the assets folder beside the program (a build,
    // a portable copy) or, when that has no pictures, the installed pictures found from the
    // program's own folder (bin/../share/varnel-keyboard).
    static QString defaultDirectory();

private:
    // Decodes the file, in a format the pixmap takes without converting it again.
    static QImage decode(const QString& dir, const QString& name);
    QImage take(const QString& name);

    QString dir_;
    QHash<QString, QPixmap> pixmaps_;
    bool toldMissing_ = false;

    // Between the user-interface thread and the preloading one.
    std::mutex mutex_;
    std::condition_variable decoded_;
    std::vector<QString> waiting_;        // still to be decoded, in order
    QHash<QString, QImage> preloaded_;    // decoded, not yet taken
    QString decoding_;                    // under way
    bool stopping_ = false;
    std::thread preloader_;
};

}  // namespace varnel::qt
