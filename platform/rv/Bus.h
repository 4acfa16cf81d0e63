// Inside the binding: what a backend is, and how a received message travels
// from a bus thread to the listener's apartment. Not for users of the binding.
#pragma once

#include "rv/Daemon.h"
#include "rv/Rendezvous.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace com {
struct Apartment;
}

namespace rv::detail {

struct ListenerCore;

// Received messages on their way to the apartment, in arrival order: owned
// copies, the subjects and payloads side by side in one buffer. The bus
// threads fill one of these while the apartment runs another; they swap, and
// the buffers are kept for the next batch (no allocation per message once
// they have grown, up to kKeepBytes).
struct Deliveries {
    struct Entry {
        uint32_t listener;    // index into `listeners`
        uint32_t subjectSize; // the subject at `at`, the payload after it
        size_t payloadSize;
        size_t at;
    };
    static constexpr size_t kKeepBytes = 1024 * 1024;

    // Copies one message; throws (std::bad_alloc) with nothing added.
    void Add(ListenerCore& listener, std::string_view subject, std::span<const uint8_t> payload);
    // Empties the batch; keeps its buffers unless they grew past kKeepBytes.
    void Clear();
    bool Empty() const { return entries.empty(); }

    std::vector<Entry> entries;
    std::vector<uint8_t> bytes;
    // The listeners of the entries; a run of one listener's messages holds it once.
    std::vector<std::shared_ptr<ListenerCore>> listeners;
    size_t cost = 0; // of all entries, as CostOf counts them
};

// What a message counts against the byte cap.
inline size_t CostOf(std::string_view subject, std::span<const uint8_t> payload) {
    return subject.size() + payload.size();
}

// The listener as the bus threads see it. `open` is read by any thread;
// `owner`, `onMsg`, `onDropped` and `onBusError` belong to the apartment
// thread; `dropped` is guarded by the lock of the queue the listener delivers into.
struct ListenerCore : std::enable_shared_from_this<ListenerCore> {
    ~ListenerCore();
    // Any thread: copies the message and queues it, unless the listener stopped.
    void Deliver(std::string_view subject, std::span<const uint8_t> payload);
    // Any thread: queues `error` for onBusError, unless the listener stopped.
    // The client calls it once per episode of trouble.
    void Notify(const Error& error);

    std::atomic<bool> open{false};
    std::weak_ptr<QueueCore> queue;
    Listener* owner = nullptr;
    Listener::OnMsg onMsg;
    Listener::OnDropped onDropped;
    Listener::OnBusError onBusError;
    uint64_t dropped = 0; // in the drop episode under way
};

// Deliveries waiting for one apartment. Bus threads push; the queue posts one
// work item to the apartment when it turns non-empty. A work item runs at most
// kBatchMessages deliveries or kBatchTime, whichever ends first, and leaves
// the rest to the next item, so the host's own events run between batches.
//
// The hand-over is built for a stream: a work item takes everything waiting
// at once (one lock, the two batches swapped) and runs it from its own batch;
// when that is done and nothing waits, it stays awake for up to kStayAwake,
// watching for more, before it ends (then the next push posts a new item, a
// wake-up of the apartment's thread). Pushes that find it awake post
// nothing. It stays awake only on a machine with more than two cores, where
// the bus threads have cores of their own. A push that comes while it is
// awake is taken with those that follow it within kGatherTime: taking
// messages one by one would move the queue's cache lines between the cores
// for each of them.
//
// What waits is capped (QueueLimits): a message that finds the queue full is
// dropped and counted for its listener. A drop episode ends once the queue has
// drained to half of both caps; each listener that lost messages then hears
// the exact count once, on the apartment thread, before its next delivery.
// A bus error for a listener (Notice) is heard the same way, before the next
// delivery; past kMaxNotices waiting, more are dropped (a client sends one per
// episode, so only a host that never pumps gets there).
class QueueCore : public std::enable_shared_from_this<QueueCore> {
public:
    static constexpr int kBatchMessages = 64;
    static constexpr std::chrono::milliseconds kBatchTime{20};
    static constexpr size_t kMaxNotices = 16;
    static constexpr std::chrono::microseconds kStayAwake{100};
    // Once a push came while awake, more are gathered for up to kGatherTime
    // (or until kGatherMessages wait), so a stream is taken in batches.
    static constexpr std::chrono::microseconds kGatherTime{10};
    static constexpr uint64_t kGatherMessages = 32;

    QueueCore(); // for the calling thread's apartment
    ~QueueCore();
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    // Dispatch from now on in the calling thread's apartment.
    void BindToCurrentApartment();
    // Any thread: copies the message for `listener` and queues it, or drops
    // and counts it when the caps are reached.
    void Push(ListenerCore& listener, std::string_view subject, std::span<const uint8_t> payload);
    void Notice(std::shared_ptr<ListenerCore> listener, const Error& error);
    void SetLimits(QueueLimits limits);
    QueueLimits Limits();

private:
    using Dropped = std::vector<std::pair<std::shared_ptr<ListenerCore>, uint64_t>>;
    using Notices = std::vector<std::pair<std::shared_ptr<ListenerCore>, Error>>;

    static void Run(void* context);
    static void Discard(void* context);
    // Under m_lock: posts a work item unless one is waiting; false when the
    // apartment has ended (the deliveries are then dropped).
    void PostLocked();
    void Dispatch();
    // The next delivery into `message` and `listener`, from the running batch
    // (refilled from what waits); false when nothing waits.
    bool Take(Message& message, std::shared_ptr<ListenerCore>& listener);
    // With nothing waiting: watches for a push until kStayAwake has passed
    // (or `until`); true when one came.
    bool StayAwake(std::chrono::steady_clock::time_point until);
    // Under m_lock: drops what waits in m_pending.
    void DropPendingLocked();
    // What waits, exactly (any thread).
    uint64_t Waiting() const;
    // Under m_lock: the listeners whose drop episode has ended, with their
    // counts, once the queue has drained to half of its caps.
    Dropped EndedEpisodesLocked();
    static void Report(const Dropped& dropped);
    static void Report(const Notices& notices);

    // Guards what the bus threads share with the apartment.
    std::mutex m_lock;
    Deliveries m_pending;
    QueueLimits m_limits;
    std::vector<std::shared_ptr<ListenerCore>> m_dropping;
    Notices m_notices;
    com::Apartment* m_apartment = nullptr;
    // Written under m_lock, read without it: a work item waits in the
    // apartment; the apartment watches for pushes (StayAwake); a drop
    // episode or a notice waits to be reported.
    std::atomic<bool> m_bPosted{false};
    std::atomic<bool> m_bAwake{false};
    std::atomic<bool> m_bReports{false};
    // Messages and bytes pushed so far (raised under m_lock), and the bus
    // threads' last look at m_nOut and m_nOutBytes: what waits is at most
    // the difference, so a push far below the caps reads nothing the
    // apartment writes.
    std::atomic<uint64_t> m_nIn{0};
    std::atomic<uint64_t> m_nInBytes{0};
    uint64_t m_nOutSeen = 0;
    uint64_t m_nOutBytesSeen = 0;

    // The apartment's side, on cache lines of their own. m_runLock guards
    // the batch being run (only the apartment's thread takes it, but a queue
    // handed to another apartment may have work items in both); it is taken
    // before m_lock, never after, and never held while a handler runs.
    alignas(64) std::mutex m_runLock;
    Deliveries m_running;
    size_t m_nNext = 0; // the next entry of m_running to run
    // Messages and bytes run or let go so far: m_nIn - m_nOut wait, in
    // m_pending and not yet run in m_running (the caps' measure).
    std::atomic<uint64_t> m_nOut{0};
    std::atomic<uint64_t> m_nOutBytes{0};
};

// A listener's interest on a backend; Close ends it (no delivery afterwards
// reaches a stopped listener, as ListenerCore::open is cleared first).
class Subscription {
public:
    virtual ~Subscription();
    virtual void Close() = 0;
};

// One connection to a bus, in one service's namespace.
class Backend {
public:
    explicit Backend(std::string service) : m_sService(std::move(service)) {}
    virtual ~Backend();

    // `subject` is a checked send subject; `image` goes out as it is.
    virtual void Publish(std::string_view subject, std::span<const uint8_t> image) = 0;
    // `subject` is a checked listener subject.
    virtual std::unique_ptr<Subscription> Subscribe(std::string_view subject,
                                                    std::shared_ptr<ListenerCore> listener) = 0;
    // Flushes and closes; idempotent. Publish and Subscribe fail afterwards.
    virtual void Close() = 0;

    bool IsClosed() const { return m_bClosed; }
    const std::string& Service() const { return m_sService; }

protected:
    // The bus subject of `subject`, remembered for the next call with it.
    const std::string& BusSubjectOf(std::string_view subject);

    std::string m_sService;
    std::atomic<bool> m_bClosed{false};

private:
    std::string m_sLastSubject;
    std::string m_sLastBusSubject;
};

// Whether any environment object holds Rendezvous open.
bool RendezvousOpen();

// nats.c: the product's client on Linux; none on Windows.
std::shared_ptr<Backend> ConnectNats(const DaemonAddress& daemon, std::string service);
// The binding's own NATS client (KitNatsBackend.cpp): Windows' only one, and
// on Linux when chosen ($VELMORA_NATS_CLIENT is "kit", or "portable" as it was first named).
std::shared_ptr<Backend> ConnectKitNats(const DaemonAddress& daemon, std::string service);
bool KitNatsClientChosen();
std::shared_ptr<Backend> JoinInProcess(const DaemonAddress& daemon, std::string service);

// Starts nats-server on 127.0.0.1:`port` for a local daemon that does not
// answer and waits until it does. False when no server program is to be used
// ($VELMORA_NATS_SERVER empty, or none installed); throws when one was
// started but never answered.
bool StartLocalServer(uint16_t port);

} // namespace rv::detail
