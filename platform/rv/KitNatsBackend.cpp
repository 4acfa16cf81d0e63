// The kit's own NATS backend: the binding's own client of the NATS protocol
// (NatsProtocol.h) over a plain TCP socket (Socket.h), for systems where
// nats.c is not at hand (the Windows DLLs) and, on Linux, when chosen with
// VELMORA_NATS_CLIENT=kit ("portable", its first name, is read the same).
//
// One connection per transport, with one reader thread. The reader reads
// and dispatches, answers the server's PINGs, sends a PING of its own every
// second and drops a connection that leaves kMaxPingsOut of them unanswered
// (a dead or half-open connection is found within seconds), then reconnects
// over the server pool: the configured servers and the connect_urls of the
// latest INFO that named any (at most kMaxLearned of them, with the
// credentials of the server that announced them). Every subscription is sent
// again before the connection counts as back.
//
// Against a server that takes connections and breaks them (drops them, sends
// an endless line, refuses with -ERR), reconnecting backs off: only a
// connection that worked for kWorkedFor (up, without -ERR or protocol error)
// is followed by an attempt at once; otherwise, and after each round of the
// pool that found no server, the reader waits kFirstBackOff, doubling up to
// kLongestBackOff, plus up to kJitterMs (nats.c's jitter; its reconnect wait
// is kLongestBackOff). The same rule bounds what the listeners hear: the first
// -ERR or protocol error of an episode reaches them (ListenerCore::Notify),
// and an episode ends once a connection has worked for kWorkedFor. What the
// reader holds is bounded by the server's max_payload (NatsProtocol.h).
//
// Senders add their PUBs to a buffer that a writer thread sends as soon as it
// wakes, so that a stream of sends goes out in few writes (a sender writes
// itself once kWriteAt bytes wait); every other line (SUB, UNSUB, PING, PONG)
// goes out at once, after what waits. A send while the connection is lost fails at once, and what
// waited when it was lost is dropped: nothing is kept to be sent later.
//
// Locks: m_writeLock (the socket's writing side, the waiting PUBs, the
// connection flag, the server's max_payload) may be held while m_lock
// (subscriptions, pool, ping counts) is taken, never the other way round.
// Neither is held while a listener is told of trouble.
#include "rv/Bus.h"
#include "rv/NatsProtocol.h"
#include "rv/Socket.h"
#include "rv/Subject.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace rv::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kConnectTimeoutMs = 2000;
constexpr int kSendTimeoutMs = 2000;
constexpr size_t kWriteAt = 32 * 1024; // waiting PUB bytes a sender writes itself
constexpr auto kRoundTripTimeout = milliseconds(2000);
constexpr auto kPingInterval = milliseconds(1000);
constexpr uint64_t kMaxPingsOut = 3;
constexpr int kReadSliceMs = 250;
constexpr auto kFirstBackOff = milliseconds(100);
constexpr auto kLongestBackOff = milliseconds(2000);
constexpr int kJitterMs = 100;
constexpr auto kWorkedFor = std::chrono::seconds(5);
constexpr size_t kMaxLearned = 64; // servers from connect_urls, beyond the configured ones
constexpr size_t kMaxErrText = 256; // bytes of a server's -ERR text that are shown

using Server = BusServer;

bool SameServer(const Server& a, const Server& b) {
    return a.host == b.host && a.port == b.port;
}

nats::Credentials CredentialsOf(const Server& server) {
    return {server.user, server.password, server.token};
}

// The server's -ERR for a client whose credentials it does not take.
bool IsAuthorizationError(std::string_view text) {
    for (std::string_view word : {"Authorization", "Authentication", "authorization"})
        if (text.find(word) != text.npos) return true;
    return false;
}

// A server's -ERR text as it may be shown: at most kMaxErrText bytes (cut
// before a UTF-8 sequence), control characters as blanks.
std::string ShownErrText(std::string_view text) {
    if (text.size() > kMaxErrText) {
        size_t cut = kMaxErrText;
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut);
    }
    std::string shown(text);
    for (char& c : shown)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
    return shown;
}

// What the server `url` said with -ERR, as a failure.
Error ServerError(std::string_view text, const std::string& url) {
    if (IsAuthorizationError(text))
        return Error(Status::DaemonUnreachable, url + " refused the credentials");
    return Error(Status::BusFailure, ShownErrText(text) + " (" + url + ")");
}

// A protocol error of the reader's (`e`) in what `url` sent.
Error BrokenProtocol(const Error& e, const std::string& url) {
    std::string_view why = e.Description();
    const std::string_view prefix = StatusText(e.GetStatus());
    if (why.starts_with(prefix) && why.substr(prefix.size()).starts_with(": "))
        why.remove_prefix(prefix.size() + 2);
    return Error(Status::BusFailure, std::string(why) + " (" + url + "); connection dropped");
}

// The payload limit of the reader for a server's max_payload.
size_t ReadLimit(int64_t maxPayload) {
    return size_t(std::clamp<int64_t>(maxPayload, 0, nats::kLargestPayload));
}

// "host:port" or "[v6]:port" of a connect_urls entry; false when it is none.
bool ParseHostPort(std::string_view text, Server& out) {
    if (text.starts_with("nats://")) text.remove_prefix(7);
    const size_t colon = text.rfind(':');
    if (colon == text.npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535 || host.empty()) return false;
    out.host = std::string(host);
    out.port = uint16_t(value);
    return true;
}

// The handshake's view of the stream: the INFO, then the PONG that answers
// the CONNECT's PING, or the server's -ERR.
struct Handshake final : nats::ProtocolHandler {
    void OnInfo(std::string_view json) override {
        if (info) return;
        info = nats::ParseInfo(json);
        infoText = json;
    }
    void OnMsg(std::string_view, uint64_t, std::span<const uint8_t>) override {}
    void OnPing() override { ++pings; }
    void OnPong() override { pong = true; }
    void OnErr(std::string_view text) override { error = std::string(text); }

    std::optional<nats::ServerInfo> info;
    std::string infoText;
    std::optional<std::string> error;
    int pings = 0;
    bool pong = false;
};

class Client final : public nats::ProtocolHandler {
public:
    Client(std::vector<Server> pool, std::string service)
        : m_pool(std::move(pool)), m_nConfigured(m_pool.size()), m_sService(std::move(service)),
          m_random(std::random_device{}() ^
                   uint32_t(Clock::now().time_since_epoch().count())) {}
    ~Client() override { Close(); }

    // The first connection, to the first configured server that takes it.
    // False when nothing answers at any of them; throws the first other
    // failure (a server that answered and refused).
    bool Start() {
        std::optional<Error> refused;
        const std::vector<Server> configured = m_pool; // Open adds to the pool
        for (const Server& server : configured) {
            try {
                if (!Open(server)) continue;
                m_bReported = false; // what a server before it said went to no listener
                m_thread = std::thread([this] { Run(); });
                m_writer = std::thread([this] { WriteWaiting(); });
                return true;
            } catch (const Error& e) {
                if (!refused) refused = e;
            }
        }
        if (refused) throw *refused;
        return false;
    }

    void Publish(const std::string& busSubject, std::span<const uint8_t> image) {
        std::lock_guard write(m_writeLock);
        if (!m_bConnected) throw Error(Status::NotConnected, LostText());
        if (int64_t(image.size()) > m_nMaxPayload)
            throw Error(Status::TooLarge, std::to_string(image.size()) +
                                              " bytes, the daemon takes at most " +
                                              std::to_string(m_nMaxPayload));
        const bool wake = m_waiting.empty();
        nats::AppendPub(m_waiting, busSubject, image);
        if (m_waiting.size() >= kWriteAt)
            WriteWaitingLocked();
        else if (wake)
            m_writeWake.notify_one();
    }

    uint64_t Subscribe(const std::string& busSubject, std::shared_ptr<ListenerCore> listener) {
        uint64_t sid = 0;
        std::string url;
        {
            std::lock_guard write(m_writeLock);
            if (!m_bConnected) throw Error(Status::NotConnected, LostText());
            {
                std::lock_guard lock(m_lock);
                sid = ++m_nLastSid;
                m_subscriptions[sid] = {busSubject, std::move(listener)};
            }
            url = m_sUrl;
            try {
                SendLocked(nats::SubLine(busSubject, sid));
            } catch (const Error&) {
                std::lock_guard lock(m_lock);
                m_subscriptions.erase(sid);
                throw;
            }
        }
        // The server has the interest once it answers a PING sent after it.
        switch (RoundTrip()) {
        case Trip::Done:
            return sid;
        case Trip::TimedOut:
            Unsubscribe(sid);
            throw Error(Status::DaemonTimeout,
                        url + " did not confirm the listener within " +
                            std::to_string(kRoundTripTimeout.count()) + " ms");
        case Trip::Lost:
            break;
        }
        Unsubscribe(sid);
        throw Error(Status::NotConnected,
                    "connection to " + url + " lost before the listener was confirmed");
    }

    void Unsubscribe(uint64_t sid) {
        std::lock_guard write(m_writeLock);
        {
            std::lock_guard lock(m_lock);
            if (m_subscriptions.erase(sid) == 0) return;
        }
        if (m_bConnected) {
            try {
                SendLocked(nats::UnsubLine(sid));
            } catch (const Error&) {} // the connection's end ends the interest too
        }
    }

    // Flushes what was sent (one round trip, while the reader still reads:
    // closing with unread bytes would reset the connection, and the server
    // could lose what it had not read yet), then ends the connection.
    void Close() {
        if (m_bCloseCalled.exchange(true)) return;
        RoundTrip();
        m_bStop = true;
        {
            std::lock_guard write(m_writeLock);
            m_socket.Shutdown();
            m_writeWake.notify_all();
        }
        {
            std::lock_guard lock(m_lock);
            m_changed.notify_all();
        }
        if (m_writer.joinable()) m_writer.join();
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard write(m_writeLock);
        m_bConnected = false;
        m_socket.Close();
    }

private:
    // Writer thread: sends the waiting PUBs as soon as there are any.
    void WriteWaiting() {
        std::unique_lock write(m_writeLock);
        for (;;) {
            m_writeWake.wait(write, [this] { return m_bStop || !m_waiting.empty(); });
            if (m_bStop) return;
            try {
                WriteWaitingLocked();
            } catch (const Error&) {
                // The connection ended: the reader reconnects, senders fail meanwhile.
            }
        }
    }

    // Reader thread --------------------------------------------------------------

    void Run() {
        std::vector<uint8_t> buffer(64 * 1024);
        auto nextPing = Clock::now() + kPingInterval;
        while (!m_bStop) {
            if (!m_bConnected && !Reconnect()) break;
            const long n = m_socket.Receive(buffer, kReadSliceMs);
            try {
                if (n < 0) {
                    Drop();
                    continue;
                }
                if (n > 0) m_protocol.Feed({buffer.data(), size_t(n)}, *this);
            } catch (const Error& e) {
                // A protocol error (or a PONG that could not be written):
                // this stream cannot be read on.
                if (e.GetStatus() == Status::BusFailure) Trouble(BrokenProtocol(e, m_sUrl));
                Drop();
                continue;
            }
            if (Clock::now() >= nextPing) {
                nextPing = Clock::now() + kPingInterval;
                if (!PingOrDrop()) continue;
            }
        }
        std::lock_guard lock(m_lock);
        m_bReaderGone = true;
        m_changed.notify_all();
    }

    // Sends the periodic PING; drops a connection that left too many
    // unanswered. False when it dropped.
    bool PingOrDrop() {
        bool stale = false;
        {
            std::lock_guard lock(m_lock);
            stale = m_nPingsSent - m_nPongs >= kMaxPingsOut;
        }
        if (stale) {
            Drop();
            return false;
        }
        return SendPing().has_value();
    }

    // Sends a PING: its number among this connection's PINGs and the
    // connection's epoch, or nothing when it could not be sent.
    std::optional<std::pair<uint64_t, uint64_t>> SendPing() {
        std::lock_guard write(m_writeLock);
        if (!m_bConnected) return std::nullopt;
        try {
            SendLocked(nats::kPing);
        } catch (const Error&) {
            return std::nullopt;
        }
        std::lock_guard lock(m_lock);
        return std::pair{++m_nPingsSent, m_nEpoch};
    }

    void OnInfo(std::string_view json) override {
        if (json == m_sLastInfo) return; // a server may say the same again and again
        const nats::ServerInfo info = nats::ParseInfo(json);
        m_sLastInfo = json;
        m_protocol.SetMaxPayload(ReadLimit(info.maxPayload));
        {
            std::lock_guard write(m_writeLock);
            m_nMaxPayload = info.maxPayload;
        }
        if (info.connectUrls.empty()) return;
        std::lock_guard lock(m_lock);
        LearnLocked(info.connectUrls, m_current);
    }

    void OnMsg(std::string_view subject, uint64_t sid, std::span<const uint8_t> payload) override {
        std::shared_ptr<ListenerCore> listener;
        {
            std::lock_guard lock(m_lock);
            const auto it = m_subscriptions.find(sid);
            if (it == m_subscriptions.end()) return; // unsubscribed meanwhile
            listener = it->second.listener;
        }
        try {
            listener->Deliver(SubjectOfBus(m_sService, subject), payload);
        } catch (const std::bad_alloc&) {
            // No memory for the copy: this message is lost, the reader lives.
        }
    }

    void OnPing() override {
        std::lock_guard write(m_writeLock);
        if (m_bConnected) SendLocked(nats::kPong);
    }

    void OnPong() override {
        std::lock_guard lock(m_lock);
        ++m_nPongs;
        m_changed.notify_all();
    }

    void OnErr(std::string_view text) override {
        // The server closes the connection after the errors that matter;
        // the others (a permission refused) leave it usable.
        Trouble(ServerError(text, m_sUrl));
    }

    // Reader thread: tells the listeners of `trouble`, the first of its
    // episode only. An episode ends once a connection has worked for
    // kWorkedFor; each trouble starts that time again.
    void Trouble(const Error& trouble) {
        const auto now = Clock::now();
        if (m_bConnected && now - m_workingFrom >= kWorkedFor) m_bReported = false;
        m_workingFrom = now;
        if (std::exchange(m_bReported, true)) return;
        std::vector<std::shared_ptr<ListenerCore>> listeners;
        {
            std::lock_guard lock(m_lock);
            for (const auto& [sid, subscription] : m_subscriptions)
                listeners.push_back(subscription.listener);
        }
        for (const auto& listener : listeners) {
            try {
                listener->Notify(trouble);
            } catch (const std::bad_alloc&) {
            }
        }
    }

    // Ends the current connection; senders fail from now on.
    void Drop() {
        std::lock_guard write(m_writeLock);
        m_bConnected = false;
        m_waiting.clear();
        m_socket.Close();
        std::lock_guard lock(m_lock);
        ++m_nEpoch;
        m_changed.notify_all();
    }

    // Tries the pool until a server takes the connection (true) or the
    // client closes (false): at once when the connection lost had worked,
    // else after a back-off; and after a back-off after each round.
    bool Reconnect() {
        if (Clock::now() - m_workingFrom >= kWorkedFor) {
            m_nBackOffs = 0;
            m_bReported = false; // it worked: what goes wrong now is a new episode
        } else if (!BackOff()) {
            return false;
        }
        while (!m_bStop) {
            std::vector<Server> pool;
            {
                std::lock_guard lock(m_lock);
                pool = m_pool;
            }
            for (const Server& server : pool) {
                if (m_bStop) return false;
                try {
                    if (Open(server)) return true;
                } catch (const Error&) {
                }
            }
            if (!BackOff()) return false;
        }
        return false;
    }

    // Waits the next back-off (kFirstBackOff doubling to kLongestBackOff,
    // plus jitter); false when the client closes meanwhile.
    bool BackOff() {
        const auto base = std::min(kFirstBackOff * (1 << std::min(m_nBackOffs, 5u)), kLongestBackOff);
        ++m_nBackOffs;
        const auto wait = base + milliseconds(std::uniform_int_distribution(0, kJitterMs)(m_random));
        std::unique_lock lock(m_lock);
        return !m_changed.wait_for(lock, wait, [&] { return m_bStop.load(); });
    }

    // Connects to `server`, shakes hands and sends every subscription; the
    // connection is then the client's. False when nothing answers there;
    // throws what else went wrong.
    bool Open(const Server& server) {
        const std::string url = server.Url();
        net::TcpSocket socket;
        if (!socket.Connect(server.host, server.port, kConnectTimeoutMs)) return false;
        nats::ProtocolReader reader(0); // no MSG before the INFO says what is taken
        Handshake handshake;
        const auto notBus = [&] {
            return Error(Status::NotABusServer, url + " answers, but not as a bus server");
        };
        bool anything = false;
        const auto readUntil = [&](const std::function<bool()>& done) {
            std::vector<uint8_t> buffer(4096);
            const auto deadline = Clock::now() + milliseconds(kConnectTimeoutMs);
            while (!done()) {
                const auto left =
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    throw anything ? Error(Status::DaemonTimeout, url + " stopped answering")
                                   : Error(Status::DaemonTimeout,
                                           url + " accepted the connection and said nothing");
                const long n = socket.Receive(buffer, int(std::min<long long>(left, 250)));
                if (n < 0) throw notBus();
                if (n == 0) continue;
                anything = true;
                try {
                    reader.Feed({buffer.data(), size_t(n)}, handshake);
                } catch (const Error& e) {
                    Trouble(BrokenProtocol(e, url));
                    throw;
                }
            }
        };
        try {
            readUntil([&] { return handshake.info.has_value() || handshake.error || handshake.pong; });
        } catch (const Error& e) {
            if (e.GetStatus() == Status::BusFailure) throw notBus(); // not the NATS protocol
            throw;
        }
        const auto refused = [&] {
            Error e = ServerError(*handshake.error, url);
            Trouble(e);
            return e;
        };
        if (!handshake.info) {
            if (handshake.error) throw refused();
            throw notBus();
        }
        if (handshake.info->tlsRequired)
            throw Error(Status::BusFailure, url + " requires TLS, which this client does not speak");
        reader.SetMaxPayload(ReadLimit(handshake.info->maxPayload));
        const std::string hello =
            nats::ConnectLine("velmora", CredentialsOf(server)) + std::string(nats::kPing);
        if (!socket.SendAll({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()},
                            kSendTimeoutMs))
            throw Error(Status::DaemonUnreachable, url + " closed the connection");
        readUntil([&] { return handshake.pong || handshake.error.has_value(); });
        if (handshake.error) throw refused();

        std::lock_guard write(m_writeLock);
        std::string restore;
        {
            std::lock_guard lock(m_lock);
            for (const auto& [sid, subscription] : m_subscriptions)
                restore += nats::SubLine(subscription.busSubject, sid);
            m_nPingsSent = m_nPongs = 0;
            ++m_nEpoch;
        }
        for (int i = 0; i < handshake.pings; ++i)
            restore += nats::kPong;
        if (!restore.empty() &&
            !socket.SendAll({reinterpret_cast<const uint8_t*>(restore.data()), restore.size()},
                            kSendTimeoutMs))
            throw Error(Status::DaemonUnreachable, url + " closed the connection");
        m_socket = std::move(socket);
        m_waiting.clear(); // nothing of a lost connection goes out on this one
        m_protocol = std::move(reader); // with what came after the PONG
        m_nMaxPayload = handshake.info->maxPayload;
        m_sUrl = url;
        m_current = server;
        m_sLastInfo = std::move(handshake.infoText);
        m_workingFrom = Clock::now();
        m_bConnected = true;
        std::lock_guard lock(m_lock);
        if (!handshake.info->connectUrls.empty()) LearnLocked(handshake.info->connectUrls, server);
        return true;
    }

    // Under m_lock: the servers a cluster announced (`urls`, from the server
    // `from`, with its credentials) take the place of those learned before:
    // each once, none of the configured, at most kMaxLearned, and `from`
    // first when it was learned itself (it need not name itself).
    void LearnLocked(const std::vector<std::string>& urls, const Server& from) {
        const auto configured = m_pool.begin() + std::ptrdiff_t(m_nConfigured);
        const auto isConfigured = [&](const Server& server) {
            return std::any_of(m_pool.begin(), configured,
                               [&](const Server& known) { return SameServer(known, server); });
        };
        std::vector<Server> learned;
        if (!isConfigured(from)) learned.push_back(from);
        for (const std::string& url : urls) {
            if (learned.size() == kMaxLearned) break;
            Server server = from;
            if (!ParseHostPort(url, server) || isConfigured(server) ||
                std::any_of(learned.begin(), learned.end(),
                            [&](const Server& known) { return SameServer(known, server); }))
                continue;
            learned.push_back(std::move(server));
        }
        m_pool.erase(configured, m_pool.end());
        m_pool.insert(m_pool.end(), std::make_move_iterator(learned.begin()),
                      std::make_move_iterator(learned.end()));
    }

    // Shared by every sender ----------------------------------------------------

    // Under m_writeLock: `bytes` after the waiting PUBs, now. A failed write
    // ends the connection (the reader then reconnects) and fails the send.
    void SendLocked(std::string_view bytes) {
        m_waiting += bytes;
        WriteWaitingLocked();
    }

    // Under m_writeLock: writes what waits; throws as SendLocked.
    void WriteWaitingLocked() {
        if (m_waiting.empty()) return;
        const bool sent = m_socket.SendAll(
            {reinterpret_cast<const uint8_t*>(m_waiting.data()), m_waiting.size()}, kSendTimeoutMs);
        m_waiting.clear();
        if (sent) return;
        m_socket.Shutdown();
        m_bConnected = false;
        throw Error(Status::NotConnected, LostText());
    }

    std::string LostText() const { return "connection to " + m_sUrl + " lost, reconnecting"; }

    // A PING after everything sent so far, and its PONG: then the server has
    // handled all of it (Done), unless the connection ended first (Lost) or
    // the PONG took too long (TimedOut).
    enum class Trip { Done, TimedOut, Lost };
    Trip RoundTrip() {
        const auto sent = SendPing();
        if (!sent) return Trip::Lost;
        const auto [target, epoch] = *sent;
        std::unique_lock lock(m_lock);
        const bool ended = m_changed.wait_for(lock, kRoundTripTimeout, [&] {
            return m_nPongs >= target || m_nEpoch != epoch || m_bReaderGone;
        });
        if (m_nEpoch != epoch || m_bReaderGone) return Trip::Lost;
        return ended && m_nPongs >= target ? Trip::Done : Trip::TimedOut;
    }

    struct Interest {
        std::string busSubject;
        std::shared_ptr<ListenerCore> listener;
    };

    std::mutex m_writeLock;
    net::TcpSocket m_socket; // replaced by the reader only, under m_writeLock
    std::atomic<bool> m_bConnected{false};
    int64_t m_nMaxPayload = nats::kDefaultMaxPayload;
    std::string m_sUrl;
    Server m_current; // the server connected to, with its credentials
    std::string m_waiting; // lines not yet written: PUBs, for the writer thread
    std::condition_variable m_writeWake; // with m_writeLock: PUBs wait, or stop

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Server> m_pool; // the m_nConfigured of the daemon text, then those learned
    const size_t m_nConfigured;
    std::map<uint64_t, Interest> m_subscriptions;
    uint64_t m_nLastSid = 0;
    uint64_t m_nPingsSent = 0, m_nPongs = 0, m_nEpoch = 0;
    bool m_bReaderGone = false;

    const std::string m_sService;
    std::atomic<bool> m_bCloseCalled{false}, m_bStop{false};
    nats::ProtocolReader m_protocol; // the reader thread's

    // The reader thread's (and Start's, before it runs): back-off and episodes.
    Clock::time_point m_workingFrom; // the connection came up, or had trouble
    bool m_bReported = false;        // this episode's trouble reached the listeners
    unsigned m_nBackOffs = 0;        // waits since a connection last worked
    std::minstd_rand m_random;       // the jitter
    std::string m_sLastInfo;         // the connection's latest INFO, as sent

    std::thread m_thread, m_writer;
};

class KitNatsSubscription final : public Subscription {
public:
    KitNatsSubscription(std::shared_ptr<Client> client, uint64_t sid)
        : m_client(std::move(client)), m_nSid(sid) {}
    ~KitNatsSubscription() override { Close(); }
    void Close() override {
        if (!m_client) return;
        m_client->Unsubscribe(m_nSid);
        m_client.reset();
    }

private:
    std::shared_ptr<Client> m_client;
    uint64_t m_nSid;
};

class KitNatsBackend final : public Backend {
public:
    KitNatsBackend(std::shared_ptr<Client> client, std::string service)
        : Backend(std::move(service)), m_client(std::move(client)) {}
    ~KitNatsBackend() override { Close(); }

    void Publish(std::string_view subject, std::span<const uint8_t> image) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        m_client->Publish(BusSubjectOf(subject), image);
    }

    std::unique_ptr<Subscription> Subscribe(std::string_view subject,
                                            std::shared_ptr<ListenerCore> listener) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        const uint64_t sid = m_client->Subscribe(BusSubject(m_sService, subject), std::move(listener));
        return std::make_unique<KitNatsSubscription>(m_client, sid);
    }

    void Close() override {
        if (m_bClosed.exchange(true)) return;
        m_client->Close();
    }

private:
    std::shared_ptr<Client> m_client;
};

// Null when nothing answers at any of the servers.
std::shared_ptr<Backend> Connect(const std::vector<Server>& servers, std::string service) {
    auto client = std::make_shared<Client>(servers, service);
    if (!client->Start()) return nullptr;
    return std::make_shared<KitNatsBackend>(std::move(client), std::move(service));
}

} // namespace

bool KitNatsClientChosen() {
    const char* chosen = std::getenv("VELMORA_NATS_CLIENT");
    return chosen && (std::string_view(chosen) == "kit" || std::string_view(chosen) == "portable");
}

std::shared_ptr<Backend> ConnectKitNats(const DaemonAddress& daemon, std::string service) {
    DaemonAddress address = daemon;
    if (auto backend = Connect(address.servers, service)) return backend;
    bool started = false;
    // As with nats.c: a daemon of this machine that does not answer is
    // started, only for the first server and one that asks for no credentials.
    const BusServer& first = address.servers.front();
    if (!first.HasCredentials() && IsLocalHost(first.host) && StartLocalServer(first.port)) {
        started = true;
        address.servers.front().host = "127.0.0.1";
        if (auto backend = Connect(address.servers, service)) return backend;
    }
    throw Error(Status::DaemonUnreachable, "nothing answers at " + address.Url() +
                                               (started ? " (nats-server was started there)" : ""));
}

} // namespace rv::detail
