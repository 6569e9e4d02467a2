// Picture boxes: time and peak memory to show a picture, from the bytes in the model to a
// decoded picture in the box, for pictures that are refused, cut or decoded whole; and the
// processor time and memory an animated 4096 x 4096 GIF costs while it plays in a box.
//
//   build/bench/picture_box_bench
//
// Each picture is shown in a fresh process, so that its peak resident memory is its own.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gif_lib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "bench_util.h"
#include "platform/qt/picture_box_widget.h"
#include "platform/qt/qt_platform.h"

namespace {

// Finds the line of /proc/self/status that begins with `field` (for example "VmRSS:") and returns
// the number after it, in kB as the kernel writes it, or -1 when no line matches. std::stol skips
// the spaces after the field name and stops at " kB".
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// A photo-like picture: smooth colour with grain, which JPEG and PNG cannot squeeze to nothing.
QImage photo(int w, int h) {
    // Format_RGB32 holds one QRgb per pixel, so each scan line can be written as an array of w
    // words. The fixed seed 7 gives the same picture on every run, so file sizes and timings
    // compare between runs.
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Each channel is a gradient plus noise, masked to 0..255. For example, at x = w/2 red is
        // 127 plus 0..23.
        for (int x = 0; x < w; ++x)
            line[x] =
                qRgb((x * 255 / w + int(rng() % 24)) & 255, (y * 255 / h + int(rng() % 24)) & 255, int(rng() % 64));
    }
    return img;
}

// Builds a GIF only a few dozen bytes long whose header and image descriptor both state w x h, so
// the picture check meets a huge claimed size with almost no data behind it. put16 writes 16-bit
// little-endian values, as GIF stores them. A value above 65535 would lose its high bits, but
// 20000 fits.
QByteArray tinyGifClaiming(int w, int h) {
    QByteArray b("GIF89a");
    auto put16 = [&](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    put16(w);
    put16(h);
    b.append(QByteArray("\x80\0\0\0\0\0\xff\xff\xff", 9)).append(',');
    put16(0), put16(0), put16(w), put16(h);
    b.append(QByteArray("\0\x02\x01\x44\0;", 6));
    return b;
}

// Three frames of 4096 x 4096, one colour each, a tenth of a second apart, for ever: the
// largest animation the picture check lets through (about 35 KB).
QByteArray hugeAnimation() {
    QByteArray out;
    int error = 0;
    // The encoder writes through this callback into `out`, which it receives as UserData.
    // Returning n reports that every byte was taken.
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int n) {
        static_cast<QByteArray*>(g->UserData)->append(reinterpret_cast<const char*>(bytes), n);
        return n;
    }, &error);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 4096, 4096, 8, 0, map);
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    // The NETSCAPE2.0 application block with the sub-block {1, 0, 0} sets a loop count of 0, which
    // makes the animation repeat for ever.
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    const unsigned char loop[3] = {1, 0, 0};
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    std::vector<GifPixelType> line(4096);
    for (int frame = 0; frame < 3; ++frame) {
        // The delay is given in hundredths of a second, so 10 is the tenth of a second between
        // frames.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        EGifPutImageDesc(gif, 0, 0, 4096, 4096, false, nullptr);
        // Frame k uses colour index k (red, green, then blue), and every pixel is the same. This
        // keeps the compressed file small although each frame is 4096 x 4096.
        std::fill(line.begin(), line.end(), GifPixelType(frame));
        for (int y = 0; y < 4096; ++y) EGifPutLine(gif, line.data(), 4096);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// Adds the process's user and system time. Seconds and microseconds are summed separately, so 1 s
// 600000 us plus 0 s 500000 us gives 1 + 1.1 = 2.1 s.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Shows the picture, lets it play for `seconds` and reports the processor time it took
// and the memory it holds, after the first pass and over the whole time.
int playOne(const QString& path, int seconds) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QByteArray bytes = f.readAll();
    auto data = std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
    varnel::qt::QtPlatform qt;
    varnel::Control& window = qt.ui.createWindow("w", {0, 0, 200, 200}, "w");
    varnel::Control& box = qt.ui.create(window.id(), "box", varnel::ControlKind::PictureBox, {10, 10, 81, 81});
    window.setVisible(true);
    QApplication::processEvents();
    auto& widget = *static_cast<varnel::qt::PictureBoxWidget*>(qt.host.widget(box.id()));
    // Writing "5" to clear_refs resets the process's peak resident size, so the VmHWM read later
    // counts only from here, after the window is built.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseKb = statusKb("VmRSS:");
    const double cpu0 = cpuSeconds();
    box.setPictureData(data);
    widget.sync();
    QEventLoop loop;
    // Runs the event loop for `seconds`, so the box's own timers advance the frames. The processor
    // share is cpu / seconds; for example, 2.5 s over 10 s prints 25.0 %.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("%-28s played %d s: %5.1f %% of a core, %d frames kept (%lld KiB), resident +%ld KiB, peak +%ld KiB\n",
                qPrintable(QFileInfo(path).fileName()), seconds, 100.0 * cpu / seconds, widget.framesDecoded(),
                static_cast<long long>(widget.cachedBytes() / 1024), statusKb("VmRSS:") - baseKb,
                statusKb("VmHWM:") - baseKb);
    return 0;
}

// The display mode is set before the data arrives, and the timing covers both calls and sync. The
// row reads "refused" when the box shows its design picture or no picture at all.
int showOne(const QString& path, int mode) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QByteArray bytes = f.readAll();
    auto data = std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
    varnel::qt::QtPlatform qt;
    varnel::Control& window = qt.ui.createWindow("w", {0, 0, 200, 200}, "w");
    varnel::Control& box = qt.ui.create(window.id(), "box", varnel::ControlKind::PictureBox, {10, 10, 81, 81});
    window.setVisible(true);
    QApplication::processEvents();
    auto& widget = *static_cast<varnel::qt::PictureBoxWidget*>(qt.host.widget(box.id()));
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long baseKb = statusKb("VmRSS:");
    const long long t0 = varnel::bench::nowNs();
    box.setDisplayMode(mode);
    box.setPictureData(data);
    widget.sync();
    const double ms = double(varnel::bench::nowNs() - t0) / 1e6;
    std::printf("%-28s %9.1f ms  peak +%7ld KiB  decoded %4d x %-4d  %s\n", qPrintable(QFileInfo(path).fileName()), ms,
                statusKb("VmHWM:") - baseKb, widget.decodedSize().width(), widget.decodedSize().height(),
                widget.showsDesignPicture() || !widget.showsPicture() ? "refused" : "shown");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform has to be chosen before QApplication is built, so the benchmark runs
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The design pictures lie beside the program, one folder up from the benchmarks.
    if (qEnvironmentVariableIsEmpty("VARNEL_ASSETS_DIR"))
        qputenv("VARNEL_ASSETS_DIR", (QCoreApplication::applicationDirPath() + "/../assets").toLocal8Bit());
    // These are the child modes. The parent starts this same program with --one or --play for each
    // picture, so each peak is measured in a fresh process.
    if (argc == 4 && QString(argv[1]) == "--one") return showOne(argv[2], QString(argv[3]).toInt());
    if (argc == 4 && QString(argv[1]) == "--play") return playOne(argv[2], QString(argv[3]).toInt());

    // All generated pictures are saved here and removed together at the end.
    const QString dir = QDir::tempPath() + "/varnel-picture-box-bench";
    QDir().mkpath(dir);
    auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + '/' + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    auto encode = [](const QImage& img, const char* format) {
        QByteArray b;
        QBuffer buffer(&b);
        buffer.open(QIODevice::WriteOnly);
        // The quality of 90 applies to JPEG. PNG and BMP encode losslessly whatever the quality.
        img.save(&buffer, format, 90);
        return b;
    };
    struct Case { QString path; int mode; };
    const QImage big = photo(4000, 3000);
    const QImage largest = photo(4096, 4096);
    const std::vector<Case> cases = {
        {save("claims-20000x20000.gif", tinyGifClaiming(20000, 20000)), 0},
        {save("photo-4000x3000.jpg", encode(big, "JPG")), 2},
        {save("photo-4096x4096.jpg", encode(largest, "JPG")), 0},
        {save("photo-4096x4096.png", encode(largest, "PNG")), 0},
        {save("photo-4000x3000.bmp", encode(big, "BMP")), 2},
        {varnel::qt::PictureStore::defaultDirectory() + "/frameDefault.gif", 1},
    };
    std::printf("picture                       to show        peak memory   decoded\n");
    // Flushing before the children start keeps the header above their output, since their channels
    // are forwarded straight to this terminal.
    std::fflush(stdout);
    for (const Case& c : cases) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(), {"--one", c.path, QString::number(c.mode)});
        // Waiting without a timeout runs the children one at a time, so the rows come out in case
        // order and no two pictures share the machine.
        one.waitForFinished(-1);
    }
    std::printf("\nanimations while they play (the first pass decodes; then the kept frames play)\n");
    std::fflush(stdout);
    for (const QString& path : {save("animated-4096x4096.gif", hugeAnimation()),
                                varnel::qt::PictureStore::defaultDirectory() + "/frameDefault.gif"}) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        // Each animation plays for 10 seconds in its own child.
        one.start(QCoreApplication::applicationFilePath(), {"--play", path, "10"});
        one.waitForFinished(-1);
    }
    QDir(dir).removeRecursively();
    return 0;
}
