// The NATS client protocol as the portable client speaks it: a reader that
// cuts the server's byte stream into operations (INFO, MSG, PING, PONG, +OK,
// -ERR) and the lines the client writes (CONNECT, PUB, SUB, UNSUB, PING,
// PONG). No sockets here: the reader takes whatever bytes arrive, in pieces of
// any size, so it can be fed by a socket, a test or a fuzzer alike.
//
// The reader trusts nothing it reads: a control line longer than
// kMaxControlLine, an unknown operation, a malformed MSG or a payload larger
// than the reader's limit throws Error(BusFailure, "protocol error: ..."),
// after which the stream is unusable (the connection is dropped).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rv::nats {

inline constexpr size_t kMaxControlLine = 64 * 1024; // INFO of a big cluster is long
inline constexpr int64_t kDefaultMaxPayload = 1024 * 1024;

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
    // `maxPayload`: the largest MSG payload taken; more is a protocol error.
    explicit ProtocolReader(size_t maxPayload = 64 * 1024 * 1024) : m_nMaxPayload(maxPayload) {}

    // Appends `bytes` and hands every complete operation to `handler`.
    void Feed(std::span<const uint8_t> bytes, ProtocolHandler& handler);
    // Forgets what is buffered (a new connection starts a new stream).
    void Reset();

private:
    // Handles the operation at m_nStart; false when it is not complete yet.
    bool ParseOne(ProtocolHandler& handler);

    std::vector<uint8_t> m_buffer;
    size_t m_nStart = 0;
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
