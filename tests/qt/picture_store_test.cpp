// The picture store: pixmaps with their transparent colour cut, decoded ahead or when first
// wanted; a window's shape from its outline picture.
#include "platform/qt/picture_store.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/picture_catalog.h"
#include "qt/qt_fixture.h"
#include "sim/temp_dir.h"

namespace varnel::qt {
namespace {

using testing::TempDir;

// A picture with a key colour (magenta) around a gradient, a soft-edged magenta one with
// an alpha channel, and an outline: a white rounded rectangle on black with grey edges.
struct Pictures {
    Pictures() {
        QImage keyed(40, 30, QImage::Format_RGB32);
        keyed.fill(qRgb(255, 0, 255));
        for (int y = 5; y < 25; ++y)
            for (int x = 5; x < 35; ++x) keyed.setPixel(x, y, qRgb(x * 6, y * 8, 90));
        keyed.save(QString::fromStdString(dir / "keyed.png"));

        QImage soft(20, 20, QImage::Format_ARGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) soft.setPixel(x, y, qRgba(255, 0, 255, x * 12));
        soft.save(QString::fromStdString(dir / "soft.png"));

        QImage outline(120, 60, QImage::Format_RGB32);
        outline.fill(Qt::black);
        {
            QPainter p(&outline);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(3, 2, 114, 56), 12, 12);
            p.fillPath(path, Qt::white);
        }
        outline.save(QString::fromStdString(dir / "outlineRgb.png"));
        outline.convertToFormat(QImage::Format_Grayscale8).save(QString::fromStdString(dir / "outlineGrey.png"));
    }
    // The pixmap as the store made it before it decoded ahead: the file converted to
    // ARGB32, the key colour made clear.
    QImage reference(const std::string& file, std::optional<Rgb> cut) const {
        QImage img(QString::fromStdString(dir / file));
        img = img.convertToFormat(QImage::Format_ARGB32);
        if (cut)
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if ((img.pixel(x, y) & 0xFFFFFF) == qRgb(cut->r, cut->g, cut->b) - 0xFF000000u) img.setPixel(x, y, 0);
        return QPixmap::fromImage(img).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    QString path() const { return QString::fromStdString(dir.path.string()); }
    TempDir dir;
};

TEST(PictureStore, PixmapsAreTheSameDecodedAheadOrWhenWanted) {
    Pictures pictures;
    const Rgb magenta{255, 0, 255};
    struct Case {
        const char* name;
        const char* file;
        std::optional<Rgb> cut;
    };
    const Case cases[] = {{"keyed", "keyed.png", magenta},
                          {"keyed", "keyed.png", std::nullopt},
                          {"soft", "soft.png", magenta}};
    for (const bool ahead : {false, true}) {
        PictureStore store(pictures.path());
        if (ahead) store.preload({"keyed", "soft"});
        for (const Case& c : cases) {
            const QImage got = store.pixmap(c.name, c.cut).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(got, pictures.reference(c.file, c.cut)) << c.name << (c.cut ? " cut" : "") << (ahead ? " ahead" : "");
        }
    }
}

TEST(PictureStore, AForgottenPictureIsReadAgainWhenWanted) {
    Pictures pictures;
    PictureStore store(pictures.path());
    const QImage first = store.pixmap("keyed", std::nullopt).toImage();
    QImage changed(40, 30, QImage::Format_RGB32);
    changed.fill(Qt::green);
    changed.save(QString::fromStdString(pictures.dir / "keyed.png"));
    EXPECT_EQ(store.pixmap("keyed", std::nullopt).toImage(), first) << "kept while shown";
    store.forget("keyed");
    EXPECT_EQ(store.pixmap("keyed", std::nullopt).toImage().pixel(0, 0), qRgb(0, 255, 0));
}

TEST(PictureStore, AGreyOutlineGivesTheSameShapeAsItsColourCopy) {
    Pictures pictures;
    PictureStore store(pictures.path());
    const QRegion grey = store.shape("outlineGrey", Rgb{0, 0, 0});
    EXPECT_EQ(grey, store.shape("outlineRgb", Rgb{0, 0, 0}));
    EXPECT_TRUE(grey.contains(QPoint(60, 30)));
    EXPECT_FALSE(grey.contains(QPoint(0, 0)));
    EXPECT_FALSE(grey.contains(QPoint(119, 59)));
    // Another colour outside: the grey picture is compared as colours then.
    EXPECT_EQ(store.shape("outlineGrey", Rgb{255, 255, 255}), store.shape("outlineRgb", Rgb{255, 255, 255}));
    EXPECT_TRUE(store.shape("missing", Rgb{0, 0, 0}).isEmpty());
}

TEST(PictureStore, TheSplashShowsItsCaptionsAsTheirPictures) {
    // Drawn in 楷体 by the generator: the font need not be read for a second of splash.
    varnel::testing::QtKeyboard kb;
    const Control* splash = kb.ui.findWindow("splashWindow");
    ASSERT_NE(splash, nullptr);
    for (const auto& [name, picture] : {std::pair{"标签1", pictures::splashWelcome}, {"标签2", pictures::splashName}}) {
        const Control& caption = kb.ui.get(splash->id(), name);
        EXPECT_FALSE(caption.caption().empty()) << name << ": the model keeps the text";
        auto* label = qobject_cast<QLabel*>(kb.host.widget(caption.id()));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(label->text().isEmpty()) << name;
        EXPECT_EQ(label->pixmap().toImage(), kb.qt.pictures.pixmap(std::string(picture), std::nullopt).toImage()) << name;
        EXPECT_FALSE(label->pixmap().isNull()) << name;
    }
}

}  // namespace
}  // namespace varnel::qt
