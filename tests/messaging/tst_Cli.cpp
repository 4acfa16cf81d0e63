// velmora-cli listen and send: two components in two processes meeting on a
// nats-server of the test's own, the exit statuses, and the bus server that
// Init starts for a local daemon where nothing answers.
#include "BusHost.h"

#include "rv/LocalDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A velmora-cli run, its standard output and error read line by line.
class CliProcess {
public:
    // `environment`: "NAME=value ..." put before the command.
    explicit CliProcess(const std::string& arguments, const std::string& environment = "") {
        const std::string command =
            environment + " " + std::string(VELMORA_CLI) + " " + arguments + " 2>&1";
        m_pipe = popen(command.c_str(), "r");
        EXPECT_NE(m_pipe, nullptr) << command;
    }
    ~CliProcess() {
        if (m_pipe) Finish();
    }

    // Reads until a line equal to `wanted`; false when the output ends first.
    bool WaitFor(const std::string& wanted) {
        std::string line;
        while (ReadLine(&line))
            if (line == wanted) return true;
        return false;
    }
    // Reads the rest; the exit status.
    int Finish() {
        std::string line;
        while (ReadLine(&line)) {}
        const int status = pclose(m_pipe);
        m_pipe = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    std::string Output() const {
        std::string all;
        for (const auto& l : m_lines)
            all += l + "\n";
        return all;
    }

private:
    bool ReadLine(std::string* line) {
        char buf[4096];
        if (!m_pipe || !fgets(buf, sizeof buf, m_pipe)) return false;
        *line = buf;
        if (!line->empty() && line->back() == '\n') line->pop_back();
        m_lines.push_back(*line);
        return true;
    }

    FILE* m_pipe = nullptr;
    std::vector<std::string> m_lines;
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VelmoraCliBus, TwoProcessesExchangeMessages) {
    TempRegistry registry;
    testbus::NatsServer server;
    const std::string bus = "--no-log --daemon " + server.Daemon();
    const struct {
        const char* build;
        std::string texts;            // as the shell reads them
        std::vector<std::string> got; // MessageReceive lines
    } cases[] = {
        {"1.0.18", "hello 'world two'", {"MessageReceive hello", "MessageReceive world two"}},
        {"1.0.19_UTF08",
         "\"$(printf '0123456ADDR:abc\\005INFO')\" '7654321ADDR:xyz\x05INFO'",
         {"MessageReceive 0123456ADDR:ab", "MessageReceive 7654321ADDR:xy"}},
    };
    for (const auto& c : cases) {
        const std::string build = std::string("--build ") + c.build + " ";
        CliProcess listener(build + bus + " listen EQP.A --count 2 --timeout 30");
        ASSERT_TRUE(listener.WaitFor("State 2 TIB/RV Connected")) << listener.Output();

        CliProcess sender(build + bus + " send EQP.A " + c.texts);
        EXPECT_EQ(sender.Finish(), 0) << sender.Output();
        EXPECT_TRUE(Has(sender.Lines(), "Log Remote Subject : EQP.A")) << sender.Output();
        EXPECT_EQ(listener.Finish(), 0) << listener.Output();
        for (const std::string& line : c.got)
            EXPECT_TRUE(Has(listener.Lines(), line)) << line << "\n" << listener.Output();
        EXPECT_EQ(listener.Lines().back(), c.build == std::string("1.0.18")
                                               ? "Log [TERM]"
                                               : "Log [STAT] TIB/RV Disconnected");
    }

    // A message as MessageSend builds it reaches the current build as a failure.
    CliProcess listener("--build 1.0.19_UTF08 " + bus + " listen EQP.B --count 1 --timeout 3");
    ASSERT_TRUE(listener.WaitFor("State 2 TIB/RV Connected"));
    EXPECT_EQ(CliProcess("--build 1.0.18 " + bus + " send EQP.X hello --remote EQP.B").Finish(), 0);
    EXPECT_EQ(listener.Finish(), 1); // the one message never became a MessageReceive
    EXPECT_TRUE(Has(listener.Lines(), "ErrorOccurrence [RECV] [ERROR] Error -2147024809 (Invalid "
                                      "slice: start -7 is below 1) in procedure MessageReceive of "
                                      "Class Module CommTibRv"))
        << listener.Output();
}

TEST(VelmoraCliBus, ExitStatusSaysWhetherItWorked) {
    TempRegistry registry;
    testbus::NatsServer server;
    testbus::NotABusServer http;
    const std::string build = "--build 1.0.18 --no-log ";
    CliProcess refused(build + "--daemon " + http.Daemon() + " send A hello");
    EXPECT_EQ(refused.Finish(), 1);
    EXPECT_NE(refused.Output().find("ErrorOccurrence [INIT] [ERROR] Error -2147220985 (The daemon "
                                    "is not a bus server"),
              std::string::npos)
        << refused.Output();

    EXPECT_EQ(CliProcess(build + "--daemon " + server.Daemon() + " send 'A.*' hello").Finish(), 1);
    EXPECT_EQ(
        CliProcess(build + "--daemon " + server.Daemon() + " listen A --count 1 --timeout 0.3")
            .Finish(),
        1);
    EXPECT_EQ(
        CliProcess(build + "--daemon " + server.Daemon() + " listen A --timeout 0.3").Finish(), 0);
    for (const char* usage : {"listen", "send A", "listen A --count 0", "listen A --timeout x",
                              "--no-log --log-path /tmp listen A", "listen A --frobnicate 1"})
        EXPECT_EQ(CliProcess(std::string("--build 1.0.18 ") + usage).Finish(), 2) << usage;
}

// The pid file of the server that Init starts; it is stopped at the end.
class StartedServer {
public:
    explicit StartedServer(fs::path pidFile) : m_pidFile(std::move(pidFile)) {}
    ~StartedServer() {
        if (const pid_t pid = Pid(); pid > 0) kill(pid, SIGTERM);
    }
    pid_t Pid() const {
        std::ifstream in(m_pidFile);
        long pid = 0;
        return in >> pid ? pid_t(pid) : 0;
    }

private:
    fs::path m_pidFile;
};

TEST(VelmoraCliBus, StartsABusServerWhereNothingAnswersOnThisMachine) {
    TempRegistry registry;
    const uint16_t port = testbus::FreePort();
    const std::string env =
        "XDG_RUNTIME_DIR=" + registry.Folder() + " VELMORA_NATS_SERVER=" + NATS_SERVER_PROGRAM;
    const std::string bus =
        "--build 1.0.18 --no-log --daemon tcp:localhost:" + std::to_string(port);
    StartedServer started(fs::path(registry.Folder()) / "velmora" /
                          ("nats-server-" + std::to_string(port) + ".pid"));

    CliProcess first(bus + " send A first", env);
    EXPECT_EQ(first.Finish(), 0) << first.Output();
    for (int i = 0; i < 100 && started.Pid() <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(started.Pid(), 0) << "no pid file";
    // The server outlives the program that started it and serves the next.
    CliProcess listener(bus + " listen A --count 1 --timeout 30", env);
    ASSERT_TRUE(listener.WaitFor("State 2 TIB/RV Connected")) << listener.Output();
    EXPECT_EQ(CliProcess(bus + " send A second", env).Finish(), 0);
    EXPECT_EQ(listener.Finish(), 0);
    EXPECT_TRUE(Has(listener.Lines(), "MessageReceive second"));
    EXPECT_EQ(kill(started.Pid(), 0), 0);
}

// velmora-cli daemon: the daemon of this machine with its cluster settings
// from daemon.conf, started in its own run folder, holding none of its
// starter's descriptors, counted clients, stopped. `launcher` goes before
// velmora-cli on each command line.
void DaemonCommandStartsShowsAndStops(const std::string& launcher) {
    TempRegistry registry;
    const uint16_t port = testbus::FreePort(), clusterPort = testbus::FreePort();
    const fs::path folder = registry.Folder();
    fs::create_directories(folder / "velmora");
    std::ofstream(folder / "velmora" / "daemon.conf")
        << "# this machine\ncluster_name = line-a\ncluster_port = " << clusterPort
        << "\ncluster_host = 127.0.0.1  # loopback in the test\n";
    const std::string env = "XDG_RUNTIME_DIR=" + folder.string() +
                            " XDG_CONFIG_HOME=" + folder.string() +
                            " VELMORA_NATS_SERVER=" + NATS_SERVER_PROGRAM + " " + launcher;
    const std::string daemon = "--daemon tcp:" + std::to_string(port) + " daemon ";
    const fs::path run = folder / "velmora";
    StartedServer started(run / ("nats-server-" + std::to_string(port) + ".pid"));
    const auto line = [](const char* label, const std::string& value) {
        char text[512];
        std::snprintf(text, sizeof text, "%-15s %s", label, value.c_str());
        return std::string(text);
    };
    const std::string where = "127.0.0.1:" + std::to_string(port);

    CliProcess before(daemon + "status", env);
    EXPECT_EQ(before.Finish(), 0);
    EXPECT_TRUE(Has(before.Lines(), line("daemon", where + ", not running"))) << before.Output();

    // A descriptor the starter leaves open across exec must not reach the daemon.
    const fs::path marker = folder / "marker";
    const int inherited = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    CliProcess start(daemon + "start", env);
    EXPECT_EQ(start.Finish(), 0) << start.Output();
    close(inherited);
    const pid_t pid = started.Pid();
    ASSERT_GT(pid, 0) << start.Output();
    for (const std::string& expected :
         {line("daemon", where + ", running, pid " + std::to_string(pid)),
          line("cluster", "line-a, routes come in at 127.0.0.1:" + std::to_string(clusterPort)),
          line("routes", "none configured"), line("clients", "0"),
          line("pid file", (run / ("nats-server-" + std::to_string(port) + ".pid")).string())})
        EXPECT_TRUE(Has(start.Lines(), expected)) << expected << "\n" << start.Output();
    const fs::path proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), run);
    for (const auto& fd : fs::directory_iterator(proc / "fd")) {
        std::error_code ignored;
        EXPECT_NE(fs::read_symlink(fd.path(), ignored), marker) << fd.path();
    }

    // A connection that never introduces itself (as the status's own check
    // that the port answers) is no client.
    const int bare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(bare, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    CliProcess quiet(daemon + "status", env);
    EXPECT_EQ(quiet.Finish(), 0);
    EXPECT_TRUE(Has(quiet.Lines(), line("clients", "0"))) << quiet.Output();

    CliProcess listener("--build 1.0.18 --no-log --daemon tcp:" + std::to_string(port) +
                            " listen A --timeout 5", // outlives the status below, not the test
                        env);
    ASSERT_TRUE(listener.WaitFor("State 2 TIB/RV Connected")) << listener.Output();
    CliProcess serving(daemon + "status", env);
    EXPECT_EQ(serving.Finish(), 0);
    EXPECT_TRUE(Has(serving.Lines(), line("clients", "1"))) << serving.Output();
    close(bare);

    CliProcess stop(daemon + "stop", env);
    EXPECT_EQ(stop.Finish(), 0) << stop.Output();
    EXPECT_TRUE(Has(stop.Lines(), "stopped the daemon at " + where)) << stop.Output();
    EXPECT_EQ(rv::FindLocalDaemon(port).pid, 0);
    CliProcess again(daemon + "stop", env);
    EXPECT_EQ(again.Finish(), 1);
}

TEST(VelmoraCliBus, DaemonCommandStartsShowsAndStopsTheDaemon) {
    DaemonCommandStartsShowsAndStops("");
}

// Kernels before 5.9 have no close_range: the starter then closes what
// /proc/self/fd lists, and no descriptor reaches the daemon either.
TEST(VelmoraCliBus, DaemonGetsNoDescriptorWithoutCloseRange) {
    DaemonCommandStartsShowsAndStops(WITHOUT_CLOSE_RANGE);
}

} // namespace
