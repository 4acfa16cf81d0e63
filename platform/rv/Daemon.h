// The three texts a transport is created with, read as the bus binding reads
// them (docs/bus.md has the whole mapping):
//   service  "" (7500), a port 1-65535, or a name: the namespace of subjects
//   network  "[interface][;[group,...][;send-group]]": checked, then only shown
//   daemon   "" (127.0.0.1:7500), or "[tcp:]SERVER[,SERVER...]" with each
//            SERVER "[nats://][CREDENTIALS@][HOST:]PORT" (the prefixes in any
//            case: nats://HOST:PORT is how every line shows a server) and
//            CREDENTIALS "user:password"
//            or a token: nats-servers at nats://HOST:PORT (host 127.0.0.1
//            when left out), tried in turn; inproc or inproc:NAME: the
//            in-process bus of that name
//
// Credentials are secrets: no text made here for showing (Url, ShownDaemon,
// the failures' descriptions) holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rv {

inline constexpr uint16_t kDefaultPort = 7500;

// One bus server named by a daemon text.
struct BusServer {
    std::string host = "127.0.0.1"; // as written; an IPv6 address without brackets
    uint16_t port = kDefaultPort;
    std::string user, password; // "user:password@"
    std::string token;          // "token@"

    bool HasCredentials() const { return !user.empty() || !token.empty(); }
    // nats://HOST:PORT (brackets around an IPv6 address), without credentials:
    // the server as every line, event and failure shows it.
    std::string Url() const;
    // The same with the credentials, for the client library's connect only.
    std::string ClientUrl() const;
};

struct DaemonAddress {
    enum class Kind { Nats, InProcess };
    Kind kind = Kind::Nats;
    std::vector<BusServer> servers{BusServer{}}; // NATS: one or more, in order
    std::string name;                            // of the in-process bus

    // The servers' Url()s, joined by ",".
    std::string Url() const;
    // `text` with every credential of these servers replaced by "***", for a
    // text that comes from elsewhere (a client library's error).
    std::string Scrubbed(std::string text) const;
};

// Each throws Error(InvalidDaemon / InvalidService / InvalidNetwork, why).
DaemonAddress ParseDaemon(std::string_view daemon);
// The daemon text as it may be shown: "user:***@" and "***@" in place of
// each server's credentials, whether the text is valid or not.
std::string ShownDaemon(std::string_view daemon);
// The service's namespace element: "7500" for "", a port without leading
// zeros, or the name as it stands.
std::string ParseService(std::string_view service);
void CheckNetwork(std::string_view network);

// Whether `host` names this machine: a loopback address, "localhost", the
// machine's own name, or an address of one of its interfaces.
bool IsLocalHost(const std::string& host);

} // namespace rv
