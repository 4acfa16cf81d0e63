/*
 * Fetches the system's message for an error number as UTF-16 and returns it in UTF-8, through the
 * same converters that other Windows code calls.
 */
#include "SystemError.h"
#include "WideText_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace os {

std::string SystemErrorText(int code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast; LocalFree
    // must release it once copied. Inserts such as %1 stay as they are, since no arguments are
    // passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(code);
    return Utf8FromWide(wide);
}

std::wstring WideFromUtf8(const std::string& text) {
    // One unit per byte is always enough: a 2-byte character gives one unit, a 4-byte one two. The
    // resize then cuts the surplus.
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                        static_cast<int>(text.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
    // Without an output buffer this call only measures the bytes needed.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

} // namespace os
