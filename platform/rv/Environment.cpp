// The environment, its default queue, and the road of a received message from
// a bus thread to the listener's apartment.
#include "rv/Bus.h"

#include "com/ComRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace rv {

namespace {

// Environment objects holding Rendezvous open in this process.
std::atomic<int> g_nOpen{0};

} // namespace

// Environment ------------------------------------------------------------------

Environment::Environment() = default;

Environment::~Environment() {
    Close();
}

void Environment::Open() {
    if (m_bOpened) return;
    m_bOpened = true;
    g_nOpen.fetch_add(1);
}

void Environment::Close() {
    if (!m_bOpened) return;
    m_bOpened = false;
    g_nOpen.fetch_sub(1);
}

bool Environment::IsValid() const {
    return g_nOpen.load() > 0;
}

Queue Environment::GetDefaultQueue() {
    if (!m_queue.m_core) m_queue.m_core = std::make_shared<detail::QueueCore>();
    return m_queue;
}

void Queue::SetLimits(QueueLimits limits) {
    if (!m_core) throw Error(Status::InvalidObject, "no queue");
    m_core->SetLimits(limits);
}

QueueLimits Queue::Limits() const {
    if (!m_core) throw Error(Status::InvalidObject, "no queue");
    return m_core->Limits();
}

QueueLimits QueueLimits::FromEnvironment() {
    QueueLimits limits;
    const auto read = [](const char* name, uint64_t& value) {
        const char* text = std::getenv(name);
        if (!text || !*text) return;
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(text, &end, 10);
        if (errno == 0 && *end == '\0' && n > 0 && text[0] != '-') value = n;
    };
    read("VELMORA_PENDING_MSGS", limits.messages);
    read("VELMORA_PENDING_BYTES", limits.bytes);
    return limits;
}

void QueueHolder::TakeQueue(const Queue& queue) {
    if (!queue.m_core) throw Error(Status::InvalidObject, "no queue to take");
    queue.m_core->BindToCurrentApartment();
}

namespace detail {

bool RendezvousOpen() {
    return g_nOpen.load() > 0;
}

// Listener side ----------------------------------------------------------------

ListenerCore::~ListenerCore() = default;

void ListenerCore::Deliver(std::string_view subject, std::span<const uint8_t> payload) {
    if (!open.load(std::memory_order_acquire)) return;
    std::shared_ptr<QueueCore> target = queue.lock();
    if (!target) return;
    target->Push({shared_from_this(), std::string(subject),
                  std::vector<uint8_t>(payload.begin(), payload.end())});
}

void ListenerCore::Notify(const Error& error) {
    if (!open.load(std::memory_order_acquire)) return;
    if (std::shared_ptr<QueueCore> target = queue.lock())
        target->Notice(shared_from_this(), error);
}

// Queue ------------------------------------------------------------------------

QueueCore::QueueCore()
    : m_limits(QueueLimits::FromEnvironment()), m_apartment(com::CurrentApartment()) {}

QueueCore::~QueueCore() {
    com::ApartmentRelease(m_apartment);
}

void QueueCore::BindToCurrentApartment() {
    com::Apartment* apartment = com::CurrentApartment();
    std::lock_guard lock(m_lock);
    std::swap(apartment, m_apartment);
    com::ApartmentRelease(apartment);
}

void QueueCore::SetLimits(QueueLimits limits) {
    std::lock_guard lock(m_lock);
    m_limits.messages = std::max<uint64_t>(limits.messages, 1);
    m_limits.bytes = std::max<uint64_t>(limits.bytes, 1);
}

QueueLimits QueueCore::Limits() {
    std::lock_guard lock(m_lock);
    return m_limits;
}

void QueueCore::Push(Delivery&& delivery) {
    const size_t cost = CostOf(delivery);
    std::lock_guard lock(m_lock);
    if (m_pending.size() >= m_limits.messages || m_nPendingBytes + cost > m_limits.bytes) {
        // The host does not keep up: this one is lost, and counted.
        if (delivery.listener->dropped++ == 0) m_dropping.push_back(delivery.listener);
        return;
    }
    m_nPendingBytes += cost;
    m_pending.push_back(std::move(delivery));
    PostLocked();
}

void QueueCore::Notice(std::shared_ptr<ListenerCore> listener, const Error& error) {
    std::lock_guard lock(m_lock);
    if (m_notices.size() >= kMaxNotices) return;
    m_notices.emplace_back(std::move(listener), error);
    PostLocked();
}

void QueueCore::PostLocked() {
    if (m_bPosted) return;
    auto* context = new std::shared_ptr<QueueCore>(shared_from_this());
    if (FAILED(com::ApartmentPost(m_apartment, &Run, &Discard, context))) {
        delete context;
        m_pending.clear(); // nobody will ever pump them
        m_nPendingBytes = 0;
        m_notices.clear();
        return;
    }
    m_bPosted = true;
}

void QueueCore::Run(void* context) {
    const std::unique_ptr<std::shared_ptr<QueueCore>> self(
        static_cast<std::shared_ptr<QueueCore>*>(context));
    (*self)->Dispatch();
}

void QueueCore::Discard(void* context) {
    const std::unique_ptr<std::shared_ptr<QueueCore>> self(
        static_cast<std::shared_ptr<QueueCore>*>(context));
    std::deque<Delivery> dropped;
    Notices notices;
    std::lock_guard lock((*self)->m_lock);
    (*self)->m_bPosted = false;
    (*self)->m_nPendingBytes = 0;
    dropped.swap((*self)->m_pending);
    notices.swap((*self)->m_notices);
}

QueueCore::Dropped QueueCore::EndedEpisodesLocked() {
    Dropped ended;
    if (m_dropping.empty() || m_pending.size() > m_limits.messages / 2 ||
        m_nPendingBytes > m_limits.bytes / 2)
        return ended;
    for (std::shared_ptr<ListenerCore>& listener : m_dropping) {
        ended.emplace_back(listener, listener->dropped);
        listener->dropped = 0;
    }
    m_dropping.clear();
    return ended;
}

void QueueCore::Report(const Dropped& dropped) {
    for (const auto& [listener, count] : dropped) {
        if (!listener->open.load(std::memory_order_acquire) || !listener->owner ||
            !listener->onDropped)
            continue;
        // A copy: the handler may release the listener.
        const Listener::OnDropped onDropped = listener->onDropped;
        try {
            onDropped(*listener->owner, count);
        } catch (...) {
        }
    }
}

void QueueCore::Report(const Notices& notices) {
    for (const auto& [listener, error] : notices) {
        if (!listener->open.load(std::memory_order_acquire) || !listener->owner ||
            !listener->onBusError)
            continue;
        const Listener::OnBusError onBusError = listener->onBusError; // as in Report above
        try {
            onBusError(*listener->owner, error);
        } catch (...) {
        }
    }
}

void QueueCore::Dispatch() {
    {
        std::lock_guard lock(m_lock);
        m_bPosted = false;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int ran = 0;; ++ran) {
        // The batch is over: the next work item takes the rest, and ends a
        // drop episode that this one did not get to.
        if (ran == kBatchMessages ||
            (ran > 0 && std::chrono::steady_clock::now() - start >= kBatchTime)) {
            std::lock_guard lock(m_lock);
            if (!m_pending.empty() || !m_dropping.empty() || !m_notices.empty()) PostLocked();
            return;
        }
        Delivery delivery;
        Dropped ended;
        Notices notices;
        {
            std::lock_guard lock(m_lock);
            ended = EndedEpisodesLocked();
            notices.swap(m_notices);
            if (!m_pending.empty()) {
                delivery = std::move(m_pending.front());
                m_pending.pop_front();
                m_nPendingBytes -= CostOf(delivery);
                // A handler that pumps the apartment goes on with the next
                // deliveries in order, through this waiting work item.
                if (!m_pending.empty()) PostLocked();
            }
        }
        Report(ended);
        Report(notices);
        if (!delivery.listener) return;
        ListenerCore& listener = *delivery.listener;
        if (!listener.open.load(std::memory_order_acquire) || !listener.owner || !listener.onMsg)
            continue;
        Message message;
        message.m_state = Message::State::Created;
        message.m_bReceived = true;
        message.m_sSubject = std::move(delivery.subject);
        message.m_received = std::move(delivery.payload);
        // A copy: the handler may release the listener and with it onMsg.
        const Listener::OnMsg onMsg = listener.onMsg;
        try {
            onMsg(*listener.owner, message);
        } catch (...) {
            // A handler's failure ends its own delivery only.
        }
    }
}

} // namespace detail

} // namespace rv
