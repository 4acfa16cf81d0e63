// bench_board: how fast the simulated board answers, against a baseline.
//
// The load generator plays the host: it binds the server port and sends
// ReadDI and WriteDOBit requests in turn to the device port, keeping a fixed
// number in flight (--window, default 1: each round trip is measured alone).
// It runs the same load, in the same run, against two boards on 127.0.0.1:
//   baseline    a minimal responder written for this benchmark (this program
//               started with --responder): blocking sockets, no logging, the
//               same replies;
//   TestPinvale the real program, started with --headless, "Read DI Log" off,
//               its log going to /dev/null.
//   recording   TestPinvale again, recording the link into a capture file
//               (--record), against TestPinvale as the cost of recording.
// Rounds alternate between the three so that a busy machine hurts all alike.
// It prints requests/s and p50/p99 round-trip latency of each, and the
// ratios against the targets (>= 0.7 of the baseline's requests/s, p99 at
// most 2x the baseline's; recording on >= 0.9 of the requests/s with it off).
// Exit status 1 when a board stops answering.
//
// --flood measures fairness instead: a thread of the host floods the board
// with ReadDO and WriteDOBit requests (bursts of --window, default 64, never
// waiting for replies) while the operator types "di 0 0" on the board's
// standard input every 20 ms; each command's latency runs from writing the
// line to the arrival of its DI report. The baseline responder then watches
// its standard input too, and looks at it between every 32 datagrams. It
// prints the command latencies of both and the ratio of their p99.
//
//   bench_board [--seconds S] [--rounds N] [--window W] [--flood]
//               [--requests both|read-di|write-do-bit] [--pinvale PATH]
#include "BoardBenchOptions.h"
#include "BoardProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Which requests the host sends: both in turn (the default), or one kind only.
enum TMix { kBoth, kReadDIOnly, kWriteBitOnly } g_Mix = kBoth;

using bench::FreePort;
using bench::LocalPort;
using bench::Percentile;
using bench::Receive;
using bench::SendTo;
using bench::UdpSocket;

// TestPinvale's options: every setting the run depends on, whatever the
// settings file beside the program says; no script.
QStringList BoardArgs(const QString& serverPort, uint16_t devicePort) {
    const QStringList fixed{"--headless",     "--server-ip", "127.0.0.1",
                            "--device-count", "8",           "--no-script"};
    return fixed +
           QStringList{"--server-port", serverPort, "--device-port", QString::number(devicePort)};
}

// The baseline responder -----------------------------------------------------------------
// Answers ReadDI, ReadDO and WriteDOBit as the board does (replies go to the
// host endpoint from a second socket), greets once at start, never logs.
// With operator commands it also takes "di ADDR BIT" lines on standard input,
// flipping the bit and sending the DI report, and looks at its input between
// every 32 datagrams, as the board does.

struct TResponder {
    uint16_t serverPort;
    int out = UdpSocket(0);
    uint8_t di[16] = {}, dout[16] = {};

    void SendData(uint8_t code, uint8_t first, uint8_t count, const uint8_t* image) {
        uint8_t r[32] = {code, 0, static_cast<uint8_t>(4 + count), 0, 0, 0, first, count};
        std::memcpy(r + 8, image + first, count);
        SendTo(out, r, 8u + count, serverPort);
    }
    void Serve(const uint8_t* d, ssize_t n) {
        if (n < 4 || n != (d[2] | d[3] << 8) + 4 || d[1] != 0) return;
        if ((d[0] == 0x10 || d[0] == 0x12) && n >= 6 && d[4] + d[5] <= 16) {
            SendData(static_cast<uint8_t>(d[0] + 1), d[4], d[5], d[0] == 0x10 ? di : dout);
        } else if (d[0] == 0x24 && n >= 7 && d[4] < 16 && d[5] < 8) {
            dout[d[4]] = d[6] ? dout[d[4]] | (1 << d[5]) : dout[d[4]] & ~(1 << d[5]);
            const uint8_t reply[] = {0x25, 0, 4, 0, 0, 0, d[4], d[5]};
            SendTo(out, reply, sizeof reply, serverPort);
        }
    }
    // Runs the commands of complete lines; false at "quit" or end of input.
    bool Commands(std::string& pending) {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            unsigned addr = 0, bit = 0;
            if (line == "quit") return false;
            if (std::sscanf(line.c_str(), "di %u %u", &addr, &bit) == 2 && addr < 16 && bit < 8) {
                di[addr] ^= static_cast<uint8_t>(1 << bit);
                SendData(0x11, static_cast<uint8_t>(addr), 1, di);
            }
        }
        return true;
    }
};

[[noreturn]] void RunResponder(uint16_t devicePort, uint16_t serverPort, bool commands) {
    const int in = UdpSocket(devicePort);
    TResponder board{serverPort};
    const uint8_t greeting[] = {1, 0, 0, 0};
    SendTo(board.out, greeting, sizeof greeting, serverPort);
    uint8_t d[8192];
    if (!commands)
        for (;;)
            board.Serve(d, ::recv(in, d, sizeof d, 0));
    std::string pending;
    for (;;) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {in, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[0].revents && !board.Commands(pending)) std::exit(0);
        for (int i = 0; i < 32 && (p[1].revents & POLLIN); ++i) {
            const ssize_t n = ::recv(in, d, sizeof d, MSG_DONTWAIT);
            if (n < 0) break;
            board.Serve(d, n);
        }
    }
}

// The load generator -----------------------------------------------------------------------

struct TSide {
    const char* name;
    std::vector<double> rttUs; // every measured round trip
    double seconds = 0;
    bool failed = false;
    uint64_t floodRequests = 0; // answered requests of a flood
};

// Drives one board for `seconds`; returns false when a reply went missing.
bool Drive(int host, uint16_t devicePort, double seconds, int window, TSide& side) {
    struct TPending {
        uint8_t replyCode;
        Clock::time_point sent;
    };
    std::deque<TPending> pending;
    uint64_t k = 0;
    const auto sendNext = [&] {
        uint8_t req[7];
        uint8_t size;
        if (k % 2 == 0 ? g_Mix != kWriteBitOnly : g_Mix == kReadDIOnly) {
            const uint8_t r[] = {0x10, 0, 2, 0, 0, 2};
            std::memcpy(req, r, size = sizeof r);
        } else {
            const uint8_t r[] = {0x24,
                                 0,
                                 3,
                                 0,
                                 static_cast<uint8_t>(k / 2 % 16),
                                 static_cast<uint8_t>(k / 16 % 8),
                                 static_cast<uint8_t>(k / 128 % 2)};
            std::memcpy(req, r, size = sizeof r);
        }
        pending.push_back({static_cast<uint8_t>(req[0] + 1), Clock::now()});
        SendTo(host, req, size, devicePort);
        ++k;
    };
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (static_cast<int>(pending.size()) < window)
        sendNext();
    uint8_t buf[8192];
    while (!pending.empty()) {
        const ssize_t n = Receive(host, buf, sizeof buf, 1000);
        if (n < 0) {
            std::fprintf(stderr, "bench_board: %s stopped answering\n", side.name);
            return false;
        }
        if (n < 1 || buf[0] != pending.front().replyCode) continue; // a greeting
        const auto now = Clock::now();
        side.rttUs.push_back(
            std::chrono::duration<double, std::micro>(now - pending.front().sent).count());
        pending.pop_front();
        if (now < end) sendNext();
    }
    side.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

// Floods one board with ReadDO and WriteDOBit requests for `seconds`, in
// bursts of `burst` back to back from a thread of their own, never waiting for
// replies, so the board's receive queue stays full (the kernel drops what does
// not fit). Meanwhile
// "di 0 0" is typed on the board's input every 20 ms; each command's latency
// ends when its DI report (the only ReadDIReply) arrives. A report that has
// not come after 3 s counts as lost.
struct TFlood {
    std::vector<double> commandUs;
    int lost = 0;
};

bool Flood(QProcess& board, int host, uint16_t devicePort, double seconds, int burst, TSide& side,
           TFlood& flood) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // The flood comes from a thread of its own, so that reading the replies
    // and typing the commands never pauses it.
    std::thread flooder([&] {
        for (uint64_t k = 0; Clock::now() < end;) {
            for (int i = 0; i < burst; ++i, ++k) {
                const uint8_t readDO[] = {0x12, 0, 2, 0, 0, 2};
                const uint8_t writeBit[] = {0x24,
                                            0,
                                            3,
                                            0,
                                            static_cast<uint8_t>(k / 2 % 16),
                                            static_cast<uint8_t>(k / 32 % 8),
                                            static_cast<uint8_t>(k % 4 / 2)};
                if (k % 2 == 0)
                    SendTo(host, readDO, sizeof readDO, devicePort);
                else
                    SendTo(host, writeBit, sizeof writeBit, devicePort);
            }
        }
    });
    bool commandOut = false;
    auto nextCommand = start + std::chrono::milliseconds(20);
    Clock::time_point commandAt;
    uint64_t answered = 0;
    uint8_t buf[8192];
    for (;;) {
        const auto now = Clock::now();
        if (now >= end && !commandOut) break;
        if (now < end && !commandOut && now >= nextCommand) {
            commandAt = Clock::now();
            board.write("di 0 0\n");
            board.waitForBytesWritten(1000);
            commandOut = true;
        }
        for (ssize_t n = Receive(host, buf, sizeof buf, 2); n > 0;
             n = ::recv(host, buf, sizeof buf, MSG_DONTWAIT)) {
            if (buf[0] == 0x11 && commandOut) {
                const auto at = Clock::now();
                flood.commandUs.push_back(
                    std::chrono::duration<double, std::micro>(at - commandAt).count());
                commandOut = false;
                nextCommand = at + std::chrono::milliseconds(20);
            } else if (buf[0] == 0x13 || buf[0] == 0x25) {
                ++answered;
            }
        }
        if (commandOut && Clock::now() - commandAt > std::chrono::seconds(3)) {
            ++flood.lost;
            commandOut = false;
            nextCommand = Clock::now();
        }
    }
    flooder.join();
    side.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    side.floodRequests += answered;
    // Let the board work off what is still queued before it is stopped.
    while (Receive(host, buf, sizeof buf, 200) > 0) {}
    return true;
}

// Starts a board, waits for its greeting, drives it (or floods it, when
// `flood` is given), stops it.
bool Round(QProcess& board, const QString& program, const QStringList& args, int host,
           uint16_t devicePort, double seconds, int window, TSide& side, TFlood* flood = nullptr) {
    bool ok = bench::StartBoard(board, program, args, host, "bench_board", side.name);
    if (ok) {
        TSide warmup{side.name, {}, 0, false};
        ok = Drive(host, devicePort, 0.2, window, warmup) &&
             (flood ? Flood(board, host, devicePort, seconds, window, side, *flood)
                    : Drive(host, devicePort, seconds, window, side));
    }
    bench::QuitBoard(board, 2000);
    return ok;
}

void ReportCommands(const TSide& side, const TFlood& flood) {
    const std::vector<double>& us = flood.commandUs;
    std::printf("%-12s %5zu commands (%d lost)  p50 %8.1f us  p99 %8.1f us  max %8.1f us  "
                "(%6.0f flood replies/s)\n",
                side.name, us.size(), flood.lost, Percentile(us, 0.50), Percentile(us, 0.99),
                us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()),
                static_cast<double>(side.floodRequests) / side.seconds);
}

void Report(const TSide& s) {
    std::printf("%-12s %9zu requests %10.0f requests/s   p50 %7.1f us   p99 %7.1f us\n", s.name,
                s.rttUs.size(), static_cast<double>(s.rttUs.size()) / s.seconds,
                Percentile(s.rttUs, 0.50), Percentile(s.rttUs, 0.99));
}

// The fairness benchmark: both boards flooded alike, rounds alternating.
int RunFlood(int host, const QString& serverPort, const QString& pinvale, double seconds,
             int rounds, int window) {
    TSide baseline{"baseline", {}, 0, false}, board{"TestPinvale", {}, 0, false};
    TFlood baseFlood, boardFlood;
    std::printf("bench_board --flood: ReadDO and WriteDOBit in bursts of %d, never waiting; "
                "\"di 0 0\" every 20 ms; %d x %.1f s per side, 127.0.0.1\n",
                window, rounds, seconds);
    for (int r = 0; r < rounds; ++r) {
        const uint16_t basePort = FreePort(), boardPort = FreePort();
        QProcess responder, pinvaleProcess;
        if (!Round(responder, QCoreApplication::applicationFilePath(),
                   {"--responder", QString::number(basePort), serverPort, "commands"}, host,
                   basePort, seconds, window, baseline, &baseFlood) ||
            !Round(pinvaleProcess, pinvale, BoardArgs(serverPort, boardPort), host, boardPort,
                   seconds, window, board, &boardFlood))
            return 1;
    }
    std::printf("operator command latency under the flood:\n");
    ReportCommands(baseline, baseFlood);
    ReportCommands(board, boardFlood);
    const double p99Ratio =
        Percentile(boardFlood.commandUs, 0.99) / Percentile(baseFlood.commandUs, 0.99);
    std::printf("command p99 ratio TestPinvale/baseline: %.2f\n", p99Ratio);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--responder") == 0)
        RunResponder(static_cast<uint16_t>(std::atoi(argv[2])),
                     static_cast<uint16_t>(std::atoi(argv[3])), argc == 5);

    QCoreApplication app(argc, argv);
    QStringList a = QCoreApplication::arguments();
    const bool flood = a.removeAll(QStringLiteral("--flood")) > 0;
    bench::TBoardBenchOptions o;
    o.window = flood ? 64 : 1;
    const auto requests = [](const QString& name, const QString& value) {
        if (name != "--requests") return false;
        if (value == "read-di")
            g_Mix = kReadDIOnly;
        else if (value == "write-do-bit")
            g_Mix = kWriteBitOnly;
        else if (value == "both")
            g_Mix = kBoth;
        else
            return false;
        return true;
    };
    if (!bench::ReadBoardBenchOptions(a, o, "bench_board",
                                      "[--seconds S] [--rounds N] [--window W] [--flood] "
                                      "[--requests both|read-di|write-do-bit] [--pinvale PATH]",
                                      requests))
        return 2;
    const double seconds = o.seconds;
    const int rounds = o.rounds, window = o.window;
    const QString& pinvale = o.pinvale;

    const int host = UdpSocket(0);
    const QString serverPort = QString::number(LocalPort(host));
    // Room for the replies to a flood, so that a DI report is not lost on our side.
    const int room = 8 << 20;
    if (::setsockopt(host, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(host, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (flood) return RunFlood(host, serverPort, pinvale, seconds, rounds, window);
    TSide baseline{"baseline", {}, 0, false}, board{"TestPinvale", {}, 0, false},
        recording{"recording", {}, 0, false};
    QTemporaryDir captures;
    const QString capture = captures.filePath("bench.pcap");
    const char* mixText[] = {"ReadDI and WriteDOBit in turn", "ReadDI only", "WriteDOBit only"};
    std::printf("bench_board: %s, %d in flight, %d x %.1f s per side, 127.0.0.1\n", mixText[g_Mix],
                window, rounds, seconds);
    for (int r = 0; r < rounds; ++r) {
        const uint16_t basePort = FreePort(), boardPort = FreePort();
        QProcess responder, pinvaleProcess;
        if (!Round(responder, QCoreApplication::applicationFilePath(),
                   {"--responder", QString::number(basePort), serverPort}, host, basePort, seconds,
                   window, baseline) ||
            !Round(pinvaleProcess, pinvale, BoardArgs(serverPort, boardPort), host, boardPort,
                   seconds, window, board))
            return 1;
        const uint16_t recordPort = FreePort();
        QProcess recordProcess;
        if (!Round(recordProcess, pinvale,
                   BoardArgs(serverPort, recordPort) + QStringList{"--record", capture}, host,
                   recordPort, seconds, window, recording))
            return 1;
    }
    Report(baseline);
    Report(board);
    Report(recording);
    const double rateRatio = (static_cast<double>(board.rttUs.size()) / board.seconds) /
                             (static_cast<double>(baseline.rttUs.size()) / baseline.seconds);
    const double p99Ratio = Percentile(board.rttUs, 0.99) / Percentile(baseline.rttUs, 0.99);
    std::printf("requests/s ratio TestPinvale/baseline: %.2f (target >= 0.70) %s\n", rateRatio,
                rateRatio >= 0.7 ? "ok" : "MISSED");
    std::printf("p99 ratio TestPinvale/baseline:        %.2f (target <= 2.00) %s\n", p99Ratio,
                p99Ratio <= 2.0 ? "ok" : "MISSED");
    const double recordRatio = (static_cast<double>(recording.rttUs.size()) / recording.seconds) /
                               (static_cast<double>(board.rttUs.size()) / board.seconds);
    std::printf("requests/s ratio recording on/off:     %.2f (target >= 0.90) %s\n", recordRatio,
                recordRatio >= 0.9 ? "ok" : "MISSED");
    return 0;
}
