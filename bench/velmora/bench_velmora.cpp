// Messages per second through Velmora against raw nats.c, in the same run, on
// a nats-server of the benchmark's own (loopback, a free port):
//
//   send     MessageSend of the current build (log off, then log on), against
//            a raw nats.c publisher of the same image; both end when a raw
//            subscriber has counted every message.
//   receive  MessageReceive events of the current build, against a raw nats.c
//            subscriber that counts in its callback; a raw publisher sends the
//            same images to both.
//
//   backlog  the same, but the images wait before the host pumps: the time
//            from the first pump to the last MessageReceive event, against a
//            raw nats.c synchronous subscriber taking the same backlog with
//            natsSubscription_NextMsg. Only the receiving thread runs then,
//            so this is the component's own cost per message, without the
//            other threads of a live stream competing for the cores.
//
// Both are run once more with the binding's own NATS client (the Windows
// DLLs' client) in place of nats.c, against the same baselines.
//
// Rounds alternate between Velmora and its baseline; the median of each is
// printed with the ratio (targets with the log off: MessageSend at least 0.9,
// MessageReceive at least 0.8) and the messages lost (counted, not assumed;
// 0 expected below the receive queue's cap of 65536).
//
//   bench_velmora [messages per round] [rounds]
//
// A three-node run repeats send and receive through a cluster of three
// nats-servers on loopback (sender on the first, receiver on the third), raw
// nats.c over the same route as the baseline.
//
//   bench_velmora soak [messages]
//
// A soak, not a ratio: 1,000,000 messages (by default) from one process's
// component to another's, both with the log on, the sender keeping at most
// 20,000 unacknowledged. Both print their resident memory every 10% and check
// their dated log files: every "[SEND] " / "[RECV] " line present, once, in
// order, each with its time stamp.
#include "NatsServer.h"

#include "rv/MessageImage.h"
#include "velmora.h"

#include "com/ComRuntime.h"

#include <nats/nats.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);

// The text of every message: what the current build's slice rule keeps whole
// when a peer lays it out as MSG then INFO.
const std::string kText = "0123456ADDR:EQP01.PORT3 CARRIER=ABCDEFGH SLOT=25 STATUS=READY";

struct Result {
    double rate = 0; // messages per second
    long lost = 0;   // sent but never counted
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Check(natsStatus s, const char* what) {
    if (s != NATS_OK) {
        std::fprintf(stderr, "bench_velmora: %s: %s\n", what, natsStatus_GetText(s));
        std::exit(1);
    }
}

// A raw nats.c subscriber that counts what arrives on a subject.
class Counter {
public:
    Counter(const std::string& url, const char* subject) {
        Check(natsConnection_ConnectTo(&m_conn, url.c_str()), "connect counter");
        Check(natsConnection_Subscribe(&m_sub, m_conn, subject, &OnMessage, this), "subscribe");
        natsSubscription_SetPendingLimits(m_sub, -1, -1);
        Check(natsConnection_Flush(m_conn), "flush counter");
    }
    ~Counter() {
        natsSubscription_Destroy(m_sub);
        natsConnection_Destroy(m_conn);
    }
    void Reset() { m_count = 0; }
    long Count() const { return m_count.load(); }
    // Waits until `n` arrived or nothing more comes; the time it finished.
    Clock::time_point WaitFor(long n) const {
        auto last = Clock::now();
        long seen = Count();
        while (Count() < n) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (Count() != seen) {
                seen = Count();
                last = Clock::now();
            } else if (Clock::now() - last > std::chrono::seconds(3)) {
                break;
            }
        }
        return Clock::now();
    }

private:
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* self) {
        static_cast<Counter*>(self)->m_count.fetch_add(1, std::memory_order_relaxed);
        natsMsg_Destroy(msg);
    }
    natsConnection* m_conn = nullptr;
    natsSubscription* m_sub = nullptr;
    std::atomic<long> m_count{0};
};

class Publisher {
public:
    explicit Publisher(const std::string& url) {
        Check(natsConnection_ConnectTo(&m_conn, url.c_str()), "connect publisher");
    }
    ~Publisher() { natsConnection_Destroy(m_conn); }
    void Publish(const char* subject, std::span<const uint8_t> image, long n) {
        for (long i = 0; i < n; ++i)
            Check(natsConnection_Publish(m_conn, subject, image.data(), int(image.size())),
                  "publish");
        Check(natsConnection_Flush(m_conn), "flush publisher");
    }

private:
    natsConnection* m_conn = nullptr;
};

// An event sink that only counts, as a host with trivial handlers would.
class CountingSink final : public IDispatch {
public:
    long received = 0, logs = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (id == CommTibRvEvent_MessageReceive) ++received;
        if (id == CommTibRvEvent_Log) ++logs;
        return S_OK;
    }
};

class Component {
public:
    Component(const std::string& daemon, const char* local, const char* remote,
              const std::string& logPath) {
        IClassFactory* factory = nullptr;
        if (FAILED(com::GetClassObjectFromModule(VELMORA_CURRENT, CLSID_CommTibRv,
                                                 IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory))) ||
            FAILED(factory->CreateInstance(nullptr, IID__CommTibRv,
                                           reinterpret_cast<void**>(&m_rv)))) {
            std::fprintf(stderr, "bench_velmora: cannot create the component\n");
            std::exit(1);
        }
        factory->Release();
        IConnectionPointContainer* container = nullptr;
        m_rv->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        container->FindConnectionPoint(DIID___CommTibRv, &m_point);
        container->Release();
        m_point->Advise(&sink, &m_cookie);
        m_rv->put_IS_LOG(logPath.empty() ? VARIANT_FALSE : VARIANT_TRUE);
        if (!logPath.empty()) {
            BSTR path = com::BstrFromUtf8(logPath);
            m_rv->put_IS_LOG_PATH(path);
            SysFreeString(path);
        }
        BSTR args[] = {com::BstrFromUtf8(""), com::BstrFromUtf8(""), com::BstrFromUtf8(daemon),
                       com::BstrFromUtf8(local), com::BstrFromUtf8(remote)};
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_rv->Init(args[0], args[1], args[2], args[3], args[4], &ok);
        for (BSTR a : args)
            SysFreeString(a);
        if (!ok) {
            std::fprintf(stderr, "bench_velmora: Init failed\n");
            std::exit(1);
        }
    }
    ~Component() {
        m_rv->Terminate();
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_rv->Release();
    }
    _CommTibRv* operator->() const { return m_rv; }

    CountingSink sink;

private:
    _CommTibRv* m_rv = nullptr;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
};

Result Rate(long n, long counted, Clock::time_point start, Clock::time_point end) {
    const double seconds = std::chrono::duration<double>(end - start).count();
    return {std::min(counted, n) / seconds, n - std::min(counted, n)};
}

// Send --------------------------------------------------------------------------

Result RawSend(Publisher& publisher, Counter& counter, std::span<const uint8_t> image, long n) {
    counter.Reset();
    const auto start = Clock::now();
    publisher.Publish("rv.7500.BENCH.SEND", image, n);
    const auto end = counter.WaitFor(n);
    return Rate(n, counter.Count(), start, end);
}

Result VelmoraSend(Component& rv, Counter& counter, long n) {
    counter.Reset();
    BSTR text = com::BstrFromUtf8(kText);
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        rv->MessageSend(text, nullptr, &ok);
        if (!ok) {
            std::fprintf(stderr, "bench_velmora: MessageSend failed\n");
            std::exit(1);
        }
    }
    const auto end = counter.WaitFor(n);
    SysFreeString(text);
    return Rate(n, counter.Count(), start, end);
}

// Receive -----------------------------------------------------------------------

// Where each side of a run connects: one server, or two nodes of a cluster
// (then a new subscription takes a moment to reach the sending node).
struct Sides {
    std::string sendUrl, sendDaemon, receiveUrl, receiveDaemon;
    std::chrono::milliseconds settle{0};
};

Result RawReceive(Publisher& publisher, const Sides& sides, std::span<const uint8_t> image,
                  long n) {
    Counter counter(sides.receiveUrl, "rv.7500.BENCH.RAW");
    std::this_thread::sleep_for(sides.settle);
    const auto start = Clock::now();
    publisher.Publish("rv.7500.BENCH.RAW", image, n);
    const auto end = counter.WaitFor(n);
    return Rate(n, counter.Count(), start, end);
}

// Pumps until `n` MessageReceive events came or none came for 3 s; the time
// it stopped.
Clock::time_point PumpUntilReceived(Component& rv, long n) {
    auto last = Clock::now();
    long seen = 0;
    while (rv.sink.received < n) {
        PumpMessages(50);
        if (rv.sink.received != seen) {
            seen = rv.sink.received;
            last = Clock::now();
        } else if (Clock::now() - last > std::chrono::seconds(3)) {
            break;
        }
    }
    const auto end = Clock::now();
    return end;
}

Result VelmoraReceive(Publisher& publisher, const Sides& sides, std::span<const uint8_t> image,
                      long n) {
    Component rv(sides.receiveDaemon, "BENCH.RECV", "BENCH.NONE", "");
    std::this_thread::sleep_for(sides.settle);
    const auto start = Clock::now();
    std::thread feed([&] { publisher.Publish("rv.7500.BENCH.RECV", image, n); });
    const auto end = PumpUntilReceived(rv, n);
    feed.join();
    return Rate(n, rv.sink.received, start, end);
}

// A backlog of `n` images on `subject`, waiting for a subscriber of the
// first server: sent, then given time to arrive (a raw counter beside it has
// seen them all, and the receiving side's bus threads have queued them).
void MakeBacklog(Publisher& publisher, const std::string& url, const char* subject,
                 std::span<const uint8_t> image, long n) {
    Counter witness(url, subject);
    publisher.Publish(subject, image, n);
    witness.WaitFor(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

Result RawBacklog(Publisher& publisher, const std::string& url, std::span<const uint8_t> image,
                  long n) {
    natsConnection* conn = nullptr;
    natsSubscription* sub = nullptr;
    Check(natsConnection_ConnectTo(&conn, url.c_str()), "connect backlog");
    Check(natsConnection_SubscribeSync(&sub, conn, "rv.7500.BENCH.BACKLOG"), "subscribe");
    natsSubscription_SetPendingLimits(sub, -1, -1);
    Check(natsConnection_Flush(conn), "flush backlog");
    MakeBacklog(publisher, url, "rv.7500.BENCH.BACKLOG", image, n);
    long taken = 0;
    const auto start = Clock::now();
    for (natsMsg* msg = nullptr; taken < n && natsSubscription_NextMsg(&msg, sub, 3000) == NATS_OK;
         ++taken)
        natsMsg_Destroy(msg);
    const auto end = Clock::now();
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(conn);
    return Rate(n, taken, start, end);
}

Result VelmoraBacklog(Publisher& publisher, const std::string& url, const std::string& daemon,
                      std::span<const uint8_t> image, long n) {
    Component rv(daemon, "BENCH.BACKLOG", "BENCH.NONE", "");
    MakeBacklog(publisher, url, "rv.7500.BENCH.BACKLOG", image, n);
    const auto start = Clock::now();
    const auto end = PumpUntilReceived(rv, n);
    return Rate(n, rv.sink.received, start, end);
}

void Row(const char* what, double rate, double baseline, long lost, double target) {
    std::printf("  %-34s %10.0f msg/s   raw nats.c %10.0f msg/s   ratio %5.2f", what, rate,
                baseline, rate / baseline);
    if (target > 0)
        std::printf("  (target >= %.2f: %s)", target,
                    rate / baseline >= target ? "met" : "NOT met");
    std::printf("   lost %ld\n", lost);
}

// The binding's own NATS client serves the components made while it is chosen.
void OwnClient(bool chosen) {
    if (chosen)
        setenv("VELMORA_NATS_CLIENT", "kit", 1);
    else
        unsetenv("VELMORA_NATS_CLIENT");
}

} // namespace

// Send and receive, Velmora beside raw nats.c, on one pair of sides.
void RunSides(const char* title, const Sides& sides, long n, int rounds,
              const std::string& scratch) {
    // What MessageSend puts on the bus, and what a peer sends for receiving.
    rv::ImageWriter sent, peer;
    sent.AddString("DATA", kText);
    peer.AddString("MSG", kText);
    peer.AddString("INFO", "1");

    Counter counter(sides.receiveUrl, "rv.7500.BENCH.SEND");
    std::this_thread::sleep_for(sides.settle);
    Publisher publisher(sides.sendUrl);
    std::vector<double> rawSend, sendOff, sendOn, sendOwn, rawRecv, recv, recvOwn;
    long lostRawSend = 0, lostOff = 0, lostOn = 0, lostOwn = 0, lostRawRecv = 0, lostRecv = 0,
         lostRecvOwn = 0;
    {
        Component off(sides.sendDaemon, "BENCH.LOCAL", "BENCH.SEND", "");
        Component on(sides.sendDaemon, "BENCH.LOCAL2", "BENCH.SEND", scratch + "/");
        OwnClient(true);
        Component own(sides.sendDaemon, "BENCH.LOCAL3", "BENCH.SEND", "");
        OwnClient(false);
        for (int r = 0; r < rounds; ++r) {
            Result x = RawSend(publisher, counter, sent.Bytes(), n);
            rawSend.push_back(x.rate), lostRawSend += x.lost;
            x = VelmoraSend(off, counter, n);
            sendOff.push_back(x.rate), lostOff += x.lost;
            x = VelmoraSend(on, counter, n / 10); // a file line each: fewer
            sendOn.push_back(x.rate), lostOn += x.lost;
            x = VelmoraSend(own, counter, n);
            sendOwn.push_back(x.rate), lostOwn += x.lost;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        Result x = RawReceive(publisher, sides, peer.Bytes(), n);
        rawRecv.push_back(x.rate), lostRawRecv += x.lost;
        x = VelmoraReceive(publisher, sides, peer.Bytes(), n);
        recv.push_back(x.rate), lostRecv += x.lost;
        OwnClient(true);
        x = VelmoraReceive(publisher, sides, peer.Bytes(), n);
        OwnClient(false);
        recvOwn.push_back(x.rate), lostRecvOwn += x.lost;
    }
    // A backlog within the receive queue's cap, on the first server only.
    std::vector<double> rawBacklog, backlog;
    long lostRawBacklog = 0, lostBacklog = 0;
    const long nBacklog = std::min<long>(n, 50000);
    for (int r = 0; r < rounds && sides.settle.count() == 0; ++r) {
        Result x = RawBacklog(publisher, sides.receiveUrl, peer.Bytes(), nBacklog);
        rawBacklog.push_back(x.rate), lostRawBacklog += x.lost;
        x = VelmoraBacklog(publisher, sides.receiveUrl, sides.receiveDaemon, peer.Bytes(),
                           nBacklog);
        backlog.push_back(x.rate), lostBacklog += x.lost;
    }
    std::printf("%s: %ld messages x %d rounds (log on: %ld), median of each, %zu-byte images\n",
                title, n, rounds, n / 10, sent.Bytes().size());
    Row("MessageSend, log off", Median(sendOff), Median(rawSend), lostOff, 0.9);
    Row("MessageSend, log on", Median(sendOn), Median(rawSend), lostOn, 0);
    Row("MessageReceive, log off", Median(recv), Median(rawRecv), lostRecv, 0.8);
    Row("MessageSend, own NATS client", Median(sendOwn), Median(rawSend), lostOwn, 0);
    Row("MessageReceive, own NATS client", Median(recvOwn), Median(rawRecv), lostRecvOwn, 0);
    if (!backlog.empty()) {
        const std::string what = "MessageReceive, backlog of " + std::to_string(nBacklog);
        Row(what.c_str(), Median(backlog), Median(rawBacklog), lostBacklog, 0);
    }
    std::printf("  raw nats.c lost: %ld sent, %ld received\n", lostRawSend,
                lostRawRecv + lostRawBacklog);
    std::fflush(stdout);
}

int RunAll(long n, int rounds, const std::string& scratch) {
    {
        testbus::NatsServer server;
        RunSides("Velmora against raw nats.c, one server",
                 {server.Url(), server.Daemon(), server.Url(), server.Daemon()}, n, rounds,
                 scratch);
    }
    // Three nodes: the sender's on the first, the receiver's on the third.
    testbus::NatsCluster cluster(3);
    {
        // The routes are up once a message crosses them.
        Counter probe(cluster[2].Url(), "rv.7500.BENCH.PROBE");
        Publisher publisher(cluster[0].Url());
        rv::ImageWriter image;
        image.AddString("DATA", "probe");
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (probe.Count() == 0 && Clock::now() < deadline) {
            publisher.Publish("rv.7500.BENCH.PROBE", image.Bytes(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (probe.Count() == 0) {
            std::fprintf(stderr, "bench_velmora: the cluster's routes never came up\n");
            return 1;
        }
    }
    RunSides("Velmora against raw nats.c, three clustered servers (send on 1, receive on 3)",
             {cluster[0].Url(), cluster[0].Daemon(), cluster[2].Url(), cluster[2].Daemon(),
              std::chrono::milliseconds(300)},
             n, rounds, scratch);
    return 0;
}

// Soak ---------------------------------------------------------------------------

constexpr long kAckEvery = 10000;
constexpr long kInFlight = 20000;

// The text of message `i`: the current build's slice rule keeps "0123456ADDR:"
// and the number (the character before U+0005 is dropped).
std::string SoakText(const char* kind, long i) {
    return std::string("0123456ADDR:") + kind + "=" + std::to_string(i) + ";\x05INFO";
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every line of the dated log files below `root` that holds `tag`, checked:
// a time stamp first, the numbers 0 to n-1 once each, in order. Returns the
// number of faults found (0: every line in place).
long CheckLogLines(const std::string& root, const std::string& tag, long n) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end()); // dated names sort in time order
    long next = 0, faults = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(tag);
            if (at == std::string::npos) continue;
            const bool stamped = line.size() > 13 && line[2] == ':' && line[5] == ':' &&
                                 line[8] == '.' && line[12] == ' ';
            const long number = std::atol(line.c_str() + at + tag.size());
            if (!stamped || number != next) ++faults;
            next = number + 1;
        }
    }
    return faults + (next == n ? 0 : 1);
}

void Memory(const char* who, long done, long n, std::vector<long>& samples) {
    samples.push_back(ResidentKiB());
    std::printf("  %s: %7ld of %ld, resident %ld KiB\n", who, done, n, samples.back());
    std::fflush(stdout);
}

// Memory counts as flat when the last sample is within 10% (and 2 MiB) of the
// one after the first tenth, when the caches have filled.
bool Flat(const std::vector<long>& samples) {
    return samples.size() < 3 || samples.back() <= samples[1] + samples[1] / 10 + 2048;
}

// The listening process: receives n, acknowledging every kAckEvery.
int SoakListen(const std::string& daemon, const std::string& logRoot, long n) {
    Component rv(daemon, "SOAK.DATA", "SOAK.ACK", logRoot);
    std::vector<long> samples;
    long acked = 0;
    const auto patience = std::chrono::seconds(30);
    auto last = Clock::now();
    while (rv.sink.received < n && Clock::now() - last < patience) {
        if (PumpMessages(50) > 0) last = Clock::now();
        while (rv.sink.received >= (acked + 1) * kAckEvery) {
            ++acked;
            BSTR ack = com::BstrFromUtf8(SoakText("ACK", acked));
            VARIANT_BOOL ok = VARIANT_FALSE;
            rv->MessageSend(ack, nullptr, &ok);
            SysFreeString(ack);
            if (acked % (n / kAckEvery / 10 > 0 ? n / kAckEvery / 10 : 1) == 0)
                Memory("listener", rv.sink.received, n, samples);
        }
    }
    const long received = rv.sink.received;
    const long faults = CheckLogLines(logRoot, "[RECV] 0123456ADDR:DATA=", received);
    std::printf("  listener: received %ld of %ld; memory %s; log lines %s\n", received, n,
                Flat(samples) ? "flat" : "NOT flat",
                faults ? (std::to_string(faults) + " faults").c_str() : "all in place");
    return received == n && faults == 0 && Flat(samples) ? 0 : 1;
}

int Soak(long n, const std::string& scratch) {
    testbus::NatsServer server;
    const std::string sendLog = scratch + "/send/", recvLog = scratch + "/recv/";
    const pid_t listener = fork();
    if (listener == 0) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string count = std::to_string(n);
        execl(self.c_str(), self.c_str(), "soak-listen", server.Daemon().c_str(), recvLog.c_str(),
              count.c_str(), nullptr);
        _exit(127);
    }
    std::printf("Soak: %ld messages between two processes, both logging, on %s\n", n,
                server.Url().c_str());
    int status = 1;
    {
        Component rv(server.Daemon(), "SOAK.ACK", "SOAK.DATA", sendLog);
        // Time for the listening process to start and Init (its interest is
        // confirmed by then); what it missed would show as lost.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<long> samples;
        const auto start = Clock::now();
        long sent = 0, failed = 0;
        auto last = Clock::now();
        while (sent < n && Clock::now() - last < std::chrono::seconds(30)) {
            if (sent - rv.sink.received * kAckEvery >= kInFlight) {
                if (PumpMessages(50) > 0) last = Clock::now();
                continue;
            }
            PumpMessages(0);
            BSTR text = com::BstrFromUtf8(SoakText("DATA", sent));
            VARIANT_BOOL ok = VARIANT_FALSE;
            rv->MessageSend(text, nullptr, &ok);
            SysFreeString(text);
            if (!ok) {
                ++failed;
                continue;
            }
            ++sent;
            last = Clock::now();
            if (sent % (n / 10 > 0 ? n / 10 : 1) == 0) Memory("sender", sent, n, samples);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        int childStatus = 0;
        waitpid(listener, &childStatus, 0);
        const long faults = CheckLogLines(sendLog, "[SEND] 0123456ADDR:DATA=", sent);
        std::printf("  sender: sent %ld of %ld (%ld refused) in %.1f s; memory %s; log lines %s\n",
                    sent, n, failed, seconds, Flat(samples) ? "flat" : "NOT flat",
                    faults ? (std::to_string(faults) + " faults").c_str() : "all in place");
        const bool ok = sent == n && faults == 0 && Flat(samples) && WIFEXITED(childStatus) &&
                        WEXITSTATUS(childStatus) == 0;
        std::printf("Soak %s\n", ok ? "passed" : "FAILED");
        status = ok ? 0 : 1;
    }
    CoUninitialize();
    return status;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "soak-listen") {
        const int status = SoakListen(argv[2], argv[3], std::atol(argv[4]));
        CoUninitialize();
        return status;
    }
    if (argc >= 2 && std::string(argv[1]) == "soak") {
        const long n = argc > 2 ? std::atol(argv[2]) : 1000000;
        std::string scratch = (fs::temp_directory_path() / "soak_velmoraXXXXXX").string();
        if (n <= 0 || !::mkdtemp(scratch.data())) {
            std::fprintf(stderr, "usage: bench_velmora soak [messages]\n");
            return 2;
        }
        const int status = Soak(n, scratch);
        fs::remove_all(scratch);
        return status;
    }
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_velmora [messages per round] [rounds]\n");
        return 2;
    }
    std::string scratch = (fs::temp_directory_path() / "bench_velmoraXXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }

    const int status = RunAll(n, rounds, scratch);
    CoUninitialize();
    fs::remove_all(scratch);
    return status;
}
