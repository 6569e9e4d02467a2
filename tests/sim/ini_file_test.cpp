// config.ini: GBK on disk, the profile functions' matching rules, every other byte kept,
// and hostile files read as empty without harm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_location.h"
#include "sim/temp_dir.h"

namespace varnel {
namespace {

using testing::TempDir;

// Reads the whole file, capped at ini::kMaxFileBytes. A file that cannot be read comes back as
// "<missing>", so a byte comparison against expected content fails visibly instead of matching an
// empty string.
std::string bytesOf(const std::string& path) {
    return files::readWholeFile(path, ini::kMaxFileBytes).value_or("<missing>");
}

// Writes the bytes in binary mode, so "\r\n" and non-UTF-8 bytes reach the disk unchanged. The
// temporary stream is closed at the end of the statement, before the next call reads the file.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(IniFile, ChineseSectionsKeysAndValuesRoundTripAndAreGbkOnDisk) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // Section, key and value all hold non-ASCII text, and the value also holds a space that must
    // survive as part of the value.
    ASSERT_TRUE(ini::write(ini, "图片框2配置", "底图", "/home/张三/照片 1.jpg").ok);
    ASSERT_TRUE(ini::write(ini, "图片框2配置", "方式", "2").ok);
    // The run of inner spaces must come back exactly as written.
    ASSERT_TRUE(ini::write(ini, "定时提醒", "提醒文字", "百年合好    永结同心").ok);
    EXPECT_EQ(ini::read(ini, "图片框2配置", "底图"), "/home/张三/照片 1.jpg");
    EXPECT_EQ(ini::read(ini, "图片框2配置", "方式"), "2");
    EXPECT_EQ(ini::read(ini, "定时提醒", "提醒文字"), "百年合好    永结同心");
    // 底图 is B5D7 CDBC in GBK; nothing of it may be UTF-8 on disk.
    const std::string disk = bytesOf(ini);
    // The key's GBK bytes followed directly by "=/home/" show that a line is written as key=value,
    // with no spaces around "=".
    EXPECT_NE(disk.find("\xB5\xD7\xCD\xBC=/home/"), std::string::npos);
    EXPECT_EQ(disk.find("底图"), std::string::npos);
}

// Absence is not an error: the error string is preset to a non-empty value so the check below
// proves that the reader clears it.
TEST(IniFile, MissingFileSectionOrKeyReadsEmptyAndCreatesNothing) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    std::string error = "unset";
    EXPECT_EQ(ini::read(ini, "定时提醒", "是否文字提醒", &error), "");
    EXPECT_EQ(error, "");
    // A read never creates the file.
    EXPECT_FALSE(std::filesystem::exists(ini));
    ASSERT_TRUE(ini::write(ini, "定时提醒", "是否文字提醒", "真").ok);
    // Once the file exists, a missing key in an existing section and a missing section still read
    // as empty.
    EXPECT_EQ(ini::read(ini, "定时提醒", "提醒文字"), "");
    EXPECT_EQ(ini::read(ini, "图片框3配置", "是否文字提醒"), "");
}

TEST(IniFile, NamesMatchWithoutAsciiCaseAndSurroundingSpaces) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // Spaces surround the header, the key and the value, and lines end in "\r\n", so matching must
    // ignore ASCII case and trim both names.
    put(ini, "  [Sound Card]  \r\n  Level = 7 \r\n");
    EXPECT_EQ(ini::read(ini, "sound card", "LEVEL"), "7");
    ASSERT_TRUE(ini::write(ini, "SOUND CARD", "level", "9").ok);
    // The header line is kept byte for byte, but the matched key line is rewritten whole, in the
    // writer's spelling and without spaces: "level=9" plus the file's "\r\n".
    EXPECT_EQ(bytesOf(ini), "  [Sound Card]  \r\nlevel=9\r\n");
}

TEST(IniFile, AWriteChangesOneLineAndKeepsEveryOtherByte) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // The file mixes a comment, blank lines, "\r\n" and "\n" line ends, a duplicate key and a last
    // line with no line break, so each byte check below covers one of those cases.
    const std::string before =
        "; written by hand\r\n"
        "\r\n"
        "[\xB6\xA8\xCA\xB1\xCC\xE1\xD0\xD1]\r\n"  // [定时提醒]
        "other = keep me \r\n"
        "key=old\r\n"
        "key=second of the same name\r\n"
        "\r\n"
        "[next]\n"
        "x=1";
    put(ini, before);
    ASSERT_TRUE(ini::write(ini, "定时提醒", "key", "new").ok);
    std::string expected = before;
    // Only the first "key" line changes (7 is the length of "key=old"); the duplicate below it
    // keeps its value.
    expected.replace(expected.find("key=old"), 7, "key=new");
    EXPECT_EQ(bytesOf(ini), expected);

    // A new key goes after the section's last line, before the blank line.
    ASSERT_TRUE(ini::write(ini, "定时提醒", "added", "1").ok);
    // The insertion point is 2 bytes into "\r\n\r\n[next]": just after the line break that ends
    // the duplicate key, before the blank line.
    expected.insert(expected.find("\r\n\r\n[next]") + 2, "added=1\r\n");
    EXPECT_EQ(bytesOf(ini), expected);

    // A key in the last section, whose last line has no line break.
    ASSERT_TRUE(ini::write(ini, "next", "y", "2").ok);
    // The unterminated "x=1" gets "\r\n" first so that the new key starts its own line, and the
    // new line ends in "\r\n" although [next] used "\n".
    EXPECT_EQ(bytesOf(ini), expected + "\r\ny=2\r\n");
    EXPECT_EQ(ini::read(ini, "next", "x"), "1");
    EXPECT_EQ(ini::read(ini, "next", "y"), "2");

    // A file that ends in a lone "\r" already ended its last line: the line keeps its value.
    put(ini, "[s]\r\nk=v\r");
    ASSERT_TRUE(ini::write(ini, "s", "x", "1").ok);
    // The lone "\r" is completed to "\r\n" rather than followed by another break, and k still
    // reads "v" with no "\r" attached.
    EXPECT_EQ(bytesOf(ini), "[s]\r\nk=v\r\nx=1\r\n");
    EXPECT_EQ(ini::read(ini, "s", "k"), "v");
}

TEST(IniFile, ValuesComeBackExactly) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    struct Case {
        const char* what;
        std::string value;
    };
    // Each value is one that a naive key=value parser would alter, by trimming, stripping quotes,
    // splitting at "=" or taking ";" as a comment. Characters with no GBK form must still come
    // back.
    const Case cases[] = {
        {"empty", ""},
        {"leading and trailing spaces", "  我爱宝宝  "},
        {"its own quotes", "\"quoted\""},
        {"an equals sign", "a=b=c"},
        {"a semicolon", "; not a comment"},
        {"outside GBK: an emoji", "/home/u/照片😀.gif"},
        {"outside GBK: Hangul", "한국어 인사"},
        {"a Latin accent", "café"},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same key, so each read checks only the latest write.
        ASSERT_TRUE(ini::write(ini, "s", "k", c.value).ok) << c.what;
        EXPECT_EQ(ini::read(ini, "s", "k"), c.value) << c.what;
    }
}

TEST(IniFile, RefusesLineBreaksAndBadNamesAndLeavesTheFileAlone) {
    TempDir dir;
    const std::string ini = dir / "config.ini";
    ASSERT_TRUE(ini::write(ini, "s", "k", "v").ok);
    const std::string before = bytesOf(ini);
    // Each entry breaks one rule: a line break or NUL in the value, "]" in the section, "=" in the
    // key, an empty key or section, a key starting with ";", or a value that is not UTF-8.
    const struct {
        std::string section, key, value;
    } bad[] = {{"s", "k", "two\nlines"}, {"s", "k", "cr\r"}, {"s", "k", std::string("nul\0", 4)},
               {"s]", "k", "v"},        {"s", "a=b", "v"},  {"s", "", "v"},
               {"", "k", "v"},          {"s", ";k", "v"},   {"s", "k", "\xFF\xFE not UTF-8"}};
    for (const auto& b : bad) {
        const files::WriteResult r = ini::write(ini, b.section, b.key, b.value);
        EXPECT_FALSE(r.ok) << b.section << "/" << b.key;
        EXPECT_FALSE(r.error.empty());
    }
    // After all the refusals, the file's bytes are exactly those left by the first write.
    EXPECT_EQ(bytesOf(ini), before);
}

TEST(IniFile, HostileFilesReadAsEmptyAndAreNeverReplaced) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool error;  // the reader says why
    };
    const Case cases[] = {
        {"binary junk", [](const std::string& p) { put(p, std::string("\x00\x01[s]\nk=v\n\xFF", 11)); }, true},
        {"100 MB",
         [](const std::string& p) {
             // The valid text is followed by zero bytes up to 100 << 20 bytes (100 MiB), so only
             // the size can make the reader refuse it.
             put(p, "[s]\nk=v\n");
             ASSERT_EQ(truncate(p.c_str(), 100 << 20), 0);
         },
         true},
        {"a key without a section", [](const std::string& p) { put(p, "k=v\n[t]\nx=1\n"); }, false},
        {"a line without =", [](const std::string& p) { put(p, "[s]\nk\nkv\n"); }, false},
        {"an invalid GBK sequence", [](const std::string& p) { put(p, "[s]\nother=\x81\n"); }, false},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, true},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
    };
    // n gives each case its own file name, so that one case's file, folder or FIFO cannot affect
    // the next.
    int n = 0;
    for (const Case& c : cases) {
        const std::string ini = dir / ("config" + std::to_string(n++) + ".ini");
        c.make(ini);
        std::string error;
        EXPECT_EQ(ini::read(ini, "s", "k", &error), "") << c.what;
        // The cases marked error must fill in the reason. The others are malformed plain text and
        // read as empty without one.
        EXPECT_EQ(!error.empty(), c.error) << c.what << ": " << error;
        // A file the reader rejects is never overwritten by a write, while a merely malformed text
        // file can be written to and then read back.
        if (c.error) {
            EXPECT_FALSE(ini::write(ini, "s", "k", "new").ok) << c.what;
        } else {
            EXPECT_TRUE(ini::write(ini, "s", "k", "new").ok) << c.what;
            EXPECT_EQ(ini::read(ini, "s", "k"), "new") << c.what;
        }
    }
    // An invalid sequence inside a value reads as a replacement character, not as nothing.
    put(dir / "bad.ini", "[s]\nk=a\x81\n");
    EXPECT_EQ(ini::read(dir / "bad.ini", "s", "k"), "a\xEF\xBF\xBD");
}

TEST(IniFile, AFailedWriteSaysWhy) {
    TempDir dir;
    put(dir / "file", "x");
    // The parent path is a regular file, so the folder can never exist and the write must fail
    // with a reason.
    const files::WriteResult r = ini::write(dir / "file/config.ini", "s", "k", "v");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

TEST(IniFile, WritesFromTwoThreadsAreNeverLost) {
    TempDir dir;
    const std::string ini = dir / "sound.ini";
    auto writer = [&](const std::string& key) {
        // Results are ignored. Each thread keeps rewriting its own key, and the test checks that
        // neither thread's last value is dropped when the two update the same file.
        for (int i = 0; i < 50; ++i) ini::write(ini, "s", key, std::to_string(i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(ini::read(ini, "s", "a"), "49");
    EXPECT_EQ(ini::read(ini, "s", "b"), "49");
}

TEST(SettingsLocation, PortableCopyOrTheUsersConfigFolder) {
    using settings::Environment;
    struct Case {
        const char* what;
        std::string program;
        Environment env;
        std::string expected;
    };
    // Trailing slashes on the program folder and home are dropped. "varnel" goes under the config
    // home, or under home/.config when the config home is empty or relative. /usr/bin and
    // /usr/local/bin are never used, even when writable.
    const Case cases[] = {
        {"writable program folder", "/opt/varnel/", {"/x/cfg", "/home/u", true}, "/opt/varnel"},
        {"read-only program folder", "/opt/varnel", {"/x/cfg", "/home/u", false}, "/x/cfg/varnel"},
        {"no XDG_CONFIG_HOME", "/opt/varnel", {"", "/home/u/", false}, "/home/u/.config/varnel"},
        {"relative XDG_CONFIG_HOME is ignored", "/opt/varnel", {"cfg", "/home/u", false}, "/home/u/.config/varnel"},
        {"a system folder even when root can write it", "/usr/bin", {"", "/root", true}, "/root/.config/varnel"},
        {"/usr/local/bin", "/usr/local/bin/", {"", "/root", true}, "/root/.config/varnel"},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::directory(c.program, c.env), c.expected) << c.what;
}

TEST(SettingsLocation, CreatesTheConfigFolderOwnerOnly) {
    TempDir dir;
    // As root a folder without write permission is still writable; a system folder is not
    // a place for settings whoever runs the program.
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    const std::string folder = settings::directory("/usr/bin");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(folder, dir / "cfg/varnel");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the created folder: the permission bits are exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace varnel
