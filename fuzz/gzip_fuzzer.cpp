// Hostile ".rbak" files through the unpacking: any bytes at all, since a user may pick any
// file to restore from. Whatever it is given, nothing lands outside the target folder, a
// refused archive leaves nothing behind, at most the limit is written, and what unpacks
// packs and unpacks again to the same bytes under the same name.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/zlib/gzip_archive.h"

using namespace varnel;

namespace {

constexpr std::uint64_t kLimit = 1 << 20;  // small, so that bombs cost little time
std::string tempFolder;

// Reads `bytes` in pieces of `piece` bytes, to cross the unpacker's buffers anywhere.
gzip::Reader readerOf(std::string_view bytes, std::size_t piece, std::size_t& at) {
    return [bytes, piece, &at](char* buf, std::size_t size) {
        const std::size_t n = std::min({size, piece, bytes.size() - at});
        std::copy_n(bytes.data() + at, n, buf);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

gzip::Unpacked unpackInMemory(std::string_view bytes, std::size_t piece, std::string& out) {
    std::size_t at = 0;
    return gzip::unpack(readerOf(bytes, piece, at),
                        [&out](const char* data, std::size_t size) {
                            out.append(data, size);
                            return true;
                        },
                        kLimit);
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tempFolder.empty()) {
        char templ[] = "/tmp/varnel-gzip-fuzz.XXXXXX";
        FUZZ_CHECK(mkdtemp(templ) != nullptr);
        tempFolder = templ;
        std::filesystem::create_directory(tempFolder + "/out");
    }
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 97;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string contents;
    const gzip::Unpacked r = unpackInMemory(bytes, piece, contents);
    FUZZ_CHECK(contents.size() <= kLimit);
    if (r.ok) {
        FUZZ_CHECK(r.size == contents.size());
        FUZZ_CHECK(!r.fileName.empty() && r.fileName != "." && r.fileName != "..");
        FUZZ_CHECK(r.fileName.find_first_of("/\\") == std::string::npos);
        // Packed again under its name, it unpacks to the same.
        std::string packed;
        std::size_t at = 0;
        FUZZ_CHECK(gzip::pack(readerOf(contents, 4096, at),
                              [&packed](const char* d, std::size_t n) {
                                  packed.append(d, n);
                                  return true;
                              },
                              r.fileName)
                       .ok);
        std::string again;
        const gzip::Unpacked back = unpackInMemory(packed, 4096, again);
        FUZZ_CHECK(back.ok && back.fileName == r.fileName && again == contents);
    } else {
        FUZZ_CHECK(!r.error.empty());
    }

    // The same bytes as a file: the same answer, and the folder holds exactly what it says.
    const std::string archivePath = tempFolder + "/in.rbak";
    const std::string out = tempFolder + "/out";
    {
        FILE* file = std::fopen(archivePath.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    gzip::GzipArchive archive(kLimit);
    const ArchiveResult f = archive.decompress(archivePath, out);
    FUZZ_CHECK(f.ok == r.ok);
    const std::vector<std::string> names = listing(out);
    if (f.ok) {
        FUZZ_CHECK(f.path == out + "/" + r.fileName);
        FUZZ_CHECK(names.size() == 1 && names.front() == r.fileName);
        FUZZ_CHECK(files::readWholeFile(f.path, kLimit).value_or("\x01missing") == contents);
        std::filesystem::remove(f.path);
    } else {
        FUZZ_CHECK(names.empty());
    }
    FUZZ_CHECK(listing(tempFolder).size() == 2);  // in.rbak and out: nothing beside them
    return 0;
}
