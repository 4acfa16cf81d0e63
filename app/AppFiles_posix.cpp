// AppFiles.h on POSIX systems: open(2) with O_EXCL, mkdir(2), rename(2).
#include "AppFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// Writes all of `bytes` to `fd`; false on a failure.
bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file "<base>.XXXXXX" (six random letters), opened for writing; -1
// with errno when none could be made.
int MakeTemporary(const std::string& base, mode_t mode, std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = base + '.';
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The file a link leads to (links followed one by one, as many as 128), or
// `path` itself.
std::filesystem::path LinkTarget(std::filesystem::path path) {
    std::error_code error;
    for (int i = 0; i < 128 && std::filesystem::is_symlink(path, error); ++i) {
        const std::filesystem::path to = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path;
}

} // namespace

std::filesystem::path UserFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config && std::filesystem::path(config).is_absolute())
        return std::filesystem::path(config) / "benchkit";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config" / "benchkit";
}

bool FolderTakesFiles(const std::filesystem::path& folder, const std::string& name) {
    std::string probe;
    const int fd = MakeTemporary((folder / name).string(), 0600, probe);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool MakeFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TNewFile MakeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? TNewFile::Exists : TNewFile::Failed;
    const bool written = WriteAll(fd, bytes);
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return TNewFile::Failed;
    }
    return TNewFile::Made;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path target = LinkTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || !FileTakesWrites(target))) return false;
    std::string temporary;
    // Nobody else may read the new text before it has the old file's permissions.
    const int fd = MakeTemporary(target.string(), exists ? 0600 : 0666, temporary);
    if (fd < 0) {
        if (errno != EACCES) return false;
        // A folder that takes no new file: the file itself, in place.
        const int direct = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (direct < 0) return false;
        const bool written = WriteAll(direct, bytes);
        return ::close(direct) == 0 && written;
    }
    bool ok = WriteAll(fd, bytes);
    if (exists) [[maybe_unused]]
        const int kept = ::fchmod(fd, old.st_mode & 07777); // another owner's: ours
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

} // namespace app
