// The open dialog as Qt shows it: which files a user sees in a folder, with the filter the
// dialog starts with and with the last one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>
#include <fstream>
#include <string>

#include "qt_fixture.h"

namespace varnel {
namespace {

// The names the dialog's list shows, once the folder has been read, in order and
// separated by spaces.
std::string shownNames(QFileDialog& dialog) {
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !list->model()) return "<no list>";
    QStringList names;
    QElapsedTimer waited;
    waited.start();
    // The folder is read on a thread of the model's own; what it shows settles soon after.
    int stable = 0;
    while (waited.elapsed() < 5000 && stable < 20) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QStringList now;
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < list->model()->rowCount(root); ++r)
            now << list->model()->index(r, 0, root).data().toString();
        now.sort();
        stable = now == names && !now.isEmpty() ? stable + 1 : 0;
        names = now;
    }
    return names.join(' ').toStdString();
}

TEST(QtOpenDialog, ShowsSongsAndMidiFilesFirstAndEveryFileLast) {
    testing::QtKeyboard kb;
    testing::TempDir dir;
    for (const char* name : {"song.txt", "tune.mid", "long.midi", "LOUD.MID", "voice.wav"})
        std::ofstream(dir / name) << "x";

    std::string first, last;
    QStringList filters;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        dialog->setDirectory(QString::fromStdString(dir.path.string()));
        first = shownNames(*dialog);
        dialog->selectNameFilter(filters.value(filters.size() - 1));
        last = shownNames(*dialog);
        dialog->reject();
    });
    kb.app.main("打开").onClick(kb.app.main("打开"));

    EXPECT_EQ(filters.join(";;").toStdString(),
              "歌曲和MIDI文件 (*.txt *.mid *.midi);;MIDI文本文件 (*.txt);;MIDI文件 (*.mid *.midi);;所有文件 (*)");
    EXPECT_EQ(first, "LOUD.MID long.midi song.txt tune.mid");  // Qt matches names in any case
    EXPECT_EQ(last, "LOUD.MID long.midi song.txt tune.mid voice.wav");
}

}  // namespace
}  // namespace varnel
