// Picture boxes on Qt (offscreen): file bytes placed by the display mode, GIFs as movies,
// and pictures that cannot be shown leave the box's design picture in their place.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include <QBuffer>
#include <QFile>
#include <QMovie>
#include <QPainter>
#include <QTest>

#include "app/picture_catalog.h"
#include "platform/qt/picture_box_widget.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

// A 20 x 20 picture in four coloured quarters, so any pixel tells where it came from.
QImage quarters() {
    QImage img(20, 20, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 10, 10, QColor(255, 0, 0));
    p.fillRect(10, 0, 10, 10, QColor(0, 255, 0));
    p.fillRect(0, 10, 10, 10, QColor(0, 0, 255));
    p.fillRect(10, 10, 10, 10, QColor(255, 255, 0));
    return img;
}

std::shared_ptr<const std::string> encoded(const QImage& img, const char* format, int quality = 100) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, format, quality));
    return std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size()));
}

// A GIF of a few dozen bytes whose screen and one frame claim the sizes given.
std::shared_ptr<const std::string> tinyGif(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
    std::string b = "GIF89a";
    auto put16 = [&](int v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    put16(screenWidth);
    put16(screenHeight);
    b += std::string("\x80\0\0" "\0\0\0\xff\xff\xff", 9);  // two colours
    b += ',';
    put16(0);
    put16(0);
    put16(frameWidth);
    put16(frameHeight);
    b += std::string("\0\x02\x01\x44\0;", 6);  // one code of pixels, then the end
    return std::make_shared<const std::string>(b);
}

std::shared_ptr<const std::string> defaultPictureBytes() {
    QFile f(qt::PictureStore::defaultDirectory() + "/frameDefault.gif");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    return std::make_shared<const std::string>(b.constData(), std::size_t(b.size()));
}

// One window holding one 81 x 81 picture box, as the frames are.
struct PictureBox : ::testing::Test {
    qt::QtPlatform qt;
    Control& window = qt.ui.createWindow("w", {0, 0, 200, 200}, "w");
    Control& box = qt.ui.create(window.id(), "图片框", ControlKind::PictureBox, {10, 10, 81, 81});
    PictureBox() { window.setVisible(true); }
    qt::PictureBoxWidget& widget() { return *static_cast<qt::PictureBoxWidget*>(qt.host.widget(box.id())); }
    QImage shot() {
        widget().sync();
        return widget().grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 &&
           std::abs(qBlue(a) - b.blue()) < 40;
}

TEST_F(PictureBox, PlacesJpgBmpAndPngByTheDisplayMode) {
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0);
    // Mode 1 repeats the picture every 20 pixels; mode 2 puts it at (81 - 20) / 2 = 30;
    // any other value places it as 0 does.
    struct Case { int mode; int x, y; QColor colour; };
    const Case cases[] = {
        {0, 2, 2, red},    {0, 15, 15, yellow}, {1, 2, 2, red},      {1, 25, 25, red},
        {1, 35, 5, green}, {1, 75, 75, yellow}, {2, 32, 32, red},    {2, 47, 47, yellow},
        {2, 42, 32, green}, {7, 2, 2, red},     {7, 15, 15, yellow}, {255, 12, 2, green},
    };
    for (const char* format : {"JPG", "BMP", "PNG"}) {
        box.setPictureData(encoded(quarters(), format));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format) + " mode " + std::to_string(c.mode) + " at " + std::to_string(c.x) + "," +
                         std::to_string(c.y));
            box.setDisplayMode(c.mode);
            const QImage img = shot();
            EXPECT_TRUE(near(img.pixel(c.x, c.y), c.colour)) << std::hex << img.pixel(c.x, c.y);
            EXPECT_FALSE(widget().showsDesignPicture());
        }
        // Outside the picture at mode 0 the box shows none of it.
        box.setDisplayMode(0);
        const QImage img = shot();
        for (QColor colour : {red, green, blue, yellow}) EXPECT_FALSE(near(img.pixel(50, 50), colour)) << format;
    }
}

TEST_F(PictureBox, AnAnimatedGifPlays) {
    box.setPictureData(defaultPictureBytes());
    box.setDisplayMode(2);
    widget().sync();
    EXPECT_TRUE(widget().animates());
    EXPECT_EQ(widget().pictureSize(), QSize(90, 90));
    const QImage first = shot();
    // The movie runs on Qt's clock; wait for its next frame.
    QImage later;
    for (int i = 0; i < 40 && (later.isNull() || later == first); ++i) {
        QTest::qWait(20);
        later = shot();
    }
    EXPECT_NE(later, first) << "the GIF does not animate";
}

TEST_F(PictureBox, WhatCannotBeShownLeavesTheDesignPicture) {
    box.setPicture(std::string(pictures::frameDefault));
    const std::shared_ptr<const std::string> bad[] = {
        tinyGif(20000, 20000, 20000, 20000),  // a tiny file claiming 1.6 GB of pixels
        std::make_shared<const std::string>("not a picture at all"),
        std::make_shared<const std::string>(),
        std::make_shared<const std::string>("\xFF\xD8\xFF\xE0 broken"),
    };
    for (const auto& bytes : bad) {
        SCOPED_TRACE(bytes->size());
        box.setPictureData(bytes);
        widget().sync();
        EXPECT_TRUE(widget().showsDesignPicture());
        EXPECT_TRUE(widget().animates());
    }
    box.setPicture({});
    widget().sync();
    EXPECT_FALSE(widget().showsPicture());
}

// Showing the design picture reads its file; with the address space nearly full (a
// limit, or strict overcommit) that must not ask for more than the file holds.
TEST_F(PictureBox, TheDesignPictureShowsWithLittleMemoryLeft) {
    box.setPicture(std::string(pictures::frameDefault));
    std::ifstream status("/proc/self/status");
    std::string line;
    long sizeKb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) sizeKb = std::stol(line.substr(7));
    ASSERT_GT(sizeKb, 0);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(sizeKb + 32 * 1024) * 1024;  // 32 MB more than in use now
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool shown = false;
    try {
        widget().sync();
        shown = widget().showsDesignPicture();
    } catch (const std::bad_alloc&) {
    }
    setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(shown);
}

TEST_F(PictureBox, ALargePhotoIsDecodedOnlyWhereTheBoxShowsIt) {
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(QColor(0, 0, 255));
    QPainter(&photo).fillRect(1450, 950, 100, 100, QColor(255, 0, 0));  // the centre
    box.setPictureData(encoded(photo, "JPG", 90));
    box.setDisplayMode(2);
    const QImage img = shot();
    EXPECT_TRUE(near(img.pixel(40, 40), QColor(255, 0, 0)));
    EXPECT_EQ(widget().pictureSize(), QSize(3000, 2000));
    EXPECT_EQ(widget().decodedSize(), QSize(81, 81));
    box.setDisplayMode(0);
    EXPECT_TRUE(near(shot().pixel(40, 40), QColor(0, 0, 255)));
}

TEST(QtPictureChecker, KnowsTheFormatsAndTheSizeFromTheHeader) {
    qt::QtPictureChecker check;
    struct Case { std::shared_ptr<const std::string> bytes; PictureProblem problem; int w, h; };
    const Case cases[] = {
        {encoded(quarters(), "JPG"), PictureProblem::None, 20, 20},
        {encoded(quarters(), "BMP"), PictureProblem::None, 20, 20},
        {encoded(quarters(), "PNG"), PictureProblem::None, 20, 20},
        {defaultPictureBytes(), PictureProblem::None, 90, 90},
        {tinyGif(20000, 20000, 20000, 20000), PictureProblem::TooLarge, 20000, 20000},
        {tinyGif(20000, 20000, 1, 1), PictureProblem::TooLarge, 20000, 20000},
        {tinyGif(1, 1, 4097, 4096), PictureProblem::None, 1, 1},  // the frame is cut to the screen
        {tinyGif(3, 2, 3, 2), PictureProblem::None, 3, 2},
        {std::make_shared<const std::string>("plain text"), PictureProblem::NotAPicture, 0, 0},
        {encoded(quarters(), "PPM"), PictureProblem::NotAPicture, 0, 0},
    };
    for (const Case& c : cases) {
        const PictureCheck r = check.check(*c.bytes);
        EXPECT_EQ(r.problem, c.problem) << c.bytes->substr(0, 6);
        if (c.w) {
            EXPECT_EQ(r.width, c.w);
            EXPECT_EQ(r.height, c.h);
        }
    }
}

TEST(QtPictureFrames, TheDefaultButtonShowsTheAnimatedDefaultPicture) {
    testing::QtKeyboard kb;
    auto& frame = *static_cast<qt::PictureBoxWidget*>(kb.widget("图片框2"));
    frame.sync();
    EXPECT_FALSE(frame.showsPicture());
    kb.ui.click(kb.app.main("默认背景").id());
    frame.sync();
    EXPECT_TRUE(frame.showsDesignPicture());
    EXPECT_TRUE(frame.animates());
    EXPECT_EQ(frame.geometry(), QRect(30, 48, 81, 81));
}

}  // namespace
}  // namespace varnel
