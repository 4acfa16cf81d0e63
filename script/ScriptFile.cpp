/*
 * Turns script bytes and the engine's UTF-16 strings into UTF-8 and words the message for a script
 * that is not there. ReadScriptText loads the whole file as raw bytes and passes them to
 * DecodeScriptText, which chooses a decoder by the leading mark. UTF-16 files end in HostText, so
 * they get the same surrogate repair as engine strings. Failures to open or read are thrown, while
 * malformed text is repaired or reread without an error.
 */
#include "ScriptFile.h"

#include "Utf8Path.h"
#include "value.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

// Drops `mark` from the front of `bytes`, and a second one right after it.
std::string_view AfterMarks(std::string_view bytes, std::string_view mark) {
    // The caller must have checked that `bytes` starts with `mark`: remove_prefix past the end is
    // undefined.
    bytes.remove_prefix(mark.size());
    if (bytes.starts_with(mark)) bytes.remove_prefix(mark.size());
    return bytes;
}

// Each byte of an invalid sequence reads U+FFFD.
std::string RepairedUtf8(std::string_view bytes) {
    return pascal::ToUtf8(pascal::FromUtf8(bytes));
}

std::string Utf16Text(std::string_view bytes, bool bigEndian) {
    // Halving rounds down, so 5 bytes give 2 units and the odd last byte is never read.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Going through unsigned char keeps a byte such as 0xE9 from being sign-extended and
        // spoiling the other half of the unit.
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return HostText(units);
}

std::string Latin1Text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            // A byte from 0x80 up is its own code point and takes two UTF-8 bytes: 0xE9 gives 0xC0
            // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string ErrnoText(int code) {
    return std::generic_category().message(code);
}

} // namespace

std::string DecodeScriptText(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark)) return RepairedUtf8(AfterMarks(bytes, kUtf8Mark));
    if (bytes.starts_with(kUtf16LEMark)) return Utf16Text(AfterMarks(bytes, kUtf16LEMark), false);
    if (bytes.starts_with(kUtf16BEMark)) return Utf16Text(AfterMarks(bytes, kUtf16BEMark), true);
    std::string text = RepairedUtf8(bytes);
    // The repair changes only invalid input, so equality proves valid UTF-8. One bad byte makes
    // the whole file Latin-1.
    return text == bytes ? text : Latin1Text(bytes);
}

std::string HostText(std::u16string_view text) {
    std::u16string units(text);
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        // A complete pair is stepped over whole, so its low half is not taken for a lone one: D83D
        // DE00 stays, D83D 0041 becomes "?A".
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            units[i] = u'?';
    }
    return pascal::ToUtf8(units);
}

std::string ScriptNotFoundText(const std::filesystem::path& fileName) {
    namespace fs = std::filesystem;
    const std::string name = os::Utf8Of(fileName);
    std::string folder;
    if (!fileName.empty()) {
        std::error_code ec;
        fs::path full = fs::absolute(fileName, ec).lexically_normal();
        // A name that ends in "." or ".." names that folder itself; one that
        // ends in a separator names a file inside it.
        const bool inFolder =
            name.ends_with('/') || name.ends_with(static_cast<char>(fs::path::preferred_separator));
        // With working folder /w, "a/b/.." normalises to /w/a/, and this step makes it /w/a, so
        // the folder shown is /w. "a/b/" skips it and shows /w/a/b.
        if (!full.has_filename() && full.has_relative_path() && !inFolder)
            full = full.parent_path();
        folder = os::Utf8Of(full.parent_path().make_preferred());
    }
    return fmt::format("Script File not found: {} (looked for in {})", name, folder);
}

std::string ReadScriptText(const std::filesystem::path& fileName) {
    const std::string name = os::Utf8Of(fileName);
    std::error_code ec;
    // Checked first because on POSIX a directory can open as a stream and fail only when read.
    // With `ec` a missing file gives false here and is reported by the open below.
    if (std::filesystem::is_directory(fileName, ec))
        throw std::runtime_error(
            fmt::format("Cannot open file \"{}\". file to open is a directory", name));
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::runtime_error(
            fmt::format("Cannot open file \"{}\". {}", name, ErrnoText(errno)));
    std::string bytes;
    char buffer[65536];
    errno = 0;
    // The last short read sets the fail state but still delivers bytes, hence the gcount test:
    // 70000 bytes arrive as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw std::runtime_error(
            fmt::format("Cannot read file \"{}\". {}", name, ErrnoText(errno)));
    return DecodeScriptText(bytes);
}
