// The NATS backend: one nats.c connection per transport, reconnecting by
// itself; subjects in the service's namespace; each received message copied
// on nats.c's delivery thread and freed there.
#include "rv/Bus.h"
#include "rv/Subject.h"

#include <nats/nats.h>

#include <string>
#include <vector>

namespace rv::detail {

namespace {

constexpr int64_t kConnectTimeoutMs = 2000;
constexpr int64_t kReconnectWaitMs = 250;
constexpr int64_t kFlushTimeoutMs = 2000;

std::string LastError(natsStatus status) {
    const char* text = nats_GetLastError(nullptr);
    return text && *text ? text : natsStatus_GetText(status);
}

[[noreturn]] void ThrowBusFailure(natsStatus status) {
    throw Error(Status::BusFailure, natsStatus_GetText(status));
}

// What a listener's subscription hands to its delivery thread.
struct Closure {
    std::shared_ptr<ListenerCore> listener;
    std::string service;
};

void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    const auto* c = static_cast<Closure*>(closure);
    const int size = natsMsg_GetDataLength(msg);
    try {
        c->listener->Deliver(
            SubjectOfBus(c->service, natsMsg_GetSubject(msg)),
            {reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg)), size_t(size > 0 ? size : 0)});
    } catch (...) {
        // Out of memory for the copy: this message is lost, the thread lives.
    }
    natsMsg_Destroy(msg);
}

// nats.c calls this once the subscription is closed and its last delivery done.
void OnComplete(void* closure) {
    delete static_cast<Closure*>(closure);
}

class NatsSubscription final : public Subscription {
public:
    explicit NatsSubscription(natsSubscription* sub) : m_sub(sub) {}
    ~NatsSubscription() override { Close(); }
    void Close() override {
        if (!m_sub) return;
        natsSubscription_Unsubscribe(m_sub); // fails harmlessly on a closed connection
        natsSubscription_Destroy(m_sub);
        m_sub = nullptr;
    }

private:
    natsSubscription* m_sub;
};

class NatsBackend final : public Backend {
public:
    NatsBackend(natsConnection* conn, std::string service, std::string url)
        : Backend(std::move(service)), m_conn(conn), m_sUrl(std::move(url)) {}
    ~NatsBackend() override {
        Close();
        natsConnection_Destroy(m_conn);
    }

    void Publish(std::string_view subject, std::span<const uint8_t> image) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        // While reconnecting nats.c would keep the message in a buffer that
        // is lost if the daemon never comes back: refuse it now instead.
        if (natsConnection_Status(m_conn) != NATS_CONN_STATUS_CONNECTED)
            throw Error(Status::NotConnected, "connection to " + m_sUrl + " lost, reconnecting");
        if (image.size() > size_t(INT32_MAX)) throw Error(Status::TooLarge);
        const natsStatus s = natsConnection_Publish(m_conn, BusSubjectOf(subject).c_str(),
                                                    image.data(), int(image.size()));
        switch (s) {
        case NATS_OK:
            // The connection may have dropped between the check above and the
            // publish, which then only went into that buffer: not sent.
            if (natsConnection_Status(m_conn) != NATS_CONN_STATUS_CONNECTED)
                throw Error(Status::NotConnected,
                            "connection to " + m_sUrl + " lost, reconnecting");
            return;
        case NATS_MAX_PAYLOAD:
            throw Error(Status::TooLarge, std::to_string(image.size()) +
                                              " bytes, the daemon takes at most " +
                                              std::to_string(natsConnection_GetMaxPayload(m_conn)));
        case NATS_CONNECTION_CLOSED:
        case NATS_CONNECTION_DISCONNECTED:
        case NATS_INSUFFICIENT_BUFFER:
            throw Error(Status::NotConnected, "connection to " + m_sUrl + " lost, reconnecting");
        default:
            ThrowBusFailure(s);
        }
    }

    std::unique_ptr<Subscription> Subscribe(std::string_view subject,
                                            std::shared_ptr<ListenerCore> listener) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        auto* closure = new Closure{std::move(listener), m_sService};
        natsSubscription* sub = nullptr;
        natsStatus s = natsConnection_Subscribe(
            &sub, m_conn, BusSubject(m_sService, subject).c_str(), &OnMessage, closure);
        if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, &OnComplete, closure);
        if (s != NATS_OK) {
            if (sub) {
                natsSubscription_Destroy(sub);
                // Without the completion callback nats.c may still hold the
                // closure; leaving it is the only safe choice.
            } else {
                delete closure;
            }
            if (s == NATS_CONNECTION_CLOSED)
                throw Error(Status::NotConnected, "connection to " + m_sUrl + " closed");
            ThrowBusFailure(s);
        }
        // Once Create returns, the server knows the interest: a message sent
        // after it by anyone reaches this listener. A server that does not
        // confirm it in time fails the listener.
        auto subscription = std::make_unique<NatsSubscription>(sub);
        s = natsConnection_FlushTimeout(m_conn, kFlushTimeoutMs);
        if (s != NATS_OK) {
            subscription->Close();
            if (s == NATS_TIMEOUT)
                throw Error(Status::DaemonTimeout, m_sUrl + " did not confirm the listener within " +
                                                       std::to_string(kFlushTimeoutMs) + " ms");
            throw Error(Status::NotConnected, "connection to " + m_sUrl +
                                                  " lost before the listener was confirmed (" +
                                                  natsStatus_GetText(s) + ")");
        }
        return subscription;
    }

    void Close() override {
        if (m_bClosed.exchange(true)) return;
        if (natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED)
            natsConnection_FlushTimeout(m_conn, kFlushTimeoutMs);
        natsConnection_Close(m_conn);
    }

private:
    natsConnection* m_conn;
    std::string m_sUrl;
};

// Tries the servers in the order written, then (reconnecting) the same list
// and the ones the cluster names.
natsStatus Connect(natsConnection** conn, const DaemonAddress& daemon) {
    std::vector<std::string> urls;
    for (const BusServer& server : daemon.servers)
        urls.push_back(server.ClientUrl());
    std::vector<const char*> list;
    for (const std::string& url : urls)
        list.push_back(url.c_str());
    natsOptions* options = nullptr;
    natsStatus s = natsOptions_Create(&options);
    if (s == NATS_OK) s = natsOptions_SetServers(options, list.data(), int(list.size()));
    if (s == NATS_OK) s = natsOptions_SetNoRandomize(options, true);
    if (s == NATS_OK) s = natsOptions_SetName(options, "velmora");
    if (s == NATS_OK) s = natsOptions_SetTimeout(options, kConnectTimeoutMs);
    if (s == NATS_OK) s = natsOptions_SetAllowReconnect(options, true);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(options, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(options, kReconnectWaitMs);
    if (s == NATS_OK) s = natsConnection_Connect(conn, options);
    natsOptions_Destroy(options);
    return s;
}

} // namespace

std::shared_ptr<Backend> ConnectNats(const DaemonAddress& daemon, std::string service) {
    DaemonAddress address = daemon;
    natsConnection* conn = nullptr;
    natsStatus s = Connect(&conn, address);
    bool started = false;
    // A daemon of this machine that does not answer is started, as the vendor
    // bus starts its own; only for the first server, and one that asks for
    // no credentials (a server started here would not check them).
    const BusServer& first = address.servers.front();
    if (s == NATS_NO_SERVER && !first.HasCredentials() && IsLocalHost(first.host) &&
        StartLocalServer(first.port)) {
        started = true;
        address.servers.front().host = "127.0.0.1";
        s = Connect(&conn, address);
    }
    const std::string url = address.Url();
    switch (s) {
    case NATS_OK:
        return std::make_shared<NatsBackend>(conn, std::move(service), url);
    case NATS_NO_SERVER:
        throw Error(Status::DaemonUnreachable,
                    "nothing answers at " + url + (started ? " (nats-server was started there)" : ""));
    case NATS_PROTOCOL_ERROR:
        throw Error(Status::NotABusServer, url + " answers, but not as a bus server");
    case NATS_TIMEOUT:
        throw Error(Status::DaemonTimeout, url + " accepted the connection and said nothing");
    case NATS_CONNECTION_AUTH_FAILED:
    case NATS_NOT_PERMITTED:
        throw Error(Status::DaemonUnreachable, url + " refused the credentials");
    default:
        throw Error(Status::BusFailure, address.Scrubbed(LastError(s)) + " (" + url + ")");
    }
}

} // namespace rv::detail
