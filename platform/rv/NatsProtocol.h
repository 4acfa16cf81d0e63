// The NATS client protocol as the kit's own client speaks it: a reader that
// cuts the server's byte stream into operations (INFO, MSG, PING, PONG, +OK,
// -ERR) and the lines the client writes (CONNECT, PUB, SUB, UNSUB, PING,
// PONG). No sockets here: the reader takes whatever bytes arrive, in pieces of
// any size, so it can be fed by a socket, a test or a fuzzer alike.
//
// The reader trusts nothing it reads: a control line longer than
// kMaxControlLine, an unknown operation, a malformed MSG or a payload larger
// than the reader's limit throws Error(BusFailure, "protocol error: ..."),
// after which the stream is unusable (the connection is dropped). So one
// operation never holds more than the payload limit plus kMaxControlLine, and
// a line that arrives in pieces is searched for its end once, not once per piece.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rv::nats {

// A real server's INFO is a few hundred bytes, a few KiB with a big cluster's
// connect_urls; its MSG lines are shorter than its own limit for a client's
// lines (4 KiB unless configured). Also the bound of the first INFO.
inline constexpr size_t kMaxControlLine = 64 * 1024;
inline constexpr int64_t kDefaultMaxPayload = 1024 * 1024; // a server's, unless it says
// The largest max_payload a server may be configured with (nats-server refuses
// more): a larger one in an INFO is taken as this.
inline constexpr int64_t kLargestPayload = 64 * 1024 * 1024;

// What the client takes from the server's INFO.
struct ServerInfo {
    std::string serverId;
    int64_t maxPayload = kDefaultMaxPayload;
    bool tlsRequired = false;
    bool authRequired = false;
    std::vector<std::string> connectUrls; // "host:port", as the server gives them
};

// Throws Error(BusFailure, "protocol error: ...") for text that is not a JSON
// object; fields of the wrong type keep their defaults.
ServerInfo ParseInfo(std::string_view json);

// Receives the operations the reader finds, in stream order. Views are valid
// during the call only.
class ProtocolHandler {
public:
    virtual ~ProtocolHandler();
    virtual void OnInfo(std::string_view json) = 0;
    virtual void OnMsg(std::string_view subject, uint64_t sid,
                       std::span<const uint8_t> payload) = 0;
    virtual void OnPing() = 0;
    virtual void OnPong() = 0;
    virtual void OnOk() {}
    virtual void OnErr(std::string_view text) = 0;
};

class ProtocolReader {
public:
    // `maxPayload`: the largest MSG payload taken; more is a protocol error,
    // found at the MSG's line, before its payload is read.
    explicit ProtocolReader(size_t maxPayload = kDefaultMaxPayload) : m_nMaxPayload(maxPayload) {}

    // Appends `bytes` and hands every complete operation to `handler`.
    void Feed(std::span<const uint8_t> bytes, ProtocolHandler& handler);
    // Forgets what is buffered (a new connection starts a new stream).
    void Reset();
    // From the next operation on (also during Feed, from a handler).
    void SetMaxPayload(size_t maxPayload) { m_nMaxPayload = maxPayload; }

private:
    // Handles the operation at m_nStart; false when it is not complete yet.
    bool ParseOne(ProtocolHandler& handler);

    std::vector<uint8_t> m_buffer;
    size_t m_nStart = 0;
    size_t m_nSearched = 0; // bytes after m_nStart known to hold no CR LF
    size_t m_nMaxPayload;
};

// What a server may ask of a client in CONNECT: "user"/"pass", or "auth_token".
struct Credentials {
    std::string user, password, token;
};

// The client's lines, each ending in CR LF. CONNECT names only the
// credentials given (a secret: the line is sent, never shown).
std::string ConnectLine(std::string_view clientName, const Credentials& credentials = {});
// PUB with its payload in one piece of bytes, ready to be sent at once.
void AppendPub(std::string& out, std::string_view subject, std::span<const uint8_t> payload);
std::string SubLine(std::string_view subject, uint64_t sid);
std::string UnsubLine(uint64_t sid);
inline constexpr std::string_view kPing = "PING\r\n";
inline constexpr std::string_view kPong = "PONG\r\n";

} // namespace rv::nats
