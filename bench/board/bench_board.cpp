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
// Rounds alternate between the two so that a busy machine hurts both alike.
// It prints requests/s and p50/p99 round-trip latency of both, and the
// ratios against the targets (>= 0.7 of the baseline's requests/s, p99 at
// most 2x the baseline's). Exit status 1 when a board stops answering.
//
//   bench_board [--seconds S] [--rounds N] [--window W]
//               [--requests both|read-di|write-do-bit] [--pinvale PATH]
#include "LoopbackUdp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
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

// The baseline responder -----------------------------------------------------------------
// Answers ReadDI and WriteDOBit as the board does (replies go to the host
// endpoint from a second socket), greets once at start, never logs.

[[noreturn]] void RunResponder(uint16_t devicePort, uint16_t serverPort) {
    const int in = UdpSocket(devicePort), out = UdpSocket(0);
    uint8_t di[16] = {}, dout[16] = {};
    const uint8_t greeting[] = {1, 0, 0, 0};
    SendTo(out, greeting, sizeof greeting, serverPort);
    uint8_t d[8192], r[32];
    for (;;) {
        const ssize_t n = ::recv(in, d, sizeof d, 0);
        if (n < 4 || n != (d[2] | d[3] << 8) + 4 || d[1] != 0) continue;
        if (d[0] == 0x10 && n >= 6 && d[4] + d[5] <= 16) {
            const uint8_t head[] = {0x11, 0, static_cast<uint8_t>(4 + d[5]), 0, 0, 0, d[4], d[5]};
            std::memcpy(r, head, 8);
            std::memcpy(r + 8, di + d[4], d[5]);
            SendTo(out, r, 8u + d[5], serverPort);
        } else if (d[0] == 0x24 && n >= 7 && d[4] < 16 && d[5] < 8) {
            dout[d[4]] = d[6] ? dout[d[4]] | (1 << d[5]) : dout[d[4]] & ~(1 << d[5]);
            const uint8_t reply[] = {0x25, 0, 4, 0, 0, 0, d[4], d[5]};
            SendTo(out, reply, sizeof reply, serverPort);
        }
    }
}

// The load generator -----------------------------------------------------------------------

struct TSide {
    const char* name;
    std::vector<double> rttUs; // every measured round trip
    double seconds = 0;
    bool failed = false;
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

// Starts a board, waits for its greeting, drives it, stops it.
bool Round(QProcess& board, const QString& program, const QStringList& args, int host,
           uint16_t devicePort, double seconds, int window, TSide& side) {
    board.setStandardOutputFile(QProcess::nullDevice());
    board.start(program, args);
    if (!board.waitForStarted()) {
        std::fprintf(stderr, "bench_board: cannot start %s\n", qPrintable(program));
        return false;
    }
    uint8_t buf[64];
    bool greeted = false;
    while (!greeted && Receive(host, buf, sizeof buf, 5000) >= 4)
        greeted = buf[0] == 1;
    bool ok = greeted;
    if (ok) {
        TSide warmup{side.name, {}, 0, false};
        ok = Drive(host, devicePort, 0.2, window, warmup) &&
             Drive(host, devicePort, seconds, window, side);
    } else {
        std::fprintf(stderr, "bench_board: no greeting from %s\n", side.name);
    }
    board.write("quit\n");
    board.closeWriteChannel();
    if (!board.waitForFinished(2000)) {
        board.kill();
        board.waitForFinished();
    }
    return ok;
}

void Report(const TSide& s) {
    std::printf("%-12s %9zu requests %10.0f requests/s   p50 %7.1f us   p99 %7.1f us\n", s.name,
                s.rttUs.size(), static_cast<double>(s.rttUs.size()) / s.seconds,
                Percentile(s.rttUs, 0.50), Percentile(s.rttUs, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--responder") == 0)
        RunResponder(static_cast<uint16_t>(std::atoi(argv[2])),
                     static_cast<uint16_t>(std::atoi(argv[3])));

    QCoreApplication app(argc, argv);
    double seconds = 2;
    int rounds = 2, window = 1;
    QString pinvale =
        QDir(QCoreApplication::applicationDirPath()).filePath("../../window/TestPinvale");
    const QStringList a = QCoreApplication::arguments();
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == "--seconds")
            seconds = a[i + 1].toDouble();
        else if (a[i] == "--rounds")
            rounds = a[i + 1].toInt();
        else if (a[i] == "--window")
            window = a[i + 1].toInt();
        else if (a[i] == "--pinvale")
            pinvale = a[i + 1];
        else if (a[i] == "--requests")
            g_Mix = a[i + 1] == "read-di"        ? kReadDIOnly
                    : a[i + 1] == "write-do-bit" ? kWriteBitOnly
                    : a[i + 1] == "both"         ? kBoth
                                                 : (seconds = 0, kBoth); // reported below
        else {
            std::fprintf(stderr, "bench_board: unknown option %s\n", qPrintable(a[i]));
            return 2;
        }
    }
    if (seconds <= 0 || rounds <= 0 || window <= 0 || a.size() % 2 == 0) {
        std::fprintf(stderr, "usage: bench_board [--seconds S] [--rounds N] [--window W] "
                             "[--requests both|read-di|write-do-bit] [--pinvale PATH]\n");
        return 2;
    }
    if (!QFileInfo(pinvale).isExecutable()) {
        std::fprintf(stderr,
                     "bench_board: TestPinvale not found at %s (build it or pass --pinvale)\n",
                     qPrintable(pinvale));
        return 2;
    }

    const int host = UdpSocket(0);
    const QString serverPort = QString::number(LocalPort(host));
    TSide baseline{"baseline", {}, 0, false}, board{"TestPinvale", {}, 0, false};
    const char* mixText[] = {"ReadDI and WriteDOBit in turn", "ReadDI only", "WriteDOBit only"};
    std::printf("bench_board: %s, %d in flight, %d x %.1f s per side, 127.0.0.1\n", mixText[g_Mix],
                window, rounds, seconds);
    for (int r = 0; r < rounds; ++r) {
        const uint16_t basePort = FreePort(), boardPort = FreePort();
        QProcess responder, pinvaleProcess;
        if (!Round(responder, QCoreApplication::applicationFilePath(),
                   {"--responder", QString::number(basePort), serverPort}, host, basePort, seconds,
                   window, baseline) ||
            !Round(pinvaleProcess, pinvale,
                   {"--headless", "--server-port", serverPort, "--device-port",
                    QString::number(boardPort)},
                   host, boardPort, seconds, window, board))
            return 1;
    }
    Report(baseline);
    Report(board);
    const double rateRatio = (static_cast<double>(board.rttUs.size()) / board.seconds) /
                             (static_cast<double>(baseline.rttUs.size()) / baseline.seconds);
    const double p99Ratio = Percentile(board.rttUs, 0.99) / Percentile(baseline.rttUs, 0.99);
    std::printf("requests/s ratio TestPinvale/baseline: %.2f (target >= 0.70) %s\n", rateRatio,
                rateRatio >= 0.7 ? "ok" : "MISSED");
    std::printf("p99 ratio TestPinvale/baseline:        %.2f (target <= 2.00) %s\n", p99Ratio,
                p99Ratio <= 2.0 ? "ok" : "MISSED");
    return 0;
}
