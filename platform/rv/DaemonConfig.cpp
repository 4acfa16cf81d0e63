/*
 * Turns the text of daemon.conf into a DaemonConfig and that into command-line options for the
 * server. LoadDaemonConfig finds and reads the file and hands its text to ParseDaemonConfig, which
 * goes through it line by line and throws at the first line it cannot take, so a caller never gets
 * a half-read configuration. Hosts and ports go through ParseDaemon, which keeps their rules the
 * same as in daemon texts. ServerOptions and RouteUrls then work from the parsed fields alone.
 */
#include "rv/DaemonConfig.h"

#include "rv/Daemon.h"
#include "rv/Status.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rv {

namespace {

// The result is a view into the caller's text, valid only as long as that is. The casts matter:
// isspace is undefined for a negative char, which a byte above 127 can be.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool IsName(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// A daemon text's server without credentials: the same rules for hosts and
// ports as everywhere else.
std::pair<std::string, uint16_t> HostAndPort(std::string_view text) {
    if (text.find('@') != text.npos) throw Error(Status::InvalidDaemon, "no credentials here");
    // ParseDaemon would fill in a default for a missing host or port, so the colon is required
    // first. This also refuses an empty entry, as after the last comma of "a:1,".
    if (text.find(':') == text.npos) throw Error(Status::InvalidDaemon, "HOST:PORT");
    const DaemonAddress address = ParseDaemon(text);
    return {address.servers.front().host, address.servers.front().port};
}

// Without brackets the colons of an IPv6 address would run into the one before the port: "::1" and
// 6222 give "[::1]:6222".
std::string Bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

std::vector<std::string> DaemonConfig::RouteUrls() const {
    std::vector<std::string> urls;
    for (const auto& [host, port] : routes)
        urls.push_back("nats-route://" + Bracketed(host) + ":" + std::to_string(port));
    return urls;
}

std::vector<std::string> DaemonConfig::ServerOptions() const {
    // Port 0 stands for no cluster, so the other fields are ignored here even if they are set.
    if (clusterPort == 0) return {};
    std::vector<std::string> options = {"--cluster", "nats://" + Bracketed(clusterHost) + ":" +
                                                         std::to_string(clusterPort)};
    if (!clusterName.empty()) options.insert(options.end(), {"--cluster_name", clusterName});
    if (!routes.empty()) {
        std::string list;
        for (const std::string& url : RouteUrls()) {
            if (!list.empty()) list += ',';
            list += url;
        }
        options.insert(options.end(), {"--routes", list});
    }
    return options;
}

DaemonConfig ParseDaemonConfig(std::string_view text, const std::string& path) {
    DaemonConfig config;
    config.path = path;
    int number = 0;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Tells the catch below which errors already carry path and line number, so that these are
        // not prefixed twice.
        bool refused = false; // by this line's own check, already with its place
        const auto refuse = [&](std::string_view why) {
            refused = true;
            throw Error(Status::InvalidDaemon,
                        path + " line " + std::to_string(number) + ": " + std::string(why));
        };
        std::string_view rest = line;
        // A "#" cuts the line wherever it stands, also inside a value.
        if (const size_t hash = rest.find('#'); hash != rest.npos) rest = rest.substr(0, hash);
        rest = Trimmed(rest);
        if (rest.empty()) continue;
        const size_t equals = rest.find('=');
        if (equals == rest.npos) refuse("not \"key = value\"");
        const std::string_view key = Trimmed(rest.substr(0, equals));
        const std::string_view value = Trimmed(rest.substr(equals + 1));
        try {
            if (key == "cluster_name") {
                if (!IsName(value))
                    refuse("a cluster name is 1 to 64 letters, digits, \"-\", \"_\"");
                config.clusterName = value;
            } else if (key == "cluster_port") {
                unsigned port = 0;
                // Any non-digit or excess sets 65536, which then sticks, so a long number cannot
                // overflow: "12a4" goes 1, 12, 65536, 65536 and is refused.
                for (char c : value)
                    port = c >= '0' && c <= '9' && port < 65536 ? port * 10 + unsigned(c - '0')
                                                                : 65536;
                if (value.empty() || port == 0 || port > 65535)
                    refuse("cluster_port is a number from 1 to 65535");
                config.clusterPort = uint16_t(port);
            } else if (key == "cluster_host") {
                // The added ":1" only satisfies HostAndPort; that port is dropped.
                config.clusterHost = HostAndPort(std::string(value) + ":1").first;
            } else if (key == "routes") {
                // A repeated key replaces the earlier value, so a second routes line does not add
                // to the first.
                config.routes.clear();
                for (size_t start = 0;;) {
                    const size_t comma = value.find(',', start);
                    config.routes.push_back(
                        HostAndPort(Trimmed(value.substr(start, comma - start))));
                    if (comma == value.npos) break;
                    start = comma + 1;
                }
            } else {
                refuse("unknown key \"" + std::string(key.substr(0, 40)) + "\"");
            }
        } catch (const Error& e) {
            if (refused) throw;
            refuse(std::string(key) + ": " + e.Description());
        }
    }
    // Checked after the loop because the keys may come in any order.
    if (config.clusterPort == 0 && (!config.routes.empty() || !config.clusterName.empty()))
        throw Error(Status::InvalidDaemon,
                    path + ": routes and a cluster name need a cluster_port");
    return config;
}

std::string DaemonConfigPath() {
#ifdef _WIN32
    // The roaming application data, as the user's other settings (ASCII or
    // the system's code page: the path only names a file to open).
    if (const char* data = std::getenv("APPDATA"); data && data[0])
        return std::string(data) + "\\BenchKit\\velmora\\daemon.conf";
    return "";
#endif
    // A relative path is passed over, since it would depend on the working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/velmora/daemon.conf";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.config/velmora/daemon.conf";
    return "";
}

DaemonConfig LoadDaemonConfig() {
    const std::string path = DaemonConfigPath();
    std::ifstream in(path);
    // A file that cannot be opened counts as none; one that opens but does not parse throws.
    if (path.empty() || !in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return ParseDaemonConfig(text.str(), path);
}

} // namespace rv
