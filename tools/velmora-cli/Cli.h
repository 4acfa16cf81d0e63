// What the commands of velmora-cli share: the options of one run, making the
// component, and saying what went wrong.
#pragma once

#include "CommTibRvTypes.h"
#include "velmora.h"

#include <optional>
#include <string>
#include <vector>

struct Options {
    const velmora::BuildDesc* build = nullptr;
    std::vector<std::string> words;
    bool widl = false; // idl: for widl rather than MIDL
    // The bus commands.
    std::optional<std::string> logPath;
    bool noLog = false;
    std::string service, network, daemon, remote;
    long count = 0;      // 0: no limit
    double timeout = -1; // seconds; negative: none
};

// Prints "velmora-cli: <message>" to stderr; returns 1.
int Fail(const std::string& message);
// A new component of the --build library, or of the registered one.
HRESULT CreateComponent(const Options& options, IDispatch** component);

// The commands that load the component (Component_Posix.cpp; on Windows,
// Component_Windows.cpp, which says they are not there).
int RunSelfRegistration(const std::string& library, bool install);
int RunVersion(const Options& options);
int RunGet(const Options& options, const std::string& name);
// The build of the registered library; null after saying why there is none.
const velmora::BuildDesc* RegisteredBuild();

// The bus commands (Bus.cpp; not on Windows).
int RunListen(const Options& options, const std::string& subject);
int RunSend(const Options& options, const std::string& subject,
            const std::vector<std::string>& texts);
// daemon status|start|stop (Daemon.cpp).
int RunDaemon(const Options& options, const std::string& action);
