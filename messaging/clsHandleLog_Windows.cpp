// Windows side of the log writer's boundary (see clsHandleLog_Platform.h).
// Paths are used as they stand, in UTF-16; file text goes out in the
// system's ANSI code page; failures carry the Scripting runtime's numbers and
// texts; reparse points (links, junctions) stop the walk.
#ifdef _WIN32

#include "clsHandleLog.h"
#include "clsHandleLog_Platform.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <time.h>

namespace clsHandleLog_Platform {

namespace {

// Converts in two passes: the first call, with no output buffer, returns the length needed, and
// the second fills a string of that size. The source length is passed explicitly, so no terminator
// is counted: the two UTF-8 bytes of "é" give n = 1. Empty text returns early because the API
// rejects a zero source length.
std::wstring Widen(const std::string& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The reverse of Widen, with the same two passes. The last two arguments are null, so a character
// the code page lacks is replaced by the system's default character without any report.
std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The Scripting runtime's numbers and texts for the causes a file operation
// meets, as its FileSystemObject raises them; a Win32 error not listed is the
// catch-all "Path/File access error".
struct ScriptingError {
    // The key that ThrowWin32 searches for; the other two fields go into the exception it raises.
    DWORD win32;
    int32_t number;
    const char* description;
};
// Several Win32 causes share one number, but each Win32 code appears once, so the order of the
// rows does not matter. If a code were listed twice, the later row would win, because the search
// does not stop at a match.
constexpr ScriptingError kScriptingErrors[] = {
    {ERROR_FILE_NOT_FOUND, 53, "File not found"},
    {ERROR_PATH_NOT_FOUND, 76, "Path not found"},
    {ERROR_BAD_NETPATH, 76, "Path not found"},
    {ERROR_BAD_NET_NAME, 76, "Path not found"},
    {ERROR_TOO_MANY_OPEN_FILES, 67, "Too many files"},
    {ERROR_ACCESS_DENIED, 70, "Permission denied"},
    {ERROR_WRITE_PROTECT, 70, "Permission denied"},
    {ERROR_SHARING_VIOLATION, 70, "Permission denied"},
    {ERROR_LOCK_VIOLATION, 70, "Permission denied"},
    {ERROR_INVALID_HANDLE, 52, "Bad file name or number"},
    {ERROR_INVALID_NAME, 52, "Bad file name or number"},
    {ERROR_BAD_PATHNAME, 52, "Bad file name or number"},
    {ERROR_FILENAME_EXCED_RANGE, 52, "Bad file name or number"},
    {ERROR_DIRECTORY, 52, "Bad file name or number"},
    {ERROR_NOT_ENOUGH_MEMORY, 7, "Out of memory"},
    {ERROR_OUTOFMEMORY, 7, "Out of memory"},
    {ERROR_INVALID_DRIVE, 68, "Device unavailable"},
    {ERROR_NOT_READY, 71, "Disk not ready"},
    {ERROR_HANDLE_DISK_FULL, 61, "Disk full"},
    {ERROR_DISK_FULL, 61, "Disk full"},
    {ERROR_FILE_EXISTS, 58, "File already exists"},
    {ERROR_ALREADY_EXISTS, 58, "File already exists"},
    {ERROR_CRC, 57, "Device I/O error"},
    {ERROR_WRITE_FAULT, 57, "Device I/O error"},
    {ERROR_READ_FAULT, 57, "Device I/O error"},
    {ERROR_GEN_FAILURE, 57, "Device I/O error"},
};
constexpr ScriptingError kOtherError = {0, 75, "Path/File access error"};

// The caller must read GetLastError before any other API call can overwrite it. The raw code is
// kept in the location text: ERROR_SHARING_VIOLATION (32) raises 70 "Permission denied", with ",
// Win32 error 32" after `where`.
[[noreturn]] void ThrowWin32(DWORD err, const std::string& where) {
    const ScriptingError* found = &kOtherError;
    for (const ScriptingError& e : kScriptingErrors)
        if (e.win32 == err) found = &e;
    throw clsHandleLog_Error(found->number, found->description,
                             where + ", Win32 error " + std::to_string(err));
}

// The calendar day depends on the time zone: a file made at 23:30 UTC on 31 January is dated 1
// February where local time is UTC+1. The null zone argument selects the system's current zone.
// SYSTEMTIME holds the full year and a month counted from 1, so nothing needs adjusting.
std::optional<LocalDate> DateOf(const FILETIME& utc) {
    SYSTEMTIME system{}, local{};
    if (!FileTimeToSystemTime(&utc, &system)) return std::nullopt;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &system, &local)) return std::nullopt;
    return LocalDate{local.wYear, local.wMonth, local.wDay};
}

bool IsFolder(DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}
// Tests for the reparse attribute alone, so every kind of reparse point counts as a link, not just
// symbolic links and junctions.
bool IsLink(DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

} // namespace

std::optional<std::tm> LocalCalendar(std::time_t secs) {
    std::tm local{};
    // Microsoft's localtime_s takes the destination first and returns nonzero on failure, for
    // instance for a negative time.
    if (localtime_s(&local, &secs) != 0) return std::nullopt;
    return local;
}

// Answers whether the name exists at all, so a plain file gives true as well; a failed query gives
// false.
bool FolderLookup(const std::string& path) {
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CreateFolder(const std::string& path) {
    const std::wstring native = Widen(path);
    if (CreateDirectoryW(native.c_str(), nullptr)) return;
    // Saved at once, because the attribute query on the next line may overwrite the thread's last
    // error.
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    // A folder that is already there counts as success, so two writers creating it at the same
    // moment both carry on. A plain file of that name still raises error 58.
    if (err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        IsFolder(attributes))
        return;
    ThrowWin32(err, path);
}

std::string ModuleFolder() {
    HMODULE module = nullptr;
    // The address of this very function selects the module that contains this code, be it a DLL or
    // the program. The reference count is left unchanged, so there is no handle to free
    // afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &module))
        ThrowWin32(GetLastError(), "module folder");
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) ThrowWin32(GetLastError(), "module folder");
        // A truncated path returns n equal to the buffer size, so only a smaller n proves that the
        // path is complete. Otherwise the buffer doubles, from 260 to 520 to 1040 characters, and
        // the call is repeated.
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
    // FILE_APPEND_DATA without general write access makes every write land at the current end of
    // the file, even when another process has added to it. OPEN_ALWAYS creates a missing file, and
    // the sharing flags let others read, write, rename or delete it meanwhile.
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

// Closes the handle only when WriteAndClose did not get that far, for example after a failed
// write; an error here goes unreported.
AppendFile::~AppendFile() {
    if (m_hFile != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
}

// Converts the UTF-8 input through UTF-16 to the ANSI code page. The byte count can change on the
// way, so the loop measures `text`, not `bytes`.
void AppendFile::WriteAndClose(const std::string& bytes) {
    const HANDLE h = reinterpret_cast<HANDLE>(m_hFile);
    const std::string text = Narrow(Widen(bytes), CP_ACP);
    size_t done = 0;
    while (done < text.size()) {
        // WriteFile counts in a DWORD, so a piece is capped at 1 GiB; a text of 1.5 GiB takes at
        // least two writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, text.data() + done, chunk, &written, nullptr))
            ThrowWin32(GetLastError(), m_sPath);
        done += written;
    }
    // Cleared before closing, so that if the close fails and throws, the destructor does not close
    // the same handle again.
    m_hFile = kClosed;
    if (!CloseHandle(h)) ThrowWin32(GetLastError(), m_sPath);
}

// The cleanup's walk -------------------------------------------------------
//
// Every step below the root works on handles: a subfolder or file is opened
// relative to its folder's open handle (NtCreateFile with a root directory),
// never by a path, and opened as itself even when it is a reparse point
// (FILE_OPEN_REPARSE_POINT); what it is, link or not, is then asked of the
// opened handle. So a folder swapped for a junction or link during the walk is
// neither entered nor deleted through, and a file is deleted through the very
// handle whose attributes were checked.

namespace {

// A handle that cannot be queried is reported as a link, so OpenRelative refuses it. The query
// needs FILE_READ_ATTRIBUTES, which is why each caller of OpenRelative asks for that right.
bool IsLinkHandle(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return IsLink(tag.FileAttributes);
}

// `name` in the folder `parent`, opened as itself: a link is not followed.
HANDLE OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options) {
    // UNICODE_STRING holds its length in bytes in 16 bits, so the limit is 0xFFFE bytes, or 32767
    // characters. An empty name is refused because, relative to a folder handle, it would mean the
    // folder itself.
    if (name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) return INVALID_HANDLE_VALUE;
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<wchar_t*>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE h = nullptr;
    // FILE_OPEN opens only what exists and never creates. SYNCHRONIZE must accompany
    // FILE_SYNCHRONOUS_IO_NONALERT, or the call is rejected.
    const NTSTATUS result =
        NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                         FILE_OPEN_FOR_BACKUP_INTENT,
                     nullptr, 0);
    // NtCreateFile returns a status, negative on failure, and does not report through
    // GetLastError; callers learn only that the open failed.
    if (result < 0 || !h) return INVALID_HANDLE_VALUE;
    if (IsLinkHandle(h)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

Folder::Folder(intptr_t handle) : m_hFolder(handle) {}

// Zero marks a folder that owns nothing, so the moved-from object's destructor leaves the handle
// to the new owner.
Folder::Folder(Folder&& other) noexcept : m_hFolder(other.m_hFolder) {
    other.m_hFolder = 0;
}

Folder::~Folder() {
    if (m_hFolder) CloseHandle(AsHandle(m_hFolder));
}

std::optional<Folder> Folder::OpenRoot(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // The root is opened as named, through a link if it is one.
    const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The open above also succeeds on a plain file, so the type is checked on the handle itself.
    if (!GetFileInformationByHandle(h, &info) || !IsFolder(info.dwFileAttributes)) {
        CloseHandle(h);
        return std::nullopt;
    }
    return Folder(reinterpret_cast<intptr_t>(h));
}

// FILE_DIRECTORY_FILE makes the open fail on a plain file. A missing name, a link and a refused
// access give the same empty result.
std::optional<Folder> Folder::OpenSubFolder(const std::string& name) const {
    const HANDLE h = OpenRelative(AsHandle(m_hFolder), Widen(name),
                                  FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return Folder(reinterpret_cast<intptr_t>(h));
}

// Each call fills the buffer with a batch of entries, and the loop ends when a call fails,
// normally because no entries are left. Any other failure also ends it, and the entries gathered
// so far are returned.
std::vector<Folder::Entry> Folder::List() const {
    std::vector<Entry> entries;
    // The entries hold 64-bit fields, so the buffer must be aligned to 8 bytes.
    alignas(8) unsigned char buffer[64 * 1024];
    // The restart class begins at the first entry, so List can be repeated on one handle; the
    // later calls must use the plain class, or they would return the first batch forever.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(AsHandle(m_hFolder), kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            // The name has no terminator and its length is in bytes: 14 bytes are 7 characters.
            const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." && !IsLink(e->FileAttributes))
                entries.push_back({Narrow(name), IsFolder(e->FileAttributes)});
            if (e->NextEntryOffset == 0) break;
            // The offset counts from the current entry, not from the start of the buffer; zero
            // marks the last entry of the batch.
            at += e->NextEntryOffset;
        }
    }
    return entries;
}

std::optional<LocalDate> Folder::DateCreated(const std::string& name) const {
    const HANDLE h = OpenRelative(AsHandle(m_hFolder), Widen(name), FILE_READ_ATTRIBUTES,
                                  FILE_NON_DIRECTORY_FILE);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    // Closed before the result is tested, so both outcomes release the handle.
    CloseHandle(h);
    if (!known) return std::nullopt;
    return DateOf(info.ftCreationTime);
}

bool Folder::RemoveFile(const std::string& name) const {
    const HANDLE h = OpenRelative(AsHandle(m_hFolder), Widen(name),
                                  DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_NON_DIRECTORY_FILE);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic{};
    bool removed = false;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        const DWORD attributes = basic.FileAttributes;
        // A read-only file goes too (as a forced delete does): the flag is
        // cleared first and put back if the file cannot be deleted after all.
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            // Times left at zero mean "do not change", so only the attributes are altered.
            FILE_BASIC_INFO writable{};
            // Zero attributes would likewise mean "no change" and leave the flag set. A file with
            // only the read-only flag (0x1) therefore gets FILE_ATTRIBUTE_NORMAL, while 0x21
            // simply becomes 0x20.
            writable.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY)
                                          ? (attributes & ~FILE_ATTRIBUTE_READONLY)
                                          : FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable);
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        // This only marks the file for deletion; the removal takes effect on closing, so the
        // CloseHandle below is part of the delete.
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
        if (!removed && (attributes & FILE_ATTRIBUTE_READONLY)) {
            FILE_BASIC_INFO restore{};
            restore.FileAttributes = attributes;
            SetFileInformationByHandle(h, FileBasicInfo, &restore, sizeof restore);
        }
    }
    CloseHandle(h);
    return removed;
}

} // namespace clsHandleLog_Platform

#endif
