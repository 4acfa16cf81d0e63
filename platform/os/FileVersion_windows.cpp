// On Windows a program's version is its VERSIONINFO resource: the fixed file
// version of its root block, read as Explorer's Details tab reads it.
#include "FileVersion.h"

#include "WideText_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace os {

std::optional<TFileVersion> ReadFileVersion(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != 0xFEEF04BD) return std::nullopt;
    return TFileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

} // namespace os
