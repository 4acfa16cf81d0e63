// Real bus servers for the tests and benchmarks: a nats-server of the test's
// own on a free loopback port (the server picks it, so tests running at the
// same time never meet), a port where something answers that is no bus
// server, a bus server of the test's own that stops answering, one that does
// with each connection what the test says (a hostile server), and a port
// where nothing answers.
//
// Including this header also sets VELMORA_NATS_SERVER to "" for the process
// (unless set already): a test that names a port where nothing answers must
// see the failure, not a server started for it.
//
// A server ends with the test process however that ends (a failed assertion,
// a sanitizer's abort, a signal): the kernel kills it when the thread that
// started it is gone, so start servers from the test's main thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef NATS_SERVER_PROGRAM
#error "NATS_SERVER_PROGRAM: the absolute path of nats-server (kit_nats_server_program)"
#endif

namespace testbus {

inline const bool kNoServerStarts = [] {
    setenv("VELMORA_NATS_SERVER", "", 0);
    return true;
}();

// Chooses the NATS client of the transports created from now on: "kit" (or
// its first name, "portable") for the binding's own, anything else for nats.c.
inline void ChooseClient(const std::string& client) {
    if (client == "kit" || client == "portable")
        setenv("VELMORA_NATS_CLIENT", client.c_str(), 1);
    else
        unsetenv("VELMORA_NATS_CLIENT");
}

// A listening socket on a free loopback port, which goes to `port`.
inline int ListenOnLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreePort() {
    uint16_t port = 0;
    close(ListenOnLoopback(port));
    return port;
}

class NatsServer {
public:
    // `port` 0: the server picks a free one. `options` go to nats-server as
    // they are (cluster options, credentials).
    explicit NatsServer(uint16_t port = 0, std::vector<std::string> options = {})
        : m_options(std::move(options)) {
        Start(port);
    }
    ~NatsServer() { Stop(); }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    uint16_t Port() const { return m_nPort; }
    pid_t Pid() const { return m_pid; }
    // As Init's daemon text.
    std::string Daemon() const { return "tcp:127.0.0.1:" + std::to_string(m_nPort); }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_nPort); }
    bool Running() const { return m_pid > 0; }

    void Stop() { End(SIGTERM); }
    // Dies at once, as a crashed or unplugged machine's server would.
    void Kill() { End(SIGKILL); }

    void End(int signal) {
        if (m_pid <= 0) return;
        kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        std::remove(m_sLog.c_str());
    }

    // Starts again on the port it had.
    void Restart() {
        Stop();
        Start(m_nPort);
    }

private:
    void Start(uint16_t port) {
        char log[] = "/tmp/velmora-nats-XXXXXX";
        const int fd = mkstemp(log);
        if (fd < 0) throw std::runtime_error("mkstemp");
        close(fd);
        m_sLog = log;
        const std::string p = port ? std::to_string(port) : "-1";
        // Everything the child needs is made before fork: only exec follows.
        std::vector<const char*> argv = {NATS_SERVER_PROGRAM, "-a", "127.0.0.1", "-p",
                                         p.c_str(),           "-l", log};
        for (const std::string& option : m_options)
            argv.push_back(option.c_str());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // Killed with the test; and at once if the test is gone already.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        // The server says where it listens once it does.
        const std::string mark = "Listening for client connections on 127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(m_sLog);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            const size_t at = s.find(mark);
            if (at != std::string::npos && s.find('\n', at) != std::string::npos) {
                m_nPort = uint16_t(std::stoi(s.substr(at + mark.size())));
                return;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        throw std::runtime_error("nats-server did not start (port " + p + ")");
    }

    std::vector<std::string> m_options;
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
    std::string m_sLog;
};

// Servers on loopback that form one bus, each with its client port and a
// route to every other, as machines' daemons do with their configuration.
class NatsCluster {
public:
    explicit NatsCluster(int size) {
        std::vector<uint16_t> clusterPorts;
        for (int i = 0; i < size; ++i)
            clusterPorts.push_back(FreePort());
        for (int i = 0; i < size; ++i) {
            std::string routes;
            for (int j = 0; j < size; ++j)
                if (j != i)
                    routes += (routes.empty() ? "" : ",") + std::string("nats-route://127.0.0.1:") +
                              std::to_string(clusterPorts[size_t(j)]);
            servers.push_back(std::make_unique<NatsServer>(
                0, std::vector<std::string>{
                       "--cluster_name", "velmora-test", "--cluster",
                       "nats://127.0.0.1:" + std::to_string(clusterPorts[size_t(i)]), "--routes",
                       routes}));
        }
    }
    NatsServer& operator[](size_t i) { return *servers[i]; }

    std::vector<std::unique_ptr<NatsServer>> servers;
};

// A loopback port where a program answers every connection with an HTTP
// error and closes it: something answers, but no bus server.
class NotABusServer {
public:
    NotABusServer() {
        m_fd = ListenOnLoopback(m_nPort);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                if (client < 0 || m_bStop) {
                    if (client >= 0) close(client);
                    return;
                }
                const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
                [[maybe_unused]] ssize_t n = write(client, reply, sizeof reply - 1);
                close(client);
            }
        });
    }
    ~NotABusServer() {
        m_bStop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    NotABusServer(const NotABusServer&) = delete;
    NotABusServer& operator=(const NotABusServer&) = delete;

    uint16_t Port() const { return m_nPort; }
    std::string Daemon() const { return "tcp:127.0.0.1:" + std::to_string(m_nPort); }

private:
    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// A loopback port where a bus server of the test's own speaks just enough of
// the protocol: its INFO, then a PONG for each PING while it answers, and
// nothing else; it takes SUB and PUB and passes nothing on. It serves one
// client at a time and keeps what the clients sent.
//   Answers::HandshakeOnly  the PONG for the CONNECT's PING, none after it:
//                           a server that hangs once a client is in
//   Silent()                from now on no PONG at all, the connection kept
//                           open and read: a half-open connection as the
//                           client sees one
class FakeBusServer {
public:
    enum class Answers { Always, HandshakeOnly };
    static constexpr const char* kInfo =
        R"({"server_id":"fake","version":"2.9.10","proto":1,"max_payload":1048576})";

    explicit FakeBusServer(Answers answers = Answers::Always, std::string info = kInfo)
        : m_answers(answers), m_sInfo(std::move(info)) {
        m_fd = ListenOnLoopback(m_nPort);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeBusServer() {
        m_bStop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    std::string Daemon() const { return "tcp:127.0.0.1:" + std::to_string(m_nPort); }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_nPort); }
    void Silent() { m_bSilent = true; }
    std::string Received() {
        std::lock_guard lock(m_lock);
        return m_sReceived;
    }

private:
    void Serve() {
        while (!m_bStop) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            const std::string info = "INFO " + m_sInfo + "\r\n";
            [[maybe_unused]] ssize_t n = write(client, info.data(), info.size());
            std::string pending;
            int pongs = 0;
            char buffer[4096];
            for (;;) {
                pollfd p{client, POLLIN, 0};
                if (m_bStop) break;
                if (poll(&p, 1, 100) <= 0) continue;
                const ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                {
                    std::lock_guard lock(m_lock);
                    m_sReceived.append(buffer, size_t(got));
                }
                pending.append(buffer, size_t(got));
                for (size_t at; (at = pending.find("PING\r\n")) != std::string::npos;) {
                    pending.erase(0, at + 6);
                    const bool answer =
                        !m_bSilent && (m_answers == Answers::Always || pongs == 0);
                    if (answer) n = write(client, "PONG\r\n", 6), ++pongs;
                }
            }
            close(client);
        }
    }

    const Answers m_answers;
    const std::string m_sInfo;
    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false}, m_bSilent{false};
    std::mutex m_lock;
    std::string m_sReceived;
    std::thread m_thread;
};

// One client's connection to a ScriptedBusServer, as its session sees it.
class ScriptedPeer {
public:
    ScriptedPeer(int fd, const std::atomic<bool>& stop) : m_fd(fd), m_stop(stop) {}

    // All of `bytes`; false once the client is gone (or the server stops).
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (m_stop) return false;
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    // Reads until what the client sent holds `mark` after what earlier
    // reads took; false when the client is gone or `ms` passed first.
    bool ReadUntil(std::string_view mark, int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t at = m_sUnread.find(mark);
            if (at != std::string::npos) {
                m_sUnread.erase(0, at + mark.size());
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) return false;
        }
    }
    // INFO, the CONNECT's PING, its PONG: a client is in.
    bool Handshake(const std::string& info = FakeBusServerInfo()) {
        return Send("INFO " + info + "\r\n") && ReadUntil("PING\r\n") && Send("PONG\r\n");
    }
    // For `ms`, or until `tick` (called every few ms) says no more: answers
    // each PING with a PONG. False when the client went away.
    bool Serve(int ms, const std::function<bool()>& tick = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !m_stop) {
            if (!ReadSome(2)) return false;
            for (size_t at; (at = m_sUnread.find("PING\r\n")) != std::string::npos;) {
                m_sUnread.erase(0, at + 6);
                if (!Send("PONG\r\n")) return false;
            }
            if (tick && !tick()) break;
        }
        return true;
    }
    // Waits up to `ms` for the client to close the connection.
    bool ClientLeaves(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline)
            if (!ReadSome(50)) return true;
        return false;
    }
    // Everything the client sent on this connection.
    const std::string& Received() const { return m_sReceived; }

    static std::string FakeBusServerInfo() {
        return R"({"server_id":"scripted","version":"2.9.10","proto":1,"max_payload":1048576})";
    }

private:
    // What arrives within `ms`; false when the client is gone.
    bool ReadSome(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return !m_stop;
        char buffer[4096];
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        m_sUnread.append(buffer, size_t(got));
        m_sReceived.append(buffer, size_t(got));
        return true;
    }

    int m_fd;
    const std::atomic<bool>& m_stop;
    std::string m_sUnread, m_sReceived;
};

// A loopback port where a bus server of the test's own runs the test's
// session with each connection, one at a time, and ends it when the session
// returns (what was sent still reaches the client): a server that breaks the protocol, refuses, floods. It
// counts the connections it accepted.
class ScriptedBusServer {
public:
    // `index`: 0 for the first connection, then 1, ...
    using Session = std::function<void(ScriptedPeer& peer, int index)>;

    explicit ScriptedBusServer(Session session) : m_session(std::move(session)) {
        m_fd = ListenOnLoopback(m_nPort);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedBusServer() {
        m_bStop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    ScriptedBusServer(const ScriptedBusServer&) = delete;
    ScriptedBusServer& operator=(const ScriptedBusServer&) = delete;

    uint16_t Port() const { return m_nPort; }
    std::string Daemon() const { return "tcp:127.0.0.1:" + std::to_string(m_nPort); }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_nPort); }
    int Accepted() const { return m_nAccepted; }
    bool Stopping() const { return m_bStop; }

private:
    void Serve() {
        for (int index = 0; !m_bStop; ++index) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            ++m_nAccepted;
            {
                ScriptedPeer peer(client, m_bStop);
                m_session(peer, index);
            }
            // The client reads all that was sent before the end: closing
            // with its bytes unread would reset the connection instead.
            shutdown(client, SHUT_WR);
            char buffer[4096];
            for (pollfd p{client, POLLIN, 0}; !m_bStop && poll(&p, 1, 1000) > 0;)
                if (read(client, buffer, sizeof buffer) <= 0) break;
            close(client);
        }
    }

    Session m_session;
    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::thread m_thread;
};

} // namespace testbus
