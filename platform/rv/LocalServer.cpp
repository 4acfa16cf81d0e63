// Starting a bus server for a daemon on this machine that does not answer:
// nats-server on 127.0.0.1 at the daemon's port, detached, so that it serves
// every program of the machine and outlives the one that started it. Its
// pid, log and ports files go to the user's run folder. What the system
// does for it is in LocalServer_Posix.cpp and LocalServer_Windows.cpp.
#include "rv/Bus.h"
#include "rv/DaemonConfig.h"
#include "rv/LocalDaemon.h"
#include "rv/LocalServer_Platform.h"
#include "rv/Socket.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace rv::detail {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr long kLogSizeLimit = 1 << 20;

bool Answers(uint16_t port) {
    net::TcpSocket socket;
    return socket.Connect("127.0.0.1", port, 1000);
}

std::string Stem(const std::string& folder, uint16_t port) {
    return folder + kPathSeparator + "nats-server-" + std::to_string(port);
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
        const std::string stem = Stem(folder, port);
        PruneOldLogs(folder, "nats-server-" + p + ".log");
        // The log is cut at 1 MiB (the server renames it and starts anew);
        // the monitor, on a loopback port of its choice named in the ports
        // file, tells velmora-cli how many clients and routes it has.
        args.insert(args.end(),
                    {"-P", stem + ".pid", "-l", stem + ".log", "--log_size_limit",
                     std::to_string(kLogSizeLimit), "-m", "-1", "--ports_file_dir", folder});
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
    const std::string stem = detail::Stem(daemon.runFolder, port);
    daemon.pidFile = stem + ".pid";
    daemon.logFile = stem + ".log";
    std::ifstream pidFile(daemon.pidFile);
    long pid = 0;
    if (pidFile >> pid && detail::Alive(pid)) daemon.pid = pid;
    if (daemon.pid == 0) return daemon;
    // The server names it after its program's file name ("nats-server.exe"
    // on Windows) and its pid.
    const size_t slash = daemon.program.find_last_of("/\\");
    const std::string programName =
        daemon.program.empty() ? "nats-server" : daemon.program.substr(slash + 1);
    daemon.portsFile = daemon.runFolder + detail::kPathSeparator + programName + "_" +
                       std::to_string(daemon.pid) + ".ports";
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
                    "no nats-server to start (" + std::string(detail::kServerPlaces) + ")");
    // It names its monitor in the ports file a moment after it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (FindLocalDaemon(port).monitorUrl.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool StopLocalDaemon(uint16_t port) {
    const LocalDaemon daemon = FindLocalDaemon(port);
    if (daemon.pid == 0) return false;
    detail::Terminate(daemon.pid);
    const auto deadline = std::chrono::steady_clock::now() + detail::kStartTimeout;
    while (detail::Alive(daemon.pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An ended server (Windows: no clean shutdown) leaves its ports file.
    if (!detail::Alive(daemon.pid)) std::remove(daemon.portsFile.c_str());
    return true;
}

} // namespace rv
