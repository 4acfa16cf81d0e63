/*
 * Turns the text settings of a connection (daemon, service, network) into checked values, and
 * throws an Error with a status and the quoted input when one is malformed. ParseDaemon splits a
 * server list and hands each element to ParseServer, which rests on the small character and
 * address tests above it. Text bound for a message goes through ShownDaemon first, which masks
 * credentials by the same separators the parser uses. The resulting BusServer and DaemonAddress
 * can be written back as URLs, with or without credentials. IsLocalHost stands apart: it asks the
 * system whether a host name means this computer. Nothing here keeps state between calls.
 */
#include "rv/Daemon.h"

#include "rv/Status.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace rv {

namespace {

// Quotes at most the first 80 bytes of the input, so a huge setting cannot swell an error message;
// "..." before the closing quote marks a cut.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text.substr(0, 80)) + (text.size() > 80 ? "...\"" : "\"");
}

// Empty text is not a number, so callers need no emptiness test of their own.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal port 1-65535, or 0.
uint16_t Port(std::string_view text) {
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // test. Leading zeros count towards the five: "07500" gives 7500, "007500" gives 0. Zero can
    // stand for failure because it is not an accepted port.
    if (!AllDigits(text) || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + unsigned(c - '0');
    return value >= 1 && value <= 65535 ? uint16_t(value) : 0;
}

bool IsIPv4(std::string_view text, in_addr* out = nullptr) {
    // inet_pton needs a terminated string, which a string_view into a longer text does not offer.
    const std::string s(text);
    in_addr addr{};
    if (inet_pton(AF_INET, s.c_str(), &addr) != 1) return false;
    if (out) *out = addr;
    return true;
}

// A character test only, with no lookup. Dotted IPv4 addresses pass as well, while a colon fails,
// which is what forces IPv6 hosts into brackets in ParseServer.
bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return text.front() != '.' && text.front() != '-';
}

bool IsPrintableName(std::string_view text) {
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as
    // negative chars they would fall under the 0x20 test and be refused.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return !text.empty();
}

// Gives one part more than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b", and empty text gives one empty part. Callers may therefore read parts[0] unchecked, and
// decide themselves whether an empty part is an error. The parts are views into the caller's text
// and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == text.npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Whether `text` begins with `prefix` (lower case), in any case.
bool StartsWithAnyCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The "tcp:" before the list and the "nats://" before a server, in any case:
// "nats://HOST:PORT" is how every line shows a server, so it is read back.
void SkipPrefix(std::string_view& text, std::string_view prefix) {
    if (StartsWithAnyCase(text, prefix)) text.remove_prefix(prefix.size());
}

bool IsMulticast(std::string_view text) {
    in_addr addr{};
    if (!IsIPv4(text, &addr)) return false;
    const uint32_t host = ntohl(addr.s_addr);
    return host >> 28 == 0xE; // 224.0.0.0/4
}

} // namespace

namespace {

// Letters, digits and the URL characters that need no escape, without ",",
// "@" and ":" (which separate the text's parts); a password may hold ":".
bool IsCredential(std::string_view text, bool colonAllowed) {
    if (text.empty() || text.size() > 255) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("-._~!$&'()*+;=%/?#[]").find(c) != std::string_view::npos ||
              (colonAllowed && c == ':')))
            return false;
    return true;
}

// A host is stored without brackets, and only an IPv6 address can hold a colon after parsing, so
// the colon alone tells when brackets must come back.
std::string Bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// One server element, credentials taken off first; `refuse` throws.
template <typename Refuse> BusServer ParseServer(std::string_view text, Refuse refuse) {
    BusServer server;
    SkipPrefix(text, "nats://");
    // Credentials come off before the port is looked for, since a password may hold colons too.
    // Splitting at the last "@" leaves any earlier one inside the credentials, where IsCredential
    // refuses it.
    if (const size_t at = text.rfind('@'); at != text.npos) {
        const std::string_view credentials = text.substr(0, at);
        text.remove_prefix(at + 1);
        // The first colon ends the user, and later ones belong to the password:
        // "bob:a:b@host:7500" gives user "bob" and password "a:b". Without a colon the whole text
        // is a token.
        if (const size_t colon = credentials.find(':'); colon != credentials.npos) {
            server.user = credentials.substr(0, colon);
            server.password = credentials.substr(colon + 1);
            if (!IsCredential(server.user, false) || !IsCredential(server.password, true))
                refuse("a user and a password are 1 to 255 letters, digits or -._~!$&'()*+;=%/?#[] "
                       "(the password also \":\")");
        } else {
            server.token = credentials;
            if (!IsCredential(server.token, false))
                refuse("a token is 1 to 255 letters, digits or -._~!$&'()*+;=%/?#[]");
        }
    }
    // The port is what follows the last colon; an IPv6 host is bracketed.
    const size_t colon = text.rfind(':');
    // An element without a colon is a port alone, as in "7500"; the host then keeps the value a
    // new BusServer has.
    const std::string_view portText = colon == text.npos ? text : text.substr(colon + 1);
    server.port = Port(portText);
    if (server.port == 0) refuse("the port is a number from 1 to 65535");
    if (colon != text.npos) {
        std::string_view host = text.substr(0, colon);
        // With the port cut at the last colon, "[::1]:7500" leaves "[::1]", which is checked and
        // stored as "::1". An unbracketed "::1:7500" leaves "::1", which IsHostName refuses for
        // its colons; an empty host, as in ":7500", is refused there too.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
            in6_addr addr{};
            if (inet_pton(AF_INET6, std::string(host).c_str(), &addr) != 1)
                refuse("not an IPv6 address between the brackets");
        } else if (!IsHostName(host)) {
            refuse("the host is a name or an address");
        }
        server.host = host;
    }
    return server;
}

} // namespace

// Leaves the credentials out, unlike ClientUrl, so this is the form to show.
std::string BusServer::Url() const {
    return "nats://" + Bracketed(host) + ":" + std::to_string(port);
}

// Carries the credentials in clear text, so it is meant for the connecting client and not for
// messages. A token takes precedence over a user; the parser sets only one of them.
std::string BusServer::ClientUrl() const {
    const std::string credentials = !token.empty()  ? token + "@"
                                    : !user.empty() ? user + ":" + password + "@"
                                                    : "";
    return "nats://" + credentials + Bracketed(host) + ":" + std::to_string(port);
}

std::string DaemonAddress::Url() const {
    std::string urls;
    for (const BusServer& server : servers) {
        if (!urls.empty()) urls += ',';
        urls += server.Url();
    }
    return urls;
}

std::string DaemonAddress::Scrubbed(std::string text) const {
    for (const BusServer& server : servers)
        for (const std::string* secret : {&server.password, &server.token})
            for (size_t at; !secret->empty() && (at = text.find(*secret)) != text.npos;)
                text.replace(at, secret->size(), "***");
    return text;
}

// Works on raw text that may not parse, because ParseDaemon needs it to report bad input.
// "tcp:bob:pw@h:7500,tok@k:7500" becomes "tcp:bob:***@h:7500,***@k:7500": the user stays readable,
// passwords and tokens do not, and prefixes keep the case they were typed in.
std::string ShownDaemon(std::string_view daemon) {
    if (daemon.starts_with("inproc")) return std::string(daemon);
    std::string shown;
    std::string_view rest = daemon;
    if (StartsWithAnyCase(rest, "tcp:")) {
        shown = rest.substr(0, 4);
        rest.remove_prefix(4);
    }
    bool first = true;
    for (std::string_view element : Split(rest, ',')) {
        if (!first) shown += ",";
        first = false;
        if (StartsWithAnyCase(element, "nats://")) {
            shown += element.substr(0, 7);
            element.remove_prefix(7);
        }
        const size_t at = element.rfind('@');
        if (at != element.npos) {
            const std::string_view credentials = element.substr(0, at);
            const size_t colon = credentials.find(':');
            shown += colon != credentials.npos ? std::string(credentials.substr(0, colon)) + ":***@"
                                               : std::string("***@");
            element.remove_prefix(at + 1);
        }
        shown += element;
    }
    return shown;
}

DaemonAddress ParseDaemon(std::string_view daemon) {
    DaemonAddress address;
    const auto refuse = [&](std::string_view why) {
        // Masking comes before quoting: a cut at 80 bytes could otherwise remove the "@" by which
        // ShownDaemon recognises credentials, and leave them readable.
        throw Error(Status::InvalidDaemon, std::string(why) + " in " + Quoted(ShownDaemon(daemon)));
    };
    if (daemon.empty()) return address;
    // Matched in lower case only, unlike "tcp:". "INPROC" goes on to the server list and is
    // refused there for its port.
    if (daemon == "inproc" || daemon.starts_with("inproc:")) {
        address.kind = DaemonAddress::Kind::InProcess;
        // "inproc" alone is 6 characters and leaves the name as it is; anything longer has the
        // colon at index 6, so the name starts at 7. "inproc:" with nothing behind it is refused
        // as an empty name.
        if (daemon.size() > 6) {
            address.name = daemon.substr(7);
            if (!IsPrintableName(address.name))
                refuse("an in-process bus name is one or more characters without blanks");
            if (address.name.size() > 255) refuse("in-process bus name longer than 255 bytes");
        }
        return address;
    }
    std::string_view rest = daemon;
    SkipPrefix(rest, "tcp:");
    // Empty input returns the address as constructed. An explicit list replaces whatever servers
    // that holds, rather than adding to them.
    address.servers.clear();
    for (std::string_view element : Split(rest, ',')) {
        // Also catches a bare "tcp:", since splitting the empty rest gives one empty element.
        if (element.empty()) refuse("an empty server in the list");
        address.servers.push_back(ParseServer(element, refuse));
    }
    if (address.servers.size() > 32) refuse("more than 32 servers");
    return address;
}

std::string ParseService(std::string_view service) {
    if (service.empty()) return std::to_string(kDefaultPort);
    // Digits alone always mean a port, so "70000" is refused instead of being taken as a name.
    // Returning the parsed number makes "07500" and "7500" the same service.
    if (AllDigits(service)) {
        const uint16_t port = Port(service);
        if (port == 0)
            throw Error(Status::InvalidService,
                        "a port is a number from 1 to 65535, not " + Quoted(service));
        return std::to_string(port);
    }
    if (service.size() > 64)
        throw Error(Status::InvalidService,
                    "a name of at most 64 characters, not " + Quoted(service));
    for (char c : service)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            throw Error(Status::InvalidService,
                        "a name of letters, digits, \"-\" and \"_\", not " + Quoted(service));
    return std::string(service);
}

void CheckNetwork(std::string_view network) {
    const auto refuse = [&](std::string_view why) {
        throw Error(Status::InvalidNetwork, std::string(why) + " in " + Quoted(network));
    };
    if (network.empty()) return;
    const std::vector<std::string_view> parts = Split(network, ';');
    if (parts.size() > 3) refuse("more than three parts");
    const std::string_view device = parts[0];
    if (!device.empty() && !IsIPv4(device) && !IsHostName(device))
        refuse("the interface is a name or an IPv4 address");
    if (parts.size() > 1 && !parts[1].empty())
        for (std::string_view group : Split(parts[1], ','))
            if (!IsMulticast(group)) refuse("a group is a multicast IPv4 address");
    if (parts.size() > 2 && !parts[2].empty() && !IsMulticast(parts[2]))
        refuse("the send group is a multicast IPv4 address");
}

#ifdef _WIN32
// Windows: a loopback address, "localhost" or the computer's own name.
bool IsLocalHost(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
    if (host == "::1") return true;
    const auto same = [&](std::string_view name) {
        return name.size() == host.size() &&
               std::equal(name.begin(), name.end(), host.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (same("localhost")) return true;
    char self[256] = {};
    DWORD size = sizeof self;
    return GetComputerNameExA(ComputerNameDnsHostname, self, &size) && same(self);
}
#else
bool IsLocalHost(const std::string& host) {
    if (host == "localhost") return true;
    char self[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if a
    // long name is cut without a terminator.
    if (gethostname(self, sizeof self - 1) == 0 && host == self) return true;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve counts as not local. The lookup may block on the network, which
    // is why the two plain comparisons come first.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    ifaddrs* interfaces = nullptr;
    getifaddrs(&interfaces);
    bool local = false;
    // One matching address is enough: the host is local if any address it resolves to is loopback
    // or assigned to one of this computer's interfaces.
    for (addrinfo* a = found; a && !local; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (ntohl(in->sin_addr.s_addr) >> 24 == 127) local = true;
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) local = true;
        }
        for (ifaddrs* i = interfaces; i && !local; i = i->ifa_next) {
            // An interface may have no address at all, and the casts below are valid only when
            // both sides are of the same family.
            if (!i->ifa_addr || i->ifa_addr->sa_family != a->ai_family) continue;
            if (a->ai_family == AF_INET)
                local = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                        reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            else
                local = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                    &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                                    sizeof(in6_addr)) == 0;
        }
    }
    if (interfaces) freeifaddrs(interfaces);
    freeaddrinfo(found);
    return local;
}

#endif

} // namespace rv
