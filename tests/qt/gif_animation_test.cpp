// Animated GIFs in a picture box: frames composed only where the box shows them, kept after
// the first pass, and placed exactly as a browser composes them (frame rectangles,
// transparency, disposal, interlacing). The GIFs are written here with giflib's encoder.
#include <gtest/gtest.h>
#include <gif_lib.h>

#include <QColor>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/qt/gif_animation.h"
#include "platform/qt/picture_box_widget.h"
#include "platform/qt/qt_platform.h"

namespace varnel {
namespace {

using qt::GifAnimation;

struct GifFrame {
    QRect rect;
    std::function<int(int x, int y)> index;  // the colour index at a point of the frame
    int disposal = DISPOSAL_UNSPECIFIED;
    int delayCs = 10;
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlaced = false;
};

// Palette: 0 black, 1 red, 2 green, 3 blue, 4 white, the rest grey.
QByteArray makeGif(QSize screen, const std::vector<GifFrame>& frames, bool loopForever = true) {
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int n) {
        static_cast<QByteArray*>(g->UserData)->append(reinterpret_cast<const char*>(bytes), n);
        return n;
    }, &error);
    EXPECT_NE(gif, nullptr);
    GifColorType colours[8] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                               {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
    ColorMapObject* map = GifMakeMapObject(8, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen.width(), screen.height(), 8, 0, map);
    if (loopForever) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const unsigned char loop[3] = {1, 0, 0};
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrame& f : frames) {
        GraphicsControlBlock control{f.disposal, false, f.delayCs, f.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        EGifPutImageDesc(gif, f.rect.left(), f.rect.top(), f.rect.width(), f.rect.height(), f.interlaced, nullptr);
        std::vector<int> rows;
        if (f.interlaced) {
            for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = first; y < f.rect.height(); y += step) rows.push_back(y);
        } else {
            for (int y = 0; y < f.rect.height(); ++y) rows.push_back(y);
        }
        std::vector<GifPixelType> line(std::size_t(f.rect.width()));
        for (int y : rows) {
            for (int x = 0; x < f.rect.width(); ++x) line[std::size_t(x)] = GifPixelType(f.index(x, y));
            EGifPutLine(gif, line.data(), f.rect.width());
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

GifFrame solid(QRect rect, int index, int disposal = DISPOSAL_UNSPECIFIED) {
    return {rect, [index](int, int) { return index; }, disposal};
}

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255), kWhite = qRgb(255, 255, 255);

// A 4096 x 4096 GIF of three frames, the largest picture the check lets through, in an
// 81 x 81 box: what is decoded and kept is the box's worth of each frame, once.
TEST(GifAnimation, AHugeAnimationCostsWhatTheBoxShows) {
    const QRect all(0, 0, 4096, 4096);
    const QByteArray bytes = makeGif(all.size(), {solid(all, 1), solid(all, 2), solid(all, 3)});
    ASSERT_LT(bytes.size(), 1 << 20);

    qt::QtPlatform qt;
    Control& window = qt.ui.createWindow("w", {0, 0, 200, 200}, "w");
    Control& box = qt.ui.create(window.id(), "图片框2", ControlKind::PictureBox, {30, 48, 81, 81});
    window.setVisible(true);
    box.setPictureData(std::make_shared<const std::string>(bytes.constData(), std::size_t(bytes.size())));
    auto& widget = *static_cast<qt::PictureBoxWidget*>(qt.host.widget(box.id()));
    widget.sync();
    EXPECT_EQ(widget.pictureSize(), QSize(4096, 4096));
    EXPECT_EQ(widget.decodedSize(), QSize(81, 81));
    EXPECT_TRUE(widget.animates());
    EXPECT_EQ(widget.framesDecoded(), 1);  // the others when they are due
    EXPECT_LE(widget.cachedBytes(), 81 * 81 * 4);

    auto gif = GifAnimation::open(bytes, QRect(0, 0, 81, 81));
    ASSERT_TRUE(gif);
    std::vector<QRgb> seen;
    for (int i = 0; i < 10; ++i) {
        seen.push_back(gif->frame().pixel(40, 40));
        ASSERT_TRUE(gif->advance());
        if (i >= 2) {
            EXPECT_FALSE(gif->decoding()) << i;  // after the first pass nothing is decoded
        }
    }
    EXPECT_EQ(seen, (std::vector<QRgb>{kRed, kGreen, kBlue, kRed, kGreen, kBlue, kRed, kGreen, kBlue, kRed}));
    EXPECT_EQ(gif->framesDecoded(), 3);
    EXPECT_LE(gif->cachedBytes(), 3 * 81 * 81 * 4);
    EXPECT_EQ(gif->delayMs(), 100);
}

// Frames smaller than the picture, placed and disposed of as a browser does, come out the
// same whether the window is the whole picture or a part of it.
TEST(GifAnimation, FramesAreComposedAsBrowsersComposeThem) {
    const QSize screen(12, 12);
    std::vector<GifFrame> frames;
    frames.push_back(solid({0, 0, 12, 12}, 1));                              // red everywhere
    frames.push_back(solid({2, 2, 4, 4}, 3, DISPOSE_PREVIOUS));              // blue, then taken back
    frames.push_back({{6, 6, 4, 4}, [](int x, int) { return x == 0 ? 7 : 2; }, DISPOSE_BACKGROUND, 10, 7});
    frames.push_back({{0, 0, 12, 8}, [](int, int y) { return y % 2 ? 4 : 0; }, DISPOSAL_UNSPECIFIED, 1, -1, true});
    const QByteArray bytes = makeGif(screen, frames, false);

    auto whole = GifAnimation::open(bytes, QRect(QPoint(), screen));
    auto part = GifAnimation::open(bytes, QRect(5, 5, 4, 6));
    ASSERT_TRUE(whole && part);
    const QRgb clear = 0;
    struct Expect { QPoint at; QRgb colour; };
    const std::vector<std::vector<Expect>> expected = {
        {{{0, 0}, kRed}, {{11, 11}, kRed}},
        {{{2, 2}, kBlue}, {{5, 5}, kBlue}, {{6, 6}, kRed}},
        // Frame 2 was taken back; frame 3's first column is transparent and shows red.
        {{{2, 2}, kRed}, {{6, 6}, kRed}, {{7, 6}, kGreen}, {{9, 9}, kGreen}, {{10, 10}, kRed}},
        // Frame 3's rectangle cleared; the interlaced rows alternate black and white.
        {{{7, 9}, clear}, {{6, 6}, qRgb(0, 0, 0)}, {{6, 7}, kWhite}, {{3, 3}, kWhite},
         {{0, 8}, kRed}, {{8, 8}, clear}},
    };
    for (std::size_t f = 0; f < expected.size(); ++f) {
        for (const Expect& e : expected[f]) {
            SCOPED_TRACE("frame " + std::to_string(f) + " at " + std::to_string(e.at.x()) + "," +
                         std::to_string(e.at.y()));
            EXPECT_EQ(whole->frame().pixel(e.at), e.colour);
            const QPoint inPart = e.at - part->window().topLeft();
            if (QRect(QPoint(), part->window().size()).contains(inPart)) {
                EXPECT_EQ(part->frame().pixel(inPart), e.colour);
            }
        }
        EXPECT_EQ(whole->delayMs(), 100);  // the last asks for 1/100 s, too little: 100 ms as elsewhere
        const bool more = whole->advance();
        part->advance();
        EXPECT_EQ(more, f + 1 < expected.size()) << f;  // played once: no loop in the file
    }
}

// A GIF of very many frames keeps no more than its bound and loops over what it kept.
TEST(GifAnimation, ManyFramesLoopOverWhatTheBoundKeeps) {
    std::vector<GifFrame> frames;
    for (int i = 0; i < 700; ++i) frames.push_back(solid({i % 81, 0, 1, 1}, 1 + i % 3));
    const QByteArray bytes = makeGif({81, 81}, frames);
    auto gif = GifAnimation::open(bytes, QRect(0, 0, 81, 81));
    ASSERT_TRUE(gif);
    int steps = 0;
    while (gif->framesDecoded() == steps + 1 && steps < 1000) {
        ASSERT_TRUE(gif->advance());
        ++steps;
    }
    EXPECT_LT(gif->framesDecoded(), 700);
    EXPECT_LE(gif->cachedBytes(), GifAnimation::kMaxCachedBytes);
    EXPECT_EQ(gif->frame().pixel(0, 0), kRed);  // back at the first frame
}

}  // namespace
}  // namespace varnel
