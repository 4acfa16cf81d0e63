// The POSIX side of starting this machine's bus server (LocalServer.cpp):
// Debian's nats-server, the user's run folder, a double fork into a session
// of its own.
#include "rv/LocalServer_Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace rv::detail {

namespace {

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A record as getdents64 returns it.
struct Dirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Closes every descriptor from 3 up, in a child between fork and exec (only
// async-signal-safe calls): close_range where the kernel has it (5.9 on),
// else the numbers listed in /proc/self/fd, else every number below `limit`.
void CloseFrom3(long limit) {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Listing while closing would skip entries: each pass closes what it
        // saw, until a pass sees nothing to close.
        for (bool closed = true; closed;) {
            closed = false;
            ::lseek(dir, 0, SEEK_SET);
            alignas(8) char buffer[4096];
            long n;
            while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const struct Dirent64*>(buffer + at);
                    int fd = 0;
                    bool number = entry->name[0] != '\0';
                    for (const char* c = entry->name; *c; ++c) {
                        if (*c < '0' || *c > '9') number = false;
                        fd = fd * 10 + (*c - '0');
                    }
                    if (number && fd > 2 && fd != dir) closed |= ::close(fd) == 0;
                    at += entry->length;
                }
            }
        }
        ::close(dir);
        return;
    }
    for (long fd = 3; fd < limit; ++fd)
        ::close(int(fd));
}
} // namespace

const char* const kServerPlaces = "$VELMORA_NATS_SERVER, PATH, /usr/sbin";

// $VELMORA_NATS_SERVER when set (empty: none), else nats-server on the PATH
// or in the system's sbin folders, where Debian puts it.
std::string FindServerProgram() {
    if (const char* chosen = std::getenv("VELMORA_NATS_SERVER"))
        return *chosen && IsExecutable(chosen) ? chosen : "";
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/nats-server";
            if (IsExecutable(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// $XDG_RUNTIME_DIR/velmora, else ~/.cache/velmora; "" when neither can be made.
std::string RunFolder() {
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        base = runtime;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return "";
    ::mkdir(base.c_str(), 0700);
    const std::string folder = base + "/velmora";
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return "";
    return folder;
}
// A process that runs: neither gone nor a zombie that its adopter (the init
// process, after the double fork) has not reaped yet.
bool Alive(long pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}
void Terminate(long pid) {
    ::kill(pid_t(pid), SIGTERM);
}

// The logs the server cut off (STEM.log.<time stamp>), but the newest two.
void PruneOldLogs(const std::string& folder, const std::string& logName) {
    std::vector<std::string> cut;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string_view(entry->d_name).starts_with(logName + "."))
                cut.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(cut.begin(), cut.end()); // the time stamps sort as text
    for (size_t i = 0; i + 2 < cut.size(); ++i)
        ::unlink((folder + "/" + cut[i]).c_str());
}
// Double fork: the server is nobody's child here and never a zombie. Only
// async-signal-safe calls between fork and exec; everything is made before.
// The server runs in `folder` (its own run folder, else "/"), never in the
// host's working folder, and keeps none of the host's descriptors.
bool Spawn(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* workFolder = folder.empty() ? "/" : folder.c_str();
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 1 << 20) limit = 1 << 20;

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(workFolder) != 0 && ::chdir("/") != 0) ::_exit(126);
        ::umask(077);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The host's descriptors (sockets, pipes) are not the server's.
        CloseFrom3(limit);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return true;
}

} // namespace rv::detail
