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
// Both are run once more with the binding's own NATS client (the Windows
// DLLs' client) in place of nats.c, against the same baselines.
//
// Rounds alternate between Velmora and its baseline; the median of each is
// printed with the ratio (target with the log off: at least 0.5) and the
// messages lost (counted, not assumed).
//
//   bench_velmora [messages per round] [rounds]
#include "NatsServer.h"

#include "rv/MessageImage.h"
#include "velmora.h"

#include "com/ComRuntime.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

Result RawReceive(Publisher& publisher, const std::string& url, std::span<const uint8_t> image,
                  long n) {
    Counter counter(url, "rv.7500.BENCH.RAW");
    const auto start = Clock::now();
    publisher.Publish("rv.7500.BENCH.RAW", image, n);
    const auto end = counter.WaitFor(n);
    return Rate(n, counter.Count(), start, end);
}

Result VelmoraReceive(Publisher& publisher, const std::string& daemon,
                      std::span<const uint8_t> image, long n) {
    Component rv(daemon, "BENCH.RECV", "BENCH.NONE", "");
    const auto start = Clock::now();
    std::thread feed([&] { publisher.Publish("rv.7500.BENCH.RECV", image, n); });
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
    feed.join();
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

} // namespace

int main(int argc, char** argv) {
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

    testbus::NatsServer server;
    const std::string url = server.Url();

    // What MessageSend puts on the bus, and what a peer sends for receiving.
    rv::ImageWriter sent, peer;
    sent.AddString("DATA", kText);
    peer.AddString("MSG", kText);
    peer.AddString("INFO", "1");

    Counter counter(url, "rv.7500.BENCH.SEND");
    Publisher publisher(url);
    std::vector<double> rawSend, sendOff, sendOn, sendOwn, rawRecv, recv, recvOwn;
    long lostRawSend = 0, lostOff = 0, lostOn = 0, lostOwn = 0, lostRawRecv = 0, lostRecv = 0,
         lostRecvOwn = 0;
    // The binding's own NATS client serves the components made while it is chosen.
    const auto ownClient = [](bool chosen) {
        if (chosen)
            setenv("VELMORA_NATS_CLIENT", "portable", 1);
        else
            unsetenv("VELMORA_NATS_CLIENT");
    };
    {
        Component off(server.Daemon(), "BENCH.LOCAL", "BENCH.SEND", "");
        Component on(server.Daemon(), "BENCH.LOCAL2", "BENCH.SEND", scratch + "/");
        ownClient(true);
        Component own(server.Daemon(), "BENCH.LOCAL3", "BENCH.SEND", "");
        ownClient(false);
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
        Result x = RawReceive(publisher, url, peer.Bytes(), n);
        rawRecv.push_back(x.rate), lostRawRecv += x.lost;
        x = VelmoraReceive(publisher, server.Daemon(), peer.Bytes(), n);
        recv.push_back(x.rate), lostRecv += x.lost;
        ownClient(true);
        x = VelmoraReceive(publisher, server.Daemon(), peer.Bytes(), n);
        ownClient(false);
        recvOwn.push_back(x.rate), lostRecvOwn += x.lost;
    }
    CoUninitialize();
    fs::remove_all(scratch);

    std::printf("Velmora against raw nats.c: %ld messages x %d rounds (log on: %ld), median of "
                "each, %zu-byte images\n",
                n, rounds, n / 10, sent.Bytes().size());
    Row("MessageSend, log off", Median(sendOff), Median(rawSend), lostOff, 0.5);
    Row("MessageSend, log on", Median(sendOn), Median(rawSend), lostOn, 0);
    Row("MessageReceive, log off", Median(recv), Median(rawRecv), lostRecv, 0.5);
    Row("MessageSend, own NATS client", Median(sendOwn), Median(rawSend), lostOwn, 0);
    Row("MessageReceive, own NATS client", Median(recvOwn), Median(rawRecv), lostRecvOwn, 0);
    std::printf("  raw nats.c lost: %ld sent, %ld received\n", lostRawSend, lostRawRecv);
    return 0;
}
