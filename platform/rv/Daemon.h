// The three texts a transport is created with, read as the bus binding reads
// them (docs/bus.md has the whole mapping):
//   service  "" (7500), a port 1-65535, or a name: the namespace of subjects
//   network  "[interface][;[group,...][;send-group]]": checked, then only shown
//   daemon   "", PORT, HOST:PORT, tcp:PORT, tcp:HOST:PORT: a nats-server at
//            nats://HOST:PORT (host 127.0.0.1, port 7500 when left out);
//            inproc or inproc:NAME: the in-process bus of that name
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rv {

inline constexpr uint16_t kDefaultPort = 7500;

struct DaemonAddress {
    enum class Kind { Nats, InProcess };
    Kind kind = Kind::Nats;
    std::string host = "127.0.0.1"; // as written; an IPv6 address without brackets
    uint16_t port = kDefaultPort;
    std::string name; // of the in-process bus

    // nats://HOST:PORT (brackets around an IPv6 address).
    std::string Url() const;
};

// Each throws Error(InvalidDaemon / InvalidService / InvalidNetwork, why).
DaemonAddress ParseDaemon(std::string_view daemon);
// The service's namespace element: "7500" for "", a port without leading
// zeros, or the name as it stands.
std::string ParseService(std::string_view service);
void CheckNetwork(std::string_view network);

// Whether `host` names this machine: a loopback address, "localhost", the
// machine's own name, or an address of one of its interfaces.
bool IsLocalHost(const std::string& host);

} // namespace rv
