// The ".rbak" archive: what it stores, what other gzip tools make of it, and archives
// from elsewhere that try to write outside the folder, hold more than one file or unpack
// to far more than they weigh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/zlib/gzip_archive.h"
#include "temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode, so the bytes reach the file exactly as given, with no newline translation.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// Reads at most 16u << 20 = 16,777,216 bytes; "<missing>" on failure makes any comparison against
// real contents fail visibly.
std::string readFile(const std::string& path) { return files::readWholeFile(path, 16u << 20).value_or("<missing>"); }

// A gzip member made in memory, the way a hostile archive would be made.
std::string member(const std::string& contents, const std::string& storedName) {
    // at is the read position into contents, shared by the reader callback across calls.
    std::size_t at = 0;
    std::string out;
    const gzip::Packed packed = gzip::pack(
        [&](char* buf, std::size_t size) {
            // Hands out at most size bytes per call. Once at reaches contents.size(), n is 0,
            // which is how the reader tells pack the input has ended.
            const std::size_t n = std::min(size, contents.size() - at);
            std::copy_n(contents.data() + at, n, buf);
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](const char* data, std::size_t size) {
            out.append(data, size);
            return true;
        },
        storedName);
    EXPECT_TRUE(packed.ok) << packed.error;
    return out;
}

// Everything in a folder, by name.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A registry export as the editor writes it: UTF-16 with a byte-order mark and CR LF.
std::string registryText() {
    // The two-byte mark followed by each ASCII character and a zero byte, which is little-endian
    // UTF-16 for ASCII text. The loop runs over the std::string, so no terminator is added.
    std::string text("\xFF\xFE", 2);
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Varnel]\r\n"
                              "\"Key\"=\"value with \\\"quotes\\\"\"\r\n")) {
        text += c;
        text += '\0';
    }
    // All 256 byte values follow the text, so any text conversion or byte loss in the round trip
    // shows up.
    for (int i = 0; i < 256; ++i) text += static_cast<char>(i);  // every byte value survives
    return text;
}

struct GzipArchiveTest : ::testing::Test {
    TempDir dir;
    fs::path out = dir.path / "out";
    gzip::GzipArchive archive;
    // out is made fresh for every test in its own temporary folder.
    void SetUp() override { fs::create_directory(out); }
};

TEST_F(GzipArchiveTest, RoundTripKeepsTheBytesAndTheNameAndGunzipAgrees) {
    const std::string scratch = dir / "RegBack.reg";
    writeFile(scratch, registryText());
    // A name with spaces and double quotes checks that the path is passed through untouched.
    const std::string rbak = dir / "2024 backup \"one\".rbak";
    const ArchiveResult packed = archive.compress(scratch, rbak);
    ASSERT_TRUE(packed.ok) << packed.error;
    // Of all permission bits, only owner read and write are set on the archive.
    EXPECT_EQ(fs::status(rbak).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const ArchiveResult unpacked = archive.decompress(rbak, out.string());
    ASSERT_TRUE(unpacked.ok) << unpacked.error;
    EXPECT_EQ(unpacked.path, (out / "RegBack.reg").string());
    EXPECT_EQ(readFile(unpacked.path), registryText());
    EXPECT_EQ(listing(out), std::vector<std::string>{"RegBack.reg"});

    // gunzip -N restores the stored name beside the archive, byte for byte.
    const fs::path other = dir.path / "gunzip";
    fs::create_directory(other);
    fs::copy_file(rbak, other / "copy.rbak");
    // The runner's search path is limited to /usr/bin:/bin. -N takes the name stored in the
    // archive and -S accepts the .rbak suffix; gunzip removes the input, so only RegBack.reg
    // remains.
    posix::PosixProcessRunner shell("/usr/bin:/bin");
    const ProcessResult r = shell.run({"gunzip", "-N", "-S", ".rbak", (other / "copy.rbak").string()});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(listing(other), std::vector<std::string>{"RegBack.reg"});
    EXPECT_EQ(readFile((other / "RegBack.reg").string()), registryText());
}

TEST_F(GzipArchiveTest, AFailedCompressionLeavesTheOldArchiveAndNoTemporaryFile) {
    const std::string rbak = dir / "old.rbak";
    writeFile(rbak, "the old backup");
    // The source is missing; the message must name the cause and the old archive must keep its
    // bytes.
    const ArchiveResult r = archive.compress(dir / "missing.reg", rbak);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("找不到这个文件"), std::string::npos) << r.error;
    EXPECT_EQ(readFile(rbak), "the old backup");

    writeFile(dir / "RegBack.reg", "text");
    // The destination folder does not exist, so nothing can be created there.
    const ArchiveResult noFolder = archive.compress(dir / "RegBack.reg", dir / "no-such-folder/x.rbak");
    EXPECT_FALSE(noFolder.ok);
    EXPECT_NE(noFolder.error.find("无法在文件夹"), std::string::npos) << noFolder.error;
    // Only the three entries made by the test: no temporary file from either failed compression is
    // left beside them.
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"RegBack.reg", "old.rbak", "out"}));
}

TEST_F(GzipArchiveTest, StoredNamesGiveOnlyTheirLastPartInsideTheFolder) {
    const struct {
        const char* stored;
        const char* written;  // nothing: refused
    } cases[] = {
        {"RegBack.reg", "RegBack.reg"},
        {"../escaped.reg", "escaped.reg"},
        {"/etc/escaped.reg", "escaped.reg"},
        {"C:\\Temp\\..\\escaped.reg", "escaped.reg"},
        {"a/b/../../../../escaped.reg", "escaped.reg"},
        {"..", nullptr},
        {"dir/..", nullptr},
        {"dir/.", nullptr},
        {"folder/", nullptr},
        {"", nullptr},
    };
    // out is rebuilt for every case, so each listing shows only what that one decompression wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all(out);
        fs::create_directory(out);
        writeFile(dir / "hostile.rbak", member("payload", c.stored));
        const ArchiveResult r = archive.decompress(dir / "hostile.rbak", out.string());
        if (c.written) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.path, (out / c.written).string());
            EXPECT_EQ(listing(out), std::vector<std::string>{c.written});
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find("文件名"), std::string::npos) << r.error;
            EXPECT_TRUE(listing(out).empty());
        }
        // Nothing is written beside the archive either, whatever the stored name points at.
        EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"hostile.rbak", "out"}));
    }
}

TEST_F(GzipArchiveTest, AnythingButOneWholeMemberIsRefusedAndNothingIsLeft) {
    const std::string one = member("registry text", "RegBack.reg");
    std::string badCrc = one;
    // The last eight bytes of a gzip member are the CRC-32 and then the length, so size - 6 falls
    // inside the CRC.
    badCrc[badCrc.size() - 6] ^= 0x40;  // the CRC of the contents
    // A 5000-character stored name, far beyond what a file name can be.
    const std::string longName = member("x", std::string(5000, 'n'));
    // The last part is 256 characters, one more than the 255 that common file systems allow in a
    // single name.
    const std::string longFileName = member("x", "folder/" + std::string(256, 'n'));
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"two members", one + member("more", "RegBack.reg"), "不止一个文件"},
        {"junk after the member", one + "junk", "多余的数据"},
        {"a cut-off member", one.substr(0, one.size() - 5), "不完整"},
        {"a broken checksum", badCrc, "已损坏"},
        {"plain text", "Windows Registry Editor Version 5.00\r\n", "不是压缩的注册表备份文件"},
        {"a zlib stream", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), "不是压缩的注册表备份文件"},
        {"an empty file", "", "文件是空的"},
        {"a name without an end", longName, "文件名太长"},
        {"a file name longer than a file system takes", longFileName, "文件名太长"},
    };
    // The same bad.rbak is overwritten for each case, and out must stay empty every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "bad.rbak", c.bytes);
        const ArchiveResult r = archive.decompress(dir / "bad.rbak", out.string());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(listing(out).empty());
    }
}

TEST_F(GzipArchiveTest, AMemberThatUnpacksPastTheLimitIsStoppedThere) {
    // The limit is 1 << 20 = 1,048,576 bytes. Exactly that many unpacks, and one byte more is
    // refused, so the bound is inclusive.
    gzip::GzipArchive small(1 << 20);
    writeFile(dir / "exact.rbak", member(std::string(1 << 20, 'a'), "RegBack.reg"));
    EXPECT_TRUE(small.decompress(dir / "exact.rbak", out.string()).ok);
    // Removed so the refused case below is checked against an empty folder.
    fs::remove(out / "RegBack.reg");

    writeFile(dir / "big.rbak", member(std::string((1 << 20) + 1, 'a'), "RegBack.reg"));
    const ArchiveResult r = small.decompress(dir / "big.rbak", out.string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "解压后的内容超过 1 MB，不是本程序能恢复的注册表备份");
    EXPECT_TRUE(listing(out).empty());
}

// Opening a FIFO for reading would block until a writer appears, so the file kind is checked
// first.
TEST_F(GzipArchiveTest, OnlyRegularFilesAreOpenedSoAPipeCannotHangTheJob) {
    const std::string fifo = dir / "pipe.rbak";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ArchiveResult r = archive.decompress(fifo, out.string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "这不是一个普通文件");
    // A folder as the archive is refused as well.
    EXPECT_FALSE(archive.decompress(out.string(), out.string()).ok);  // a folder
    EXPECT_FALSE(archive.compress(fifo, dir / "x.rbak").ok);
    // A refused source leaves no archive behind.
    EXPECT_FALSE(fs::exists(dir / "x.rbak"));
}

}  // namespace
}  // namespace varnel
