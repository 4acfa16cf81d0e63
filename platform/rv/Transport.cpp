// Transport and listener: the objects that reach the bus through a backend.
#include "rv/Bus.h"
#include "rv/Subject.h"

namespace rv {

namespace detail {

Subscription::~Subscription() = default;
Backend::~Backend() = default;

// Remembers the last translation, so repeated calls for one subject build its bus form once. The
// test for an empty result covers an empty subject on the first call, which would equal the
// initial value. The text behind the returned reference changes with the next call for another
// subject.
const std::string& Backend::BusSubjectOf(std::string_view subject) {
    if (subject != m_sLastSubject || m_sLastBusSubject.empty()) {
        m_sLastSubject = subject;
        m_sLastBusSubject = BusSubject(m_sService, subject);
    }
    return m_sLastBusSubject;
}

} // namespace detail

// Transport --------------------------------------------------------------------

Transport::Transport() = default;

Transport::~Transport() {
    // Listeners hold their own copies of m_backend, so letting go of this one may not end the
    // connection; it is closed outright.
    if (m_backend) m_backend->Close();
}

void Transport::Create(std::string_view service, std::string_view network,
                       std::string_view daemon) {
    // Destroy closes the backend but keeps the pointer, so a destroyed transport cannot be created
    // again.
    if (m_backend) throw Error(Status::InvalidObject, "transport already created");
    if (!detail::RendezvousOpen()) throw Error(Status::NotOpen);
    // All three parameters are parsed before a connection is tried. A throw from here to the end
    // of the backend choice leaves m_backend empty, so Create can be called again.
    std::string space = ParseService(service);
    CheckNetwork(network);
    const DaemonAddress address = ParseDaemon(daemon);
    if (address.kind == DaemonAddress::Kind::InProcess)
        m_backend = detail::JoinInProcess(address, space);
#ifdef _WIN32
    else // no nats.c for Windows
        m_backend = detail::ConnectKitNats(address, space);
#else
    else if (detail::KitNatsClientChosen())
        m_backend = detail::ConnectKitNats(address, space);
    else
        m_backend = detail::ConnectNats(address, space);
#endif
    m_sService = std::move(space);
    m_sNetwork = network;
}

bool Transport::IsValid() const {
    return m_backend && !m_backend->IsClosed();
}

void Transport::Send(const Message& message) {
    if (!IsValid()) throw Error(Status::InvalidObject, "transport not created or destroyed");
    if (!message.IsValid()) throw Error(Status::InvalidObject, "message not created or destroyed");
    if (message.SendSubject().empty()) throw Error(Status::InvalidSubject, "no send subject");
    m_backend->Publish(message.SendSubject(), message.Image());
}

void Transport::Destroy() {
    if (!IsValid()) throw Error(Status::InvalidObject, "transport not created or destroyed");
    m_backend->Close();
}

// Listener ---------------------------------------------------------------------

Listener::Listener(OnMsg onMsg, OnDropped onDropped, OnBusError onBusError)
    : m_core(std::make_shared<detail::ListenerCore>()) {
    m_core->owner = this;
    m_core->onMsg = std::move(onMsg);
    m_core->onDropped = std::move(onDropped);
    m_core->onBusError = std::move(onBusError);
}

// The core can outlive this object, as the backend was given a share of it; Stop runs first so
// that open is false before the handlers go.
Listener::~Listener() {
    Stop();
    // Unwired: deliveries still queued find no owner and no handler.
    m_core->owner = nullptr;
    m_core->onMsg = nullptr;
    m_core->onDropped = nullptr;
    m_core->onBusError = nullptr;
}

void Listener::Create(const Queue& queue, Transport& transport, std::string_view subject,
                      int16_t closure) {
    if (m_subscription) throw Error(Status::InvalidObject, "listener already created");
    if (!queue.m_core) throw Error(Status::InvalidObject, "no queue");
    if (!transport.IsValid())
        throw Error(Status::InvalidObject, "transport not created or destroyed");
    CheckSubject(subject, SubjectUse::Listen);
    m_core->queue = queue.m_core;
    // Set before subscribing, so that a message delivered before Subscribe returns already finds
    // the listener open.
    m_core->open.store(true, std::memory_order_release);
    try {
        m_subscription = transport.m_backend->Subscribe(subject, m_core);
    } catch (...) {
        m_core->open.store(false, std::memory_order_release);
        throw;
    }
    m_backend = transport.m_backend;
    m_sSubject = subject;
    m_nClosure = closure;
}

bool Listener::IsValid() const {
    return m_subscription && m_backend && !m_backend->IsClosed();
}

// Asks for the subscription, not IsValid, so a listener can still be destroyed after its transport
// was closed.
void Listener::Destroy() {
    if (!m_subscription) throw Error(Status::InvalidObject, "listener not created or destroyed");
    Stop();
}

// Shared by Destroy and the destructor, so it must bear a second call. open goes first, to mark
// the listener closed before the subscription starts closing; the backend is released last, after
// the subscription that came from it.
void Listener::Stop() {
    m_core->open.store(false, std::memory_order_release);
    if (m_subscription) m_subscription->Close();
    m_subscription.reset();
    m_backend.reset();
}

} // namespace rv
