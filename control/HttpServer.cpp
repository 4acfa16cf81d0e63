/*
 * Serves HTTP/1.1 from one thread that runs an io_context; each connection moves from state to
 * state by the callbacks of its reads, writes and timers. A header is read, passed by CheckFraming
 * and the handler's Admit, then the body is read and the request goes to Handle with a TReply.
 * Whichever thread uses the TReply, the answer is posted back to the server's thread, which writes
 * it and then reads the next request or closes, or starts pulling a stream from its source.
 * Pending callbacks hold a shared pointer to their connection, so it lives until the last of them
 * has run.
 */
#include "HttpServer.h"

#include "HttpFraming.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <list>

namespace control {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// After a refusal the client may still be sending a body: what arrives is
// read and dropped for this long (or this much) before the socket closes, as
// closing with unread bytes would reset the connection and could destroy the
// answer before the client reads it.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 256 * 1024;

} // namespace

// Gives the first field of that name. The view points into this request's headers, so it ends with
// them.
std::optional<std::string_view> THttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return std::string_view(v);
    return std::nullopt;
}

// What the server's thread works on. Start fills it before that thread exists and the destructor
// clears it after the join, so it has no lock. The io_context is declared ahead of the acceptor
// and the timers because they are built on it and must be destroyed first.
struct THttpServer::TImpl {
    explicit TImpl(IHttpHandler& h) : handler(h) {}
    void Accept();
    void Admit(tcp::socket socket);
    bool EvictOldest(const asio::ip::address* client);
    void Close();

    IHttpHandler& handler;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    asio::steady_timer closeLimit{io};
    // Keeps run() from returning while nothing is pending; Close lets it go.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        asio::make_work_guard(io)};
    std::list<std::shared_ptr<THttpConnection>> connections; // server thread only
    std::list<std::unique_ptr<asio::steady_timer>> timers;  // After(): server thread only
    // Set once, by Close: from then on nothing is accepted, no further request is read and no
    // timer's work runs.
    bool closing = false;
    int port = 0;
};

// One client connection: requests one after the other, then perhaps a stream.
// Everything here runs on the server's thread but Post*, which hand over.
class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
public:
    THttpConnection(THttpServer::TImpl& server, tcp::socket socket, asio::ip::address client)
        : m_Server(server), m_Stream(std::move(socket)), m_Client(std::move(client)) {}

    // Its own place in the server's list, through which End erases it. Admit sets it before Begin;
    // a list's iterators stay valid when other entries go.
    std::list<std::shared_ptr<THttpConnection>>::iterator m_Entry;

    const asio::ip::address& Client() const { return m_Client; }
    // Nothing of a request has been taken on yet: idle, or its header still coming.
    bool Evictable() const { return m_State == EState::Header; }
    // Starts anew with each header read, so a kept connection counts from the end of its last
    // answer, not from when it was opened.
    Clock::time_point WaitingSince() const { return m_Since; }

    void Begin() { ReadHeader(); }
    // Ends the connection now (evicted, or the server is closing).
    void Close() { End(); }
    // The server closes: a request waiting for its answer gets 503 first.
    void CloseForShutdown() {
        // WriteAnswer leaves the Handling state, so the handler's own answer, should it still
        // arrive, finds another state and is dropped.
        if (m_State == EState::Handling)
            WriteAnswer(m_Server.handler.Refusal(503, "the board is closing"), false);
        else
            End();
    }

    // Callable from another thread: the state and the keep-alive flag are read only once the
    // posted work runs on the server's thread. An answer for a connection that has ended meanwhile
    // is dropped there.
    void PostAnswer(THttpAnswer answer) {
        asio::post(m_Stream.get_executor(), [self = shared_from_this(), a = std::move(answer)]() mutable {
            if (self->m_State == EState::Handling) self->WriteAnswer(std::move(a), self->m_bKeepAlive);
        });
    }
    void PostStream(THttpAnswer head, std::unique_ptr<IStreamSource> source) {
        asio::post(m_Stream.get_executor(), [self = shared_from_this(), h = std::move(head),
                                             s = std::move(source)]() mutable {
            if (self->m_State == EState::Handling) self->BeginStream(std::move(h), std::move(s));
        });
    }
    // Only work dropped at closing goes unanswered.
    void PostUnanswered() {
        asio::post(m_Stream.get_executor(), [self = shared_from_this()] {
            if (self->m_State == EState::Handling)
                self->WriteAnswer(self->m_Server.handler.Refusal(503, "the board is closing"), false);
        });
    }
    // A stream that has caught up with its source pulls again.
    void Wake() {
        // Cancelling makes the timer's callback run with operation_aborted, which pulls at once. A
        // stream in the middle of a write needs no wake-up: it pulls again when the write is done.
        if (m_State == EState::StreamWaiting) m_StreamTimer.cancel();
    }

private:
    // A request goes Header, Body, Handling, Writing, then back to Header or on to Lingering; a
    // stream leaves Handling for Streaming and StreamWaiting by turns. Ended is final. Each
    // callback first checks that the state it was started in still holds, since End or the
    // shutdown may have changed it while the operation was pending.
    enum class EState { Header, Body, Handling, Writing, Streaming, StreamWaiting, Lingering, Ended };

    void ReadHeader() {
        m_State = EState::Header;
        m_Since = Clock::now();
        // A parser reads one message, so each request gets a new one. m_Buffer is kept: it may
        // already hold the start of the next request.
        m_Parser.emplace();
        m_Parser->header_limit(kHeaderLimit);
        m_Parser->body_limit(kBodyLimit);
        // One deadline for the whole header, not renewed by single bytes. On a kept connection it
        // also limits how long the client may stay idle.
        m_Stream.expires_after(THttpServer::kHeaderTime);
        http::async_read_header(m_Stream, m_Buffer, *m_Parser,
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    self->OnHeader(ec);
                                });
    }

    void OnHeader(beast::error_code ec) {
        if (m_State != EState::Header) return;
        if (ec) return Failed(ec);
        const auto& header = m_Parser->get();
        if (const auto bad = CheckFraming(header))
            return Refuse(m_Server.handler.Refusal(bad->status, bad->text));
        // From here the connection is no longer evictable.
        m_State = EState::Body;
        m_Request = {};
        m_Request.method = std::string(header.method_string());
        m_Request.target = std::string(header.target());
        // "/a?x=1" gives the path "/a" and the query "x=1". Without a question mark find returns
        // npos, and substr takes the whole target as the path.
        const size_t mark = m_Request.target.find('?');
        m_Request.path = m_Request.target.substr(0, mark);
        if (mark != std::string::npos) m_Request.query = m_Request.target.substr(mark + 1);
        for (const auto& field : header)
            m_Request.headers.emplace_back(std::string(field.name_string()),
                                           std::string(field.value()));
        m_bKeepAlive = header.keep_alive();
        if (auto refusal = m_Server.handler.Admit(m_Request)) return Refuse(std::move(*refusal));
        // A request without a body is complete with its header; reading on would wait for bytes
        // that never come.
        if (m_Parser->is_done()) return Dispatch();
        // Such a client holds its body back until told to go on. This comes after Admit, so a
        // refused request is answered without inviting the body.
        if (EqualsNoCase(m_Request.HeaderOr("Expect"), "100-continue")) {
            // Static, as the buffer must outlive the asynchronous write.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            m_Stream.expires_after(THttpServer::kWriteTime);
            asio::async_write(m_Stream, asio::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code e, size_t) {
                                  if (self->m_State != EState::Body) return;
                                  if (e) return self->End();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        // Again one deadline for all of the body, however many reads it takes.
        m_Stream.expires_after(THttpServer::kBodyTime);
        http::async_read(m_Stream, m_Buffer, *m_Parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (self->m_State != EState::Body) return;
                             if (ec) return self->Failed(ec);
                             self->Dispatch();
                         });
    }

    void Dispatch() {
        m_Request.body = std::move(m_Parser->get().body());
        m_State = EState::Handling;
        // The handler may take as long as it needs. No read is pending meanwhile, so a client that
        // leaves is noticed only when the answer is written.
        m_Stream.expires_never();
        // The state is Handling before the call, and an answer given inside Handle is posted, so
        // it is written after Handle has returned.
        m_Server.handler.Handle(std::move(m_Request), TReply(shared_from_this()));
    }

    // A read that failed: a client that left or timed out goes quietly;
    // one that sent what cannot be read is told why.
    void Failed(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
            ec == asio::error::eof)
            return End();
        Refuse(m_Server.handler.Refusal(ParseFailure(ec).status, ParseFailure(ec).text));
    }

    // Answers and closes: the rest of the request is never read.
    void Refuse(THttpAnswer answer) { WriteAnswer(std::move(answer), false); }

    // Writes one whole answer. The response is held by the callback because async_write keeps only
    // a reference to it.
    void WriteAnswer(THttpAnswer answer, bool keepAlive) {
        m_State = EState::Writing;
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.status), 11);
        res->set(http::field::content_type, answer.contentType);
        for (auto& [name, value] : answer.headers)
            res->set(name, value);
        res->body() = std::move(answer.body);
        res->keep_alive(keepAlive);
        // Sets Content-Length from the body, so it must come after the body is in place.
        res->prepare_payload();
        m_Stream.expires_after(THttpServer::kWriteTime);
        http::async_write(m_Stream, *res,
                          [self = shared_from_this(), res, keepAlive](beast::error_code ec, size_t) {
                              if (self->m_State != EState::Writing) return;
                              if (ec) return self->End();
                              // A closing server reads no further request, even where the client
                              // asked to keep the connection.
                              if (keepAlive && !self->m_Server.closing) return self->ReadHeader();
                              self->Linger();
                          });
    }

    // Stops sending, drops what the client still sends for a moment, then closes.
    void Linger() {
        m_State = EState::Lingering;
        beast::error_code ec;
        // The client sees the end of the answer while this side can still read. The error is
        // ignored: the client may have gone already.
        m_Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Set once and not renewed in LingerRead, so a client that keeps sending cannot stretch
        // it.
        m_Stream.expires_after(kLingerTime);
        m_nLingered = m_Buffer.size();
        m_Buffer.clear();
        LingerRead();
    }
    void LingerRead() {
        m_Stream.async_read_some(
            m_Buffer.prepare(16 * 1024), [self = shared_from_this()](beast::error_code ec, size_t n) {
                if (self->m_State != EState::Lingering) return;
                self->m_Buffer.clear();
                self->m_nLingered += n;
                if (ec || self->m_nLingered > kLingerBytes) return self->End();
                self->LingerRead();
            });
    }

    // Streams ---------------------------------------------------------------------

    void BeginStream(THttpAnswer head, std::unique_ptr<IStreamSource> source) {
        // Sends the head alone; the chunks follow one by one from Pull. Head and serializer are
        // members because the asynchronous write refers to them after this method has returned.
        m_State = EState::Streaming;
        m_Source = std::move(source);
        m_StreamHead = std::make_shared<http::response<http::empty_body>>(
            static_cast<http::status>(head.status), 11);
        m_StreamHead->set(http::field::content_type, head.contentType);
        for (auto& [name, value] : head.headers)
            m_StreamHead->set(name, value);
        // The length of a stream is not known ahead, so each piece carries its own.
        m_StreamHead->chunked(true);
        m_Serializer.emplace(*m_StreamHead);
        m_Stream.expires_after(THttpServer::kStreamWriteTime);
        http::async_write_header(m_Stream, *m_Serializer,
                                 [self = shared_from_this()](beast::error_code ec, size_t) {
                                     if (self->m_State != EState::Streaming) return;
                                     if (ec) return self->End();
                                     self->Pull(false);
                                 });
    }

    // Sends the source's next piece, or waits when it has none. `quiet` is true only when the
    // keep-alive time has run out; even then the source is asked for data first, and its
    // keep-alive text goes out only if there is none. m_Chunk is a member, as the write refers to
    // it until it is done.
    void Pull(bool quiet) {
        m_State = EState::Streaming;
        m_Chunk = m_Source->Next(THttpServer::kStreamChunk);
        if (m_Chunk.empty() && quiet) m_Chunk = m_Source->KeepAlive();
        if (m_Chunk.empty()) {
            m_State = EState::StreamWaiting;
            // No write is pending while waiting, so only the stream's timer runs. A client that
            // has left shows at a later write, the keep-alive's at the latest if the source gives
            // a text for it.
            m_Stream.expires_never();
            m_StreamTimer.expires_after(THttpServer::kStreamKeepAlive);
            m_StreamTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (self->m_State != EState::StreamWaiting) return;
                // Aborted means Wake cancelled the timer: look for data, but send no keep-alive.
                // End cancels it too, but the state check above catches that.
                self->Pull(ec != asio::error::operation_aborted);
            });
            return;
        }
        m_Stream.expires_after(THttpServer::kStreamWriteTime);
        asio::async_write(m_Stream, http::make_chunk(asio::buffer(m_Chunk)),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (self->m_State != EState::Streaming) return;
                              if (ec) return self->End();
                              // Goes on without waiting until the source has nothing more. One
                              // chunk is under way at a time, so a slow client slows the pulling
                              // instead of piling up data.
                              self->Pull(false);
                          });
    }

    // The one way out for a connection. The first test makes a second call harmless, as the entry
    // may be erased only once. Closing the socket aborts what is pending, and those callbacks then
    // find Ended.
    void End() {
        if (m_State == EState::Ended) return;
        m_State = EState::Ended;
        beast::error_code ec;
        m_Stream.socket().close(ec);
        m_StreamTimer.cancel();
        m_Source.reset();
        // Someone else holds this connection too (a handler, the caller), so
        // it outlives its entry; nothing of it is touched after the erase.
        THttpServer::TImpl& server = m_Server;
        server.connections.erase(m_Entry);
        // The last connection to go ends the wait set up in TImpl::Close, and with it the server's
        // loop.
        if (server.closing && server.connections.empty()) server.closeLimit.cancel();
    }

    THttpServer::TImpl& m_Server;
    beast::tcp_stream m_Stream;
    asio::ip::address m_Client;
    // At most 16 + 64 + 16 = 96 KiB: the largest header and body, and a margin as large as one
    // read of LingerRead.
    beast::flat_buffer m_Buffer{kHeaderLimit + kBodyLimit + 16 * 1024};
    std::optional<http::request_parser<http::string_body>> m_Parser;
    THttpRequest m_Request;
    bool m_bKeepAlive = false;
    EState m_State = EState::Header;
    Clock::time_point m_Since = Clock::now();
    size_t m_nLingered = 0;
    std::unique_ptr<IStreamSource> m_Source;
    std::shared_ptr<http::response<http::empty_body>> m_StreamHead;
    // Refers to *m_StreamHead, so it is declared after it and destroyed before it.
    std::optional<http::response_serializer<http::empty_body>> m_Serializer;
    std::string m_Chunk;
    asio::steady_timer m_StreamTimer{m_Stream.get_executor()};
};

// TReply ------------------------------------------------------------------------

// What every copy of one TReply shares: answered once; dropped unanswered, it
// closes the connection.
struct TReplyState {
    explicit TReplyState(std::shared_ptr<THttpConnection> c) : connection(std::move(c)) {}
    ~TReplyState() {
        if (!answered.exchange(true)) connection->PostUnanswered();
    }
    std::shared_ptr<THttpConnection> connection;
    // The exchange lets one caller win when copies of a TReply are used on several threads; the
    // others' answers are dropped.
    std::atomic<bool> answered{false};
};

TReply::TReply(std::shared_ptr<THttpConnection> connection)
    : m_State(std::make_shared<TReplyState>(std::move(connection))) {}

void TReply::Answer(THttpAnswer answer) const {
    if (m_State && !m_State->answered.exchange(true))
        m_State->connection->PostAnswer(std::move(answer));
}

// Shares the flag with Answer: a request gets an answer or a stream, not both.
void TReply::Stream(THttpAnswer head, std::unique_ptr<IStreamSource> source) const {
    if (m_State && !m_State->answered.exchange(true))
        m_State->connection->PostStream(std::move(head), std::move(source));
}

// The server ----------------------------------------------------------------------

void THttpServer::TImpl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error, which must not start
        // the pause below.
        if (closing) return;
        if (ec) {
            // Out of descriptors or the like: try again shortly rather than spin.
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](beast::error_code e) {
                if (!e && !closing) Accept();
            });
            return;
        }
        Admit(std::move(socket));
        // One accept is pending at a time; the next is started when this client has been taken or
        // turned away.
        Accept();
    });
}

// Closes the connection of `client` (any client when null) that has waited
// longest without sending a whole header; false when there is none.
bool THttpServer::TImpl::EvictOldest(const asio::ip::address* client) {
    std::shared_ptr<THttpConnection> oldest;
    for (const auto& c : connections)
        if (c->Evictable() && (!client || c->Client() == *client) &&
            (!oldest || c->WaitingSince() < oldest->WaitingSince()))
            oldest = c;
    if (!oldest) return false;
    // End erases the entry from `connections`, so this waits until the loop is over; `oldest`
    // keeps the object alive through the call.
    oldest->Close();
    return true;
}

void THttpServer::TImpl::Admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    // The client has gone already; dropping the socket closes it.
    if (ec) return;
    // Small writes, such as one event of a stream, go out at once instead of waiting to be joined
    // with later ones.
    socket.set_option(tcp::no_delay(true), ec);
    const auto client = remote.address();
    const size_t mine = static_cast<size_t>(std::count_if(
        connections.begin(), connections.end(), [&](const auto& c) { return c->Client() == client; }));
    // The client's own limit comes first: at the limit it loses its own longest-waiting
    // connection, and if none can be evicted it is turned away before another client's is touched.
    const bool room = (mine < kMaxPerClient || EvictOldest(&client)) &&
                      (connections.size() < kMaxConnections || EvictOldest(nullptr));
    if (!room) {
        // A short answer fits the socket's buffer: written at once, never waited for.
        const THttpAnswer busy = handler.Refusal(503, "too many connections: try again later");
        std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + busy.contentType +
                           "\r\nContent-Length: " + std::to_string(busy.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + busy.body;
        // The server's thread must not block here, as every other connection waits for it.
        socket.non_blocking(true, ec);
        socket.write_some(asio::buffer(text), ec);
        socket.close(ec);
        return;
    }
    auto c = std::make_shared<THttpConnection>(*this, std::move(socket), client);
    // Entered in the list before Begin, since End needs the entry.
    c->m_Entry = connections.insert(connections.end(), c);
    c->Begin();
}

void THttpServer::TImpl::Close() {
    // Set before anything is cancelled, so that the callbacks released below see it.
    closing = true;
    beast::error_code ec;
    acceptor.close(ec);
    acceptPause.cancel();
    // The cancelled callbacks run later and erase their entries then, so the list does not change
    // under this loop.
    for (const auto& t : timers)
        t->cancel();
    const auto all = connections; // closing changes the list
    for (const auto& c : all)
        c->CloseForShutdown();
    work.reset();
    // What is still being written gets a moment, then the thread ends anyway.
    closeLimit.expires_after(std::chrono::seconds(1));
    // Stops the loop whether the time ran out or the timer was cancelled, so a cancel here means
    // stop now.
    closeLimit.async_wait([this](beast::error_code) { io.stop(); });
    // Connections ended in the loop above cancelled the timer before it was armed, so an empty
    // list is tested once more.
    if (connections.empty()) closeLimit.cancel();
}

THttpServer::THttpServer(IHttpHandler& handler) : m_Impl(std::make_unique<TImpl>(handler)) {}

// Close is posted, as connections and timers belong to the server's thread; the join then waits
// for that thread to finish. Without a successful Start there is no thread and nothing to close.
THttpServer::~THttpServer() {
    if (m_Thread.joinable()) {
        asio::post(m_Impl->io, [impl = m_Impl.get()] { impl->Close(); });
        m_Thread.join();
    }
    // Handlers never run are dropped with the context, before the connections' table.
    m_Impl->connections.clear();
}

std::optional<std::string> THttpServer::Start(const std::string& address, int port) {
    beast::error_code ec;
    // Takes a numeric IPv4 address; a host name is refused, as nothing is resolved here.
    const auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) return "cannot listen on " + address + ": " + ec.message();
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    const auto failed = [&]() -> std::optional<std::string> {
        const std::string why = ec.message();
        beast::error_code ignored;
        m_Impl->acceptor.close(ignored);
        return "cannot listen on " + address + ":" + std::to_string(port) + ": " + why;
    };
    m_Impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return failed();
#ifndef _WIN32
    // Only lets a new server take a port whose old connections linger; never
    // a port another server listens on (that is not what it means here).
    m_Impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    m_Impl->acceptor.bind(endpoint, ec);
    if (ec) return failed();
    m_Impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed();
    // Read back from the socket, because with port 0 the system chooses one.
    m_Impl->port = m_Impl->acceptor.local_endpoint().port();
    // Queued before the thread exists, so nothing runs yet; from the next line on the loop belongs
    // to that thread.
    m_Impl->Accept();
    m_Thread = std::thread([impl = m_Impl.get()] {
        for (;;) {
            try {
                // Returns when stopped or out of work. After an exception asio allows run() to be
                // called again as it is, and the remaining handlers go on.
                impl->io.run();
                return;
            } catch (const std::exception&) {
                // A handler that threw: the connection it served is lost, the server goes on.
            }
        }
    });
    return std::nullopt;
}

int THttpServer::Port() const {
    return m_Impl->port;
}

void THttpServer::Post(std::function<void()> work) {
    // Queued even when called on the server's thread: the work does not run inside this call.
    asio::post(m_Impl->io, std::move(work));
}

// Runs `work` once on the server's thread after `delay`, or drops it if the server closes first.
// It changes `timers`, so it must be called on that thread.
void THttpServer::After(std::chrono::milliseconds delay, std::function<void()> work) {
    TImpl& impl = *m_Impl;
    if (impl.closing) return;
    auto entry = impl.timers.insert(impl.timers.end(),
                                    std::make_unique<asio::steady_timer>(impl.io, delay));
    (*entry)->async_wait([&impl, entry, work = std::move(work)](beast::error_code ec) {
        // Erased before the work runs, which may itself call After. The work lives in the
        // callback, not in the timer, so it outlasts the erase.
        impl.timers.erase(entry);
        if (!ec && !impl.closing) work();
    });
}

// Must run on the server's thread. Wake only cancels timers and the pulls follow from their
// callbacks, so no connection leaves the list during the loop.
void THttpServer::WakeStreams() {
    for (const auto& c : m_Impl->connections)
        c->Wake();
}

} // namespace control
