// THttpServer: an HTTP/1.1 server on one thread of its own (Boost.Beast on
// Asio), for a handful of local clients, that no client can lock out.
//
// Every connection is asynchronous on that one thread, so a slow or idle
// client costs a socket and a buffer, never a thread. What one connection
// may take is bounded:
//   - the header must be complete within kHeaderTime of the request's start
//     (a kept-alive connection waits that long for its next request), the
//     body within kBodyTime after the header, an answer is written within
//     kWriteTime, a stream's chunk within kStreamWriteTime;
//   - the header and body sizes (HttpFraming.h); ambiguous framing is 400;
//   - kMaxPerClient connections per client address and kMaxConnections in
//     all. A new connection past either bound closes the longest-waiting
//     connection that has not sent a whole header yet (idle or slow) of
//     that address (of any address, for the total); when every one is busy,
//     the new one gets 503 and is closed.
// A request is shown to the handler twice: its header (Admit), which may
// refuse it before its body is read, so a client without the right to send a
// body never makes the server read one; then whole (Handle), answered at
// once or later from any thread through its TReply. An answer may also open
// a stream: chunks pulled from an IStreamSource whenever the last one was
// written, waiting for WakeStreams() when the source has nothing.
//
// Created and destroyed on one thread; Start() and the destructor are the
// only calls not safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace control {

class THttpConnection;

struct THttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // before '?'
    std::string query;  // after '?', without it
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of the first header field of that name (any case), or nothing.
    std::optional<std::string_view> Header(std::string_view name) const;
    std::string_view HeaderOr(std::string_view name) const { return Header(name).value_or(""); }
};

struct THttpAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Where a stream's text comes from: called on the server's thread only.
class IStreamSource {
public:
    virtual ~IStreamSource() = default;
    // The next text to send, at most about `maxBytes`, or "" when nothing waits now.
    virtual std::string Next(size_t maxBytes) = 0;
    // Sent when nothing came for a while: finds a client that has gone.
    virtual std::string KeepAlive() = 0;
};

// One request's answer, given once from any thread; a reply dropped
// unanswered is answered 503 (the board is closing).
class TReply {
public:
    TReply() = default;
    explicit TReply(std::shared_ptr<THttpConnection> connection);
    void Answer(THttpAnswer answer) const;
    // A chunked answer that goes on for as long as the client stays.
    void Stream(THttpAnswer head, std::unique_ptr<IStreamSource> source) const;

private:
    std::shared_ptr<struct TReplyState> m_State;
};

class IHttpHandler {
public:
    virtual ~IHttpHandler() = default;
    // After the header, before the body (whose field `body` is empty): an
    // answer that ends the request (and the connection) now, or nothing to go on.
    virtual std::optional<THttpAnswer> Admit(const THttpRequest& head) = 0;
    // The whole request, on the server's thread.
    virtual void Handle(THttpRequest request, TReply reply) = 0;
    // The answer to a framing error, a closing server or too many connections.
    virtual THttpAnswer Refusal(int status, const std::string& text) = 0;
};

class THttpServer {
public:
    static constexpr std::chrono::seconds kHeaderTime{10};
    static constexpr std::chrono::seconds kBodyTime{10};
    static constexpr std::chrono::seconds kWriteTime{10};
    static constexpr std::chrono::seconds kStreamWriteTime{30};
    static constexpr std::chrono::seconds kStreamKeepAlive{1};
    static constexpr size_t kMaxPerClient = 64;
    static constexpr size_t kMaxConnections = 256;
    static constexpr size_t kStreamChunk = 1 << 20;

    explicit THttpServer(IHttpHandler& handler);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds `address:port` (0: any free port) and starts the thread; the
    // system's reason when it cannot (nothing runs then).
    std::optional<std::string> Start(const std::string& address, int port);
    int Port() const;
    // Runs `work` on the server's thread (from any thread).
    void Post(std::function<void()> work);
    // On the server's thread: every stream waiting for its source pulls again.
    void WakeStreams();
    // On the server's thread: runs `work` there after `delay`, unless the
    // server closes first (then never).
    void After(std::chrono::milliseconds delay, std::function<void()> work);

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_Impl;
    std::thread m_Thread;
};

} // namespace control
