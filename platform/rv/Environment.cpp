// The environment, its default queue, and the road of a received message from
// a bus thread to the listener's apartment.
#include "rv/Bus.h"

#include "com/ComRuntime.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <new>
#include <optional>
#include <thread>
#include <cerrno>
#include <ctime>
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

// Whether `end` has passed. A coarse clock, which costs a fraction of the
// precise one and lags it by less than its resolution, answers while `end`
// is further off than that; the precise clock answers near `end`.
class Deadline {
public:
    explicit Deadline(Clock::duration within) : m_end(Clock::now() + within) {
#ifdef CLOCK_MONOTONIC_COARSE
        timespec resolution{};
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0 && resolution.tv_sec == 0)
            m_coarseEnd = Coarse() + within - std::chrono::nanoseconds(resolution.tv_nsec) -
                          std::chrono::milliseconds(1);
#endif
    }
    Clock::time_point End() const { return m_end; }
    bool Passed() const {
#ifdef CLOCK_MONOTONIC_COARSE
        if (m_coarseEnd && Coarse() < *m_coarseEnd) return false;
#endif
        return Clock::now() >= m_end;
    }

private:
#ifdef CLOCK_MONOTONIC_COARSE
    static Clock::duration Coarse() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    std::optional<Clock::duration> m_coarseEnd;
#endif
    Clock::time_point m_end;
};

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
    const uint64_t in = m_nIn.load(std::memory_order_relaxed);
    const uint64_t inBytes = m_nInBytes.load(std::memory_order_relaxed);
    const auto full = [&] {
        return in - m_nOutSeen >= m_limits.messages || inBytes - m_nOutBytesSeen + cost > m_limits.bytes;
    };
    if (full()) {
        // Maybe only by the last look: look again.
        m_nOutSeen = m_nOut.load(std::memory_order_acquire);
        m_nOutBytesSeen = m_nOutBytes.load(std::memory_order_acquire);
    }
    if (full()) {
        // The host does not keep up: this one is lost, and counted.
        if (listener.dropped++ == 0) m_dropping.push_back(listener.shared_from_this());
        m_bReports.store(true, std::memory_order_release);
        return;
    }
    m_pending.Add(listener, subject, payload);
    m_nInBytes.store(inBytes + cost, std::memory_order_relaxed);
    m_nIn.store(in + 1, std::memory_order_release);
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
    m_nOut.fetch_add(m_pending.entries.size(), std::memory_order_relaxed);
    m_nOutBytes.fetch_add(m_pending.cost, std::memory_order_relaxed);
    m_pending.Clear();
}

uint64_t QueueCore::Waiting() const {
    const uint64_t out = m_nOut.load(std::memory_order_acquire);
    return m_nIn.load(std::memory_order_acquire) - out;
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
    queue.m_nOut.store(queue.m_nIn.load(std::memory_order_relaxed), std::memory_order_relaxed);
    queue.m_nOutBytes.store(queue.m_nInBytes.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    notices.swap(queue.m_notices);
}

QueueCore::Dropped QueueCore::EndedEpisodesLocked() {
    Dropped ended;
    if (m_dropping.empty() || Waiting() > m_limits.messages / 2 ||
        m_nInBytes.load(std::memory_order_relaxed) -
                m_nOutBytes.load(std::memory_order_acquire) >
            m_limits.bytes / 2)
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
        m_nOut.fetch_add(1, std::memory_order_release);
        m_nOutBytes.fetch_add(entry.subjectSize + entry.payloadSize, std::memory_order_release);
        if (listener != m_running.listeners[entry.listener])
            listener = m_running.listeners[entry.listener];
        const uint8_t* at = m_running.bytes.data() + entry.at;
        message.m_sSubject.assign(reinterpret_cast<const char*>(at), entry.subjectSize);
        at += entry.subjectSize;
        message.m_received.assign(at, at + entry.payloadSize);
        more = m_nNext < m_running.entries.size();
    }
    // The image of each delivery is checked (Image) before it is read; what
    // the handler added to the one before is not seen again (Reset clears it).
    message.m_state = Message::State::Created;
    message.m_bReceived = true;
    message.m_bChecked = false;
    // A handler that pumps the apartment goes on with the next deliveries in
    // order, through this waiting work item.
    if (!m_bPosted.load(std::memory_order_relaxed) && (more || Waiting() > 0)) {
        std::lock_guard lock(m_lock);
        PostLocked();
    }
    return true;
}

bool QueueCore::StayAwake(Clock::time_point until) {
    if (!MayStayAwake()) return false;
    const auto arrived = [this] {
        return Waiting() > 0 || m_bReports.load(std::memory_order_acquire);
    };
    {
        std::lock_guard lock(m_lock);
        if (arrived()) return true;
        m_bAwake.store(true, std::memory_order_relaxed);
    }
    // Looks every few pauses: each look takes the bus threads' cache line.
    const auto watch = [&](Clock::time_point stop, const auto& done) {
        for (unsigned spin = 1; !done(); ++spin) {
            if (spin % 8 == 0 && Clock::now() >= stop) return;
            for (int i = 0; i < 16; ++i)
                CpuRelax();
        }
    };
    watch(std::min(until, Clock::now() + kStayAwake), arrived);
    if (arrived())
        watch(std::min(until, Clock::now() + kGatherTime),
              [this] { return Waiting() >= kGatherMessages; });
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
    const Deadline deadline(kBatchTime);
    // One message for this work item's deliveries: its buffers are reused.
    Message message;
    std::shared_ptr<ListenerCore> listener;
    for (int ran = 0;;) {
        // The batch is over: the next work item takes the rest, and ends a
        // drop episode that this one did not get to.
        if (ran == kBatchMessages || (ran > 0 && deadline.Passed())) {
            std::lock_guard lock(m_lock);
            if (Waiting() > 0 || !m_dropping.empty() ||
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
            if (!deadline.Passed() && StayAwake(deadline.End())) continue;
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
