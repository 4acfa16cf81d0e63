// ControlFiles' system calls on Windows: a real path is the one the system
// gives for an open handle (GetFinalPathNameByHandleW, every reparse point
// followed), the folder is held by a handle that shares no delete, so it can
// be neither renamed nor removed while the file is made, and the new file is
// made with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT: never an existing
// name, never through a symbolic link or junction (a reparse point is a link).
#include "ControlFilesSystem.h"

#include "SystemError.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace control::files {

namespace {

TError Failed(DWORD code) {
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                         code == ERROR_DIRECTORY || code == ERROR_INVALID_NAME;
    return {missing ? TFault::Missing : TFault::Other, os::SystemErrorText(static_cast<int>(code))};
}

// The handle's path as the system names it, without the "\\?\" it begins with.
std::optional<std::filesystem::path> FinalPath(HANDLE handle, TError& error) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            error = Failed(GetLastError());
            return std::nullopt;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n); // n: the size needed, its terminating NUL counted
    }
    if (buffer.starts_with(L"\\\\?\\UNC\\"))
        return std::filesystem::path(L"\\\\" + buffer.substr(8));
    if (buffer.starts_with(L"\\\\?\\")) return std::filesystem::path(buffer.substr(4));
    return std::filesystem::path(buffer);
}

HANDLE OpenExisting(const std::filesystem::path& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr); // a folder too
}

} // namespace

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsPlainPart(std::string_view part) {
    return part.find(':') == std::string_view::npos;
}

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path, TError& error) {
    const HANDLE h = OpenExisting(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) {
        error = Failed(GetLastError());
        return std::nullopt;
    }
    auto real = FinalPath(h, error);
    CloseHandle(h);
    return real;
}

bool IsFile(const std::filesystem::path& real) {
    const DWORD attributes = GetFileAttributesW(real.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

TError MakeFolder(const std::filesystem::path& folder) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Failed(GetLastError());
    return {};
}

TOpenFolder::TOpenFolder(const std::filesystem::path& real, TError& error) {
    // No FILE_SHARE_DELETE: while it is held the folder stays where it is.
    const HANDLE h = OpenExisting(real, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        error = Failed(GetLastError());
        return;
    }
    // Backup semantics open a plain file too: a folder it must be.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = Failed(ERROR_DIRECTORY);
        CloseHandle(h);
        return;
    }
    m_nHandle = reinterpret_cast<std::intptr_t>(h);
}

TOpenFolder::~TOpenFolder() {
    if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(m_nHandle));
}

std::optional<std::filesystem::path> TOpenFolder::Where(TError& error) const {
    return FinalPath(reinterpret_cast<HANDLE>(m_nHandle), error);
}

std::FILE* TOpenFolder::CreateNew(const std::string& name, TError& error) const {
    const auto folder = Where(error);
    if (!folder) return nullptr;
    const std::filesystem::path path =
        *folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            const bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            error = {link ? TFault::Link : TFault::Exists,
                     os::SystemErrorText(static_cast<int>(code))};
        } else {
            error = Failed(code);
        }
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) { // a device's name (NUL, CON, COM1): no file
        error = Failed(ERROR_INVALID_NAME);
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = Failed(ERROR_TOO_MANY_OPEN_FILES);
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        error = Failed(ERROR_NOT_ENOUGH_MEMORY);
        _close(fd); // closes the handle too
    }
    return file;
}

} // namespace control::files
