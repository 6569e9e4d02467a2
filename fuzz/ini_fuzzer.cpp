// Hostile config.ini files through the settings reader and writer: any bytes at all, since
// anyone can put a file there. A read never fails loudly, and a write that succeeds sets
// exactly its key: the value reads back and another key of the file keeps its value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ini_file.h"

using namespace varnel;

namespace {

std::string tempFolder;

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        if (extra == 9 || extra >= s.size() - i) return extra == 0;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Names the reader is asked for: the program's own and a few awkward ones.
constexpr const char* kSections[] = {"图片框2配置", "定时提醒", "s", "S", "[x", " 图片框3配置 "};
constexpr const char* kKeys[] = {"底图", "方式", "k", "K", "提醒文字", "a b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tempFolder.empty()) {
        char templ[] = "/tmp/varnel-ini-fuzz.XXXXXX";
        FUZZ_CHECK(mkdtemp(templ) != nullptr);
        tempFolder = templ;
    }
    if (size < 2) return 0;
    const unsigned pick = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = tempFolder + "/config.ini";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string section = kSections[pick % 6];
    const std::string key = kKeys[(pick / 6) % 6];
    const std::string otherKey = kKeys[((pick / 6) + 1 + (pick / 36) % 5) % 6];

    std::string error;
    const std::string value = ini::read(path, section, key, &error);
    FUZZ_CHECK(isValidUtf8(value));
    FUZZ_CHECK(error.empty() || value.empty());
    const std::string otherBefore = ini::read(path, section, otherKey);

    // The value to write comes from the input too, so it can hold anything the reader may
    // choke on: quotes, spaces, "=", characters outside GBK.
    std::string newValue = "v" + std::string(bytes.substr(0, std::min<std::size_t>(bytes.size(), 24)));
    if (!isValidUtf8(newValue)) newValue = "plain value";
    const files::WriteResult written = ini::write(path, section, key, newValue);
    if (written.ok) {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(ini::read(path, section, key) == newValue);
        const bool sameKey =
            std::string_view(key) == "k" ? otherKey == "K" : std::string_view(key) == "K" && otherKey == "k";
        if (!sameKey) FUZZ_CHECK(ini::read(path, section, otherKey) == otherBefore);
    } else {
        FUZZ_CHECK(!written.error.empty());
    }
    unlink(path.c_str());
    return 0;
}
