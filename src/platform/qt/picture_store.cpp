#include "platform/qt/picture_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cstdio>

namespace varnel::qt {

namespace {

// Every complete set of pictures has the window's body.
bool holdsPictures(const QString& dir) { return QFile::exists(dir + QStringLiteral("/background.png")); }

}  // namespace

QString PictureStore::defaultDirectory() {
    const QByteArray env = qgetenv("VARNEL_ASSETS_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    // Found from where the program file really is (symbolic links resolved), never from the
    // current folder: a build or a portable copy keeps them beside the program, an installed
    // program under its install prefix.
    const QString program = QCoreApplication::applicationDirPath();
    const QString beside = program + QStringLiteral("/assets");
#ifdef VARNEL_PICTURES_FROM_PROGRAM
    if (!holdsPictures(beside)) {
        const QString installed = QDir::cleanPath(program + QStringLiteral("/" VARNEL_PICTURES_FROM_PROGRAM));
        // With neither complete, the one to name in the message is where they were put.
        if (holdsPictures(installed) || !QFileInfo(beside).isDir()) return installed;
    }
#endif
    return beside;
}

QImage PictureStore::image(const std::string& name) {
    const QString key = QString::fromStdString(name);
    auto it = images_.find(key);
    if (it != images_.end()) return *it;
    QImage img;
    for (const char* ext : {".png", ".gif"}) {
        const QString path = dir_ + '/' + key + QLatin1String(ext);
        if (QFile::exists(path) && img.load(path)) break;
    }
    if (!img.isNull())
        img = img.convertToFormat(QImage::Format_ARGB32);
    else if (!toldMissing_) {
        // One line is enough: when one picture is missing, usually all of them are.
        toldMissing_ = true;
        std::fprintf(
            stderr,
            "varnel-keyboard: the picture \"%s\" is missing or unreadable in %s; the window cannot look right. "
            "Reinstall the program, or set VARNEL_ASSETS_DIR to a folder of its pictures.\n",
            name.c_str(), qPrintable(QDir::toNativeSeparators(dir_)));
    }
    images_.insert(key, img);
    return img;
}

QPixmap PictureStore::pixmap(const std::string& name, const std::optional<Rgb>& transparent) {
    if (name.empty()) return {};
    QString key = QString::fromStdString(name);
    if (transparent) key += QStringLiteral("|%1,%2,%3").arg(transparent->r).arg(transparent->g).arg(transparent->b);
    auto it = pixmaps_.find(key);
    if (it != pixmaps_.end()) return *it;
    QImage img = image(name);
    if (!img.isNull() && transparent) {
        const QRgb cut = qRgb(transparent->r, transparent->g, transparent->b);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] & 0x00FFFFFF) == (cut & 0x00FFFFFF)) line[x] = 0;
        }
    }
    QPixmap pm = QPixmap::fromImage(img);
    pixmaps_.insert(key, pm);
    return pm;
}

QRegion PictureStore::shape(const std::string& name, Rgb outside) {
    const QImage img = image(name);
    if (img.isNull()) return {};
    const QRgb cut = qRgb(outside.r, outside.g, outside.b) & 0x00FFFFFF;
    QVector<QRect> spans;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int start = -1;
        for (int x = 0; x <= img.width(); ++x) {
            const bool inside = x < img.width() && (line[x] & 0x00FFFFFF) != cut;
            if (inside && start < 0) start = x;
            if (!inside && start >= 0) {
                spans.push_back(QRect(start, y, x - start, 1));
                start = -1;
            }
        }
    }
    QRegion region;
    region.setRects(spans.constData(), static_cast<int>(spans.size()));
    return region;
}

}  // namespace varnel::qt
