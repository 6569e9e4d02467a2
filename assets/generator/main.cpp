// varnel-picgen: draws every picture the main window uses into a folder.
//
//   varnel-picgen <folder> [--icons <icon folder>] [--preview <window.png>]
//
// The pictures are exactly those of the picture catalog, at its sizes and formats.
// With --icons, the program's icon for desktop menus is also written there at each size a
// desktop asks for, as varnel-keyboard-<size>.png. Before a
// key picture is written its colours are checked against the transparent colour the program
// uses for it; after writing, every file is read back and compared with what was drawn.
// With --preview, the whole window is also composed from the written files into
// <window.png>, and a second view with everything pressed into <window>-pressed.png.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "gif_writer.h"
#include "picgen.h"

namespace {

using namespace varnel;
using namespace varnel::picgen;

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

int fail(const QString& message) {
    std::fprintf(stderr, "varnel-picgen: %s\n", qPrintable(message));
    return 1;
}

QImage draw(const pictures::Picture& entry, const QImage& background, const QImage& registryBackground) {
    namespace pic = pictures;
    if (entry.name == pic::background) return background;
    if (entry.name == pic::registryBackground) return registryBackground;
    if (QImage button = drawRegistryButton(entry.name, registryBackground); !button.isNull()) return button;
    if (entry.name == pic::outline) return drawOutline();
    if (entry.name == pic::whiteKeyUp) return drawWhiteKey(false);
    if (entry.name == pic::whiteKeyDown) return drawWhiteKey(true);
    if (entry.name == pic::blackKeyUp) return drawBlackKey(false);
    if (entry.name == pic::blackKeyDown) return drawBlackKey(true);
    const QImage shell = drawShellPicture(entry.name, [&](std::string_view other) {
        for (const auto& e : pic::catalog)
            if (e.name == other) return draw(e, background, registryBackground);
        return QImage();
    });
    if (!shell.isNull()) return shell;
    return drawButton(entry.name, background);
}

// The animated pictures: their frames and how long each is shown.
struct Animation {
    std::vector<QImage> frames;
    int delayCentiseconds = 0;
};
Animation animation(std::string_view name, const QImage& registryBackground) {
    if (name == pictures::frameDefault) return {drawFrameDefault(), kFrameDefaultDelayCentiseconds};
    if (name == pictures::registryWaiting)
        return {drawRegistryWaiting(registryBackground), kRegistryWaitingDelayCentiseconds};
    return {};
}

// The colour a key picture must never contain: the program turns it transparent.
std::optional<QRgb> forbiddenColour(std::string_view name) {
    namespace pic = pictures;
    if (name == pic::whiteKeyUp || name == pic::whiteKeyDown) return qRgb(0, 0, 0);
    if (name == pic::blackKeyUp || name == pic::blackKeyDown) return qRgb(255, 255, 255);
    return std::nullopt;
}

QImage fromIndexed(const IndexedImage& indexed) {
    QImage img(indexed.width, indexed.height, QImage::Format_RGB32);
    for (int y = 0; y < indexed.height; ++y)
        for (int x = 0; x < indexed.width; ++x) img.setPixel(x, y, indexed.at(x, y));
    return img;
}

bool sameColours(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if ((x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff)) return false;
    return true;
}

// The body's grain differs from pixel to pixel by a few levels; anything above that is a
// real difference in the drawing.
constexpr int kSameBodyTolerance = 8;

int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing needs no screen; the build sets this too, but a hand run should not need to.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    const QString usage =
        QStringLiteral("usage: varnel-picgen <folder> [--icons <icon folder>] [--preview <window.png>]");
    QString folder, preview, icons;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--preview") && i + 1 < args.size()) preview = args[++i];
        else if (args[i] == QLatin1String("--icons") && i + 1 < args.size()) icons = args[++i];
        else if (folder.isEmpty() && !args[i].startsWith(QLatin1String("--"))) folder = args[i];
        else return fail(QStringLiteral("unexpected argument %1\n%2").arg(args[i], usage));
    }
    if (folder.isEmpty()) return fail(usage);
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot create the folder %1").arg(folder));

    // The captions are Chinese; without these families they would come out as empty boxes.
    const QStringList families = QFontDatabase::families();
    for (const char* family : {"AR PL UMing CN", "AR PL UKai CN"})
        if (!families.contains(QString::fromLatin1(family)))
            return fail(QStringLiteral("the font \"%1\" is missing (Debian: fonts-arphic-uming, fonts-arphic-ukai)")
                            .arg(QString::fromLatin1(family)));

    const QImage background = drawBackground();
    const QImage registryBackground = drawRegistryBackground();
    // A picture shown at two places carries the body from the first into its corners; the
    // body must be the same at the second, or the picture shows a patch around it.
    for (const auto& [a, b] : {std::pair{place::settingsLeft, place::settingsRight},
                               std::pair{place::ballWave, place::ballValues}}) {
        if (const int d = largestDifference(background.copy(a), background.copy(b)); d > kSameBodyTolerance)
            return fail(
                QStringLiteral("the body differs by %1 levels between %2,%3 and %4,%5, where one picture sits at both")
                    .arg(d)
                    .arg(a.x())
                    .arg(a.y())
                    .arg(b.x())
                    .arg(b.y()));
    }
    const QDir dir(folder);
    std::vector<std::vector<QImage>> written;  // what each catalog entry's file must read back as, frame by frame
    std::vector<int> delays;                   // for each animated entry, its frames' time in centiseconds
    for (const auto& entry : pictures::catalog) {
        const QString name = text(entry.name);
        const Animation animated = animation(entry.name, registryBackground);
        delays.push_back(animated.delayCentiseconds);
        const std::vector<QImage> frames = !animated.frames.empty()
                                               ? animated.frames
                                               : std::vector<QImage>{draw(entry, background, registryBackground)};
        const QImage image = frames.front();
        if (image.isNull()) return fail(QStringLiteral("nothing draws the picture %1").arg(name));
        if (image.width() != entry.width || image.height() != entry.height)
            return fail(QStringLiteral("%1 is drawn %2 x %3, the catalog says %4 x %5")
                            .arg(name).arg(image.width()).arg(image.height()).arg(entry.width).arg(entry.height));

        const QString path = dir.filePath(name + QString::fromLatin1(pictures::extension(entry.format)));
        QString error;
        if (frames.size() > 1) {
            const IndexedAnimation indexed = toIndexedAnimation(frames);
            if (!writeFile(path, encodeAnimatedGif(indexed, animated.delayCentiseconds), error)) return fail(error);
            written.emplace_back();
            for (std::size_t f = 0; f < indexed.frames.size(); ++f)
                written.back().push_back(fromIndexed(indexed.frame(f)));
        } else if (entry.format == pictures::Format::Gif) {
            const IndexedImage indexed = toIndexed(image);
            if (const auto forbidden = forbiddenColour(entry.name)) {
                for (std::uint8_t index : indexed.pixels)
                    if ((indexed.palette[index] & 0xffffff) == (*forbidden & 0xffffff))
                        return fail(QStringLiteral("%1 contains the colour #%2, which the program makes transparent")
                                        .arg(name).arg(*forbidden & 0xffffff, 6, 16, QLatin1Char('0')));
            }
            if (!writeFile(path, encodeGif(indexed), error)) return fail(error);
            written.push_back({fromIndexed(indexed)});
        } else {
            QByteArray bytes;
            {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!image.save(&buffer, "PNG")) return fail(QStringLiteral("cannot encode %1 as PNG").arg(name));
            }
            if (!writeFile(path, bytes, error)) return fail(error);
            written.push_back({image});
        }
    }

    // Read everything back: each file exists, decodes, has its catalog size and holds exactly
    // the colours drawn (which also proves the GIF encoder against Qt's reader).
    for (std::size_t i = 0; i < pictures::catalog.size(); ++i) {
        const auto& entry = pictures::catalog[i];
        const QString path = dir.filePath(text(entry.name) + QString::fromLatin1(pictures::extension(entry.format)));
        QImageReader reader(path);
        const std::vector<QImage>& frames = written[i];
        if (frames.size() > 1 && (reader.imageCount() != int(frames.size()) || reader.loopCount() != -1))
            return fail(QStringLiteral("%1 reads back as %2 frames, looping %3 times")
                            .arg(path).arg(reader.imageCount()).arg(reader.loopCount()));
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const QImage back = reader.read();
            // A frame's time is known once it has been read.
            if (frames.size() > 1 && reader.nextImageDelay() != 10 * delays[i])
                return fail(
                    QStringLiteral("%1 shows frame %2 for %3 ms").arg(path).arg(f + 1).arg(reader.nextImageDelay()));
            if (back.isNull()) return fail(QStringLiteral("%1 does not read back: %2").arg(path, reader.errorString()));
            if (back.width() != entry.width || back.height() != entry.height)
                return fail(QStringLiteral("%1 reads back as %2 x %3, the catalog says %4 x %5")
                                .arg(path).arg(back.width()).arg(back.height()).arg(entry.width).arg(entry.height));
            if (!sameColours(back, frames[f]))
                return fail(QStringLiteral("%1 reads back with other colours in frame %2").arg(path).arg(f + 1));
        }
    }

    if (!icons.isEmpty()) {
        if (!QDir().mkpath(icons)) return fail(QStringLiteral("cannot create the folder %1").arg(icons));
        for (const int size : kProgramIconSizes) {
            const QString path = QDir(icons).filePath(QStringLiteral("varnel-keyboard-%1.png").arg(size));
            QByteArray bytes;
            {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!drawProgramIcon(size).save(&buffer, "PNG"))
                    return fail(QStringLiteral("cannot encode %1").arg(path));
            }
            QString error;
            if (!writeFile(path, bytes, error)) return fail(error);
            const QImage back(path);
            if (back.width() != size || back.height() != size || !back.hasAlphaChannel())
                return fail(QStringLiteral("%1 reads back as %2 x %3%4")
                                .arg(path).arg(back.width()).arg(back.height())
                                .arg(back.hasAlphaChannel() ? QString() : QStringLiteral(" without transparency")));
        }
    }

    if (!preview.isEmpty()) {
        const QFileInfo info(preview);
        const QString pressed = info.dir().filePath(info.completeBaseName() + QStringLiteral("-pressed.png"));
        if (const QString error = composePreview(folder, preview, pressed); !error.isEmpty()) return fail(error);
    }
    return 0;
}
