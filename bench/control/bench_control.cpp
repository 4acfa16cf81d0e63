// bench_control: the remote-control API of TestPinvale --headless, with its
// baselines in the same run.
//
// 1. Latency of a change: PUT /api/v1/di/0/0 until the host receives the DI
//    report, against the same change typed on the console (set-di 0 0 V),
//    p50/p99 of each and the ratio, and how often the board's threads slept
//    per change (each sleep is a wake-up, which on an idle machine costs a
//    processor's wake from its own sleep). Target: p99 under 2 ms.
// 2. Events: 10 subscribers on /api/v1/events while a host floods the board
//    with DO writes; events delivered per second to each subscriber against
//    the events the board produced in the same time (the ratio: 1.00 is
//    keeping up), and any event lost. Target: 20,000 events/s each, none lost.
// 3. The board while clients read everything: the journal filled (64 MiB of
//    long log lines), then host round trips (VersionInfo) while four clients
//    read the whole log page by page and eight streams replay it from 0,
//    against the same round trips with no reader. Target: p99 under 50 ms.
// 4. --libraries: the HTTP library choice. A minimal JSON endpoint on
//    cpp-httplib (set up as the control API had it: 32 pool threads) and on
//    THttpServer (Boost.Beast, the API's server): the same keep-alive client
//    on loopback, p50/p99 of each and the ratio; then a fresh request's time
//    while 40 clients send a header a byte every half second and 600 sockets
//    sit idle (the API's bound: answered within 1 s).
//
// Options: --rounds N (changes per side, 2000), --seconds S (flood, 3),
// --rate R (DO writes per second, 8000), --pinvale PATH, --libraries.
#include "BoardBenchOptions.h"
#include "BoardProcess.h"
#include "LoopbackUdp.h"

#include "HttpServer.h"

#include <boost/asio.hpp>
#include <httplib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void PrintSide(const char* name, const std::vector<double>& us) {
    std::printf("  %-28s p50 %8.1f us   p99 %8.1f us   (%zu)\n", name, bench::Percentile(us, 0.50),
                bench::Percentile(us, 0.99), us.size());
}

// Both sides, the ratio of their p99s and the measured side's p99 against its target.
void PrintAgainst(const char* name, const std::vector<double>& us, const char* baselineName,
                  const std::vector<double>& baseline, double targetMs) {
    PrintSide(name, us);
    PrintSide(baselineName, baseline);
    const double p99 = bench::Percentile(us, 0.99);
    std::printf("  p99 ratio: %.2f   p99 %.3f ms (target < %.0f ms) %s\n",
                p99 / bench::Percentile(baseline, 0.99), p99 / 1000, targetMs,
                p99 < targetMs * 1000 ? "ok" : "MISSED");
}

// Waits for the DI report of byte 0 with `value`.
bool AwaitReport(int host, uint8_t value) {
    uint8_t buf[2048];
    for (;;) {
        const ssize_t n = bench::Receive(host, buf, sizeof buf, 2000);
        if (n < 0) return false;
        if (n == 9 && buf[0] == 0x11 && buf[6] == 0 && buf[8] == value) return true;
    }
}

int ControlPort(QProcess& board) {
    static const QRegularExpression announced("control API at http://127\\.0\\.0\\.1:(\\d+)/");
    QByteArray err;
    for (int i = 0; i < 100; ++i) {
        board.waitForReadyRead(100);
        err += board.readAllStandardError();
        const auto m = announced.match(QString::fromUtf8(err));
        if (m.hasMatch()) return m.captured(1).toInt();
    }
    return 0;
}

// How often the threads of process `pid` have waited so far (their voluntary
// context switches).
long Sleeps(qint64 pid) {
    long sleeps = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return sleeps;
}

bool Latency(QProcess& board, int host, int port, int rounds) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> api, console;
    const long beforeApi = Sleeps(board.processId());
    for (int i = 0; i < rounds; ++i) {
        const int value = (i + 1) & 1;
        const auto t0 = Clock::now();
        const auto res = client.Put("/api/v1/di/0/0", "{\"value\":" + std::to_string(value) + "}",
                                    "application/json");
        if (!res || res->status != 200 || !AwaitReport(host, static_cast<uint8_t>(value))) {
            std::fprintf(stderr, "bench_control: the API change %d failed\n", i);
            return false;
        }
        api.push_back(Micros(Clock::now() - t0));
    }
    const long beforeConsole = Sleeps(board.processId());
    for (int i = 0; i < rounds; ++i) {
        const int value = (i + 1) & 1;
        const auto t0 = Clock::now();
        board.write(QByteArray("set-di 0 0 ") + QByteArray::number(value) + '\n');
        board.waitForBytesWritten();
        if (!AwaitReport(host, static_cast<uint8_t>(value))) {
            std::fprintf(stderr, "bench_control: the console change %d failed\n", i);
            return false;
        }
        console.push_back(Micros(Clock::now() - t0));
    }
    const long after = Sleeps(board.processId());
    std::printf("a DI change until the host has its report:\n");
    PrintAgainst("PUT /api/v1/di/0/0", api, "console set-di (baseline)", console, 2);
    std::printf("  the board's threads slept %.2f times per PUT, %.2f per console change\n",
                double(beforeConsole - beforeApi) / rounds, double(after - beforeConsole) / rounds);
    return true;
}

struct TSubscriber {
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> gaps{0};
    uint64_t last = 0;
    std::string pending;
};

// Counts "id: N" lines; a number that is not the previous plus one is a gap.
void Consume(TSubscriber& s, const char* data, size_t size) {
    s.pending.append(data, size);
    size_t start = 0, end;
    while ((end = s.pending.find('\n', start)) != std::string::npos) {
        if (s.pending.compare(start, 4, "id: ") == 0) {
            const uint64_t id = std::strtoull(s.pending.c_str() + start + 4, nullptr, 10);
            if (s.last && id != s.last + 1) s.gaps += id - s.last - 1;
            s.last = id;
            ++s.events;
        }
        if (s.pending.compare(start, 11, "event: lost") == 0) ++s.gaps;
        start = end + 1;
    }
    s.pending.erase(0, start);
}

uint64_t LastSeq(int port) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/api/v1/state");
    if (!res) return 0;
    const auto at = res->body.find("\"seq\":");
    return at == std::string::npos ? 0 : std::strtoull(res->body.c_str() + at + 6, nullptr, 10);
}

bool Events(int port, int host, uint16_t devicePort, double seconds, int rate) {
    constexpr int kSubscribers = 10;
    std::vector<std::unique_ptr<TSubscriber>> subs;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    for (int i = 0; i < kSubscribers; ++i) {
        subs.push_back(std::make_unique<TSubscriber>());
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
        clients.back()->set_read_timeout(2, 0);
    }
    const uint64_t first = LastSeq(port);
    for (int i = 0; i < kSubscribers; ++i)
        readers.emplace_back([&, i] {
            httplib::Headers h{{"Last-Event-ID", std::to_string(first)}};
            clients[static_cast<size_t>(i)]->Get(
                "/api/v1/events", h, [&, i](const char* data, size_t size) {
                    Consume(*subs[static_cast<size_t>(i)], data, size);
                    return !stop.load();
                });
        });
    // The flood: WriteDOBit of bit 0 of byte 1, flipping; each is a log line
    // in, a DO change and a log line out.
    const auto t0 = Clock::now();
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    uint8_t buf[2048];
    long sent = 0;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        const auto due = t0 + std::chrono::duration_cast<Clock::duration>(interval * sent);
        if (Clock::now() < due) {
            while (bench::Receive(host, buf, sizeof buf, 0) >= 0) {}
            std::this_thread::sleep_until(due);
        }
        const uint8_t request[] = {0x24, 0, 3, 0, 1, 0, static_cast<uint8_t>(sent & 1)};
        bench::SendTo(host, request, sizeof request, devicePort);
        ++sent;
    }
    const uint64_t produced = LastSeq(port) - first;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // Let the subscribers catch up with what was produced (up to 5 s).
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (auto& s : subs)
            all = all && s->last >= first + produced;
        if (all) break;
        while (bench::Receive(host, buf, sizeof buf, 0) >= 0) {}
        std::this_thread::sleep_for(10ms);
    }
    const double caughtUp = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& c : clients)
        c->stop();
    for (auto& r : readers)
        r.join();
    std::printf("events to %d subscribers (%ld DO writes in %.1f s):\n", kSubscribers, sent,
                elapsed);
    std::printf("  produced by the board (baseline)  %9.0f events/s\n", produced / elapsed);
    uint64_t lost = 0;
    double slowest = 1e18;
    for (auto& s : subs) {
        const uint64_t got = std::min<uint64_t>(s->events, produced);
        lost += s->gaps + (produced - got);
        slowest = std::min(slowest, got / caughtUp);
    }
    std::printf("  delivered to the slowest subscriber %9.0f events/s\n", slowest);
    std::printf(
        "  ratio delivered/produced: %.2f   lost: %llu   (target 20000/s each, none lost) %s\n",
        slowest / (produced / elapsed), static_cast<unsigned long long>(lost),
        slowest >= 20000 && lost == 0 ? "ok" : "MISSED");
    return true;
}

// The board while clients read everything -----------------------------------------

// Host round trips of VersionInfo, in microseconds.
std::vector<double> RoundTrips(int host, uint16_t devicePort, int count) {
    std::vector<double> us;
    uint8_t buf[2048];
    while (bench::Receive(host, buf, sizeof buf, 0) >= 0) {}
    for (int i = 0; i < count; ++i) {
        const uint8_t request[] = {0xA0, 0, 0, 0};
        const auto t0 = Clock::now();
        bench::SendTo(host, request, sizeof request, devicePort);
        for (;;) {
            const ssize_t n = bench::Receive(host, buf, sizeof buf, 5000);
            if (n < 0) {
                us.push_back(5e6);
                break;
            }
            if (buf[0] == 0xA1) {
                us.push_back(Micros(Clock::now() - t0));
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return us;
}

// Fills the journal: datagrams of 8 KiB that the board logs twice each, a few
// at a time so that none is lost in the socket's buffer.
void FillJournal(int port, uint16_t devicePort, int datagrams) {
    const int sock = bench::UdpSocket(0);
    std::vector<uint8_t> junk(8192, 0);
    junk[0] = 0x22; // WriteDO, of a size it is not
    junk[2] = junk[3] = 0xFF;
    uint64_t seq = LastSeq(port);
    for (int i = 0; i < datagrams; i += 8) {
        for (int k = 0; k < 8; ++k)
            bench::SendTo(sock, junk.data(), junk.size(), devicePort);
        seq += 16;
        for (int wait = 0; wait < 2000 && LastSeq(port) < seq; ++wait)
            std::this_thread::sleep_for(1ms);
    }
    ::close(sock);
}

bool UnderReaders(int port, int host, uint16_t devicePort, int rounds) {
    FillJournal(port, devicePort, 1500);
    const auto alone = RoundTrips(host, devicePort, rounds);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pages{0}, streamed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(30, 0);
            uint64_t since = 0;
            while (!stop) {
                const auto res = client.Get("/api/v1/log?limit=10000&since=" + std::to_string(since));
                if (!res || res->status != 200) break;
                ++pages;
                const auto next = res->body.rfind("\"next\":");
                since = next == std::string::npos ? 0 : std::strtoull(res->body.c_str() + next + 7, nullptr, 10);
                if (res->body.find("\"more\":true") == std::string::npos) since = 0; // again from 0
            }
        });
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(2, 0);
                client.Get("/api/v1/events?since=0", [&](const char*, size_t size) {
                    streamed += size;
                    return !stop.load();
                });
            }
        });
    std::this_thread::sleep_for(500ms);
    const auto loaded = RoundTrips(host, devicePort, rounds);
    stop = true;
    for (auto& r : readers)
        r.join();
    std::printf("the board's answer to a host while 4 clients read the whole log and 8 streams "
                "replay it from 0 (%llu pages, %.0f MB streamed):\n",
                static_cast<unsigned long long>(pages.load()), streamed.load() / 1e6);
    PrintAgainst("with the readers", loaded, "no reader (baseline)", alone, 50);
    return true;
}

// --libraries ----------------------------------------------------------------------

constexpr const char* kBody = "{\"addr\":0,\"di\":1}";

// A keep-alive client on a raw socket: the same bytes to either server.
std::vector<double> Hammer(int port, int rounds) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    s.set_option(asio::ip::tcp::no_delay(true));
    const std::string request = "PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                                "{\"value\":1}";
    std::vector<double> us;
    char buf[4096];
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        asio::write(s, asio::buffer(request));
        std::string got;
        while (got.find(kBody) == std::string::npos)
            got.append(buf, s.read_some(asio::buffer(buf)));
        us.push_back(Micros(Clock::now() - t0));
    }
    return us;
}

// The same answer from THttpServer.
class TMinimalHandler : public control::IHttpHandler {
public:
    std::optional<control::THttpAnswer> Admit(const control::THttpRequest&) override {
        return std::nullopt;
    }
    void Handle(control::THttpRequest, control::TReply reply) override {
        control::THttpAnswer a;
        a.body = kBody;
        reply.Answer(std::move(a));
    }
    control::THttpAnswer Refusal(int status, const std::string& text) override {
        control::THttpAnswer a;
        a.status = status;
        a.body = "{\"error\":\"" + text + "\"}";
        return a;
    }
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Seconds until a fresh connection's request is answered (at most `limit`).
double FreshRequest(int port, double limit) {
    const auto t0 = Clock::now();
    const int fd = Connect(port);
    if (fd < 0) return limit;
    const std::string request = "PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 11\r\n"
                                "Connection: close\r\n\r\n{\"value\":1}";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    while (got.find(kBody) == std::string::npos) {
        const double left = limit - std::chrono::duration<double>(Clock::now() - t0).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return got.find(kBody) == std::string::npos
               ? limit
               : std::chrono::duration<double>(Clock::now() - t0).count();
}

// The slowest of three fresh requests while 40 slow clients trickle their
// headers and 600 sockets sit idle.
double UnderSiege(int port) {
    constexpr double kLimit = 15; // a library that takes longer is shown as 15 s
    std::vector<int> slow, idle;
    for (int i = 0; i < 40; ++i)
        slow.push_back(Connect(port));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string head = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (size_t i = 0; !stop; ++i) {
            for (const int fd : slow)
                if (fd >= 0) ::send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int k = 0; k < 50 && !stop; ++k)
                std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < 600; ++i)
        idle.push_back(Connect(port));
    std::this_thread::sleep_for(500ms);
    double slowest = 0;
    for (int i = 0; i < 3; ++i)
        slowest = std::max(slowest, FreshRequest(port, kLimit));
    stop = true;
    trickle.join();
    for (const int fd : slow)
        if (fd >= 0) ::close(fd);
    for (const int fd : idle)
        if (fd >= 0) ::close(fd);
    return slowest;
}

void Libraries(int rounds) {
    httplib::Server hs;
    hs.new_task_queue = [] { return new httplib::ThreadPool(32); };
    hs.set_keep_alive_timeout(2);
    hs.set_tcp_nodelay(true);
    hs.set_keep_alive_max_count(1000000);
    hs.set_payload_max_length(64 * 1024);
    hs.Put("/api/v1/di/0/0", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBody, "application/json");
    });
    const int hport = hs.bind_to_any_port("127.0.0.1");
    std::thread ht([&] { hs.listen_after_bind(); });

    TMinimalHandler handler;
    control::THttpServer beast(handler);
    if (const auto error = beast.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "bench_control: %s\n", error->c_str());
        hs.stop();
        ht.join();
        return;
    }
    const int bport = beast.Port();

    const auto httplibUs = Hammer(hport, rounds);
    const auto beastUs = Hammer(bport, rounds);
    std::printf("the same JSON answer, keep-alive on loopback:\n");
    PrintSide("cpp-httplib", httplibUs);
    PrintSide("THttpServer (baseline)", beastUs);
    std::printf("  p99 ratio cpp-httplib/Beast: %.2f   p50 ratio: %.2f\n",
                bench::Percentile(httplibUs, 0.99) / bench::Percentile(beastUs, 0.99),
                bench::Percentile(httplibUs, 0.50) / bench::Percentile(beastUs, 0.50));
    const double beastSiege = UnderSiege(bport);
    const double httplibSiege = UnderSiege(hport);
    std::printf("a fresh request with 40 slow clients and 600 idle sockets (bound: 1 s):\n");
    std::printf("  %-28s %8.3f s %s\n", "cpp-httplib", httplibSiege,
                httplibSiege < 1 ? "ok" : "MISSED");
    std::printf("  %-28s %8.3f s %s\n", "THttpServer, Beast", beastSiege,
                beastSiege < 1 ? "ok" : "MISSED");
    std::printf("  ratio cpp-httplib/Beast: %.0f\n", httplibSiege / std::max(beastSiege, 1e-6));
    hs.stop();
    ht.join();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TBoardBenchOptions options;
    options.rounds = 2000;
    options.seconds = 3;
    int rate = 8000;
    bool libraries = false;
    QStringList args = app.arguments();
    if (args.removeAll(QStringLiteral("--libraries"))) libraries = true;
    if (!bench::ReadBoardBenchOptions(
            args, options, "bench_control",
            "[--rounds N] [--seconds S] [--rate R] [--pinvale PATH] [--libraries]",
            [&](const QString& name, const QString& value) {
                if (name != "--rate") return false;
                rate = value.toInt();
                return rate > 0;
            }))
        return 2;
    if (libraries) {
        Libraries(options.rounds);
        return 0;
    }
    const int host = bench::UdpSocket(0);
    const uint16_t devicePort = bench::FreePort();
    QProcess board;
    const QStringList boardArgs{"--headless",    "--no-script",
                                "--server-port", QString::number(bench::LocalPort(host)),
                                "--device-port", QString::number(devicePort),
                                "--control",     "0"};
    if (!bench::StartBoard(board, options.pinvale, boardArgs, host, "bench_control", "TestPinvale"))
        return 1;
    const int port = ControlPort(board);
    if (!port) {
        std::fprintf(stderr, "bench_control: TestPinvale did not announce its control API\n");
        bench::QuitBoard(board, 5000);
        return 1;
    }
    const bool ok = Latency(board, host, port, options.rounds) &&
                    Events(port, host, devicePort, options.seconds, rate) &&
                    UnderReaders(port, host, devicePort, 200);
    bench::QuitBoard(board, 5000);
    ::close(host);
    return ok ? 0 : 1;
}
