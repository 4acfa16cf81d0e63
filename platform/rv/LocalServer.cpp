// Starting a bus server for a daemon on this machine that does not answer:
// nats-server on 127.0.0.1 at the daemon's port, in a session of its own, so
// that it serves every program of the machine and outlives the one that
// started it. Its pid and log files go to the user's run folder.
#include "rv/Bus.h"
#include "rv/DaemonConfig.h"
#include "rv/LocalDaemon.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rv::detail {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr long kLogSizeLimit = 1 << 20;

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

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
bool Alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// A record as getdents64 returns it.
struct Dirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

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

bool Answers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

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

} // namespace

bool StartLocalServer(uint16_t port) {
    const std::string program = FindServerProgram();
    if (program.empty()) return false;
    const DaemonConfig config = LoadDaemonConfig(); // a faulty file fails here
    const std::string p = std::to_string(port);
    std::vector<std::string> args = {program, "-a", "127.0.0.1", "-p", p};
    const std::string folder = RunFolder();
    if (!folder.empty()) {
        const std::string stem = folder + "/nats-server-" + p;
        PruneOldLogs(folder, "nats-server-" + p + ".log");
        // The log is cut at 1 MiB (the server renames it and starts anew);
        // the monitor, on a loopback port of its choice named in the ports
        // file, tells velmora-cli how many clients and routes it has.
        args.insert(args.end(), {"-P", stem + ".pid", "-l", stem + ".log", "--log_size_limit",
                                 std::to_string(kLogSizeLimit), "-m", "-1", "--ports_file_dir",
                                 folder});
    }
    const std::vector<std::string> cluster = config.ServerOptions();
    args.insert(args.end(), cluster.begin(), cluster.end());
    if (!Spawn(args, folder)) throw Error(Status::DaemonUnreachable, "cannot start " + program);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!Answers(port)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw Error(Status::DaemonUnreachable,
                        "started " + program + " on 127.0.0.1:" + p + ", but it does not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace rv::detail

namespace rv {

LocalDaemon FindLocalDaemon(uint16_t port) {
    LocalDaemon daemon;
    daemon.port = port;
    daemon.program = detail::FindServerProgram();
    daemon.runFolder = detail::RunFolder();
    daemon.configFile = DaemonConfigPath();
    daemon.answers = detail::Answers(port);
    if (daemon.runFolder.empty()) return daemon;
    const std::string stem = daemon.runFolder + "/nats-server-" + std::to_string(port);
    daemon.pidFile = stem + ".pid";
    daemon.logFile = stem + ".log";
    std::ifstream pidFile(daemon.pidFile);
    long pid = 0;
    if (pidFile >> pid && detail::Alive(pid_t(pid))) daemon.pid = pid;
    if (daemon.pid == 0) return daemon;
    daemon.portsFile = daemon.runFolder + "/nats-server_" + std::to_string(daemon.pid) + ".ports";
    std::ifstream ports(daemon.portsFile);
    std::string text((std::istreambuf_iterator<char>(ports)), std::istreambuf_iterator<char>());
    // {"nats":["nats://..."],"monitoring":["http://127.0.0.1:N"]}
    if (const size_t at = text.find("\"monitoring\":[\""); at != text.npos) {
        const size_t start = at + 15, end = text.find('"', start);
        if (end != text.npos) daemon.monitorUrl = text.substr(start, end - start);
    }
    return daemon;
}

void StartLocalDaemon(uint16_t port) {
    if (detail::Answers(port))
        throw Error(Status::InvalidArgument,
                    "something answers at 127.0.0.1:" + std::to_string(port) + " already");
    if (!detail::StartLocalServer(port))
        throw Error(Status::DaemonUnreachable,
                    "no nats-server to start ($VELMORA_NATS_SERVER, PATH, /usr/sbin)");
    // It names its monitor in the ports file a moment after it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (FindLocalDaemon(port).monitorUrl.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool StopLocalDaemon(uint16_t port) {
    const LocalDaemon daemon = FindLocalDaemon(port);
    if (daemon.pid == 0) return false;
    ::kill(pid_t(daemon.pid), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + detail::kStartTimeout;
    while (detail::Alive(pid_t(daemon.pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

} // namespace rv
