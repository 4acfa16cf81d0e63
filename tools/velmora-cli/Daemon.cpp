// velmora-cli daemon status|start|stop: the daemon that components start on
// this machine (docs/bus.md), at the port of --daemon (7500 by default).
#include "Cli.h"

#include "rv/Daemon.h"
#include "rv/DaemonConfig.h"
#include "rv/LocalDaemon.h"
#include "rv/Socket.h"
#include "rv/Status.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GET `path` from the daemon's monitor (http://127.0.0.1:N); "" on failure.
std::string MonitorGet(const std::string& monitorUrl, const std::string& path) {
    // Only a loopback URL with a port is accepted; anything else gives "" without a connection
    // being tried.
    const std::string prefix = "http://127.0.0.1:";
    if (monitorUrl.rfind(prefix, 0) != 0) return "";
    // atoi stops at the first character that is no digit, so "8222/" gives 8222; text without
    // leading digits gives 0, which the range check refuses.
    const int port = std::atoi(monitorUrl.c_str() + prefix.size());
    if (port <= 0 || port > 65535) return "";
    rv::net::TcpSocket socket;
    if (!socket.Connect("127.0.0.1", uint16_t(port), 2000)) return "";
    // HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the reply,
    // so the loop below needs neither Content-Length nor chunk decoding.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!socket.SendAll({reinterpret_cast<const uint8_t*>(request.data()), request.size()}, 2000))
        return "";
    // Until the server closes, at most 2 s and 4 MiB.
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint8_t buffer[4096];
    while (reply.size() < (1 << 22) && std::chrono::steady_clock::now() < deadline) {
        // A negative result ends the reading and keeps what has arrived. Zero appends nothing and
        // the loop tries again, until the deadline at the latest.
        const long n = socket.Receive(buffer, 200);
        if (n < 0) break;
        reply.append(reinterpret_cast<const char*>(buffer), size_t(n));
    }
    // The first blank line ends the headers, and the body starts four characters later. A reply
    // cut off before it has no body and gives "".
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

// The clients that introduced themselves (sent CONNECT, which names their
// language). A bare connection that never does, such as the check that the
// port answers just made, is no client, though the server counts it until it
// notices the close. The server's own count when the list cannot be read.
long ClientCount(const std::string& monitorUrl, const nlohmann::json& varz) {
    // The last argument turns exceptions off: text that is not JSON, including the empty reply of
    // a failed request, gives a discarded value, for which is_object() is false.
    const auto connz =
        nlohmann::json::parse(MonitorGet(monitorUrl, "/connz?limit=4096"), nullptr, false);
    // Returned when the list is unusable or incomplete. With a total of 5000, the limit of 4096 in
    // the request would cut the list short and the count made from it would be too low.
    const long counted = varz.value("connections", 0L);
    if (!connz.is_object() || !connz.contains("connections") || !connz["connections"].is_array() ||
        connz.value("total", 0L) > 4096)
        return counted;
    long clients = 0;
    for (const auto& c : connz["connections"])
        if (c.is_object() && c.contains("lang") && c["lang"].is_string() &&
            !c["lang"].get_ref<const std::string&>().empty())
            ++clients;
    return clients;
}

// Labels are padded to 15 columns so that the values line up.
void Line(const char* label, const std::string& value) {
    std::printf("%-15s %s\n", label, value.c_str());
}

int Status(uint16_t port) {
    const rv::LocalDaemon daemon = rv::FindLocalDaemon(port);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // A pid is what marks a daemon as started here. One that merely answers at the port belongs to
    // someone else, and the monitor is not asked about it below.
    if (daemon.pid)
        Line("daemon", where + ", running, pid " + std::to_string(daemon.pid));
    else if (daemon.answers)
        Line("daemon", where + ", answers, but was not started here (no pid file)");
    else
        Line("daemon", where + ", not running");
    Line("program", daemon.program.empty() ? "none found" : daemon.program);
    Line("run folder", daemon.runFolder.empty() ? "none" : daemon.runFolder);
    if (!daemon.pidFile.empty()) Line("pid file", daemon.pidFile);
    if (!daemon.logFile.empty()) Line("log file", daemon.logFile);
    // A configuration that cannot be loaded becomes a line of the listing, so the rest of the
    // status is still printed.
    try {
        const rv::DaemonConfig config = rv::LoadDaemonConfig();
        Line("configuration",
             config.path.empty() ? daemon.configFile + " (none: this machine alone)" : config.path);
        // Port 0 means no cluster, and both cluster lines are then left out.
        if (config.clusterPort) {
            Line("cluster", (config.clusterName.empty() ? "(no name)" : config.clusterName) +
                                ", routes come in at " + config.clusterHost + ":" +
                                std::to_string(config.clusterPort));
            std::string routes;
            for (const std::string& url : config.RouteUrls())
                routes += (routes.empty() ? "" : ", ") + url;
            Line("routes", routes.empty() ? "none configured" : routes);
        }
    } catch (const rv::Error& e) {
        Line("configuration", e.Description());
    }
    if (daemon.pid && !daemon.monitorUrl.empty()) {
        const auto varz =
            nlohmann::json::parse(MonitorGet(daemon.monitorUrl, "/varz"), nullptr, false);
        // If the monitor did not answer or sent something else, the two lines are left out rather
        // than shown as zero.
        if (varz.is_object()) {
            Line("clients", std::to_string(ClientCount(daemon.monitorUrl, varz)));
            Line("routes up", std::to_string(varz.value("routes", 0)));
        }
    }
    // A daemon that is not running is a valid answer, so the exit status is 0 for it too.
    return 0;
}

} // namespace

int RunDaemon(const Options& options, const std::string& action) {
    uint16_t port = rv::kDefaultPort;
    try {
        const rv::DaemonAddress address = rv::ParseDaemon(options.daemon);
        // The commands act on one local port, so a list of servers, another kind of address or a
        // remote host is refused before anything is started or stopped.
        if (address.kind != rv::DaemonAddress::Kind::Nats || address.servers.size() != 1 ||
            !rv::IsLocalHost(address.servers.front().host))
            return Fail("daemon: --daemon names one server of this machine, not " +
                        rv::ShownDaemon(options.daemon));
        port = address.servers.front().port;
    } catch (const rv::Error& e) {
        return Fail(e.Description());
    }
    if (action == "status") return Status(port);
    try {
        if (action == "start") {
            rv::StartLocalDaemon(port);
            // Prints what is found after the start, in the same form as the status command.
            return Status(port);
        }
        if (action == "stop") {
            // False means there was nothing of ours to stop, which is reported as a failure; other
            // errors arrive as rv::Error and are caught below.
            if (!rv::StopLocalDaemon(port))
                return Fail("no daemon started here runs at 127.0.0.1:" + std::to_string(port));
            std::printf("stopped the daemon at 127.0.0.1:%u\n", unsigned(port));
            return 0;
        }
    } catch (const rv::Error& e) {
        return Fail(e.Description());
    }
    // Reached by an unknown action, after the address was checked, so a bad --daemon is reported
    // first.
    return Fail("daemon takes status, start or stop");
}
