// bench_script_roundtrip: what an event script costs the host's round trip.
//
// The load generator plays the host on 127.0.0.1. It sends WriteDOBit
// requests to TestPinvale --headless and measures, in the same run:
//   baseline   scripting off: request to WriteDOBitReply;
//   scripted   --script with an Event_OnChangeDO that sets the DI bit of the
//              same index, EventNotify on: request to the DI report the
//              script's f_SetDI makes the board send.
//   echo       no board: a process that sends each datagram straight back,
//              the machine's own floor for a round trip on loopback.
// Each side is measured twice: one request in flight (latency, p50 and p99)
// and --window requests in flight (sustained requests or events per second).
// The host waits for answers awake (--host-wait awake, the default), so a
// round trip holds the board's work and wake-ups, not the host's own wake-up;
// --host-wait sleep has it sleep in poll() as an ordinary host does (on a
// virtual machine each wake-up of a sleeping CPU adds tens to hundreds of µs,
// to every side alike, the echo's too).
// Every scripted request must bring exactly one DI report: the count of
// reports is checked against the count of requests, and a missing one is
// reported as lost. Rounds alternate the sides, so a busy machine hurts both.
//
// Targets: scripted p99 under 1 ms, at least 10000 events/s sustained, no
// event lost. Exit status 1 when a board stops answering or an event is lost.
//
//   bench_script_roundtrip [--seconds S] [--rounds N] [--window W] [--pinvale PATH]
//                          [--host-wait awake|sleep]
#include "BoardBenchOptions.h"
#include "BoardProcess.h"
#include "NamedEvent.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kScript[] = "procedure Event_OnChangeDO(Index, Value);\n"
                       "begin\n"
                       "  f_SetDI(Index, Value);\n"
                       "end;\n";

using bench::FreePort;
using bench::Percentile;
using bench::SendTo;

// How the host waits for an answer (--host-wait): awake, or asleep in poll().
bool g_bHostAwake = true;

ssize_t Receive(int fd, uint8_t* buf, size_t size, int ms) {
    return g_bHostAwake ? bench::ReceiveAwake(fd, buf, size, ms)
                        : bench::Receive(fd, buf, size, ms);
}

// The host's socket, with room for a burst of replies and reports.
int HostSocket() {
    const int fd = bench::UdpSocket(0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// Measurements -------------------------------------------------------------------------

struct TSide {
    const char* name;
    bool scripted;
    bool echo = false;          // every datagram back is the answer
    std::vector<double> rttUs;  // one in flight: request to the awaited answer
    uint64_t sustainedSent = 0; // window in flight
    uint64_t sustainedAnswered = 0;
    double sustainedSeconds = 0;
    uint64_t lost = 0;
};

double PerSecond(const TSide& s) {
    return s.sustainedSeconds > 0 ? static_cast<double>(s.sustainedAnswered) / s.sustainedSeconds
                                  : 0;
}

// The k-th WriteDOBit: every board and bit in turn, the value flipping each pass.
void WriteDOBit(uint64_t k, uint8_t (&req)[7]) {
    const uint8_t r[] = {0x24,
                         0,
                         3,
                         0,
                         static_cast<uint8_t>(k % 16),
                         static_cast<uint8_t>(k / 16 % 8),
                         static_cast<uint8_t>(k / 128 % 2)};
    std::memcpy(req, r, sizeof r);
}

// The answer a side waits for: the reply without a script, the DI report with one.
bool IsAnswer(const TSide& side, const uint8_t* buf, ssize_t n) {
    if (side.echo) return n > 0;
    if (n < 4 || buf[1] != 0) return false;
    return side.scripted ? buf[0] == 0x11 : buf[0] == 0x25;
}

// Drives a board for `seconds` with `window` requests in flight. With
// `latency` each round trip is timed (the window is then 1). False when the
// board stops answering altogether.
bool Drive(int host, uint16_t devicePort, double seconds, int window, bool latency, TSide& side,
           uint64_t& k) {
    std::vector<Clock::time_point> sentAt; // of the requests in flight, oldest first
    size_t oldest = 0;
    uint64_t sent = 0, answered = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    uint8_t req[7], buf[2048];
    const auto sendOne = [&] {
        WriteDOBit(k++, req);
        sentAt.push_back(Clock::now());
        SendTo(host, req, sizeof req, devicePort);
        ++sent;
    };
    while (sent - answered < static_cast<uint64_t>(window))
        sendOne();
    while (answered < sent) {
        const ssize_t n = Receive(host, buf, sizeof buf, 2000);
        if (n < 0) break; // nothing for 2 s: what is still in flight is lost
        if (!IsAnswer(side, buf, n)) continue;
        const auto now = Clock::now();
        if (latency)
            side.rttUs.push_back(
                std::chrono::duration<double, std::micro>(now - sentAt[oldest]).count());
        ++oldest;
        ++answered;
        if (now < end) sendOne();
    }
    if (!latency) {
        side.sustainedSent += sent;
        side.sustainedAnswered += answered;
        side.sustainedSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    side.lost += sent - answered;
    if (answered == 0) {
        std::fprintf(stderr, "bench_script_roundtrip: %s stopped answering\n", side.name);
        return false;
    }
    return true;
}

// Starts a board, switches EventNotify on, drives it (latency, then
// sustained), stops it.
bool Round(const QString& program, const QStringList& args, int host, uint16_t devicePort,
           double seconds, int window, TSide& side) {
    QProcess board;
    if (!bench::StartBoard(board, program, args, host, "bench_script_roundtrip", side.name)) {
        bench::QuitBoard(board, 15000);
        return false;
    }
    uint8_t buf[2048];
    const uint8_t notifyOn[] = {0x04, 0, 1, 0, 1};
    SendTo(host, notifyOn, sizeof notifyOn, devicePort);
    bool ok = Receive(host, buf, sizeof buf, 2000) >= 4 && buf[0] == 0x05;
    if (ok) {
        TSide warmup{side.name, side.scripted, false, {}, 0, 0, 0, 0};
        uint64_t k = 0;
        ok = Drive(host, devicePort, 0.2, 1, true, warmup, k) &&
             Drive(host, devicePort, seconds, 1, true, side, k) &&
             Drive(host, devicePort, seconds, window, false, side, k);
        side.lost += warmup.lost;
    } else {
        std::fprintf(stderr, "bench_script_roundtrip: %s did not start\n", side.name);
    }
    bench::QuitBoard(board, 15000);
    // Late answers of this round must not count in the next one.
    while (Receive(host, buf, sizeof buf, 50) >= 0) {}
    return ok;
}

// The machine's floor: a child process that sends every datagram on its
// port back to where it came from, driven as a board is.
bool EchoRound(int host, double seconds, int window, TSide& side) {
    const uint16_t port = FreePort();
    const int fd = bench::UdpSocket(port);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fd);
        return false;
    }
    if (child == 0) {
        uint8_t buf[2048];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n > 0)
                ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                         size);
        }
    }
    ::close(fd);
    TSide warmup{side.name, false, true, {}, 0, 0, 0, 0};
    uint64_t k = 0;
    const bool ok = Drive(host, port, 0.2, 1, true, warmup, k) &&
                    Drive(host, port, seconds, 1, true, side, k) &&
                    Drive(host, port, seconds, window, false, side, k);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    uint8_t buf[2048];
    while (Receive(host, buf, sizeof buf, 50) >= 0) {}
    return ok;
}

void Report(const TSide& s, int window) {
    std::printf("%-22s %8zu x1   p50 %7.1f us   p90 %7.1f us   p99 %7.1f us   %8.0f %s/s "
                "(window %d, %llu sent)   lost %llu\n",
                s.name, s.rttUs.size(), Percentile(s.rttUs, 0.50), Percentile(s.rttUs, 0.90),
                Percentile(s.rttUs, 0.99), PerSecond(s),
                s.scripted ? "events"
                : s.echo   ? "echoes"
                           : "replies",
                window, static_cast<unsigned long long>(s.sustainedSent),
                static_cast<unsigned long long>(s.lost));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TBoardBenchOptions o;
    o.window = 16;
    if (!bench::ReadBoardBenchOptions(QCoreApplication::arguments(), o, "bench_script_roundtrip",
                                      "[--seconds S] [--rounds N] [--window W] [--pinvale PATH] "
                                      "[--host-wait awake|sleep]",
                                      [](const QString& name, const QString& value) {
                                          if (name != "--host-wait") return false;
                                          if (value != "awake" && value != "sleep") return false;
                                          g_bHostAwake = value == "awake";
                                          return true;
                                      }))
        return 2;
    const double seconds = o.seconds;
    const int rounds = o.rounds, window = o.window;
    const QString& pinvale = o.pinvale;
    QTemporaryDir dir;
    const QString script = dir.filePath("roundtrip.psu");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly) || f.write(kScript) < 0) return 2;
    f.close();
    // A turn of its own, so other simulators on this machine neither wait for
    // the benchmark nor slow it down.
    const std::string eventName = "EventScript.bench." + std::to_string(::getpid());
    qputenv("TESTPINVALE_SCRIPT_EVENT", QByteArray::fromStdString(eventName));

    const int host = HostSocket();
    const QString serverPort = QString::number(bench::LocalPort(host));
    TSide echo{"echo (no board)", false, true, {}, 0, 0, 0, 0};
    TSide baseline{"baseline (no script)", false, false, {}, 0, 0, 0, 0};
    TSide scripted{"scripted", true, false, {}, 0, 0, 0, 0};
    std::printf("bench_script_roundtrip: WriteDOBit; scripted: Event_OnChangeDO sets the DI bit, "
                "EventNotify on; %d x %.1f s per side and measure, 127.0.0.1, the host waits %s\n",
                rounds, seconds, g_bHostAwake ? "awake" : "asleep in poll()");
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        ok = EchoRound(host, seconds, window, echo);
        // Every setting the run depends on, whatever the settings file beside the program says.
        const QStringList common{"--headless", "--server-ip",    "127.0.0.1", "--server-port",
                                 serverPort,   "--device-count", "16"};
        const uint16_t basePort = FreePort();
        ok = ok &&
             Round(pinvale,
                   common + QStringList{"--device-port", QString::number(basePort), "--no-script"},
                   host, basePort, seconds, window, baseline);
        const uint16_t scriptPort = FreePort();
        ok = ok && Round(pinvale,
                         common + QStringList{"--device-port", QString::number(scriptPort),
                                              "--script", script},
                         host, scriptPort, seconds, window, scripted);
    }
    os::TNamedEvent::Remove(eventName);
    if (!ok) return 1;
    Report(echo, window);
    Report(baseline, window);
    Report(scripted, window);
    const double p99 = Percentile(scripted.rttUs, 0.99);
    std::printf("ratio scripted/baseline: p99 %.2f, p50 %.2f, per second %.2f\n",
                p99 / Percentile(baseline.rttUs, 0.99),
                Percentile(scripted.rttUs, 0.50) / Percentile(baseline.rttUs, 0.50),
                PerSecond(scripted) / PerSecond(baseline));
    std::printf("target scripted p99 < 1000 us:       %7.1f us  %s\n", p99,
                p99 < 1000 ? "ok" : "MISSED");
    std::printf("target >= 10000 events/s sustained:  %7.0f     %s\n", PerSecond(scripted),
                PerSecond(scripted) >= 10000 ? "ok" : "MISSED");
    std::printf("target no event lost:                %7llu     %s\n",
                static_cast<unsigned long long>(scripted.lost),
                scripted.lost == 0 ? "ok" : "MISSED");
    return scripted.lost == 0 && baseline.lost == 0 && echo.lost == 0 ? 0 : 1;
}
