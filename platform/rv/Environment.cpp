// The environment, its default queue, and the road of a received message from
// a bus thread to the listener's apartment.
#include "rv/Bus.h"

#include "com/ComRuntime.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <new>
#include <thread>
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
    target->Push(*this, subject, payload);
}

void ListenerCore::Notify(const Error& error) {
    if (!open.load(std::memory_order_acquire)) return;
    if (std::shared_ptr<QueueCore> target = queue.lock())
        target->Notice(shared_from_this(), error);
}

// Deliveries -------------------------------------------------------------------

void Deliveries::Add(ListenerCore& listener, std::string_view subject,
                     std::span<const uint8_t> payload) {
    if (subject.size() > UINT32_MAX) throw std::bad_alloc();
    if (listeners.empty() || listeners.back().get() != &listener)
        listeners.push_back(listener.shared_from_this());
    if (entries.size() == entries.capacity()) entries.reserve(std::max<size_t>(64, 2 * entries.size()));
    const size_t at = bytes.size();
    bytes.resize(at + subject.size() + payload.size());
    std::copy(subject.begin(), subject.end(), bytes.begin() + ptrdiff_t(at));
    std::copy(payload.begin(), payload.end(), bytes.begin() + ptrdiff_t(at + subject.size()));
    entries.push_back({uint32_t(listeners.size() - 1), uint32_t(subject.size()), payload.size(), at});
    cost += CostOf(subject, payload);
}

void Deliveries::Clear() {
    listeners.clear();
    cost = 0;
    // A burst's buffers are let go; a stream's are kept.
    if (bytes.capacity() > kKeepBytes) std::vector<uint8_t>().swap(bytes);
    if (entries.capacity() * sizeof(Entry) > kKeepBytes) std::vector<Entry>().swap(entries);
    bytes.clear();
    entries.clear();
}

// Queue ------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A pause in a spin-wait: lets the other hardware thread of the core run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#endif
}

// The bus threads have cores of their own: the apartment may watch for them.
bool MayStayAwake() {
    static const bool many = std::thread::hardware_concurrency() > 2;
    return many;
}

} // namespace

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

void QueueCore::Push(ListenerCore& listener, std::string_view subject,
                     std::span<const uint8_t> payload) {
    const size_t cost = CostOf(subject, payload);
    std::lock_guard lock(m_lock);
    if (m_nWaiting.load(std::memory_order_relaxed) >= m_limits.messages ||
        m_nWaitingBytes.load(std::memory_order_relaxed) + cost > m_limits.bytes) {
        // The host does not keep up: this one is lost, and counted.
        if (listener.dropped++ == 0) m_dropping.push_back(listener.shared_from_this());
        m_bReports.store(true, std::memory_order_release);
        return;
    }
    m_pending.Add(listener, subject, payload);
    m_nWaitingBytes.fetch_add(cost, std::memory_order_relaxed);
    m_nWaiting.fetch_add(1, std::memory_order_release);
    if (!m_bAwake.load(std::memory_order_relaxed)) PostLocked();
}

void QueueCore::Notice(std::shared_ptr<ListenerCore> listener, const Error& error) {
    std::lock_guard lock(m_lock);
    if (m_notices.size() >= kMaxNotices) return;
    m_notices.emplace_back(std::move(listener), error);
    m_bReports.store(true, std::memory_order_release);
    if (!m_bAwake.load(std::memory_order_relaxed)) PostLocked();
}

void QueueCore::PostLocked() {
    if (m_bPosted.load(std::memory_order_relaxed)) return;
    auto* context = new std::shared_ptr<QueueCore>(shared_from_this());
    if (FAILED(com::ApartmentPost(m_apartment, &Run, &Discard, context))) {
        delete context;
        DropPendingLocked(); // nobody will ever pump them
        m_notices.clear();
        return;
    }
    m_bPosted.store(true, std::memory_order_relaxed);
}

void QueueCore::DropPendingLocked() {
    m_nWaiting.fetch_sub(m_pending.entries.size(), std::memory_order_relaxed);
    m_nWaitingBytes.fetch_sub(m_pending.cost, std::memory_order_relaxed);
    m_pending.Clear();
}

void QueueCore::Run(void* context) {
    const std::unique_ptr<std::shared_ptr<QueueCore>> self(
        static_cast<std::shared_ptr<QueueCore>*>(context));
    (*self)->Dispatch();
}

void QueueCore::Discard(void* context) {
    const std::unique_ptr<std::shared_ptr<QueueCore>> self(
        static_cast<std::shared_ptr<QueueCore>*>(context));
    QueueCore& queue = **self;
    // Let go of outside the locks.
    Deliveries running, pending;
    Notices notices;
    std::lock_guard run(queue.m_runLock);
    std::lock_guard lock(queue.m_lock);
    queue.m_bPosted.store(false, std::memory_order_relaxed);
    std::swap(running, queue.m_running);
    std::swap(pending, queue.m_pending);
    queue.m_nNext = 0;
    queue.m_nWaiting.store(0, std::memory_order_relaxed);
    queue.m_nWaitingBytes.store(0, std::memory_order_relaxed);
    notices.swap(queue.m_notices);
}

QueueCore::Dropped QueueCore::EndedEpisodesLocked() {
    Dropped ended;
    if (m_dropping.empty() ||
        m_nWaiting.load(std::memory_order_relaxed) > m_limits.messages / 2 ||
        m_nWaitingBytes.load(std::memory_order_relaxed) > m_limits.bytes / 2)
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

bool QueueCore::Take(Message& message, std::shared_ptr<ListenerCore>& listener) {
    bool more = false;
    {
        std::lock_guard run(m_runLock);
        if (m_nNext == m_running.entries.size()) {
            // The whole of what waits, at once; the bus threads go on
            // filling the buffers of the batch just run.
            m_running.Clear();
            m_nNext = 0;
            std::lock_guard lock(m_lock);
            std::swap(m_running, m_pending);
        }
        if (m_running.entries.empty()) return false;
        const Deliveries::Entry& entry = m_running.entries[m_nNext++];
        m_nWaiting.fetch_sub(1, std::memory_order_relaxed);
        m_nWaitingBytes.fetch_sub(entry.subjectSize + entry.payloadSize,
                                  std::memory_order_relaxed);
        if (listener != m_running.listeners[entry.listener])
            listener = m_running.listeners[entry.listener];
        const uint8_t* at = m_running.bytes.data() + entry.at;
        message.m_sSubject.assign(reinterpret_cast<const char*>(at), entry.subjectSize);
        at += entry.subjectSize;
        message.m_received.assign(at, at + entry.payloadSize);
        more = m_nNext < m_running.entries.size() ||
               m_nWaiting.load(std::memory_order_relaxed) > 0;
    }
    // The image of each delivery is checked (Image) before it is read; what
    // the handler added to the one before is not seen again (Reset clears it).
    message.m_state = Message::State::Created;
    message.m_bReceived = true;
    message.m_bChecked = false;
    // A handler that pumps the apartment goes on with the next deliveries in
    // order, through this waiting work item.
    if (more && !m_bPosted.load(std::memory_order_relaxed)) {
        std::lock_guard lock(m_lock);
        PostLocked();
    }
    return true;
}

bool QueueCore::StayAwake(Clock::time_point until) {
    if (!MayStayAwake()) return false;
    const auto arrived = [this] {
        return m_nWaiting.load(std::memory_order_acquire) > 0 ||
               m_bReports.load(std::memory_order_acquire);
    };
    {
        std::lock_guard lock(m_lock);
        if (arrived()) return true;
        m_bAwake.store(true, std::memory_order_relaxed);
    }
    const auto stop = std::min(until, Clock::now() + kStayAwake);
    for (unsigned spin = 1; !arrived(); ++spin) {
        if (spin % 64 == 0 && Clock::now() >= stop) break;
        CpuRelax();
    }
    // Under the lock: a push after this posts a work item again.
    std::lock_guard lock(m_lock);
    m_bAwake.store(false, std::memory_order_relaxed);
    return arrived();
}

void QueueCore::Dispatch() {
    {
        std::lock_guard lock(m_lock);
        m_bPosted.store(false, std::memory_order_relaxed);
    }
    const auto end = Clock::now() + kBatchTime;
    // One message for this work item's deliveries: its buffers are reused.
    Message message;
    std::shared_ptr<ListenerCore> listener;
    for (int ran = 0;;) {
        // The batch is over: the next work item takes the rest, and ends a
        // drop episode that this one did not get to.
        if (ran == kBatchMessages || (ran > 0 && Clock::now() >= end)) {
            std::lock_guard lock(m_lock);
            if (m_nWaiting.load(std::memory_order_relaxed) > 0 || !m_dropping.empty() ||
                !m_notices.empty())
                PostLocked();
            return;
        }
        if (m_bReports.load(std::memory_order_acquire)) {
            Dropped ended;
            Notices notices;
            {
                std::lock_guard lock(m_lock);
                ended = EndedEpisodesLocked();
                notices.swap(m_notices);
                m_bReports.store(!m_dropping.empty(), std::memory_order_relaxed);
            }
            Report(ended);
            Report(notices);
        }
        bool taken = false;
        try {
            taken = Take(message, listener);
        } catch (...) {
            continue; // no memory for the copy: this one is lost
        }
        if (!taken) {
            if (Clock::now() < end && StayAwake(end)) continue;
            return;
        }
        ++ran;
        if (!listener->open.load(std::memory_order_acquire) || !listener->owner ||
            !listener->onMsg)
            continue;
        // A copy: the handler may release the listener and with it onMsg.
        const Listener::OnMsg onMsg = listener->onMsg;
        try {
            onMsg(*listener->owner, message);
        } catch (...) {
            // A handler's failure ends its own delivery only.
        }
    }
}

} // namespace detail

} // namespace rv
