// The layer's registry writer on Windows: the system registry under
// HKEY_CLASSES_ROOT, with the same keys the registry file holds elsewhere.
// Texts arrive as UTF-8 and are stored as UTF-16 strings (REG_SZ).
#include "com/ComRuntime.h"

#include <windows.h>

namespace com {

namespace {

// The first call measures, the second fills. Lengths are passed explicitly, so no terminator is
// counted in the result. Empty text returns early because MultiByteToWideChar treats a zero length
// as an error.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// Win32 codes become failure HRESULTs, so FAILED works on them: access denied, 5, becomes
// 0x80070005.
HRESULT FromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(status));
}

} // namespace

std::string GuidToString(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return std::string(text, text + 38); // plain ASCII
}

// Values are written one by one in the given order, and the first failure ends the loop with the
// earlier ones already stored.
HRESULT RegistryWrite(const std::vector<RegistryValue>& values) {
    for (const RegistryValue& v : values) {
        HKEY key = nullptr;
        HRESULT hr = FromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(v.key).c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                                &key, nullptr));
        if (FAILED(hr)) return hr;
        const std::wstring name = Wide(v.name), value = Wide(v.value);
        // A null name addresses the key's default value, the one RegistryRead returns. The size is
        // in bytes and includes the terminator: "ab" takes 6.
        hr = FromStatus(RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(value.c_str()),
                                       DWORD((value.size() + 1) * sizeof(wchar_t))));
        // Closed before the result is checked, so a failed write doesn't leak the handle.
        RegCloseKey(key);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT RegistryDeleteTrees(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, Wide(key).c_str());
        // A key that is already absent counts as deleted, so repeating a removal succeeds.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
    }
    return S_OK;
}

// A missing key or value gives S_FALSE, which FAILED does not catch, so callers test for it
// separately. *value changes only on S_OK. Text too long for the buffer comes back as a failure,
// not cut short.
HRESULT RegistryRead(const std::string& key, std::string* value) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    const LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, Wide(key).c_str(), nullptr,
                                        RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status == ERROR_FILE_NOT_FOUND) return S_FALSE;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // RegGetValueW reports bytes including the terminator, so "ab" arrives as 6 and gives 6 / 2 -
    // 1 = 2 characters.
    const std::wstring text(buffer, size / sizeof(wchar_t) - 1);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    value->assign(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), value->data(), n, nullptr,
                        nullptr);
    return S_OK;
}

} // namespace com
