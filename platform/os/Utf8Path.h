// Paths to and from UTF-8 texts, alike on every system.
//
// The core keeps its texts in UTF-8; a path made from a narrow string would
// read it in the system's code page on Windows, so paths cross through these
// two calls, which read and write UTF-8 everywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace os {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace os
