// ControlFiles' system calls on POSIX: realpath, the folder open as a
// descriptor (where it is read back from /proc/self/fd), the new file made
// by openat with O_CREAT|O_EXCL|O_NOFOLLOW.
#include "ControlFilesSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace control::files {

namespace {

TError Failed(int code) {
    // The split decides the API's status: FindScript answers 422 for Missing, but 409 for Other,
    // such as EACCES.
    const TFault fault = code == ENOENT || code == ENOTDIR ? TFault::Missing : TFault::Other;
    return {fault, std::strerror(code)};
}

} // namespace

bool IsSeparator(char c) {
    return c == '/';
}

bool IsPlainPart(std::string_view) {
    // Only '/' and NUL cannot be in a POSIX name, and CheckFileName deals with both itself.
    return true;
}

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path, TError& error) {
    // With a null buffer realpath allocates the result, so it is copied into a path and then
    // freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        error = Failed(errno);
        return std::nullopt;
    }
    std::filesystem::path s(real);
    std::free(real);
    return s;
}

bool IsFile(const std::filesystem::path& real) {
    struct stat st {};
    return ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TError MakeFolder(const std::filesystem::path& folder) {
    // EEXIST passes even if a plain file has the name; O_DIRECTORY in TOpenFolder refuses that
    // later at the latest.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return Failed(errno);
    return {};
}

TOpenFolder::TOpenFolder(const std::filesystem::path& real, TError& error) {
    const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = Failed(errno);
    m_nHandle = fd < 0 ? kClosed : fd;
}

TOpenFolder::~TOpenFolder() {
    if (IsOpen()) ::close(static_cast<int>(m_nHandle));
}

std::optional<std::filesystem::path> TOpenFolder::Where(TError& error) const {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(m_nHandle);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long path without an error, so a full buffer counts as too long.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
        error = Failed(n < 0 ? errno : ENAMETOOLONG);
        return std::nullopt;
    }
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)));
}

std::FILE* TOpenFolder::CreateNew(const std::string& name, TError& error) const {
    const int dir = static_cast<int>(m_nHandle);
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Kept before fstatat, which may overwrite errno.
        const int code = errno;
        struct stat st {};
        // O_EXCL gives EEXIST for a symbolic link too, even a dangling one; looking at the name
        // without following it tells the two apart.
        if (code == EEXIST && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            error = {TFault::Link, std::strerror(code)};
        else
            error = code == EEXIST ? TError{TFault::Exists, std::strerror(code)} : Failed(code);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        // errno is read before close can change it. A failed fdopen leaves fd open, so it is
        // closed here; after success the FILE owns it.
        error = Failed(errno);
        ::close(fd);
    }
    return file;
}

} // namespace control::files
