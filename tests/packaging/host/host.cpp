// A host program outside the kit, built against the installed kit: it creates
// Velmora by its program identifier, reads a property, joins a bus, sends one
// text to its own subject, waits for the component to receive it, and ends.
// Every event prints as one line. Usage: velmora-host [DAEMON [TEXT]]
// (default: the in-process bus "inproc" and "hello").
#include <velmora.h>

#include <cstdio>
#include <string>

namespace {

// A BSTR that frees itself.
class Text {
public:
    explicit Text(const char* utf8) : m_bstr(com::BstrFromUtf8(utf8)) {}
    ~Text() { SysFreeString(m_bstr); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return m_bstr; }

private:
    BSTR m_bstr;
};

const char* Bool(VARIANT_BOOL value) {
    return value ? "True" : "False";
}

} // namespace

int main(int argc, char** argv) {
    const char* daemon = argc > 1 ? argv[1] : "inproc";
    const char* message = argc > 2 ? argv[2] : "hello";

    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"Velmora.CommTibRv", &clsid))) {
        std::fprintf(stderr, "Velmora.CommTibRv is not registered (class registry: %s)\n",
                     com::RegistryFilePath().c_str());
        return 1;
    }
    _CommTibRv* rv = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__CommTibRv,
                                  reinterpret_cast<void**>(&rv));
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot create Velmora.CommTibRv: 0x%08X\n", unsigned(hr));
        return 1;
    }

    bool received = false; // the component's receive path ran once
    CommTibRvSink* sink = CommTibRvSink::Create({
        .State =
            [](LONG state, const std::string& text) {
                std::printf("State %d %s\n", int(state), text.c_str());
            },
        .MessageReceive =
            [](const std::string& text) { std::printf("MessageReceive %s\n", text.c_str()); },
        .ErrorOccurrence =
            [](const std::string& line) { std::printf("ErrorOccurrence %s\n", line.c_str()); },
        .Log =
            [&received](const std::string& line) {
                std::printf("Log %s\n", line.c_str());
                if (line.rfind("[RECV]", 0) == 0) received = true;
            },
    });
    sink->Connect(rv);

    BSTR logPath = nullptr;
    rv->get_IS_LOG_PATH(&logPath);
    std::printf("IS_LOG_PATH %s\n", com::Utf8FromBstr(logPath).c_str());
    SysFreeString(logPath);
    rv->put_IS_LOG(VARIANT_FALSE); // no log files from this host

    VARIANT_BOOL ok = VARIANT_FALSE;
    rv->Init(Text(""), Text(""), Text(daemon), Text("HOST.A"), Text("HOST.A"), &ok);
    std::printf("Init %s\n", Bool(ok));
    const bool initialised = ok;
    ok = VARIANT_FALSE;
    if (initialised) rv->MessageSend(Text(message), nullptr, &ok);
    std::printf("MessageSend %s\n", Bool(ok));
    const bool sent = ok;

    // Deliveries wait in this thread's apartment until it pumps.
    for (int i = 0; sent && !received && i < 100; ++i)
        PumpMessages(100);
    rv->Terminate();

    sink->Disconnect();
    sink->Release();
    rv->Release();
    CoUninitialize();
    return initialised && sent && received ? 0 : 1;
}
