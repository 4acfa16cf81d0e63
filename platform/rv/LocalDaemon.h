// The daemon a component starts on its own machine when nothing answers at a
// local daemon's port (docs/bus.md): where its files are, whether it runs,
// and starting and stopping it by hand (velmora-cli daemon).
#pragma once

#include <cstdint>
#include <string>

namespace rv {

struct LocalDaemon {
    uint16_t port = 0;
    std::string program;    // the nats-server that is started; "" when none
    std::string runFolder;  // "" when none can be made
    std::string configFile; // where daemon.conf is looked for
    std::string pidFile, logFile, portsFile;
    long pid = 0;           // of the running daemon started here; 0 when none
    bool answers = false;   // something answers at 127.0.0.1:port
    std::string monitorUrl; // its monitor (http://127.0.0.1:N), when known
};

LocalDaemon FindLocalDaemon(uint16_t port);
// Starts it as Init would; throws Error when something answers already or
// nothing could be started.
void StartLocalDaemon(uint16_t port);
// Ends the daemon started here (its pid file); false when none runs.
bool StopLocalDaemon(uint16_t port);

} // namespace rv
