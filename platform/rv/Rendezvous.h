// The Rendezvous-style bus binding: environment, queue, queue holder,
// transport, message and listener, with exactly the operations the messaging
// component uses, and a subject-based bus under them.
//
// Design. Objects are made empty and created by a call, as the component
// expects (a member may hold an object that is not valid yet or any more).
// Each failing call throws rv::Error (Status.h): a number and a description.
// A transport is one connection to the bus named by its daemon text
// (Daemon.h): a nats-server through nats.c or through the binding's own
// NATS client (Windows), with reconnection, or the in-process bus. Subjects are checked (Subject.h) and carried in a
// namespace per service; a message travels as its image (MessageImage.h).
//
// Threads. Every object is used from one thread, the one whose apartment
// (platform/com) its queue was handed to. Bus client threads never call into
// a user: on a bus thread a received message is copied, the bus's own message
// freed, and the copy queued; the queue posts itself to the apartment, whose
// pump runs each listener's onMsg, in arrival order, on the apartment thread,
// a bounded batch per work item. A queue's messages wait while the apartment
// does not pump, up to its limits (QueueLimits); past them a message is
// dropped, and the listener hears how many once the episode is over. A
// connection's trouble that the client reports reaches the listeners the same
// way (onBusError).
//
// Releasing an object ends what it holds without a call: a listener stops
// (no onMsg after its release), a transport flushes and closes its
// connection, an environment undoes its own open.
#pragma once

#include "rv/MessageImage.h"
#include "rv/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rv {

class Listener;
class Message;
class Transport;

namespace detail {
class Backend;
class QueueCore;
class Subscription;
struct ListenerCore;
} // namespace detail

// How much may wait in a queue for its apartment: messages, and bytes of
// subjects and payloads. The defaults are those of the NATS C client's
// slow-consumer limits; $VELMORA_PENDING_MSGS and $VELMORA_PENDING_BYTES
// (positive decimal numbers) change them for every queue made afterwards.
struct QueueLimits {
    static constexpr uint64_t kDefaultMessages = 65536;
    static constexpr uint64_t kDefaultBytes = 64ull * 1024 * 1024;
    uint64_t messages = kDefaultMessages;
    uint64_t bytes = kDefaultBytes;

    // The defaults, as the environment changes them.
    static QueueLimits FromEnvironment();
};

// The queue that listeners deliver into. A handle: copies share one queue.
class KIT_RV_API Queue {
public:
    Queue() = default;
    bool IsValid() const { return m_core != nullptr; }
    // Caps what waits from now on (each at least 1); what waits already stays.
    void SetLimits(QueueLimits limits);
    QueueLimits Limits() const;

private:
    friend class Environment;
    friend class QueueHolder;
    friend class Listener;
    std::shared_ptr<detail::QueueCore> m_core;
};

// Takes a queue: from then on the queue is dispatched by the apartment of the
// thread that handed it over.
class KIT_RV_API QueueHolder {
public:
    void TakeQueue(const Queue& queue);
};

// Rendezvous for this process. Rendezvous is open while any environment
// object holds it open; each object's Close (or release) undoes only its own
// Open.
class KIT_RV_API Environment {
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void Open();
    void Close();
    // True while Rendezvous is open in this process (by this object or another).
    bool IsValid() const;
    // This environment's default queue, dispatched by the calling thread's
    // apartment until a queue holder takes it.
    Queue GetDefaultQueue();
    QueueHolder GetQueueHolder() { return {}; }

private:
    bool m_bOpened = false;
    Queue m_queue;
};

// One connection to the bus.
class KIT_RV_API Transport {
public:
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Connects as `daemon` says, in the namespace of `service`; `network` is
    // checked and kept. Needs Rendezvous open. Blocks until connected or failed.
    void Create(std::string_view service, std::string_view network, std::string_view daemon);
    // True from Create until Destroy.
    bool IsValid() const;
    // Hands the message's image to the bus for its send subject. Fails while
    // the connection is lost (it comes back by itself), for a message too
    // large for the daemon, or without a send subject.
    void Send(const Message& message);
    // Flushes what was sent and closes the connection; its listeners stop.
    void Destroy();

    const std::string& Service() const { return m_sService; }
    const std::string& Network() const { return m_sNetwork; }

private:
    friend class Listener;
    std::shared_ptr<detail::Backend> m_backend;
    std::string m_sService;
    std::string m_sNetwork;
};

// A message: fields to send, or what a listener received.
class KIT_RV_API Message {
public:
    Message();
    ~Message();
    Message(Message&&) noexcept;
    Message& operator=(Message&&) noexcept;

    // An empty message; `initialSize` (bytes, not negative) is a capacity hint.
    void Create(int32_t initialSize);
    bool IsValid() const;
    // Removes every field (a received message becomes an empty one).
    void Reset();
    void SetSendSubject(std::string_view subject);
    // The send subject; for a received message, the subject it was sent to.
    const std::string& SendSubject() const { return m_sSubject; }
    void AddString(std::string_view name, std::string_view value);
    // The whole image. A received message's image is checked first (an empty
    // payload is a message without an image: no bytes, no fields).
    std::span<const uint8_t> Image() const;
    // The value of the first field named `name`, as text (MessageImage.h).
    std::string FieldText(std::string_view name) const;
    void Destroy();

private:
    friend class detail::QueueCore;
    enum class State { New, Created, Destroyed };
    void CheckUsable() const;

    State m_state = State::New;
    std::string m_sSubject;
    ImageWriter m_image;
    bool m_bReceived = false;
    mutable bool m_bChecked = false;
    std::vector<uint8_t> m_received;
};

// Listens on a subject of a transport; each message becomes one onMsg on the
// thread of the queue's apartment.
class KIT_RV_API Listener {
public:
    // `listener` is this object; `message` lives for the call.
    using OnMsg = std::function<void(Listener& listener, Message& message)>;
    // `count` messages for this listener found its queue full and were lost.
    using OnDropped = std::function<void(Listener& listener, uint64_t count)>;
    // The transport's connection is in trouble: the server said `error`
    // (its -ERR), or broke the protocol and was left. Once per episode: the
    // next comes after the connection has worked again for a while.
    using OnBusError = std::function<void(Listener& listener, const Error& error)>;

    explicit Listener(OnMsg onMsg, OnDropped onDropped = {}, OnBusError onBusError = {});
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts listening on `subject` (wildcards allowed) of `transport`.
    void Create(const Queue& queue, Transport& transport, std::string_view subject,
                int16_t closure);
    // True from Create until Destroy, while its transport is valid.
    bool IsValid() const;
    void Destroy();

    const std::string& Subject() const { return m_sSubject; }
    int16_t Closure() const { return m_nClosure; }

private:
    void Stop();

    std::shared_ptr<detail::ListenerCore> m_core;
    std::unique_ptr<detail::Subscription> m_subscription;
    std::shared_ptr<detail::Backend> m_backend;
    std::string m_sSubject;
    int16_t m_nClosure = 0;
};

} // namespace rv
