// The environment, its default queue, and the road of a received message from
// a bus thread to the listener's apartment.
#include "rv/Bus.h"

#include "com/ComRuntime.h"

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

// Queue ------------------------------------------------------------------------

QueueCore::QueueCore() : m_apartment(com::CurrentApartment()) {}

QueueCore::~QueueCore() {
    com::ApartmentRelease(m_apartment);
}

void QueueCore::BindToCurrentApartment() {
    com::Apartment* apartment = com::CurrentApartment();
    std::lock_guard lock(m_lock);
    std::swap(apartment, m_apartment);
    com::ApartmentRelease(apartment);
}

void QueueCore::Push(Delivery&& delivery) {
    std::lock_guard lock(m_lock);
    m_pending.push_back(std::move(delivery));
    PostLocked();
}

void QueueCore::PostLocked() {
    if (m_bPosted) return;
    auto* context = new std::shared_ptr<QueueCore>(shared_from_this());
    if (FAILED(com::ApartmentPost(m_apartment, &Run, &Discard, context))) {
        delete context;
        m_pending.clear(); // nobody will ever pump them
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
    std::lock_guard lock((*self)->m_lock);
    (*self)->m_bPosted = false;
    dropped.swap((*self)->m_pending);
}

void QueueCore::Dispatch() {
    {
        std::lock_guard lock(m_lock);
        m_bPosted = false;
    }
    for (;;) {
        Delivery delivery;
        {
            std::lock_guard lock(m_lock);
            if (m_pending.empty()) return;
            delivery = std::move(m_pending.front());
            m_pending.pop_front();
            // A handler that pumps the apartment goes on with the next
            // deliveries in order, through this waiting work item.
            if (!m_pending.empty()) PostLocked();
        }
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
