// The system's own text for one of its error numbers: strerror's on POSIX,
// FormatMessageW's on Windows (in UTF-8, its closing line break dropped), so
// a failure reads as the system's users know it. One file per system.
#pragma once

#include <string>

namespace os {

// `code` is errno's value on POSIX, GetLastError's or WSAGetLastError's on
// Windows. A number the system has no text for reads "error <code>".
std::string SystemErrorText(int code);

} // namespace os
