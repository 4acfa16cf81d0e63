// Texts as the settings file and the options read them: UTF-8 and UTF-16
// one into the other, and white space as the reader trims it around names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// UTF-8 of one code point, appended to `out`.
void AppendUtf8(std::string& out, char32_t c);

// The code point of the UTF-8 sequence at `at` (moved past it), or none
// when it is no well-formed sequence (overlong, a surrogate, past U+10FFFF,
// cut short); `at` is then moved past its first byte.
std::optional<char32_t> NextUtf8(std::string_view s, size_t& at);

bool IsUtf8(std::string_view s);

// UTF-16 to UTF-8; an unpaired surrogate becomes '?'.
std::string Utf8Of(std::u16string_view units);

// UTF-8 to UTF-16; each byte of a sequence that is not well-formed becomes U+FFFD.
std::u16string Utf16Of(std::string_view text);

// White space: the C controls \t to \r, the blank, NEL, and Unicode's space,
// line and paragraph separators (no-break space included).
bool IsSpace(char32_t c);

// `text` (UTF-8) without the white space at either end.
std::string_view Trimmed(std::string_view text);

} // namespace app
