#include "platform/ini_file.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel::ini {

namespace {

// GB18030 is GBK for every character GBK holds and encodes the rest too (see the header).
constexpr const char* kDiskEncoding = "GB18030";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Converts with iconv; an invalid sequence becomes `replacement`, or ends the conversion
// with nothing when there is none.
std::optional<std::string> convert(std::string_view in, const char* to, const char* from,
                                   std::optional<std::string_view> replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> buffer(4096);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): skip one byte.
        if (!replacement) {
            ok = false;
            break;
        }
        out.append(*replacement);
        ++src;
        --srcLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

std::string toProgramText(std::string_view disk) {
    return convert(disk, "UTF-8", kDiskEncoding, kReplacement).value_or("");
}

std::optional<std::string> toDiskText(std::string_view text) {
    return convert(text, kDiskEncoding, "UTF-8", std::nullopt);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare as text, after decoding, so that a trail byte of a two-byte character that
// happens to be an ASCII letter is never folded.
bool sameName(std::string_view diskName, std::string_view wanted) {
    wanted = trim(wanted);
    const std::string name = toProgramText(trim(diskName));
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (asciiLower(name[i]) != asciiLower(wanted[i])) return false;
    return true;
}

// One line of the file: where its text starts and ends, and where its line break ends.
struct LineSpan {
    std::size_t begin, end, next;
    std::string_view text(std::string_view file) const { return file.substr(begin, end - begin); }
};

std::vector<LineSpan> splitLines(std::string_view file) {
    std::vector<LineSpan> lines;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const std::size_t nl = file.find('\n', pos);
        const std::size_t next = nl == std::string_view::npos ? file.size() : nl + 1;
        std::size_t end = nl == std::string_view::npos ? file.size() : nl;
        if (end > pos && file[end - 1] == '\r') --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// "[name]" gives the name; anything else nothing.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(']');
    return close == std::string_view::npos ? line : line.substr(0, close);
}

struct KeyLine {
    std::string_view key, value;
};

std::optional<KeyLine> keyLine(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == ';') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return KeyLine{trim(t.substr(0, eq)), value};
}

// Where a key is in the file, or where it would go.
struct Place {
    bool sectionFound = false;
    std::size_t sectionEnd = 0;  // byte offset just after the section's last non-blank line
    std::optional<LineSpan> keyLine;
};

Place find(std::string_view file, const std::vector<LineSpan>& lines, const std::string& section,
           const std::string& key) {
    Place place;
    bool inSection = false;
    for (const LineSpan& line : lines) {
        const std::string_view text = line.text(file);
        if (const auto name = sectionName(text)) {
            if (inSection) break;  // the first section of that name is the one that counts
            inSection = sameName(*name, section);
            if (inSection) {
                place.sectionFound = true;
                place.sectionEnd = line.next;
            }
            continue;
        }
        if (!inSection) continue;
        if (!trim(text).empty()) place.sectionEnd = line.next;
        if (const auto kv = keyLine(text); kv && !place.keyLine && sameName(kv->key, key)) place.keyLine = line;
    }
    return place;
}

struct Loaded {
    bool exists = false;
    std::string bytes;
    std::string error;  // set when the file exists but cannot be used
};

Loaded load(const std::string& path) {
    Loaded result;
    struct stat st {};
    // No file yet (or no folder for it): every value is empty, and a write says why it fails.
    if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return result;
    result.exists = true;
    auto bytes = files::readWholeFile(path, kMaxFileBytes, &result.error);
    if (bytes && bytes->find('\0') != std::string::npos) result.error = "不是文本文件";
    if (bytes && result.error.empty()) result.bytes = std::move(*bytes);
    return result;
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A value with spaces at either end, or one that would lose its own quotes, goes in quotes.
std::string quotedIfNeeded(const std::string& value) {
    const bool padded = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    return padded || quoted ? "\"" + value + "\"" : value;
}

std::mutex& writeLock() {
    // One lock for every settings file: writes are rare, and a read-modify-write of the
    // same file from two threads must not lose one of them.
    static std::mutex lock;
    return lock;
}

files::WriteResult refused(std::string why) { return files::WriteResult{false, std::move(why)}; }

}  // namespace

std::optional<std::string> lookup(const std::string& path, const std::string& section, const std::string& key,
                                  std::string* error) {
    const Loaded file = load(path);
    if (error) *error = file.error;
    if (!file.error.empty() || file.bytes.empty()) return std::nullopt;
    const std::vector<LineSpan> lines = splitLines(file.bytes);
    const Place place = find(file.bytes, lines, section, key);
    if (!place.keyLine) return std::nullopt;
    return toProgramText(keyLine(place.keyLine->text(file.bytes))->value);
}

std::string read(const std::string& path, const std::string& section, const std::string& key, std::string* error) {
    return lookup(path, section, key, error).value_or(std::string());
}

files::WriteResult write(const std::string& path, const std::string& section, const std::string& key,
                         const std::string& value) {
    if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value))
        return refused("设置里不能有换行符");
    if (section.find(']') != std::string::npos || trim(section).empty()) return refused("设置的节名无效");
    if (key.find('=') != std::string::npos || trim(key).empty() || trim(key).front() == ';')
        return refused("设置的键名无效");
    const auto diskSection = toDiskText(section), diskKey = toDiskText(key),
               diskValue = toDiskText(quotedIfNeeded(value));
    if (!diskSection || !diskKey || !diskValue) return refused("文字编码无效");

    std::lock_guard<std::mutex> guard(writeLock());
    Loaded file = load(path);
    if (!file.error.empty()) return refused(file.error + "，没有改动它");
    std::string& bytes = file.bytes;
    const std::vector<LineSpan> lines = splitLines(bytes);
    const std::string eol = !lines.empty() && lines.front().next > lines.front().end + 1 ? "\r\n"
                            : !lines.empty() && lines.front().next > lines.front().end   ? "\n"
                                                                                         : "\r\n";
    const std::string entry = *diskKey + "=" + *diskValue;
    // What ends an unfinished last line before a line is added after it: a lone "\r" there
    // already counts as the end of the line, so it only gets its "\n".
    auto lineBreakAfter = [&](std::size_t at) -> std::string {
        if (at == 0 || bytes[at - 1] == '\n') return {};
        return bytes[at - 1] == '\r' ? "\n" : eol;
    };
    const Place place = find(bytes, lines, section, key);
    if (place.keyLine) {
        bytes.replace(place.keyLine->begin, place.keyLine->end - place.keyLine->begin, entry);
    } else if (place.sectionFound) {
        bytes.insert(place.sectionEnd, lineBreakAfter(place.sectionEnd) + entry + eol);
    } else {
        bytes += lineBreakAfter(bytes.size()) + "[" + *diskSection + "]" + eol + entry + eol;
    }
    if (bytes.size() > kMaxFileBytes) return refused("设置文件会超过 1 MiB");
    return files::writeFileAtomic(path, bytes);
}

}  // namespace varnel::ini
