#include "ControlFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace control {

namespace {

// The name's parts between slashes; empty ones ("a//b") are none.
std::vector<std::string> Parts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end > start) parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string SystemText(int error) {
    return std::strerror(error);
}

TFolderFile Refused(int status, std::string text) {
    TFolderFile f;
    f.status = status;
    f.text = std::move(text);
    return f;
}

// The path with every link resolved, or nothing (errno says why).
std::optional<std::string> RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string s(real);
    std::free(real);
    return s;
}

// Where an open folder is now, as the kernel names it.
std::optional<std::string> OpenPath(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// Whether the real path `path` is `root` or lies below it.
bool Inside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

std::string Below(const std::string& folder, const std::string& part) {
    return folder == "/" ? "/" + part : folder + "/" + part;
}

struct TFollowed {
    std::string real;     // where the parts followed so far lead
    bool outside = false; // a part led outside the root
    int error = 0;        // a part could not be followed (ENOENT: it is not there)
};

// Follows the first `count` parts from `root` (a real path) one at a time;
// each must lead to a place inside root, so nothing is looked at outside it.
TFollowed Follow(const std::string& root, const std::vector<std::string>& parts, size_t count) {
    TFollowed f{root};
    for (size_t i = 0; i < count; ++i) {
        const auto next = RealPath(Below(f.real, parts[i]));
        if (!next) {
            f.error = errno;
            return f;
        }
        if (!Inside(*next, root)) {
            f.outside = true;
            return f;
        }
        f.real = *next;
    }
    return f;
}

std::string Outside(const std::string& name, const char* folder) {
    return name + " leads outside the " + folder + " folder";
}

std::string CannotMake(const std::string& name, int error) {
    return "cannot make " + name + " in the recordings folder: " + SystemText(error);
}

} // namespace

std::optional<std::string> CheckFileName(std::string_view name, std::string_view folder) {
    const std::string inside = " inside the " + std::string(folder) + " folder";
    if (name.find('\0') != std::string_view::npos) return "file must not hold a NUL character";
    if (!name.empty() && name.front() == '/')
        return "file must be a name" + inside + ", not an absolute path";
    const auto parts = Parts(name);
    for (const std::string& part : parts)
        if (part == "..") return "file must not have a '..' part: it names a file" + inside;
    if (parts.empty() || name.back() == '/' || parts.back() == ".")
        return "file must name a file" + inside + ", not a folder";
    return std::nullopt;
}

TFolderFile FindScript(const std::string& folder, std::string_view name) {
    if (const auto bad = CheckFileName(name, "scripts")) return Refused(422, *bad);
    const std::string shown(name);
    const auto root = RealPath(folder);
    if (!root)
        return Refused(409, "cannot read the scripts folder " + folder + ": " + SystemText(errno));
    const auto parts = Parts(name);
    const TFollowed f = Follow(*root, parts, parts.size());
    if (f.outside) return Refused(422, Outside(shown, "scripts"));
    if (f.error == ENOENT || f.error == ENOTDIR)
        return Refused(422, shown + " is not in the scripts folder");
    if (f.error)
        return Refused(409,
                       "cannot read " + shown + " in the scripts folder: " + SystemText(f.error));
    struct stat st {};
    if (::stat(f.real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Refused(422, shown + " is not a file");
    TFolderFile found;
    found.path = f.real;
    return found;
}

TFolderFile CreateRecording(const std::string& folder, std::string_view name) {
    if (const auto bad = CheckFileName(name, "recordings")) return Refused(422, *bad);
    const std::string shown(name);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return Refused(409,
                       "cannot make the recordings folder " + folder + ": " + SystemText(errno));
    const auto root = RealPath(folder);
    if (!root)
        return Refused(409,
                       "cannot open the recordings folder " + folder + ": " + SystemText(errno));
    const auto parts = Parts(name);
    const TFollowed f = Follow(*root, parts, parts.size() - 1);
    if (f.outside) return Refused(422, Outside(shown, "recordings"));
    if (f.error) return Refused(409, CannotMake(shown, f.error));

    const int dir = ::open(f.real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Refused(409, CannotMake(shown, errno));
    // The folder as it is open now: a part swapped for a link since it was
    // followed shows here, and whatever happens to the names from now on, the
    // file is made in this folder.
    const auto opened = OpenPath(dir);
    if (!opened || !Inside(*opened, *root)) {
        const int error = errno;
        ::close(dir);
        return opened ? Refused(422, Outside(shown, "recordings"))
                      : Refused(409, CannotMake(shown, error));
    }
    const std::string& file = parts.back();
    const int fd =
        ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool link = error == EEXIST &&
                          ::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        ::close(dir);
        if (link) return Refused(409, shown + " is a symbolic link: recordings never follow links");
        if (error == EEXIST)
            return Refused(409, shown + " already exists: recordings are never replaced");
        return Refused(409, CannotMake(shown, error));
    }
    ::close(dir);
    TFolderFile made;
    made.fd = fd;
    made.path = Below(*opened, file);
    return made;
}

} // namespace control
