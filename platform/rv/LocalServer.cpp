// Starting a bus server for a daemon on this machine that does not answer:
// nats-server on 127.0.0.1 at the daemon's port, in a session of its own, so
// that it serves every program of the machine and outlives the one that
// started it. Its pid and log files go to the user's run folder.
#include "rv/Bus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace rv::detail {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);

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

// Double fork: the server is nobody's child here and never a zombie. Only
// async-signal-safe calls between fork and exec; everything is made before.
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The host's descriptors (sockets, pipes) are not the server's.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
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
    const std::string p = std::to_string(port);
    std::vector<std::string> args = {program, "-a", "127.0.0.1", "-p", p};
    if (const std::string folder = RunFolder(); !folder.empty()) {
        const std::string stem = folder + "/nats-server-" + p;
        args.insert(args.end(), {"-P", stem + ".pid", "-l", stem + ".log"});
    }
    if (!Spawn(args)) throw Error(Status::DaemonUnreachable, "cannot start " + program);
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
