// Windows side of the log writer's boundary (see clsHandleLog_Platform.h).
// Paths are used as they stand, in UTF-16; file text goes out in the
// system's ANSI code page; reparse points (links, junctions) stop the walk.
#ifdef _WIN32

#include "clsHandleLog.h"
#include "clsHandleLog_Platform.h"

#include <windows.h>

#include <algorithm>
#include <time.h>

namespace clsHandleLog_Platform {

namespace {

std::wstring Widen(const std::string& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// HRESULT_FROM_WIN32 of the error and the system's text for it.
[[noreturn]] void ThrowWin32(DWORD err, const std::string& where) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : L"Unknown error";
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    throw clsHandleLog_Error(static_cast<int32_t>(HRESULT_FROM_WIN32(err)), Narrow(text), where);
}

std::optional<LocalDate> DateOf(const FILETIME& utc) {
    SYSTEMTIME system{}, local{};
    if (!FileTimeToSystemTime(&utc, &system)) return std::nullopt;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &system, &local)) return std::nullopt;
    return LocalDate{local.wYear, local.wMonth, local.wDay};
}

bool IsFolder(DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}
bool IsLink(DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

} // namespace

std::optional<std::tm> LocalCalendar(std::time_t secs) {
    std::tm local{};
    if (localtime_s(&local, &secs) != 0) return std::nullopt;
    return local;
}

bool FolderLookup(const std::string& path) {
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CreateFolder(const std::string& path) {
    const std::wstring native = Widen(path);
    if (CreateDirectoryW(native.c_str(), nullptr)) return;
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        IsFolder(attributes))
        return;
    ThrowWin32(err, path);
}

std::string ModuleFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &module))
        ThrowWin32(GetLastError(), "module folder");
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) ThrowWin32(GetLastError(), "module folder");
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);
    }
    file.resize(file.find_last_of(L"\\/") == std::wstring::npos ? 0 : file.find_last_of(L"\\/"));
    return Narrow(file);
}

// Log files ----------------------------------------------------------------

bool AppendFile::TryOpen(const std::string& path) {
    m_sPath = path;
    const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_hFile = reinterpret_cast<intptr_t>(h);
    return true;
}

void AppendFile::Open(const std::string& path) {
    if (!TryOpen(path)) ThrowWin32(GetLastError(), path);
}

AppendFile::~AppendFile() {
    if (m_hFile != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
}

void AppendFile::WriteAndClose(const std::string& bytes) {
    const HANDLE h = reinterpret_cast<HANDLE>(m_hFile);
    const std::string text = Narrow(Widen(bytes), CP_ACP);
    size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, text.data() + done, chunk, &written, nullptr))
            ThrowWin32(GetLastError(), m_sPath);
        done += written;
    }
    m_hFile = kClosed;
    if (!CloseHandle(h)) ThrowWin32(GetLastError(), m_sPath);
}

// The cleanup's walk -------------------------------------------------------

Folder::Folder(std::wstring path) : m_sPath(std::move(path)) {
    if (m_sPath.empty() || (m_sPath.back() != L'\\' && m_sPath.back() != L'/')) m_sPath += L'\\';
}

Folder::Folder(Folder&& other) noexcept : m_sPath(std::move(other.m_sPath)) {}

Folder::~Folder() = default;

std::optional<Folder> Folder::OpenRoot(const std::string& path) {
    const std::wstring native = Widen(path);
    const DWORD attributes =
        native.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes)) return std::nullopt;
    return Folder(native);
}

std::optional<Folder> Folder::OpenSubFolder(const std::string& name) const {
    const std::wstring native = m_sPath + Widen(name);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes) || IsLink(attributes))
        return std::nullopt;
    return Folder(native);
}

std::vector<Folder::Entry> Folder::List() const {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW((m_sPath + L'*').c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || IsLink(found.dwFileAttributes)) continue;
        entries.push_back({Narrow(name), IsFolder(found.dwFileAttributes)});
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return entries;
}

std::optional<LocalDate> Folder::DateCreated(const std::string& name) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW((m_sPath + Widen(name)).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return DateOf(data.ftCreationTime);
}

bool Folder::RemoveFile(const std::string& name) const {
    const std::wstring native = m_sPath + Widen(name);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || IsFolder(attributes) || IsLink(attributes))
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(native.c_str()) != 0;
}

} // namespace clsHandleLog_Platform

#endif
