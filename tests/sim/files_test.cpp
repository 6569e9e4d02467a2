// Whole-file reads: regular files only, never waited on, never beyond the bound of their kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/system_error_text.h"
#include "temp_dir.h"

namespace varnel {
namespace {

using testing::TempDir;

TEST(ReadWholeFile, OnlyARegularFileWithinItsBound) {
    TempDir dir;
    namespace fs = std::filesystem;
    ASSERT_TRUE(files::writeFileAtomic(dir / "song.txt", "emid\r\n4\r\n60@4").ok);
    ASSERT_TRUE(files::writeFileAtomic(dir / "empty.txt", "").ok);
    ASSERT_EQ(::mkfifo((dir / "fifo.mid").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path / "zero.txt");
    fs::create_symlink("song.txt", dir.path / "link.txt");
    fs::create_directories(dir.path / "folder.txt");
    {
        // Sparse: a big file that costs no disk.
        const fs::path big = dir.path / "big.txt";
        std::FILE* f = std::fopen(big.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file(big, files::kSongFileLimit + 1);
    }
    struct Case { const char* name; std::size_t limit; const char* bytes; const char* why; };
    for (const Case& c : {
             Case{"song.txt", files::kSongFileLimit, "emid\r\n4\r\n60@4", ""},
             Case{"link.txt", files::kSongFileLimit, "emid\r\n4\r\n60@4", ""},  // a link to a regular file is one
             Case{"empty.txt", files::kSongFileLimit, "", ""},
             Case{"song.txt", 12, nullptr, "文件太大"},
             Case{"big.txt", files::kSongFileLimit, nullptr, "文件太大"},
             Case{"fifo.mid", files::kMidiFileLimit, nullptr, "不是普通文件"},  // would wait for a writer
             Case{"zero.txt", files::kSongFileLimit, nullptr, "不是普通文件"},  // would read for ever
             Case{"folder.txt", files::kSongFileLimit, nullptr, "文件夹"},
             Case{"missing.txt", files::kSongFileLimit, nullptr, "文件不存在"},
         }) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto bytes = files::readWholeFile(dir / c.name, c.limit, &why);
        if (c.bytes) {
            ASSERT_TRUE(bytes) << why;
            EXPECT_EQ(*bytes, c.bytes);
        } else {
            EXPECT_FALSE(bytes);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

// The reasons a message gives after our own words: the common ones in Chinese, with no
// English of the system's in them; the rare rest in the system's words.
TEST(SystemErrorText, TheCommonReasonsAreOurOwnChineseWords) {
    for (int err : {ENOENT, ENOTDIR, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, EISDIR, EEXIST, ENAMETOOLONG, ELOOP, EIO,
                    EFBIG, EMFILE, ENFILE, EBUSY, EXDEV, ETXTBSY, ENOMEM}) {
        const std::string text = systemErrorText(err);
        EXPECT_FALSE(text.empty()) << err;
        EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x80; }), 0)
            << err << ": " << text;
    }
    EXPECT_EQ(systemErrorText(EPROTO), std::strerror(EPROTO));
}

}  // namespace
}  // namespace varnel
