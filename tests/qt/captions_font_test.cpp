// The captions' own cut of AR PL UMing, made by the build: the windows' captions come out
// of it exactly as out of the whole face, and none of them needs the whole face.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <vector>

#include "platform/qt/captions_font.h"
#include "platform/qt/picture_store.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

// Gathers every Chinese caption and list item from the controls under the main window and the
// splash window, each with its widget's font, once the cut from the pictures folder is registered
// and before the keyboard is built. Each Chinese character of them must be in the cut's character
// map. Where a widget's font lists the captions family, the text is drawn twice, with that font
// and with that family removed, and the two images must match pixel for pixel.
struct Caption {
    QString text;
    QFont font;
};

// At or above U+2E80, where the CJK radical blocks begin; the test loop below uses the same
// threshold.
bool chinese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x2E80; });
}

// Depth first: a control without a host widget ends its branch, children included, while a
// Window's own texts are skipped but its children are still visited.
void collect(testing::QtKeyboard& kb, ControlId id, std::vector<Caption>& out) {
    const Control* c = kb.ui.find(id);
    QWidget* w = kb.host.widget(id);
    if (!c || !w) return;
    std::vector<std::string> texts = c->items();
    texts.push_back(c->caption());
    for (const std::string& t : texts)
        if (const QString text = QString::fromStdString(t); chinese(text) && c->kind() != ControlKind::Window)
            out.push_back({text, w->font()});
    for (ControlId child : c->children()) collect(kb, child, out);
}

// Black on white with fixed margins, so equal images mean every pixel matched.
QImage drawn(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    QImage img(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(4, metrics.ascent() + 2, text);
    return img;
}

TEST(CaptionsFont, DrawsTheWindowsCaptionsAsTheWholeFaceDoes) {
    const QString folder = qt::PictureStore::defaultDirectory();
    const QString path = folder + QStringLiteral("/fonts/captions-ming.ttf");
    if (!QFile::exists(path)) GTEST_SKIP() << "this build made no captions font (Python's fontTools missing)";
    ASSERT_TRUE(qt::registerCaptionsFont(folder));

    testing::QtKeyboard kb;
    std::vector<Caption> captions;
    collect(kb, kb.app.mainWindow, captions);
    if (Control* splash = kb.ui.findWindow("splashWindow")) collect(kb, splash->id(), captions);
    ASSERT_GT(captions.size(), 10u);

    // Opened straight from the file, apart from the registration, to read its character map.
    const QRawFont cut(path, 12);
    ASSERT_TRUE(cut.isValid());
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.text.toStdString());
        for (QChar ch : c.text) {
            if (ch.unicode() >= 0x2E80) {
                EXPECT_TRUE(cut.supportsCharacter(ch)) << "not in the cut: " << QString(ch).toStdString();
            }
        }
        if (!c.font.families().contains(QLatin1String(qt::kCaptionsFontFamily))) continue;  // another face
        QFont whole = c.font;
        QStringList families = whole.families();
        // Only the captions family goes; the second drawing comes from whatever the rest of the
        // list resolves to.
        families.removeAll(QLatin1String(qt::kCaptionsFontFamily));
        whole.setFamilies(families);
        EXPECT_TRUE(drawn(c.text, c.font) == drawn(c.text, whole)) << "drawn otherwise than from the whole face";
    }
}

}  // namespace
}  // namespace varnel
