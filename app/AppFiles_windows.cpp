// AppFiles.h on Windows: CreateFileW with CREATE_NEW, CreateDirectoryW,
// MoveFileExW; paths are wide throughout.
#include "AppFiles.h"

#include <windows.h>
// <windows.h> names ReplaceFileA/W so: this file defines AppFiles.h's own.
#undef ReplaceFile

#include <algorithm>
#include <cstdlib>
#include <random>

namespace app {

namespace {

// Writes all of `bytes` to `file`; false on a failure.
bool WriteAll(HANDLE file, std::string_view bytes) {
    // WriteFile counts in a DWORD, so the bytes go out in pieces of at most 1 << 30: a text of 2.5
    // GiB takes at least three calls, of 1, 1 and 0.5 GiB.
    for (size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure; the loop would otherwise
        // never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Share mode 0 keeps everyone else from opening the file until its handle is closed, and
// CREATE_NEW fails rather than touch a file already there.
HANDLE CreateNew(const std::wstring& name) {
    return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A new file "<base>.XXXXXX" (six random letters), opened for writing.
HANDLE MakeTemporary(const std::wstring& base, std::wstring& name) {
    static const wchar_t kLetters[] =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = base + L'.';
        // The "- 1" leaves out the terminating null, which sizeof counts as a letter.
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters / sizeof *kLetters - 1)];
        const HANDLE file = CreateNew(name);
        // Only a name already taken is worth another try. Any other error goes straight back, and
        // ReplaceFile reads its code from GetLastError.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

std::filesystem::path UserFolder() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && *local && std::filesystem::path(local).is_absolute())
        return std::filesystem::path(local) / L"BenchKit";
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    return std::filesystem::path(profile && *profile ? profile : L"C:\\") / L"AppData" / L"Local" /
           L"BenchKit";
}

bool FolderTakesFiles(const std::filesystem::path& folder, const std::string& name) {
    std::wstring probe;
    const HANDLE file = MakeTemporary((folder / std::filesystem::path(name)).wstring(), probe);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The handle was opened without sharing, so the probe cannot be deleted until it is closed.
    CloseHandle(file);
    DeleteFileW(probe.c_str());
    return true;
}

bool MakeFolder(const std::filesystem::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    // CreateDirectoryW also fails when the name is taken; that counts as success if a folder has
    // it, not if a file does.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TNewFile MakeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    const HANDLE file = CreateNew(path.wstring());
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? TNewFile::Exists : TNewFile::Failed;
    const bool written = WriteAll(file, bytes);
    // CloseHandle stands first so that it runs after a failed write too. The partial file is then
    // removed, or the next attempt would report Exists.
    if (!CloseHandle(file) || !written) {
        DeleteFileW(path.c_str());
        return TNewFile::Failed;
    }
    return TNewFile::Made;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // The write test comes after the check for existence, as it would itself create a missing
    // file.
    if (exists && ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !FileTakesWrites(path))) return false;
    std::wstring temporary;
    const HANDLE file = MakeTemporary(path.wstring(), temporary);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a denied access leads to the rewrite in place; on other errors the old content is
        // not put at risk.
        if (GetLastError() != ERROR_ACCESS_DENIED) return false;
        // A folder that takes no new file: the file itself, in place.
        const HANDLE direct = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (direct == INVALID_HANDLE_VALUE) return false;
        const bool written = WriteAll(direct, bytes);
        return CloseHandle(direct) && written;
    }
    bool ok = WriteAll(file, bytes);
    // Closed whatever WriteAll returned, and before the move, which an open handle without sharing
    // would block.
    ok = CloseHandle(file) && ok;
    if (ok)
        ok = MoveFileExW(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // Reached after a failed write or a failed move: the old file still has its content, and only
    // the temporary one goes.
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

} // namespace app
