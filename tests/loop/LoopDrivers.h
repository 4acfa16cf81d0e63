// The board loop's backends as the tests drive them: each driver owns a loop
// and says how time passes with it. The real ones (Qt on Linux, Win32 under
// Wine) serve their event loop on real time; the fake one waits as long on
// real time for other threads' posts and moves its own clock by as much.
#pragma once

#include "BoardLoop_fake.h"
#ifdef _WIN32
#include "BoardLoop_win32.h"
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include "BoardLoop_qt.h"
#include <QCoreApplication>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace driver {

using Clock = std::chrono::steady_clock;

inline double RealMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The fake: its clock moves 1 ms per millisecond of real waiting for posts.
struct TFake {
    static constexpr const char* kName = "fake";
    static constexpr bool kRealSockets = false;
    loop::TFakeLoop loop;

    bool RunUntil(const std::function<bool()>& done, int ms) {
        for (int t = 0;; ++t) {
            loop.RunPosted();
            if (loop.ServeUntil(done, std::chrono::milliseconds(1))) return true;
            if (t >= ms) return false;
            loop.Advance(1);
        }
    }
    double Now() const { return static_cast<double>(loop.Now()); }
};

#ifdef _WIN32
struct TWin32 {
    static constexpr const char* kName = "win32";
    static constexpr bool kRealSockets = true;
    loop::TWin32BoardLoop loop;
    Clock::time_point start = Clock::now();

    bool RunUntil(const std::function<bool()>& done, int ms) { return loop.PumpUntil(done, ms); }
    double Now() const { return RealMs(start); }
};
using TReal = TWin32;
#else
struct TQt {
    static constexpr const char* kName = "qt";
    static constexpr bool kRealSockets = true;
    loop::TQtBoardLoop loop;
    Clock::time_point start = Clock::now();

    bool RunUntil(const std::function<bool()>& done, int ms) {
        const auto t = Clock::now();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (done()) return true;
            if (RealMs(t) >= ms) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    double Now() const { return RealMs(start); }
};
using TReal = TQt;
#endif

// A UDP socket on 127.0.0.1 that never blocks: the watched side and the sender.
class TUdp {
public:
#ifdef _WIN32
    using TNative = SOCKET;
#else
    using TNative = int;
#endif
    TUdp() {
        m_Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
#ifdef _WIN32
        int size = sizeof a;
        u_long on = 1;
        ::ioctlsocket(m_Socket, FIONBIO, &on);
#else
        socklen_t size = sizeof a;
        ::fcntl(m_Socket, F_SETFL, ::fcntl(m_Socket, F_GETFL) | O_NONBLOCK);
#endif
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&a), &size);
        m_nPort = ntohs(a.sin_port);
    }
    ~TUdp() {
#ifdef _WIN32
        ::closesocket(m_Socket);
#else
        ::close(m_Socket);
#endif
    }
    TUdp(const TUdp&) = delete;
    TUdp& operator=(const TUdp&) = delete;

    loop::TSocket Socket() const { return static_cast<loop::TSocket>(m_Socket); }
    void SendTo(const TUdp& to, char byte) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to.m_nPort);
        ::sendto(m_Socket, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One waiting datagram's byte; -1 when none waits.
    int ReadOne() const {
        char byte = 0;
        return ::recv(m_Socket, &byte, 1, 0) == 1 ? static_cast<unsigned char>(byte) : -1;
    }

private:
    TNative m_Socket;
    uint16_t m_nPort = 0;
};

} // namespace driver
