// Real bus servers for the tests and benchmarks: a nats-server of the test's
// own on a free loopback port (the server picks it, so tests running at the
// same time never meet), a port where something answers that is no bus
// server, and a port where nothing answers.
//
// Including this header also sets VELMORA_NATS_SERVER to "" for the process
// (unless set already): a test that names a port where nothing answers must
// see the failure, not a server started for it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef NATS_SERVER_PROGRAM
#error "NATS_SERVER_PROGRAM: the absolute path of nats-server (kit_nats_server_program)"
#endif

namespace testbus {

inline const bool kNoServerStarts = [] {
    setenv("VELMORA_NATS_SERVER", "", 0);
    return true;
}();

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
    // `port` 0: the server picks a free one.
    explicit NatsServer(uint16_t port = 0) { Start(port); }
    ~NatsServer() { Stop(); }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    uint16_t Port() const { return m_nPort; }
    // As Init's daemon text.
    std::string Daemon() const { return "tcp:127.0.0.1:" + std::to_string(m_nPort); }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_nPort); }
    bool Running() const { return m_pid > 0; }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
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
        const char* argv[] = {NATS_SERVER_PROGRAM, "-a", "127.0.0.1", "-p",
                              p.c_str(),           "-l", log,         nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], const_cast<char* const*>(argv));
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

    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
    std::string m_sLog;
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

} // namespace testbus
