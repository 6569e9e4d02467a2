// The standard dialogs on the real Qt layer, offscreen: modal to their own window only (the
// tray icon's window stays alive), a press in progress ended, Qt's own words in Chinese, the
// file dialog's columns whole, and a dialog centred on the screen while mainWindow is hidden.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <fstream>

#include "platform/qt/qt_translations.h"
#include "shell/tray_menu.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

// Runs `look` on the dialog once it is open, then closes it as the user would.
template <class Look>
void whenOpen(Look look) {
    QTimer::singleShot(0, [look] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        look(dialog);
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
}

QStringList buttonTexts(QWidget* dialog) {
    QStringList texts;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isVisible()) texts << b->text();
    texts.sort();
    return texts;
}

// A window of its own that counts the presses it gets, as the tray icon's window does.
struct StandIn final : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(QtDialogs, AMessageBoxLeavesOtherTopLevelWindowsSuchAsTheTrayIconAlive) {
    testing::QtKeyboard kb;
    StandIn icon;
    icon.resize(24, 24);
    icon.show();
    QApplication::processEvents();
    whenOpen([&](QWidget*) {
        // Through the window system, where Qt decides which windows a modal one blocks.
        QTest::mouseClick(icon.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(kb.window()->windowHandle(), Qt::LeftButton, {}, QPoint(680, 10));  // 最小化
    });
    kb.qt.dialogs.messageBox("写入保存成功！", MessageIcon::Information, MessageButtons::Ok, "温馨提示！");
    EXPECT_EQ(icon.presses, 1);
    EXPECT_FALSE(kb.ui.find(kb.app.mainWindow)->minimised());  // its own window waits for it
}

TEST(QtDialogs, ABoxEndsAKeyHeldWithTheMouse) {
    testing::QtKeyboard kb;
    QTest::mousePress(kb.keyWidget(60), Qt::LeftButton, {}, QPoint(5, 90));
    ASSERT_EQ(kb.midiDevices.soundingNotes(), std::vector<int>{60});
    whenOpen([](QWidget*) {});
    kb.qt.dialogs.messageBox("没有要播放的曲目！", MessageIcon::Warning, MessageButtons::Ok, "");
    // The button went up over the box: the note ends with the press, not with a later one.
    EXPECT_TRUE(kb.midiDevices.soundingNotes().empty());
    EXPECT_EQ(kb.ui.mouseCapture(), kNoControl);
}

TEST(QtDialogs, QtsOwnWordsAreChinese) {
    testing::QtKeyboard kb;
    QStringList message, yesNo, input;
    whenOpen([&](QWidget* d) { message = buttonTexts(d); });
    kb.qt.dialogs.messageBox("没有要播放的曲目！", MessageIcon::Warning, MessageButtons::Ok, "");
    whenOpen([&](QWidget* d) { yesNo = buttonTexts(d); });
    kb.qt.dialogs.messageBox("要覆盖吗？", MessageIcon::Question, MessageButtons::YesNo, "");
    whenOpen([&](QWidget* d) { input = buttonTexts(d); });
    kb.qt.dialogs.inputNumber("请输入显示方式（按取消按钮使用默认方式）", "显示方式", 0);
    EXPECT_EQ(message, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(yesNo, (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
    EXPECT_EQ(input, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
}

TEST(QtDialogs, QtsWordsFollowTheSystemsLanguageWhereQtHasItAndAreChineseElsewhere) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    struct Case { const char* system; const char* loaded; };
    for (const Case& c : {Case{"C", "zh_CN"}, Case{"de_DE", "de_DE"}, Case{"zh_TW", "zh_TW"}, Case{"ga_IE", "zh_CN"},
                          Case{"en_US", "en_US"}}) {
        const auto locale = qt::qtTranslationLocale(QLocale(QString::fromLatin1(c.system)), folder);
        ASSERT_TRUE(locale) << c.system;
        EXPECT_EQ(locale->name(), QString::fromLatin1(c.loaded)) << c.system;
    }
    EXPECT_FALSE(qt::qtTranslationLocale(QLocale(QLocale::C), QStringLiteral("/nonexistent")));
}

TEST(QtDialogs, TheFileDialogShowsItsColumnsWholeInChinese) {
    testing::QtKeyboard kb;
    testing::TempDir folder;
    std::ofstream(folder / "一首很长名字的歌曲.txt") << std::string(17 * 1024, 'x');
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "打开乐曲";
    request.filter = "MIDI文本文件|*.txt|*.mid|*.mid";
    request.fileName = folder / "一首很长名字的歌曲.txt";
    bool looked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* files = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QTreeView*>();
        ASSERT_TRUE(files && view);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return files->rowCount(files->index(QString::fromStdString(folder.path.string()))) > 0; }, 5000));
        QTest::qWait(300);  // the kinds and sizes Qt looks up behind the dialog
        for (int column = 1; column < view->header()->count(); ++column) {
            if (view->header()->isSectionHidden(column)) continue;
            EXPECT_GE(view->header()->sectionSize(column),
                      static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column))
                << column;
        }
        // And all of them inside the view, with no need to scroll for the date.
        EXPECT_LE(view->header()->length(), view->viewport()->width());
        EXPECT_EQ(files->headerData(1, Qt::Horizontal).toString(), QStringLiteral("体积"));
        EXPECT_TRUE(buttonTexts(dialog).join(' ').contains(QStringLiteral("打开")));
        looked = true;
        dialog->reject();
    });
    EXPECT_FALSE(kb.qt.dialogs.fileDialog(request));
    EXPECT_TRUE(looked);
}

TEST(QtDialogs, WhileMainWindowIsHiddenADialogStandsInTheMiddleOfTheScreen) {
    testing::QtKeyboard kb;
    // Hidden where a window never shown stands: the screen's corner.
    kb.window()->move(0, 0);
    shell::hideMainWindow(kb.app);
    QApplication::processEvents();
    std::vector<QPoint> offsets;
    auto look = [&](QWidget* d) {
        const QRect area = d->screen()->availableGeometry();
        offsets.push_back(d->frameGeometry().center() - area.center());
    };
    whenOpen(look);
    kb.qt.dialogs.messageBox(std::string(500, 'x'), MessageIcon::Information, MessageButtons::Ok, "温馨提示！");
    whenOpen(look);
    kb.qt.dialogs.inputNumber("请输入显示方式", "显示方式", 0);
    ASSERT_EQ(offsets.size(), 2u);
    for (const QPoint& off : offsets) {
        EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y();
        EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y();
    }
}

}  // namespace
}  // namespace varnel
