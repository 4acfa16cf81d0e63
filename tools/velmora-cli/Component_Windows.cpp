// The Windows build of velmora-cli does what needs no component: the daemon
// (daemon status|start|stop) and the type description's listings for a
// --build. The commands that load the component are the Linux build's; on
// Windows the installer registers it (regsvr32 for a copy elsewhere) and a
// host program uses it.
#include "Cli.h"

#include <string>

namespace {

int NotHere(const std::string& command) {
    return Fail(command + " is not in the Windows build of velmora-cli (daemon, and typelib, "
                          "idl and rc with --build, are)");
}

} // namespace

HRESULT CreateComponent(const Options&, IDispatch**) {
    NotHere("making the component");
    return E_NOTIMPL;
}

int RunSelfRegistration(const std::string&, bool install) {
    return NotHere(install ? "register (regsvr32 LIB does it)"
                           : "unregister (regsvr32 /u LIB does it)");
}

int RunVersion(const Options&) {
    return NotHere("version");
}

int RunGet(const Options&, const std::string&) {
    return NotHere("get");
}

const velmora::BuildDesc* RegisteredBuild() {
    NotHere("reading the registered build (give --build)");
    return nullptr;
}

int RunListen(const Options&, const std::string&) {
    return NotHere("listen");
}

int RunSend(const Options&, const std::string&, const std::vector<std::string>&) {
    return NotHere("send");
}
