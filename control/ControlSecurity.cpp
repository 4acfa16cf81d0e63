/*
 * Decides whether the control server may start and which requests it lets through. ParseListen
 * fills the listen options, and CheckStartable judges them before the server binds. TAccessPolicy
 * is then built with the port really bound, and its Check tests host, origin and token in that
 * order, ending at the first refusal. The policy keeps its own copy of the options, and its checks
 * change nothing in it.
 */
#include "ControlSecurity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace control {

namespace {

// Four dotted decimal parts of 0-255, or nothing.
std::optional<std::array<int, 4>> DottedQuad(std::string_view text) {
    std::array<int, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        // The first three parts end at a dot and the last takes all that is left. In "1.2.3.4.5"
        // that is "4.5", where from_chars stops at the dot and the test of `end` refuses it.
        const size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + dot, value);
        if (ec != std::errc() || end != text.data() + dot || value > 255) return std::nullopt;
        parts[static_cast<size_t>(i)] = value;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return parts;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool IsLoopback(std::string_view address) {
    const auto quad = DottedQuad(address);
    return quad && (*quad)[0] == 127;
}

std::optional<std::string> ParseListen(std::string_view text, TControlOptions& options) {
    // Without a colon the text is the port alone and `options.address` keeps its value. ":8080" is
    // refused, because an empty address is no dotted quad.
    const size_t colon = text.rfind(':');
    const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (colon != std::string_view::npos) {
        const std::string_view address = text.substr(0, colon);
        if (!DottedQuad(address)) return "'" + std::string(address) + "' is not an IPv4 address";
        options.address = std::string(address);
    }
    int value = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
        value > 65535)
        return "'" + std::string(port) + "' is not a port from 0 to 65535";
    options.port = value;
    // Set last, so a refused text does not switch the server on.
    options.enabled = true;
    return std::nullopt;
}

std::optional<std::string> CheckStartable(const TControlOptions& options) {
    // An address that is no dotted quad does not count as loopback either, so it needs a token
    // too.
    if (!IsLoopback(options.address) && options.token.empty())
        return "--control-token is required to listen on " + options.address +
               " (not a loopback address)";
    return std::nullopt;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Every byte of the longer text is visited, whatever the contents.
    const size_t n = std::max(a.size(), b.size());
    // A difference in length must count by itself: the shorter text is padded with zeros below, so
    // a text with a NUL at its end would otherwise equal the one without it.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Bits are only ever added, so one difference lasts to the end: 'a' ^ 'c' leaves 2.
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    // Kept from being turned into an early exit.
    volatile unsigned char result = diff;
    return result == 0;
}

// `boundPort` is the port in use, as `options.port` may be 0. It is kept as text to be compared
// directly with the end of the Host header.
TAccessPolicy::TAccessPolicy(TControlOptions options, int boundPort)
    : m_Options(std::move(options)), m_Port(std::to_string(boundPort)) {}

bool TAccessPolicy::HostAllowed(std::string_view host) const {
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != m_Port) return false;
    const std::string_view name = host.substr(0, colon);
    if (name == m_Options.address) return true;
    if (IsLoopback(m_Options.address)) return IEquals(name, "localhost");
    // Bound to every address: any address literal names this server; a DNS
    // name could be an attacker's rebound one.
    return m_Options.address == "0.0.0.0" && DottedQuad(name).has_value();
}

// Whether a bearer token was given at all, and whether it is the right one.
// Only the given token is compared, in constant time; what it held is told
// nowhere.
TAccessPolicy::TTokenCheck TAccessPolicy::CheckToken(std::string_view authorization) const {
    constexpr std::string_view kBearer = "Bearer ";
    // With "<=" a "Bearer " with nothing after it counts as Missing, not Wrong. The scheme's case
    // does not matter; the token's does.
    if (authorization.size() <= kBearer.size() ||
        !IEquals(authorization.substr(0, kBearer.size()), kBearer))
        return TTokenCheck::Missing;
    return ConstantTimeEquals(authorization.substr(kBearer.size()), m_Options.token)
               ? TTokenCheck::Right
               : TTokenCheck::Wrong;
}

TVerdict TAccessPolicy::Check(const TRequestHeaders& h, bool api) const {
    TVerdict v;
    if (!HostAllowed(h.host)) {
        v.status = 403;
        v.text = "Host header does not name this server";
        return v;
    }
    // The host has passed by now, so an origin built from it is the server's own. Such a request
    // leaves `allowOrigin` empty and gets no CORS headers.
    if (!h.origin.empty() && h.origin != "http://" + std::string(h.host)) {
        bool allowed = false;
        for (const auto& o : m_Options.origins)
            allowed = allowed || o == h.origin;
        if (!allowed) {
            v.status = 403;
            v.text = "cross-origin request not allowed";
            return v;
        }
        // Set before the token is looked at, so a 401 verdict carries it too.
        v.allowOrigin = std::string(h.origin);
    }
    // The status is still 0 here, which allows the request. TControlServer passes `api` as false
    // for preflights, which browsers send without a token.
    if (!api || m_Options.token.empty()) return v;
    switch (CheckToken(h.authorization)) {
    case TTokenCheck::Right:
        break;
    case TTokenCheck::Missing:
        v.status = 401;
        v.text = "a bearer token is required";
        break;
    case TTokenCheck::Wrong:
        v.status = 401;
        v.text = "the bearer token is wrong";
        break;
    }
    return v;
}

} // namespace control
