// The configuration of the daemon that components start themselves on their
// own machine ($XDG_CONFIG_HOME/velmora/daemon.conf, else
// ~/.config/velmora/daemon.conf), so that the daemons of several machines
// form one bus (docs/bus.md). Lines of "key = value"; "#" starts a comment.
//   cluster_name = NAME                  letters, digits, "-", "_"
//   cluster_port = PORT                  where the other daemons' routes come in
//   cluster_host = HOST                  the address that port listens on
//                                        (default 0.0.0.0: every interface)
//   routes = HOST:PORT[, HOST:PORT...]   the other machines' daemons
// Without a file the daemon is a bus of this machine alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rv {

struct DaemonConfig {
    std::string path; // where it was read; "" when there is no file
    std::string clusterName;
    std::string clusterHost = "0.0.0.0";
    uint16_t clusterPort = 0; // 0: no cluster
    std::vector<std::pair<std::string, uint16_t>> routes;

    // nats-server's options for this configuration (none without a cluster).
    std::vector<std::string> ServerOptions() const;
    // "nats-route://HOST:PORT" of each route.
    std::vector<std::string> RouteUrls() const;
};

// Throws Error(InvalidDaemon, "PATH line N: why") for a line it cannot take.
DaemonConfig ParseDaemonConfig(std::string_view text, const std::string& path);
// Where the file is looked for; "" when neither variable gives a folder.
std::string DaemonConfigPath();
// The file, or an empty configuration when there is none.
DaemonConfig LoadDaemonConfig();

} // namespace rv
