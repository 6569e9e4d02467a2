#include "platform/qt/picture_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace varnel::qt {

namespace {

// Every complete set of pictures has the window's body.
bool holdsPictures(const QString& dir) { return QFile::exists(dir + QStringLiteral("/background.png")); }

// Below the window's own thread, which has the start-up's real work to do.
constexpr int kPreloadNice = 5;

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

PictureStore::~PictureStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (preloader_.joinable()) preloader_.join();
}

QImage PictureStore::decode(const QString& dir, const QString& name) {
    QImage img;
    for (const char* ext : {".png", ".gif"}) {
        const QString path = dir + '/' + name + QLatin1String(ext);
        if (QFile::exists(path) && img.load(path)) break;
    }
    // A grey picture (the outline) stays one: it is read for a shape, byte by byte.
    if (img.isNull() || img.format() == QImage::Format_Grayscale8) return img;
    // An opaque picture is the same in both formats, and the premultiplied one is what a
    // pixmap holds; a transparent colour is cut from either the same way.
    return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
}

void PictureStore::preload(std::vector<std::string> names) {
    if (preloader_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& n : names) waiting_.push_back(QString::fromStdString(n));
    }
    preloader_ = std::thread([this] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kPreloadNice);
        std::unique_lock lock(mutex_);
        while (!stopping_ && !waiting_.empty()) {
            decoding_ = waiting_.front();
            waiting_.erase(waiting_.begin());
            const QString name = decoding_;
            lock.unlock();
            QImage img = decode(dir_, name);
            lock.lock();
            preloaded_.insert(name, std::move(img));
            decoding_.clear();
            decoded_.notify_all();
        }
    });
}

QImage PictureStore::take(const QString& name) {
    {
        std::unique_lock lock(mutex_);
        // One still waiting its turn is decoded here rather than waited for.
        auto queued = std::find(waiting_.begin(), waiting_.end(), name);
        if (queued != waiting_.end()) waiting_.erase(queued);
        decoded_.wait(lock, [&] { return decoding_ != name; });
        auto it = preloaded_.find(name);
        if (it != preloaded_.end()) {
            QImage img = std::move(*it);
            preloaded_.erase(it);
            if (!img.isNull()) return img;
        }
    }
    QImage img = decode(dir_, name);
    if (img.isNull() && !toldMissing_) {
        // One line is enough: when one picture is missing, usually all of them are.
        toldMissing_ = true;
        std::fprintf(
            stderr,
            "varnel-keyboard: the picture \"%s\" is missing or unreadable in %s; the window cannot look right. "
            "Reinstall the program, or set VARNEL_ASSETS_DIR to a folder of its pictures.\n",
            qPrintable(name), qPrintable(QDir::toNativeSeparators(dir_)));
    }
    return img;
}

QPixmap PictureStore::pixmap(const std::string& name, const std::optional<Rgb>& transparent) {
    if (name.empty()) return {};
    const QString picture = QString::fromStdString(name);
    QString key = picture;
    if (transparent) key += QStringLiteral("|%1,%2,%3").arg(transparent->r).arg(transparent->g).arg(transparent->b);
    auto it = pixmaps_.find(key);
    if (it != pixmaps_.end()) return *it;
    QImage img = take(picture);
    if (!img.isNull() && transparent && img.depth() != 32) img = img.convertToFormat(QImage::Format_ARGB32);
    if (!img.isNull() && transparent) {
        const QRgb cut = qRgb(transparent->r, transparent->g, transparent->b);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] & 0x00FFFFFF) == (cut & 0x00FFFFFF)) line[x] = 0;
        }
    }
    QPixmap pm = QPixmap::fromImage(std::move(img));
    pixmaps_.insert(key, pm);
    return pm;
}

void PictureStore::forget(const std::string& name) {
    const QString picture = QString::fromStdString(name);
    const QString prefix = picture + '|';
    for (auto it = pixmaps_.begin(); it != pixmaps_.end();)
        it = it.key() == picture || it.key().startsWith(prefix) ? pixmaps_.erase(it) : std::next(it);
}

QRegion PictureStore::shape(const std::string& name, Rgb outside) {
    QImage img = take(QString::fromStdString(name));
    if (img.isNull()) return {};
    // A grey picture (the outline is one) is read byte by byte, as it comes from the file.
    const bool grey = img.format() == QImage::Format_Grayscale8 && outside.r == outside.g && outside.g == outside.b;
    if (!grey) img = img.convertToFormat(QImage::Format_RGB32);
    const QRgb cut = qRgb(outside.r, outside.g, outside.b) & 0x00FFFFFF;
    QVector<QRect> spans;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* bytes = img.constScanLine(y);
        const auto* line = reinterpret_cast<const QRgb*>(bytes);
        int start = -1;
        for (int x = 0; x <= img.width(); ++x) {
            const bool inside =
                x < img.width() && (grey ? bytes[x] != outside.r : (line[x] & 0x00FFFFFF) != cut);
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
