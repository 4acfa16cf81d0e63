// Feeds arbitrary bytes to the board's receive path, as a host (or anything
// else on the network) could send them: the decoder, the dispatcher, every
// image operation with scripting on, and the sends. Also decodes them as
// pinvale-host does with what a board sends back. The sanitizers catch any
// read or write outside the datagram or the images.
#include "BoardLoop_fake.h"
#include "DIOEngine.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <cstddef>
#include <cstdint>

namespace {

class TFuzzHost : public IDIOHost {
public:
    QString scriptFile;
    quint16 sinkPort = 0;
    QString ServerIPText() const override { return QStringLiteral("127.0.0.1"); }
    QString ServerPortText() const override { return QString::number(sinkPort); }
    QString DevicePortText() const override { return QStringLiteral("0"); }
    QString DeviceCountText() const override { return QStringLiteral("16"); }
    bool UseScriptChecked() const override { return true; }
    QString ScriptFileName() const override { return scriptFile; }
    bool ReadDILogChecked() const override { return true; }
    void SetUseScriptEnabled(bool) override {}
    void ShowErrorBox(const QString&, const QString&) override {}
};

// Accepts every call, so that the change events are formatted and handed over.
class TSilentScript : public IEventScript {
public:
    bool InitScript(const QString&) override { return true; }
    QString ExecFunction(const QString&) override { return {}; }
    void ExecThreadFunction(const QString& call) override { last = call; }
    bool ThreadRunning() const override { return false; }
    void WaitForThreads() override {}
    QString last;
};

struct TRig {
    int argc = 1;
    char name[16] = "fuzz_datagram";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryFile script;
    QUdpSocket sink; // where the replies go; never read, the kernel drops the surplus
    TFuzzHost host;
    TSilentScript events;
    loop::TFakeLoop loop; // its timers never run: each input stands alone
    TDIOEngine engine{host, loop};

    TRig() {
        script.open();
        sink.bind(QHostAddress::LocalHost, 0);
        host.scriptFile = script.fileName();
        host.sinkPort = sink.localPort();
        engine.SetEventScript(&events);
        engine.OnLog = [](const QString&) {};
        engine.StartDIO();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TRig rig;
    // The engine gets a view of the fuzzer's own bytes, as of the receive
    // buffer: a read past the datagram lands outside the fuzzer's allocation.
    const QByteArrayView datagram(reinterpret_cast<const char*>(data),
                                  static_cast<qsizetype>(size));
    try {
        rig.engine.UDPRead(datagram);
    } catch (const std::exception&) {
        // A failed send ends the datagram's handling, as on the device socket.
    }
    (void)board::DescribeDatagram(datagram.toByteArray());
    return 0;
}
