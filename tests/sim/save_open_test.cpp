// Save and Open with the file dialog.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "fixture.h"
#include "platform/files.h"
#include "songs/save_open.h"
#include "temp_dir.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using testing::TempDir;

// Reads the file up to the song-file size limit; a failed read yields "<missing>", so a file that
// was never written fails the comparison instead of matching an empty expectation.
std::string contents(const std::string& path) {
    return files::readWholeFile(path, files::kSongFileLimit).value_or("<missing>");
}

// Each test gets a fresh simulated keyboard and its own temporary folder. save() and open() queue
// the file dialog's answer before clicking, because the dialog takes the queued answer when the
// click opens it; std::nullopt stands for Cancel.
struct SaveOpen : ::testing::Test {
    SimKeyboard kb;
    TempDir dir;
    void save(const std::optional<std::string>& answer) {
        kb.sim.dialogs.fileAnswers.push_back(answer);
        kb.click("保存");
    }
    void open(const std::optional<std::string>& answer) {
        kb.sim.dialogs.fileAnswers.push_back(answer);
        kb.click("打开");
    }
    std::string lastMessage() {
        return kb.sim.dialogs.messages.empty() ? "" : kb.sim.dialogs.messages.back().text;
    }
};

// The extension comes from the last path component only and is upper-cased. Dots in folders
// ("jan.novak", "My.Songs", ".local") do not count, a backslash separates components too, and a
// trailing dot gives an empty extension. Both MID and MIDI count as MIDI.
TEST(FileExtension, OfTheFileNameItself) {
    struct Case { const char* path; const char* ext; bool midi; };
    for (Case c : {Case{"tune.mid", "MID", true}, Case{"tune.MID", "MID", true}, Case{"tune.Midi", "MIDI", true},
                   Case{"tune.txt", "TXT", false}, Case{"tune", "", false}, Case{"tune.mid.txt", "TXT", false},
                   Case{"/home/jan.novak/tune", "", false}, Case{"/home/jan.novak/tune.mid", "MID", true},
                   Case{"/root/.local/share/songs/tune", "", false}, Case{"C:\\My.Songs\\tune.mid", "MID", true},
                   Case{"C:\\My.Songs\\tune", "", false}, Case{"tune.", "", false}, Case{"", "", false}}) {
        EXPECT_EQ(songs::fileExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(songs::isMidiFileName(c.path), c.midi) << c.path;
    }
}

// With an empty song text, Save stops before any dialog or message.
TEST_F(SaveOpen, NothingRecordedShowsNoDialog) {
    kb.click("保存");
    EXPECT_TRUE(kb.sim.dialogs.fileRequests.empty());
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
}

// A text save writes "emid", the instrument and the song, each line ended by CR LF, with the
// song's trailing space dropped. Each name is distinct, so every case checks a file of its own.
TEST_F(SaveOpen, TheNameDecidesWhatIsWritten) {
    kb.g.songText = "60@4 62@8 ";
    kb.click("效果10");  // instrument 26
    std::filesystem::create_directories(dir.path / "jan.novak");
    struct Case { std::string name; bool midi; };
    for (const Case& c : {Case{"tune.mid", true}, Case{"tune2.MID", true}, Case{"tune3.Midi", true},
                          Case{"tune.txt", false}, Case{"tune", false}, Case{"tune.mid.txt", false},
                          Case{"jan.novak/tune", false}, Case{"jan.novak/tune.mid", true}}) {
        SCOPED_TRACE(c.name);
        save(dir / c.name);
        EXPECT_EQ(lastMessage(), "保存文件成功");
        EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Information);
        const std::string bytes = contents(dir / c.name);
        if (c.midi) {
            EXPECT_EQ(bytes.substr(0, 4), "MThd");
            // A MIDI save is 27 bytes without notes plus 6 per note token, so two notes give 39.
            EXPECT_EQ(bytes.size(), 27u + 12u);  // the two notes; "p@2" adds nothing
        } else {
            EXPECT_EQ(bytes, "emid\r\n26\r\n60@4 62@8");
        }
    }
    const FileDialogRequest& request = kb.sim.dialogs.fileRequests.back();
    EXPECT_EQ(request.kind, FileDialogRequest::Kind::Save);
    // The song and MIDI kinds first, as they always were; the sound files after them.
    EXPECT_EQ(request.filter.rfind("MIDI文本文件|*.txt|*.mid|*.mid|", 0), 0u) << request.filter;
    for (const char* pattern : {"|*.wav", "|*.flac", "|*.ogg"})
        EXPECT_NE(request.filter.find(pattern), std::string::npos) << pattern;
}

TEST_F(SaveOpen, CancelWritesNothing) {
    kb.g.songText = "60@4 ";
    save(std::nullopt);
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// 'W' is still held, so the song ends in the open token "62@", and the text file keeps it as it
// stands.
TEST_F(SaveOpen, SavingWhileANoteIsOpen) {
    kb.click("录音");
    kb.press('Q');
    kb.advance(250);
    kb.release('Q');
    kb.press('W');
    save(dir / "open.txt");
    save(dir / "open.mid");
    EXPECT_EQ(contents(dir / "open.txt"), "emid\r\n4\r\n60@8 2 62@");
    // Only "60@8" counts as a note here, giving 27 + 6 bytes.
    EXPECT_EQ(contents(dir / "open.mid").size(), 27u + 6u);  // "62@p@2" is no note token
    EXPECT_EQ(kb.g.recordingOn, 1);  // recording goes on
}

TEST_F(SaveOpen, AFailedSaveSaysSoAndKeepsTheOldFile) {
    const std::string target = dir / "song.txt";
    ASSERT_TRUE(files::writeFileAtomic(target, "emid\r\n4\r\n64@1").ok);
    kb.g.songText = std::string(4000, '1');

    // The file system refuses to grow the file past a few bytes, even for root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    save(target);
    // The old limit comes back right after the save, so the reads and writes that follow are not
    // cut short.
    setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_EQ(kb.sim.dialogs.messages.size(), 1u);
    EXPECT_EQ(kb.sim.dialogs.messages[0].icon, MessageIcon::Error);
    EXPECT_NE(lastMessage().find(target), std::string::npos);
    EXPECT_NE(lastMessage(), "保存文件成功");
    EXPECT_EQ(contents(target), "emid\r\n4\r\n64@1");
    // One entry means the failed write removed its scratch file and left only song.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no scratch file left

    // A folder that does not exist, or one the user may not write to.
    save(dir / "missing/song.txt");
    EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Error);
}

TEST_F(SaveOpen, ASaveIntoAFolderTheUserMayNotWriteToFails) {
    namespace fs = std::filesystem;
    const std::string target = dir / "locked/song.txt";
    fs::create_directories(dir.path / "locked");
    ASSERT_TRUE(files::writeFileAtomic(target, "emid\r\n4\r\n64@1").ok);
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // made in it, so neither the new file nor its scratch file can be created.
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    kb.g.songText = "60@4 ";
    // Root writes anywhere, and ./test runs as root: then the save is tried by a child
    // process that has become an ordinary user, as the keyboard's user is.
    auto trySave = [&] {
        save(target);
        const sim::ShownMessage& m = kb.sim.dialogs.messages.back();
        // Each failed check sets its own bit, so the child's exit code tells the parent which
        // checks failed.
        int fault = 0;
        if (m.icon != MessageIcon::Error) fault |= 1;
        if (m.text.find(target) == std::string::npos || m.text.find("原来的文件没有改变") == std::string::npos) fault |= 2;
        if (contents(target) != "emid\r\n4\r\n64@1") fault |= 4;
        if (std::distance(fs::directory_iterator(dir.path / "locked"), {}) != 1) fault |= 8;
        return fault;
    };
    // Not root: the folder's permissions already bind, so the save is tried in this process.
    if (geteuid() != 0) {
        EXPECT_EQ(trySave(), 0);
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        // Supplementary groups and the group id go first, since after setuid the process may no
        // longer change them. _exit skips the exit handlers the child copied from the test runner.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        _exit(trySave());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so normal exit is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error icon, 2: message, 4: old file changed, 8: scratch file left, "
                                         "100: could not become an ordinary user";
}

TEST_F(SaveOpen, SavingThroughASymbolicLinkReplacesItsTarget) {
    namespace fs = std::filesystem;
    kb.g.songText = "60@4 ";
    fs::create_directories(dir.path / "real");
    fs::create_directories(dir.path / "links");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;
        std::string target;
        bool exists;
    };
    // Each case's links are made relative to the folder "links" and its expected target is
    // relative to dir. A chain is followed through every link, and a target that does not exist
    // yet is created.
    const Case cases[] = {
        {"relative link beside its target", {{"links/a.txt", "a-real.txt"}}, "links/a-real.txt", true},
        {"absolute link into another folder",
         {{"links/b.txt", (dir.path / "real/b.txt").string()}},
         "real/b.txt",
         true},
        {"a chain of links", {{"links/c.txt", "c2.txt"}, {"links/c2.txt", "../real/c.txt"}}, "real/c.txt", true},
        {"a link whose target does not exist yet", {{"links/d.txt", "../real/d.txt"}}, "real/d.txt", false},
        {"a MIDI file through a link", {{"links/e.mid", "../real/e.mid"}}, "real/e.mid", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            ASSERT_TRUE(files::writeFileAtomic(dir / c.target, "old").ok);
        }
        for (const auto& [link, to] : c.links) fs::create_symlink(to, dir.path / link);
        const std::string saved = dir / c.links.front().first;
        save(saved);
        EXPECT_EQ(lastMessage(), "保存文件成功");
        // Every link must still be a link with the same stored text; only the file at the end of
        // the chain is replaced.
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir.path / link)) << link;
            EXPECT_EQ(fs::read_symlink(dir.path / link), to) << link;
        }
        // For MIDI, reading through the link reads the target itself, so the check that matters is
        // that "old" is gone.
        const std::string expected = c.target.ends_with(".mid") ? contents(saved) : "emid\r\n4\r\n60@4";
        EXPECT_EQ(contents(dir / c.target), expected);
        EXPECT_NE(contents(dir / c.target), "old");
    }
    // Nothing left behind beside the links or the targets.
    std::vector<std::string> names;
    // The recursive listing does not descend through links, so names shared by a link and its
    // target appear twice, and any leftover scratch file would show up.
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a-real.txt", "a.txt", "b.txt", "b.txt", "c.txt", "c.txt", "c2.txt",
                                               "d.txt", "d.txt", "e.mid", "e.mid", "links", "real"}));
}

// The open dialog starts with everything the keyboard opens (song files and MIDI files,
// .mid and .midi), then each kind, then every file; the save dialog keeps its own.
TEST_F(SaveOpen, TheOpenDialogShowsEverythingTheKeyboardOpensFirst) {
    open(dir / "a.txt");
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().filter,
              "歌曲和MIDI文件|*.txt;*.mid;*.midi|MIDI文本文件|*.txt|MIDI文件|*.mid;*.midi|所有文件|*");
    kb.g.songText = "60@4 ";
    save(std::nullopt);
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().filter,
              "MIDI文本文件|*.txt|*.mid|*.mid|WAV声音文件|*.wav|FLAC声音文件|*.flac|Ogg Vorbis声音文件|*.ogg");
}

TEST_F(SaveOpen, OpenChoosesWhatPlayPlays) {
    kb.g.songText = "60@4 ";
    // With no earlier name, Cancel chooses a song file (playSource 2) and keeps the recording.
    open(std::nullopt);  // Cancel with no earlier name: a song file, recording kept
    EXPECT_EQ(kb.g.playSource, 2);
    EXPECT_EQ(kb.g.songText, "60@4 ");
    // Opening a MIDI file sets playSource to 1, clears the song text and keeps the name as the
    // dialog control's caption.
    open(dir / "tune.mid");
    EXPECT_EQ(kb.g.playSource, 1);
    EXPECT_EQ(kb.g.songText, "");
    EXPECT_EQ(kb.ctl("通用对话框1").caption(), dir / "tune.mid");
    kb.g.songText = "62@4 ";
    // After a Cancel, the extension of the last chosen name decides, here MIDI.
    open(std::nullopt);  // Cancel keeps the recording, the earlier name decides
    EXPECT_EQ(kb.g.playSource, 1);
    EXPECT_EQ(kb.g.songText, "62@4 ");
    // A name without an extension is taken as a song file, even in a folder whose name has a dot.
    open(dir / "my.songs/tune");
    EXPECT_EQ(kb.g.playSource, 2);
    // The request was made before this answer was used, so it starts at the name chosen earlier.
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().fileName, dir / "tune.mid");  // the dialog starts at the last name
}

}  // namespace
}  // namespace varnel
