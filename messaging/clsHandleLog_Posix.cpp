// POSIX side of the log writer's boundary (see clsHandleLog_Platform.h).
// The cleanup walks by folder descriptors (openat, fstatat, unlinkat) so that a
// folder swapped for a link while the walk runs still leads nowhere else.
#ifndef _WIN32

#include "clsHandleLog.h"
#include "clsHandleLog_Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace clsHandleLog_Platform {

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& where) {
    throw clsHandleLog_Error(err, std::system_category().message(err), where);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where drive letters live: $VELMORA_DRIVE_ROOT, else the home folder.
std::string DriveRoot() {
    if (const char* root = std::getenv("VELMORA_DRIVE_ROOT"); root && *root) return root;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The writer's path on this file system: "\" -> "/", "X:" -> <drive root>/X.
std::string NativePath(const std::string& path) {
    std::string out;
    size_t i = 0;
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
        out = DriveRoot();
        out += '/';
        out += path[0];
        out += '/';
        i = (path.size() > 2 && path[2] == '\\') ? 3 : 2;
    }
    const size_t start = out.size();
    out.append(path, i);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\\', '/');
    return out;
}

std::optional<LocalDate> DateOf(time_t secs) {
    const std::optional<std::tm> local = LocalCalendar(secs);
    if (!local) return std::nullopt;
    return LocalDate{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

} // namespace

std::optional<std::tm> LocalCalendar(std::time_t secs) {
    std::tm local{};
    if (!localtime_r(&secs, &local)) return std::nullopt;
    return local;
}

bool FolderLookup(const std::string& path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

void CreateFolder(const std::string& path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0) return;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    ThrowErrno(err, native);
}

namespace {

// The file mapped at `address`, from the process's own memory map: the
// absolute path whatever path the library was loaded by.
std::string MappedFile(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset dev inode   /path/of/file"
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
        if (at < start || at >= end) continue;
        const size_t slash = line.find('/');
        if (slash == std::string::npos) return {};
        std::string file = line.substr(slash);
        constexpr std::string_view kDeleted = " (deleted)";
        if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
        return file;
    }
    return {};
}

} // namespace

std::string ModuleFolder() {
    Dl_info info{};
    const void* self = reinterpret_cast<const void*>(&ModuleFolder);
    std::string file;
    if (dladdr(self, &info) && info.dli_fname && info.dli_fname[0] == '/')
        file = info.dli_fname;
    else
        // Loaded by a relative path (dladdr names it as it was given, relative to
        // a working folder that may have changed since), or linked into the
        // program itself: the memory map names the file absolutely.
        file = MappedFile(self);
    if (file.empty()) {
        std::error_code ec;
        file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec) ThrowErrno(ec.value(), "module folder");
    }
    return std::filesystem::path(file).parent_path().string();
}

// Log files ----------------------------------------------------------------

bool AppendFile::TryOpen(const std::string& path) {
    m_sPath = NativePath(path);
    m_hFile = ::open(m_sPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return m_hFile >= 0;
}

void AppendFile::Open(const std::string& path) {
    if (!TryOpen(path)) ThrowErrno(errno, m_sPath);
}

AppendFile::~AppendFile() {
    if (m_hFile >= 0) ::close(static_cast<int>(m_hFile));
}

void AppendFile::WriteAndClose(const std::string& bytes) {
    const int fd = static_cast<int>(m_hFile);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowErrno(errno, m_sPath);
        done += static_cast<size_t>(n);
    }
    m_hFile = kClosed;
    if (::close(fd) != 0) ThrowErrno(errno, m_sPath);
}

// The cleanup's walk -------------------------------------------------------

Folder::Folder(int fd) : m_hFolder(fd) {}

Folder::Folder(Folder&& other) noexcept : m_hFolder(other.m_hFolder) {
    other.m_hFolder = -1;
}

Folder::~Folder() {
    if (m_hFolder >= 0) ::close(m_hFolder);
}

std::optional<Folder> Folder::OpenRoot(const std::string& path) {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

std::optional<Folder> Folder::OpenSubFolder(const std::string& name) const {
    const int fd =
        ::openat(m_hFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

std::vector<Folder::Entry> Folder::List() const {
    std::vector<Entry> entries;
    const int fd = ::dup(m_hFolder);
    if (fd < 0) return entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(m_hFolder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR || type == DT_REG) entries.push_back({e->d_name, type == DT_DIR});
    }
    ::closedir(dir);
    return entries;
}

std::optional<LocalDate> Folder::DateCreated(const std::string& name) const {
    struct statx stx {};
    const unsigned mask = STATX_BTIME | STATX_CTIME;
    // Without a birth time the change time stands in: it is when the file came
    // into this folder (made, copied or moved in), while the modification time
    // is whatever a copy kept, so an old one must not make a new file look old.
    if (::statx(m_hFolder, name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &stx) == 0) {
        if (stx.stx_mask & STATX_BTIME) return DateOf(static_cast<time_t>(stx.stx_btime.tv_sec));
        return DateOf(static_cast<time_t>(stx.stx_ctime.tv_sec));
    }
    if (errno != ENOSYS) return std::nullopt;
    struct stat st;
    if (::fstatat(m_hFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return DateOf(st.st_ctime);
}

bool Folder::RemoveFile(const std::string& name) const {
    // unlink needs no write permission on the file itself, so read-only files go too;
    // on a link it removes the link, never what it points to.
    return ::unlinkat(m_hFolder, name.c_str(), 0) == 0;
}

} // namespace clsHandleLog_Platform

#endif
