// Feeds arbitrary bytes to the board's receive path, as a host (or anything
// else on the network) could send them: the decoder, the dispatcher, every
// image operation with scripting on, and the sends. Also decodes them as
// pinvale-host does with what a board sends back. The sanitizers catch any
// read or write outside the datagram or the images.
#include "BoardLoop_fake.h"
#include "DIOEngine.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class TFuzzHost : public IBoardOwner {
public:
    std::string scriptFile;
    uint16_t sinkPort = 0;
    std::string ServerIPText() const override { return "127.0.0.1"; }
    std::string ServerPortText() const override { return std::to_string(sinkPort); }
    std::string DevicePortText() const override { return "0"; }
    std::string DeviceCountText() const override { return "16"; }
    bool UseScriptChecked() const override { return true; }
    std::filesystem::path ScriptFileName() const override { return scriptFile; }
    bool ReadDILogChecked() const override { return true; }
    void SetUseScriptEnabled(bool) override {}
    void ShowRefusal(TRefusal) override {}
};

// Accepts every call, so that the change events are formatted and handed over.
class TSilentScript : public IEventScript {
public:
    bool InitScript(const std::filesystem::path&) override { return true; }
    std::string ExecFunction(const std::string&) override { return {}; }
    void ExecThreadFunction(const std::string& call) override { last = call; }
    bool ThreadRunning() const override { return false; }
    void WaitForThreads() override {}
    std::string last;
};

// Where the replies go: a UDP socket on 127.0.0.1, never read (the kernel
// drops the surplus).
uint16_t BindSink() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        std::abort();
    return ntohs(a.sin_port);
}

// An empty script file for the rig's life.
std::string MakeScriptFile() {
    char name[] = "/tmp/fuzz_datagram.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return name;
}

struct TRig {
    TFuzzHost host;
    TSilentScript events;
    loop::TFakeLoop loop; // its timers never run: each input stands alone
    TDIOEngine engine{host, loop};

    TRig() {
        host.scriptFile = MakeScriptFile();
        host.sinkPort = BindSink();
        engine.SetEventScript(&events);
        engine.OnLog = [](const std::string&) {};
        engine.StartDIO();
    }
    ~TRig() { ::unlink(host.scriptFile.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TRig rig;
    // The engine gets a view of the fuzzer's own bytes, as of the receive
    // buffer: a read past the datagram lands outside the fuzzer's allocation.
    const std::span<const uint8_t> datagram(data, size);
    try {
        rig.engine.UDPRead(datagram);
    } catch (const std::exception&) {
        // A failed send ends the datagram's handling, as on the device socket.
    }
    (void)board::DescribeDatagram(datagram);
    return 0;
}
