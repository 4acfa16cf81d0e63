// Inside the binding: what a backend is, and how a received message travels
// from a bus thread to the listener's apartment. Not for users of the binding.
#pragma once

#include "rv/Daemon.h"
#include "rv/Rendezvous.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace com {
struct Apartment;
}

namespace rv::detail {

// A received message on its way to the apartment: owned copies only.
struct Delivery {
    std::shared_ptr<ListenerCore> listener;
    std::string subject;
    std::vector<uint8_t> payload;
};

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

    QueueCore(); // for the calling thread's apartment
    ~QueueCore();
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    // Dispatch from now on in the calling thread's apartment.
    void BindToCurrentApartment();
    void Push(Delivery&& delivery);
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
    // Under m_lock: the listeners whose drop episode has ended, with their
    // counts, once the queue has drained to half of its caps.
    Dropped EndedEpisodesLocked();
    static void Report(const Dropped& dropped);
    static void Report(const Notices& notices);

    std::mutex m_lock;
    std::deque<Delivery> m_pending;
    size_t m_nPendingBytes = 0;
    QueueLimits m_limits;
    std::vector<std::shared_ptr<ListenerCore>> m_dropping;
    Notices m_notices;
    bool m_bPosted = false;
    com::Apartment* m_apartment = nullptr;
};

// What a delivery counts against the byte cap.
inline size_t CostOf(const Delivery& delivery) {
    return delivery.subject.size() + delivery.payload.size();
}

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
// The binding's own NATS client (PortableBackend.cpp): Windows' only one, and
// on Linux when chosen ($VELMORA_NATS_CLIENT is "portable").
std::shared_ptr<Backend> ConnectPortable(const DaemonAddress& daemon, std::string service);
bool PortableClientChosen();
std::shared_ptr<Backend> JoinInProcess(const DaemonAddress& daemon, std::string service);

// Starts nats-server on 127.0.0.1:`port` for a local daemon that does not
// answer and waits until it does. False when no server program is to be used
// ($VELMORA_NATS_SERVER empty, or none installed); throws when one was
// started but never answered.
bool StartLocalServer(uint16_t port);

} // namespace rv::detail
