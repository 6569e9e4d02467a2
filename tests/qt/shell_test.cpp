// The shell on the real Qt layer, offscreen: dragging the borderless window, minimising,
// addresses handed to the desktop's handler, and the auxiliary windows' texts fitting
// their boxes.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>

#include <fstream>

#include "shell/auxiliary_windows.h"
#include "shell/shell_texts.h"
#include "shell/tray_menu.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

// A press, a move with the button held and a release, as the window system delivers them.
// The pointer's screen positions are fixed before the window starts to move.
void drag(QWidget* target, QPoint from, QPoint by) {
    QWidget* window = target->window();
    const QPoint origin = target->mapToGlobal(QPoint(0, 0));
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        const QPointF global(origin + at);
        const QPoint local = target->mapFromGlobal(global.toPoint());
        QMouseEvent e(type, QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        // Ignored by a child, a press goes on to its parent; sendEvent does not do that.
        QWidget* w = target;
        while (!e.isAccepted() && w != window) {
            const QPointF atParent = w->mapToParent(e.position());
            w = w->parentWidget();
            QMouseEvent up(type, atParent, global, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &up);
            e.setAccepted(up.isAccepted());
        }
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
    send(QEvent::MouseMove, from + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

TEST(QtShell, DraggingTheBodyMovesTheWindowAndControlsKeepTheirMouse) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    ASSERT_TRUE(w->isVisible());  // no tray offscreen: shown at start
    const QPoint start = w->pos();

    // The body beside the left speaker: no control there.
    ASSERT_EQ(w->childAt(QPoint(14, 180)), nullptr);
    drag(w, QPoint(14, 180), QPoint(40, 25));
    EXPECT_EQ(w->pos(), start + QPoint(40, 25));

    // A transparent caption is part of the body too.
    drag(kb.widget("透明标签1"), QPoint(3, 3), QPoint(-10, 5));
    EXPECT_EQ(w->pos(), start + QPoint(30, 30));

    // A key, a button and the greeting line take the mouse themselves: no move.
    const QPoint before = w->pos();
    drag(kb.keyWidget(60), QPoint(5, 90), QPoint(60, 0));
    drag(kb.widget("最小化"), QPoint(5, 5), QPoint(30, 30));
    drag(kb.widget("定时文字框"), QPoint(20, 5), QPoint(30, 30));
    EXPECT_EQ(w->pos(), before);
    const auto log = kb.midiDevices.noteLog();
    ASSERT_EQ(log.size(), 2u);  // the key played its note instead
    EXPECT_EQ(log[0].rfind("on 60 @", 0), 0u);
    EXPECT_EQ(log[1].rfind("off 60 @", 0), 0u);
    EXPECT_FALSE(w->windowState() & Qt::WindowMinimized);
}

TEST(QtShell, MinimiseAndShowAgainWhereItWas) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    w->move(w->pos() + QPoint(33, 17));
    const QPoint where = w->pos();

    QTest::mouseClick(kb.widget("最小化"), Qt::LeftButton);
    EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
    shell::showMainWindow(kb.app);
    EXPECT_FALSE(w->windowState() & Qt::WindowMinimized);

    shell::hideMainWindow(kb.app);
    EXPECT_FALSE(w->isVisible());
    shell::showMainWindow(kb.app);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->pos(), where);
}

// Records the addresses the desktop would open, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(QtShell, AddressesGoToTheDesktopsHandlerWithoutHoldingTheCaller) {
    testing::QtKeyboard kb;
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");

    shell::openWebSite(kb.app);
    EXPECT_TRUE(catcher.urls.isEmpty());  // handed over once the menu's handler has returned
    QApplication::processEvents();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QString::fromUtf8(shell::kWebSite)));

    // The about window's mail link, clicked.
    bool looked = false;
    QTimer::singleShot(0, [&] {
        Control* about = kb.ui.findWindow("aboutWindow");
        ASSERT_NE(about, nullptr);
        auto* link = qobject_cast<QLabel*>(kb.host.widget(kb.ui.get(about->id(), "超级链接框2").id()));
        ASSERT_NE(link, nullptr);
        EXPECT_FALSE(link->openExternalLinks());  // the program decides how it opens
        emit link->linkActivated(QStringLiteral("mailto:qin@example.org"));
        QApplication::processEvents();
        looked = true;
        kb.ui.close(about->id());
    });
    shell::openAboutWindow(kb.app);
    EXPECT_TRUE(looked);
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[1], QUrl(QStringLiteral("mailto:qin@example.org")));

    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

// Every text of a window is whole inside its box: none cut at the edge.
void expectTextsFit(testing::QtKeyboard& kb, ControlId window) {
    std::vector<ControlId> pending = kb.ui.find(window)->children();
    while (!pending.empty()) {
        const Control& c = *kb.ui.find(pending.back());
        pending.pop_back();
        pending.insert(pending.end(), c.children().begin(), c.children().end());
        auto* label = qobject_cast<QLabel*>(kb.host.widget(c.id()));
        if (!label || c.caption().empty()) continue;
        const int width = label->fontMetrics().horizontalAdvance(QString::fromStdString(c.caption()).trimmed());
        EXPECT_LE(width, label->width()) << c.name();
        EXPECT_LE(label->fontMetrics().height(), label->height() + 2) << c.name();
    }
}

TEST(QtShell, TheSplashAndAboutTextsFitTheirBoxes) {
    testing::QtKeyboard kb;
    Control* splash = kb.ui.findWindow("splashWindow");
    ASSERT_NE(splash, nullptr);
    QWidget* splashWidget = kb.host.widget(splash->id());
    EXPECT_TRUE(splashWidget->isVisible());
    EXPECT_EQ(splashWidget->size(), QSize(496, 372));
    EXPECT_TRUE(splashWidget->windowFlags() & Qt::FramelessWindowHint);
    expectTextsFit(kb, splash->id());

    bool looked = false;
    QTimer::singleShot(0, [&] {
        Control* about = kb.ui.findWindow("aboutWindow");
        ASSERT_NE(about, nullptr);
        expectTextsFit(kb, about->id());
        looked = true;
        // Its close button ends the modal wait.
        QTest::mouseClick(kb.host.widget(kb.ui.get(about->id(), "图形按钮1").id()), Qt::LeftButton);
    });
    shell::openAboutWindow(kb.app);
    EXPECT_TRUE(looked);
    EXPECT_EQ(kb.ui.findWindow("aboutWindow"), nullptr);
}

TEST(QtShell, TheRecommendTextFitsItsBoxWithoutScrolling) {
    testing::QtKeyboard kb;
    bool looked = false;
    QTimer::singleShot(0, [&] {
        Control* w = kb.ui.findWindow("recommendWindow");
        ASSERT_NE(w, nullptr);
        auto* text = qobject_cast<QPlainTextEdit*>(kb.host.widget(kb.ui.get(w->id(), "编辑框1").id()));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText().toStdString(), shell::kRecommendText);
        EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);  // the last line shows too
        looked = true;
        QTest::keyClick(kb.host.widget(w->id()), Qt::Key_Escape);
    });
    shell::openRecommendWindow(kb.app);
    EXPECT_TRUE(looked);
    EXPECT_EQ(kb.ui.findWindow("recommendWindow"), nullptr);
}

// 关闭 from the tray while the about window waits: the program ends, as it does without
// it, rather than living on with the about window alone (and crashing when that closed).
TEST(QtShell, ClosingTheMainWindowWhileTheAboutWindowIsOpenEndsTheProgram) {
    testing::QtKeyboard kb;
    qt::endWhenGone(kb.qt, kb.app.mainWindow);
    bool aboutReturned = false, watchdog = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { shell::closeMainWindow(kb.app); });
        shell::openAboutWindow(kb.app);
        aboutReturned = true;
    });
    QTimer::singleShot(3000, [&] {
        watchdog = true;
        if (Control* about = kb.ui.findWindow("aboutWindow")) kb.ui.close(about->id());
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(aboutReturned);
    EXPECT_FALSE(watchdog);
    EXPECT_FALSE(kb.ui.isLive(kb.app.mainWindow));
}

// The tray's clicks and menu items reach the program from the event loop, never from
// inside the icon's or the menu's own handling of the click.
TEST(QtShell, TheTraysClicksAndMenuItemsArriveFromTheEventLoop) {
    testing::QtKeyboard kb;
    shell::hideMainWindow(kb.app);
    QSystemTrayIcon* icon = kb.qt.tray.icon();
    ASSERT_NE(icon, nullptr);
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(kb.window()->isVisible());
    QApplication::processEvents();
    EXPECT_TRUE(kb.window()->isVisible());

    // The menu is the icon's own, which a D-Bus tray reads: 菜单's items and separators.
    QMenu* menu = icon->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, kb.qt.tray.menu());
    QStringList captions;
    for (QAction* a : menu->actions()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QStringList expected;
    for (const std::string& item : shell::trayMenuItems()) expected << QString::fromStdString(item);
    EXPECT_EQ(captions, expected);

    menu->actions()[1]->trigger();  // 隐藏主窗口
    EXPECT_TRUE(kb.window()->isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(kb.window()->isVisible());
}

// 退出 ends the process at once, without destructors: what must not be lost (a level not
// yet written) is written by the end steps first.
TEST(QtShellDeathTest, EndingAtOnceRunsTheEndStepsFirst) {
    testing::TempDir dir;
    const std::string file = dir / "written";
    EXPECT_EXIT(
        {
            qt::QtDesktop desktop;
            desktop.atEnd([&] { std::ofstream(file) << "first"; });
            desktop.atEnd([&] { std::ofstream(file, std::ios::app) << " second"; });
            desktop.endProcess(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "first second");
}

TEST(QtShell, TheSplashCountsItsSecondFromWhenItIsOnTheScreen) {
    testing::QtKeyboard kb;  // the event loop has run: the splash is exposed
    Control* splash = kb.ui.findWindow("splashWindow");
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(kb.ui.get(splash->id(), "时钟1").interval(), 1000);
}

TEST(QtShell, AMessageWithoutATitleCarriesItsWindowsTitleAndNothingMore) {
    testing::QtKeyboard kb;
    QString title;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        box->accept();
    });
    kb.qt.dialogs.messageBox("没有要播放的曲目！", MessageIcon::Warning, MessageButtons::Ok, "");
    EXPECT_EQ(title, QString::fromUtf8("Varnel电子琴1.68"));
}

}  // namespace
}  // namespace varnel

#include "shell_test.moc"
