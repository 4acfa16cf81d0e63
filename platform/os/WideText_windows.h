// UTF-8 and the UTF-16 text of Windows' wide calls, for the Windows files of
// platform/os, platform/net and the Win32 window (window/win32) alone
// (implemented in SystemError_windows.cpp).
#pragma once

#include <string>

namespace os {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

} // namespace os
