/*
 * Turns the server's byte stream into handler calls and builds the text lines a client sends back.
 * Feed buffers the incoming bytes and runs ParseOne until it reports an unfinished operation;
 * ParseOne finds the line end, splits off the operation word and calls the matching handler method
 * with views into the buffer. Two offsets carry the state between calls: where the current
 * operation starts, and how far past that point the search for CR LF has got. Malformed input
 * leaves through ProtocolError, which throws.
 */
#include "rv/NatsProtocol.h"

#include "rv/Status.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace rv::nats {

namespace {

[[noreturn]] void ProtocolError(std::string_view why) {
    throw Error(Status::BusFailure, "protocol error: " + std::string(why));
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A run of blanks counts as one separator, so "a  7 5" gives three words and no empty one. The
// words are views into `line` and live no longer than it does.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Only `a` is raised to upper case, so `b` must already be written in capitals: "msg" matches
// "MSG", but not the other way round.
bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? char(x - 32) : x) == y;
           });
}

// A decimal number of at most 19 digits; -1 when it is none.
int64_t Number(std::string_view text) {
    if (text.empty() || text.size() > 19) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

[[noreturn]] void LineTooLong() {
    ProtocolError("control line longer than " + std::to_string(kMaxControlLine) + " bytes");
}

} // namespace

ProtocolHandler::~ProtocolHandler() = default;

ServerInfo ParseInfo(std::string_view json) {
    // With exceptions turned off, bad JSON comes back as a discarded value, so it ends in the same
    // ProtocolError as JSON that is not an object.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) ProtocolError("INFO is not a JSON object");
    ServerInfo info;
    if (const auto it = doc.find("server_id"); it != doc.end() && it->is_string())
        info.serverId = it->get<std::string>();
    if (const auto it = doc.find("max_payload"); it != doc.end() && it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        if (value > 0) info.maxPayload = value;
    }
    if (const auto it = doc.find("tls_required"); it != doc.end() && it->is_boolean())
        info.tlsRequired = it->get<bool>();
    if (const auto it = doc.find("auth_required"); it != doc.end() && it->is_boolean())
        info.authRequired = it->get<bool>();
    if (const auto it = doc.find("connect_urls"); it != doc.end() && it->is_array())
        for (const auto& url : *it)
            if (url.is_string()) info.connectUrls.push_back(url.get<std::string>());
    return info;
}

// The payload limit stays as last set; only the buffer and its offsets go back to zero.
void ProtocolReader::Reset() {
    m_buffer.clear();
    m_nStart = m_nSearched = 0;
}

// Finished operations are erased once, after the loop, so views passed to a handler stay good
// during its call. A handler must not call Feed or Reset on this reader, since both change the
// buffer under those views. m_nSearched survives the erase because it counts from m_nStart.
void ProtocolReader::Feed(std::span<const uint8_t> bytes, ProtocolHandler& handler) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    while (m_nStart < m_buffer.size() && ParseOne(handler)) {}
    // Keep only the unfinished operation.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_nStart));
    m_nStart = 0;
}

bool ProtocolReader::ParseOne(ProtocolHandler& handler) {
    const auto* begin = reinterpret_cast<const char*>(m_buffer.data()) + m_nStart;
    const std::string_view rest(begin, m_buffer.size() - m_nStart);
    const size_t end = rest.find("\r\n", m_nSearched);
    if (end == rest.npos) {
        // Past the limit even if a CR ending the line is already here.
        if (rest.size() > kMaxControlLine + 1) LineTooLong();
        m_nSearched = rest.empty() ? 0 : rest.size() - 1; // a CR at the end may meet its LF
        return false;
    }
    if (end > kMaxControlLine) LineTooLong();
    m_nSearched = end; // found again at once while a MSG's payload comes in
    const std::string_view line = rest.substr(0, end);
    // A line without blanks, such as "PING", is all operation and leaves the arguments empty.
    const size_t opEnd = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view op = line.substr(0, opEnd);
    std::string_view args = line.substr(opEnd);
    while (!args.empty() && IsBlank(args.front()))
        args.remove_prefix(1);

    if (SameWord(op, "MSG")) {
        const std::vector<std::string_view> words = Words(args);
        if (words.size() != 3 && words.size() != 4) ProtocolError("MSG takes 3 or 4 arguments");
        const int64_t sid = Number(words[1]);
        // The size is the last word whether or not a reply subject precedes it: in "MSG a 7 5" and
        // "MSG a 7 r 5" it is 5. The reply subject is not passed on.
        const int64_t size = Number(words.back());
        if (sid < 0) ProtocolError("MSG with a bad subscription id");
        if (size < 0) ProtocolError("MSG with a bad size");
        if (uint64_t(size) > m_nMaxPayload)
            ProtocolError("MSG of " + std::to_string(size) + " bytes, over the limit of " +
                          std::to_string(m_nMaxPayload));
        const size_t payloadAt = end + 2;
        // Nothing is consumed yet, so the next Feed parses this line again. "MSG a 1 5" has its CR
        // LF at 9 and its payload at 11, and needs 11 + 5 + 2 = 18 bytes.
        if (rest.size() < payloadAt + size_t(size) + 2) return false;
        m_nSearched = 0;
        if (rest.substr(payloadAt + size_t(size), 2) != "\r\n")
            ProtocolError("MSG payload not followed by CR LF");
        handler.OnMsg(words[0], uint64_t(sid),
                      {m_buffer.data() + m_nStart + payloadAt, size_t(size)});
        m_nStart += payloadAt + size_t(size) + 2;
        return true;
    }
    // The line counts as consumed before its handler runs; `args` still points into the buffer,
    // which is not trimmed until Feed's loop ends.
    m_nStart += end + 2;
    m_nSearched = 0;
    if (SameWord(op, "PING")) {
        handler.OnPing();
    } else if (SameWord(op, "PONG")) {
        handler.OnPong();
    } else if (SameWord(op, "+OK")) {
        handler.OnOk();
    } else if (SameWord(op, "-ERR")) {
        std::string_view text = args;
        // The length check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
            text = text.substr(1, text.size() - 2);
        handler.OnErr(text);
    } else if (SameWord(op, "INFO")) {
        handler.OnInfo(args);
    } else {
        // The word is cut to 16 bytes because it may be as long as a whole control line.
        ProtocolError("unknown operation \"" + std::string(op.substr(0, 16)) + "\"");
    }
    return true;
}

std::string ConnectLine(std::string_view clientName, const Credentials& credentials) {
    nlohmann::json connect = {
        {"verbose", false},  {"pedantic", false}, {"tls_required", false},
        {"name", clientName}, {"lang", "cpp"},    {"version", "1.0"},
        {"protocol", 1},      {"echo", true},     {"headers", false},
    };
    // A password without a user name is not sent.
    if (!credentials.user.empty()) {
        connect["user"] = credentials.user;
        connect["pass"] = credentials.password;
    }
    if (!credentials.token.empty()) connect["auth_token"] = credentials.token;
    // Written without indentation and with line ends inside strings escaped, the JSON stays on one
    // line, as the protocol needs. Invalid UTF-8 is replaced; the default error handler would
    // throw.
    return "CONNECT " + connect.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\r\n";
}

// Appends, so several messages can be gathered in one `out`. Subject "a" with payload "hi" adds
// "PUB a 2", CR LF, "hi", CR LF. The subject goes in as it stands and must hold no blank or line
// end.
void AppendPub(std::string& out, std::string_view subject, std::span<const uint8_t> payload) {
    out += "PUB ";
    out += subject;
    out += ' ';
    out += std::to_string(payload.size());
    out += "\r\n";
    out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    out += "\r\n";
}

// The server repeats `sid` in each MSG for this subscription, which is how OnMsg's caller-chosen
// number leads back to it.
std::string SubLine(std::string_view subject, uint64_t sid) {
    return "SUB " + std::string(subject) + " " + std::to_string(sid) + "\r\n";
}

std::string UnsubLine(uint64_t sid) {
    return "UNSUB " + std::to_string(sid) + "\r\n";
}

} // namespace rv::nats
