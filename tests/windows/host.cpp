// An early-bound host of a registered Velmora DLL on the system's COM runtime,
// run under Wine: creation by program identifier, calls through the
// _CommTibRv slots in interface order, events through a connection point,
// one late-bound call with Automation's argument conversion, the type
// library and version resource a host sees, and the log file's bytes.
//
//   velmora_host.exe BUILD DLL WORKDIR
//   velmora_host.exe listen BUILD WORKDIR DAEMON SUBJECT TEXT   (cross-process.sh)
//   velmora_host.exe installed BUILD WORKDIR DAEMON SUBJECT TEXT GOFILE   (installer.sh)
// BUILD is "1.0.19_UTF08" or "1.0.18" (the registered one), DLL its file,
// WORKDIR an empty folder for log files. Exits 0 when every check passed.
#include "Check.h"

#include <winsock2.h> // before windows.h, which velmora.h brings

#include "velmora.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// A BSTR owned for one call.
class Bstr {
public:
    explicit Bstr(const std::string& utf8) : m_b(SysAllocString(Wide(utf8).c_str())) {}
    ~Bstr() { SysFreeString(m_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

std::string Take(BSTR b) {
    std::string out = Utf8(std::wstring(b ? b : L"", b ? SysStringLen(b) : 0));
    SysFreeString(b);
    return out;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// A component created by its program identifier, with a sink that records
// every event as one line: "State 3 TIB/RV Disconnected", "Log <text>",
// "ErrorOccurrence <text>", "MessageReceive <text>".
struct Component {
    _CommTibRv* c = nullptr;
    CommTibRvSink* sink = nullptr;
    std::vector<std::string> events;

    Component() {
        CLSID clsid{};
        if (!CHECK(SUCCEEDED(CLSIDFromProgID(L"Velmora.CommTibRv", &clsid)))) return;
        if (!CHECK(clsid == CLSID_CommTibRv)) return;
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__CommTibRv,
                                            reinterpret_cast<void**>(&c));
        if (!CHECK(SUCCEEDED(hr) && c)) return;
        sink = CommTibRvSink::Create({
            .State =
                [this](LONG s, const std::string& text) {
                    Record("State " + std::to_string(s) + " " + text);
                },
            .MessageReceive = [this](const std::string& t) { Record("MessageReceive " + t); },
            .ErrorOccurrence = [this](const std::string& t) { Record("ErrorOccurrence " + t); },
            .Log = [this](const std::string& t) { Record("Log " + t); },
        });
        CHECK_EQ(Hex(sink->Connect(c)), Hex(S_OK));
    }
    ~Component() {
        if (sink) {
            sink->Disconnect();
            sink->Release();
        }
        if (c) c->Release();
    }
    explicit operator bool() const { return c != nullptr; }

    void Record(const std::string& line) { events.push_back(line); }

    // Events from now on go to `callbacks` instead of being recorded.
    void ReplaceSink(CommTibRvSink::Callbacks callbacks) {
        sink->Disconnect();
        sink->Release();
        sink = CommTibRvSink::Create(std::move(callbacks));
        CHECK_EQ(Hex(sink->Connect(c)), Hex(S_OK));
    }

    std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }

    // Runs the thread's message loop until `done` holds or `ms` have passed:
    // bus deliveries reach the apartment as window messages.
    template <typename Done> bool PumpUntil(Done&& done, DWORD ms = 5000) {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > ms) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return true;
    }

    bool Init(const std::string& local, const std::string& remote,
              const std::string& daemonText = "inproc:wine") {
        VARIANT_BOOL ok = VARIANT_FALSE;
        Bstr service("7500"), network(""), daemon(daemonText), l(local), r(remote);
        CHECK_EQ(Hex(c->Init(service, network, daemon, l, r, &ok)), Hex(S_OK));
        return ok == VARIANT_TRUE;
    }

    bool Send(const std::string& text, const std::string& subject = "") {
        VARIANT_BOOL ok = VARIANT_FALSE;
        Bstr t(text), s(subject);
        CHECK_EQ(Hex(c->MessageSend(t, s, &ok)), Hex(S_OK));
        return ok == VARIANT_TRUE;
    }

    bool Saw(const std::string& line) const {
        for (const std::string& e : events)
            if (e == line) return true;
        return false;
    }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += "\n    " + l;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TwoDigits(int n) {
    return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
}

// The component's log file of today below `root`: YYYYMM\YYYYMMDD.Log.
std::string TodaysLogFile(const std::string& root) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string month = std::to_string(now.wYear) + TwoDigits(now.wMonth);
    return root + month + "\\" + month + TwoDigits(now.wDay) + ".Log";
}

struct Options {
    std::string build, dll, work;
    bool older() const { return build == "1.0.18"; }
};

// Cases ---------------------------------------------------------------------

void PropertiesThroughTheSlots(const Options&) {
    Component x;
    if (!x) return;
    BSTR text = nullptr;
    VARIANT_BOOL flag = 0;
    enumTibRVState state = TibRVState_Disconnected;
    // The defaults a fresh component reports.
    CHECK(SUCCEEDED(x.c->get_LocalSubjectName(&text)) && Take(text).empty());
    CHECK(SUCCEEDED(x.c->get_RemoteSubjectName(&text)) && Take(text).empty());
    CHECK(SUCCEEDED(x.c->get_IS_LOG(&flag)) && flag == VARIANT_TRUE);
    CHECK(SUCCEEDED(x.c->get_IS_LOG_PATH(&text)) && Take(text) == "D:\\LOG\\Tib\\");
    CHECK(SUCCEEDED(x.c->get_State(&state)) && state == TibRVState_PortOpen);
    // Each put stores, and nothing else happens.
    CHECK(SUCCEEDED(x.c->put_LocalSubjectName(Bstr("L.\u00e9"))));
    CHECK(SUCCEEDED(x.c->put_RemoteSubjectName(Bstr("R.1"))));
    CHECK(SUCCEEDED(x.c->put_IS_LOG(VARIANT_FALSE)));
    CHECK(SUCCEEDED(x.c->put_IS_LOG_PATH(Bstr("C:\\x\\"))));
    CHECK(SUCCEEDED(x.c->put_State(TibRVState_Connected)));
    CHECK(SUCCEEDED(x.c->get_LocalSubjectName(&text)) && Take(text) == "L.\u00e9");
    CHECK(SUCCEEDED(x.c->get_RemoteSubjectName(&text)) && Take(text) == "R.1");
    CHECK(SUCCEEDED(x.c->get_IS_LOG(&flag)) && flag == VARIANT_FALSE);
    CHECK(SUCCEEDED(x.c->get_IS_LOG_PATH(&text)) && Take(text) == "C:\\x\\");
    CHECK(SUCCEEDED(x.c->get_State(&state)) && state == TibRVState_Connected);
    CHECK_EQ(Joined(x.TakeEvents()), "");
}

void TerminateBeforeInit(const Options& o) {
    Component x;
    if (!x) return;
    CHECK_EQ(Hex(x.c->Terminate()), Hex(S_OK));
    std::vector<std::string> expected = {"State 3 TIB/RV Disconnected",
                                         "Log [STAT] TIB/RV Disconnected"};
    if (o.older()) expected.push_back("Log [TERM]");
    CHECK_EQ(Joined(x.TakeEvents()), Joined(expected));
}

void FirstInitAndSend(const Options& o) {
    Component x;
    if (!x) return;
    const std::string root = o.work + "\\host-logs\\";
    x.c->put_IS_LOG_PATH(Bstr(root));
    CHECK(x.Init("HOST.A", "HOST.A"));
    std::vector<std::string> expected = {"State 3 TIB/RV Disconnected",
                                         "Log [STAT] TIB/RV Disconnected"};
    if (o.older()) expected.push_back("Log [TERM]");
    for (const char* line :
         {"State 0 TIB/RV Port Open", "Log [STAT] TIB/RV Port Open", "Log [INIT] Transport Info",
          "Log ServicePort    : 7500", "Log Network        : ", "Log DeamonPort     : inproc:wine",
          "Log Local  Subject : HOST.A", "Log Remote Subject : HOST.A", "State 2 TIB/RV Connected",
          "Log [STAT] TIB/RV Connected"})
        expected.push_back(line);
    CHECK_EQ(Joined(x.TakeEvents()), Joined(expected));

    // Empty text: false, nothing raised.
    CHECK(!x.Send(""));
    CHECK_EQ(Joined(x.TakeEvents()), "");

    // A message to its own subject: the older build hands its text on; the
    // current build decodes the whole image, which holds no "ADDR", and
    // reports the failure instead of an event.
    CHECK(x.Send("caf\u00e9"));
    const bool arrived = x.PumpUntil([&] {
        for (const std::string& e : x.events)
            if (e.rfind("Log [RECV]", 0) == 0) return true;
        return false;
    });
    CHECK(arrived);
    if (o.older()) {
        x.PumpUntil([&] { return x.Saw("MessageReceive caf\u00e9"); }, 1000);
        CHECK_EQ(Joined(x.TakeEvents()), Joined({"Log [SEND] caf\u00e9", "Log [RECV] caf\u00e9",
                                                 "MessageReceive caf\u00e9"}));
    } else {
        x.PumpUntil([&] { return x.events.size() >= 3; }, 1000);
        const std::vector<std::string> events = x.TakeEvents();
        CHECK(events.size() == 3);
        if (events.size() == 3) {
            CHECK_EQ(events[0], "Log [SEND] caf\u00e9");
            const std::string line = events[1].substr(4);
            CHECK(line.rfind("[RECV] [ERROR] Error ", 0) == 0);
            CHECK(line.find(" in procedure MessageReceive of Class Module CommTibRv") !=
                  std::string::npos);
            CHECK_EQ(events[2], "ErrorOccurrence " + line);
        }
        // A text the slice rule accepts, with characters beyond ASCII: decoded
        // as UTF-8 by the platform, cut before the character ahead of U+0005.
        CHECK(x.Send("0123456ADDR:\u00e9\u20acc\x05INFO"));
        CHECK(x.PumpUntil([&] { return x.Saw("MessageReceive 0123456ADDR:\u00e9\u20ac"); }));
        x.TakeEvents();
    }

    // The log file: narrow text in the ANSI code page, CR LF, no byte-order mark.
    const std::string file = ReadFile(TodaysLogFile(root));
    CHECK(file.find("================================================================="
                    "=============== Log Start\r\n") != std::string::npos);
    CHECK(file.rfind("\xEF\xBB\xBF", 0) != 0);
    char ansi[64] = {};
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, L"[SEND] caf\u00e9\r\n", -1, ansi, sizeof ansi, nullptr, &lossy);
    std::printf("     (ANSI code page %u)\n", GetACP());
    CHECK(file.find(std::string("   ") + "[SEND]") == std::string::npos); // depth 0
    CHECK(file.find(ansi) != std::string::npos);
    if (GetACP() != CP_UTF8) CHECK(file.find("caf\xC3\xA9") == std::string::npos);
    CHECK(file.find("    ServicePort    : 7500\r\n") != std::string::npos); // depth 1
}

void ReceiveInsideAHandler(const Options& o) {
    if (!o.older()) return; // the older build delivers what MessageSend builds
    // A handler that sends from inside MessageReceive, as a host may.
    Component x;
    if (!x) return;
    x.c->put_IS_LOG(VARIANT_FALSE);
    CHECK(x.Init("HOST.B", "HOST.B"));
    x.TakeEvents();
    int received = 0;
    x.ReplaceSink({
        .MessageReceive =
            [&](const std::string& t) {
                x.Record("MessageReceive " + t);
                if (++received == 1) x.Send("second");
            },
    });
    CHECK(x.Send("first"));
    CHECK(x.PumpUntil([&] { return received == 2; }));
    CHECK_EQ(Joined(x.TakeEvents()), Joined({"MessageReceive first", "MessageReceive second"}));
}

// A flood into a slow handler: deliveries come a batch at a time, and the
// host's timer goes on firing while they drain (a posted message always comes
// before a timer's, so work that re-posts itself must give way).
void TimersFireDuringAFlood(const Options& o) {
    if (!o.older()) return; // the older build delivers what MessageSend builds
    Component x;
    if (!x) return;
    x.c->put_IS_LOG(VARIANT_FALSE);
    CHECK(x.Init("HOST.F", "HOST.F"));
    x.TakeEvents();
    constexpr int kFlood = 600;
    static int s_ticks = 0, s_received = 0; // the timer procedure takes no context
    s_ticks = s_received = 0;
    int ticksWhileDraining = 0;
    x.ReplaceSink({
        .MessageReceive =
            [&](const std::string&) {
                Sleep(3); // a slow handler: the flood takes seconds to drain
                if (++s_received < kFlood) ticksWhileDraining = s_ticks;
            },
    });
    for (int i = 0; i < kFlood; ++i)
        if (!CHECK(x.Send("flood " + std::to_string(i)))) return;
    const UINT_PTR timer = SetTimer(nullptr, 0, 25, [](HWND, UINT, UINT_PTR, DWORD) { ++s_ticks; });
    CHECK(x.PumpUntil([&] { return s_received == kFlood; }, 60000));
    KillTimer(nullptr, timer);
    // About 1.8 s of handlers: at 25 ms, dozens of ticks; a starved timer has none.
    if (!CHECK(ticksWhileDraining >= 10))
        std::printf("  %d timer ticks while %d messages drained\n", ticksWhileDraining, kFlood);
}

void LogWriterFailureInInit(const Options& o) {
    Component x;
    if (!x) return;
    // A file where a folder of the log root should be.
    const std::string blocker = o.work + "\\blocker";
    std::ofstream(Wide(blocker).c_str()) << "x";
    x.c->put_IS_LOG_PATH(Bstr(blocker + "\\sub\\"));
    CHECK(!x.Init("HOST.C", "HOST.C"));
    const std::string line = "[INIT] [ERROR] Error 58 (File already exists) in procedure Init of "
                             "Class Module CommTibRv";
    CHECK_EQ(Joined(x.TakeEvents()), Joined({"Log " + line, "ErrorOccurrence " + line}));
    enumTibRVState state{};
    CHECK(SUCCEEDED(x.c->get_State(&state)) && state == TibRVState_PortOpen);
}

// A loopback port where nothing listens: one the system just gave and took back.
uint16_t SilentPort() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
    closesocket(s);
    return ntohs(addr.sin_port);
}

bool Answers(uint16_t port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return ok;
}

// With no nats-server.exe beside the DLL (wine-run.sh copies the DLL alone)
// the component starts no server: with nothing answering, Init fails with
// its line, and still nothing answers afterwards.
void NothingAnswers(const Options& o) {
    Component x;
    if (!x) return;
    x.c->put_IS_LOG(VARIANT_FALSE);
    const std::string port = std::to_string(SilentPort());
    CHECK(!x.Init("HOST.E", "HOST.E", "tcp:127.0.0.1:" + port));
    const std::string failure = "[INIT] [ERROR] Error -2147220986 (Could not connect to the "
                                "daemon: nothing answers at nats://127.0.0.1:" +
                                port + ") in procedure Init of Class Module CommTibRv";
    std::vector<std::string> expected = {"State 3 TIB/RV Disconnected",
                                         "Log [STAT] TIB/RV Disconnected",
                                         "State 0 TIB/RV Port Open",
                                         "Log [STAT] TIB/RV Port Open",
                                         "Log " + failure,
                                         "ErrorOccurrence " + failure};
    if (o.older()) expected.insert(expected.begin() + 2, "Log [TERM]");
    CHECK_EQ(Joined(x.TakeEvents()), Joined(expected));
    CHECK(!Answers(uint16_t(std::stoi(port))));
}

void LateBoundWithConversion(const Options&) {
    Component x;
    if (!x) return;
    IDispatch* d = nullptr;
    if (!CHECK(SUCCEEDED(x.c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))) return;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"messagesend")};
    DISPID id = 0;
    CHECK(SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)));
    CHECK_EQ(Hex(id), Hex(0x60030004));

    // A number put into a text property arrives as its text.
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 1234;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&arg, &named, 1, 1};
    CHECK_EQ(Hex(d->Invoke(0x40030009, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put,
                           nullptr, nullptr, nullptr)),
             Hex(S_OK));
    BSTR text = nullptr;
    CHECK(SUCCEEDED(x.c->get_RemoteSubjectName(&text)) && Take(text) == "1234");

    // MessageSend by dispatch id, its optional subject left out: the number
    // is sent as text (before Init: the first check fails, result false).
    arg.lVal = 7;
    DISPPARAMS call = {&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    CHECK_EQ(Hex(d->Invoke(0x60030004, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call,
                           &result, nullptr, nullptr)),
             Hex(S_OK));
    CHECK(result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE);
    x.TakeEvents();
    x.c->put_IS_LOG(VARIANT_FALSE);
    CHECK(x.Init("HOST.D", "HOST.D"));
    x.TakeEvents();
    VariantInit(&result);
    CHECK(SUCCEEDED(d->Invoke(0x60030004, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call,
                              &result, nullptr, nullptr)));
    CHECK(result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE);
    CHECK(x.Saw("Log [SEND] 7"));
    d->Release();
}

std::string Registered(const std::wstring& key, const wchar_t* name = nullptr) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "<none>";
    return Utf8(value);
}

std::wstring Guid(REFGUID id) {
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

void Registration(const Options& o) {
    const std::wstring clsid = L"CLSID\\" + Guid(CLSID_CommTibRv);
    CHECK_EQ(Registered(clsid + L"\\InprocServer32"), o.dll);
    CHECK_EQ(Registered(clsid + L"\\InprocServer32", L"ThreadingModel"), "Apartment");
    CHECK_EQ(Registered(clsid + L"\\ProgID"), "Velmora.CommTibRv");
    CHECK_EQ(Registered(L"Velmora.CommTibRv\\CLSID"), Utf8(Guid(CLSID_CommTibRv)));
    const std::wstring typeLib = L"TypeLib\\" + Guid(LIBID_Velmora) + L"\\1.0";
    CHECK_EQ(Registered(typeLib), o.older() ? "Velmora_1.0.18" : "Velmora_1.0.19");
    CHECK_EQ(Registered(typeLib + L"\\0\\win64"), o.dll);
    // Automation's marshaller for the dual interface, the dispatch-only one for the events.
    CHECK_EQ(Registered(L"Interface\\" + Guid(IID__CommTibRv) + L"\\ProxyStubClsid32"),
             "{00020424-0000-0000-C000-000000000046}");
    CHECK_EQ(Registered(L"Interface\\" + Guid(DIID___CommTibRv) + L"\\ProxyStubClsid32"),
             "{00020420-0000-0000-C000-000000000046}");
    CHECK_EQ(Registered(L"Interface\\" + Guid(DIID___CommTibRv) + L"\\TypeLib"),
             Utf8(Guid(LIBID_Velmora)));
}

void ClassInfo(const Options&) {
    // What a script host asks to find the events' interface.
    Component x;
    if (!x) return;
    IProvideClassInfo* provider = nullptr;
    if (!CHECK(SUCCEEDED(
            x.c->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)))))
        return;
    ITypeInfo* coclass = nullptr;
    if (CHECK(SUCCEEDED(provider->GetClassInfo(&coclass)))) {
        TYPEATTR* attr = nullptr;
        if (CHECK(SUCCEEDED(coclass->GetTypeAttr(&attr)))) {
            CHECK(attr->typekind == TKIND_COCLASS && attr->guid == CLSID_CommTibRv);
            std::string found;
            for (UINT i = 0; i < attr->cImplTypes; ++i) {
                INT flags = 0;
                HREFTYPE ref = 0;
                ITypeInfo* implemented = nullptr;
                TYPEATTR* a = nullptr;
                if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) &&
                    flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) &&
                    SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)) &&
                    SUCCEEDED(coclass->GetRefTypeInfo(ref, &implemented))) {
                    if (SUCCEEDED(implemented->GetTypeAttr(&a))) {
                        if (a->guid == DIID___CommTibRv) found = "__CommTibRv";
                        implemented->ReleaseTypeAttr(a);
                    }
                    implemented->Release();
                }
            }
            CHECK_EQ(found, "__CommTibRv");
            coclass->ReleaseTypeAttr(attr);
        }
        coclass->Release();
    }
    provider->Release();
}

void TypeLibraryAndVersion(const Options& o) {
    ITypeLib* library = nullptr;
    if (!CHECK(SUCCEEDED(LoadRegTypeLib(LIBID_Velmora, 1, 0, LOCALE_NEUTRAL, &library)))) return;
    BSTR name = nullptr, help = nullptr;
    CHECK(SUCCEEDED(library->GetDocumentation(-1, &name, &help, nullptr, nullptr)));
    CHECK_EQ(Take(name), "Velmora");
    CHECK_EQ(Take(help), "Velmora_" + std::string(o.older() ? "1.0.18" : "1.0.19"));
    ITypeInfo* events = nullptr;
    if (CHECK(SUCCEEDED(library->GetTypeInfoOfGuid(DIID___CommTibRv, &events)))) {
        std::string order;
        for (UINT i = 0;; ++i) {
            FUNCDESC* f = nullptr;
            if (FAILED(events->GetFuncDesc(i, &f))) break;
            BSTR n = nullptr;
            events->GetDocumentation(f->memid, &n, nullptr, nullptr, nullptr);
            order += std::to_string(f->memid) + " " + Take(n) + ";";
            events->ReleaseFuncDesc(f);
        }
        CHECK_EQ(order, o.older() ? "1 State;3 ErrorOccurrence;4 Log;2 MessageReceive;"
                                  : "1 State;2 MessageReceive;3 ErrorOccurrence;4 Log;");
        TYPEATTR* attr = nullptr;
        if (CHECK(SUCCEEDED(events->GetTypeAttr(&attr)))) {
            CHECK(attr->typekind == TKIND_DISPATCH);
            CHECK((attr->wTypeFlags & (TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE)) ==
                  (TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE));
            CHECK(attr->wMajorVerNum == 1 && attr->wMinorVerNum == 0);
            events->ReleaseTypeAttr(attr);
        }
        events->Release();
    }
    // The dual interface's vtable half.
    ITypeInfo* dispatch = nullptr;
    ITypeInfo* dual = nullptr;
    HREFTYPE vtable = 0;
    if (CHECK(SUCCEEDED(library->GetTypeInfoOfGuid(IID__CommTibRv, &dispatch)))) {
        CHECK(SUCCEEDED(dispatch->GetRefTypeOfImplType(UINT(-1), &vtable)) &&
              SUCCEEDED(dispatch->GetRefTypeInfo(vtable, &dual)));
        dispatch->Release();
    }
    if (dual) {
        TYPEATTR* attr = nullptr;
        if (CHECK(SUCCEEDED(dual->GetTypeAttr(&attr)))) {
            // Seven IDispatch slots, then the thirteen members.
            CHECK(attr->cbSizeVft == 20 * sizeof(void*));
            CHECK((attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN)) ==
                  (TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN));
            dual->ReleaseTypeAttr(attr);
        }
        dual->Release();
    }
    ITypeInfo* states = nullptr;
    if (CHECK(SUCCEEDED(library->GetTypeInfoOfGuid(GUID_enumTibRVState, &states)))) {
        TYPEATTR* attr = nullptr;
        if (CHECK(SUCCEEDED(states->GetTypeAttr(&attr)))) {
            CHECK(attr->typekind == TKIND_ENUM && attr->cVars == 4);
            states->ReleaseTypeAttr(attr);
        }
        states->Release();
    }
    library->Release();

    const std::wstring dll = Wide(o.dll);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    if (!CHECK(size > 0)) return;
    std::vector<char> block(size);
    if (!CHECK(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()))) return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))) {
        CHECK_EQ(std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                     std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                     std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                     std::to_string(LOWORD(fixed->dwFileVersionLS)),
                 o.older() ? "1.0.0.19" : "1.0.0.21");
    }
    const auto value = [&](const wchar_t* key, std::string* out) {
        wchar_t* text = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            return false;
        *out = Utf8(std::wstring(text, length ? wcsnlen(text, length) : 0));
        return true;
    };
    std::string text;
    CHECK(value(L"FileVersion", &text));
    CHECK_EQ(text, o.older() ? "1.00.0019" : "1.00.0021");
    CHECK(value(L"OLESelfRegister", &text));
    CHECK_EQ(text, "");
}

// The installed kit: the component the installer registered, on a daemon of
// this machine that nothing answers, so that Init starts the nats-server.exe
// installed beside the DLL; say READY, then, once the file GO appears (a
// Linux listener is ready), send TEXT to SUBJECT.
void InstalledKitStartsItsDaemon(const Options& o, const std::string& daemon,
                                 const std::string& subject, const std::string& text,
                                 const std::string& go) {
    const uint16_t port = uint16_t(std::stoi(daemon.substr(daemon.rfind(':') + 1)));
    if (!CHECK(!Answers(port))) return;
    Component x;
    if (!x) return;
    const std::string root = o.work + "\\installed\\";
    x.c->put_IS_LOG_PATH(Bstr(root));
    if (!CHECK(x.Init(subject + ".BACK", subject, daemon))) {
        std::printf("%s\n", Joined(x.TakeEvents()).c_str());
        return;
    }
    CHECK(Answers(port));
    // Started by this Init: its pid and log in the user's own folder.
    const char* local = std::getenv("LOCALAPPDATA");
    const std::string run = std::string(local ? local : "") + "\\BenchKit\\velmora\\";
    const std::string name = "nats-server-" + std::to_string(port);
    CHECK(std::atol(ReadFile(run + name + ".pid").c_str()) > 0);
    CHECK(ReadFile(run + name + ".log").find("Server is ready") != std::string::npos);
    std::printf("READY\n");
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!CHECK(GetTickCount() - start < 90000)) return;
        Sleep(50);
    }
    VARIANT_BOOL sent = VARIANT_FALSE;
    CHECK_EQ(Hex(x.c->MessageSend(Bstr(text), nullptr, &sent)), Hex(S_OK));
    CHECK(sent == VARIANT_TRUE);
    CHECK_EQ(Hex(x.c->Terminate()), Hex(S_OK));
    const std::string log = ReadFile(TodaysLogFile(root));
    CHECK(log.find("[SEND] " + text) != std::string::npos);
}

// The other side of a Linux sender: Init on a bus server, say READY, then
// wait for the message the sender makes of `base` ("0123456ADDR:" base "!"
// U+0005 "INFO": the current build's text is "0123456ADDR:" base, the older
// build's the whole) as a MessageReceive event and in the dated log file.
void ReceiveFromAnotherProcess(const Options& o, const std::string& daemon,
                               const std::string& subject, const std::string& base) {
    Component x;
    if (!x) return;
    const std::string root = o.work + "\\cross\\";
    x.c->put_IS_LOG_PATH(Bstr(root));
    if (!CHECK(x.Init(subject, subject, daemon))) return;
    std::printf("READY\n");
    std::fflush(stdout);
    const std::string whole = "0123456ADDR:" + base + "!\x05INFO";
    const std::string text = o.older() ? whole : "0123456ADDR:" + base;
    CHECK(x.PumpUntil([&] { return x.Saw("MessageReceive " + text); }, 90000));
    CHECK_EQ(Hex(x.c->Terminate()), Hex(S_OK));
    const std::string log = ReadFile(TodaysLogFile(root));
    for (const std::string& line :
         std::vector<std::string>{"   DeamonPort     : " + daemon, "[STAT] TIB/RV Connected",
                                  "[RECV] " + text, "[STAT] TIB/RV Disconnected"})
        if (!CHECK(log.find(" " + line + "\r\n") != std::string::npos))
            std::printf("  not in the log file: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "listen") {
        const Options o{argv[2], "", argv[3]};
        if (FAILED(CoInitialize(nullptr))) return 1;
        RunCase("a message from another process, through a bus server",
                [&] { ReceiveFromAnotherProcess(o, argv[4], argv[5], argv[6]); });
        CoUninitialize();
        std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
        return g_failures ? 1 : 0;
    }
    if (argc == 8 && std::string(argv[1]) == "installed") {
        const Options o{argv[2], "", argv[3]};
        WSADATA winsock;
        if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0 || FAILED(CoInitialize(nullptr))) return 1;
        RunCase("the installed kit: Init starts the daemon beside the DLL, a message goes out",
                [&] { InstalledKitStartsItsDaemon(o, argv[4], argv[5], argv[6], argv[7]); });
        CoUninitialize();
        std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
        return g_failures ? 1 : 0;
    }
    if (argc != 4) {
        std::printf("usage: velmora_host BUILD DLL WORKDIR\n"
                    "       velmora_host listen BUILD WORKDIR DAEMON SUBJECT TEXT\n"
                    "       velmora_host installed BUILD WORKDIR DAEMON SUBJECT TEXT GOFILE\n");
        return 2;
    }
    const Options o{argv[1], argv[2], argv[3]};
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        std::printf("FAIL WSAStartup\n");
        return 1;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("FAIL CoInitialize\n");
        return 1;
    }
    RunCase("properties through the _CommTibRv slots", [&] { PropertiesThroughTheSlots(o); });
    RunCase("Terminate before Init", [&] { TerminateBeforeInit(o); });
    RunCase("first Init, sends, receive path, log file", [&] { FirstInitAndSend(o); });
    RunCase("MessageSend from inside MessageReceive", [&] { ReceiveInsideAHandler(o); });
    RunCase("timers fire while a flood drains", [&] { TimersFireDuringAFlood(o); });
    RunCase("a log root that cannot be made fails Init", [&] { LogWriterFailureInInit(o); });
    RunCase("with nothing answering at the daemon, Init fails", [&] { NothingAnswers(o); });
    RunCase("late binding: GetIDsOfNames, Invoke with a number for a text",
            [&] { LateBoundWithConversion(o); });
    RunCase("the class and its default source from IProvideClassInfo", [&] { ClassInfo(o); });
    RunCase("what regsvr32 registered", [&] { Registration(o); });
    RunCase("type library and version resource", [&] { TypeLibraryAndVersion(o); });
    CoUninitialize();
    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
