// A build without the NATS backend (Windows, see docs/bus.md): a daemon text
// that names a bus server fails the transport's creation with a clear reason.
#include "rv/Bus.h"

namespace rv::detail {

std::shared_ptr<Backend> ConnectNats(const DaemonAddress& daemon, std::string) {
    throw Error(Status::DaemonUnreachable,
                "this build reaches only the in-process bus (daemon \"inproc\"), not " +
                    daemon.Url());
}

} // namespace rv::detail
