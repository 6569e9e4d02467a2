// The registry tool on the real Qt layer, offscreen: work posted from a worker thread runs
// on the user-interface thread, inside a modal window's loop too; the window's text fits
// its box; the waiting picture plays in its box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>
#include <thread>

#include "platform/qt/picture_box_widget.h"
#include "qt_fixture.h"
#include "registry/registry_jobs.h"
#include "registry/registry_texts.h"
#include "registry/registry_window.h"

namespace varnel {
namespace {

TEST(QtUiThread, WorkPostedFromAnotherThreadRunsOnTheUserInterfaceThreadInOrder) {
    qt::QtUiThread ui;
    std::vector<int> order;
    std::vector<bool> onUiThread;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            ui.post([&, i] {
                order.push_back(i);
                onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs on the worker's thread or at once
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onUiThread, (std::vector<bool>{true, true, true}));
}

TEST(QtRegistryTool, TheWindowShowsItsTextTheWaitingRingAndTheJobsSteps) {
    testing::QtKeyboard kb;
    bool looked = false;
    QTimer::singleShot(0, [&] {
        looked = true;
        Control* w = kb.ui.findWindow(registry::kWindowName);
        ASSERT_NE(w, nullptr);
        QWidget* window = kb.host.widget(w->id());
        ASSERT_TRUE(window && window->isVisible());
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8("注册表备份(重要)"));
        EXPECT_EQ(window->size(), QSize(478, 449));
        EXPECT_TRUE(window->isModal());

        // The box has no scroll bar: the whole text must fit it.
        auto* text = qobject_cast<QPlainTextEdit*>(kb.host.widget(kb.ui.get(w->id(), "备份窗口").id()));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8("注册表的概念")));
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);

        auto* waiting = dynamic_cast<qt::PictureBoxWidget*>(kb.host.widget(kb.ui.get(w->id(), "图片框_备份等待").id()));
        ASSERT_NE(waiting, nullptr);
        waiting->sync();
        EXPECT_TRUE(waiting->showsDesignPicture());
        EXPECT_TRUE(waiting->animates());
        EXPECT_EQ(waiting->pictureSize(), QSize(64, 64));

        // A job's steps, handed over from another thread, reach the open window.
        std::thread worker([&] {
            kb.qt.uiThread.post([&] { registry::setStatus(kb.app, registry::kBackupStarted); });
            kb.qt.uiThread.post([&] { registry::showWaitingPicture(kb.app, false); });
        });
        worker.join();
        QCoreApplication::processEvents();
        auto* status = qobject_cast<QLabel*>(kb.host.widget(kb.ui.get(w->id(), "标签_说明").id()));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), QString::fromUtf8(registry::kBackupStarted));
        EXPECT_FALSE(waiting->isVisible());
        // The status texts fit their line.
        for (const char* line : {registry::kInitialStatus, registry::kBackupExported, registry::kRestoreUnpacked})
            EXPECT_LE(status->fontMetrics().horizontalAdvance(QString::fromUtf8(line)), status->width()) << line;

        kb.ui.close(w->id());
    });
    registry::openRegistryTool(kb.app);
    EXPECT_TRUE(looked);
    EXPECT_EQ(kb.ui.findWindow(registry::kWindowName), nullptr);
}

}  // namespace
}  // namespace varnel
