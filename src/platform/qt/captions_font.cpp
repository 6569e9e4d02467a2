/*
 * Loads the cut captions font from the assets folder and confirms that it registered under the
 * expected family name.
 */
#include "platform/qt/captions_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace varnel::qt {

bool registerCaptionsFont(const QString& assetsDirectory) {
    const int id = QFontDatabase::addApplicationFont(assetsDirectory + QStringLiteral("/fonts/captions-ming.ttf"));
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(kCaptionsFontFamily));
}

}  // namespace varnel::qt
