// listen and send: a component's Init, MessageSend and Terminate, with every
// event it raises printed as one line on standard output.
#include "Cli.h"

#include "com/ComRuntime.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs one bus session for each command: BusHost::Make creates the component and connects the
// event sink, then Init, the sending or waiting, and Terminate follow in that order. The sink is
// in place before Init, so an event raised by Init itself is printed too. RunListen pumps messages
// in short slices and looks between them at g_bStop, the count and the deadline. The count it
// reads is raised by the sink's MessageReceive handler, which works on the BusHost it was made in.
volatile sig_atomic_t g_bStop = 0;

void OnStopSignal(int) {
    g_bStop = 1;
}

// Ctrl+C or a termination request ends a listen the ordinary way.
void CatchStopSignals() {
    struct sigaction action {};
    // sa_flags stays 0 from the empty braces, so SA_RESTART is off and a blocking system call may
    // return early with EINTR when the signal comes.
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One line per event: control characters are shown as \xNN, so a text
// never breaks the line.
void PrintEvent(const char* name, const std::string& text) {
    std::string line = name;
    line += ' ';
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // pass the test for < 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            // Backslash, x, two hex digits and the terminating zero make five; a newline becomes
            // \x0A.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += char(c);
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    // Flushed for each event, because stdout to a pipe or file is otherwise buffered and a reader
    // would see events late.
    std::fflush(stdout);
}

// The caller owns the returned string and frees it with SysFreeString.
BSTR Text(const std::string& utf8) {
    return com::BstrFromUtf8(utf8);
}

// The component of one run, its events connected and printed.
class BusHost {
public:
    BusHost() = default;
    // Either pointer may still be null after a failed Make. The sink is disconnected first, while
    // m_rv still holds the component.
    ~BusHost() {
        if (m_sink) {
            m_sink->Disconnect();
            m_sink->Release();
        }
        if (m_rv) m_rv->Release();
    }
    BusHost(const BusHost&) = delete;
    BusHost& operator=(const BusHost&) = delete;

    bool Make(const Options& options) {
        IDispatch* dispatch = nullptr;
        if (FAILED(CreateComponent(options, &dispatch))) return false;
        const HRESULT hr =
            dispatch->QueryInterface(IID__CommTibRv, reinterpret_cast<void**>(&m_rv));
        dispatch->Release();
        // Fail returns 1, which would read as true here; the comma operator drops it and yields
        // false.
        if (FAILED(hr)) return Fail("the component does not answer _CommTibRv"), false;
        m_sink = CommTibRvSink::Create({
            .State =
                [](LONG state, const std::string& text) {
                    PrintEvent("State", std::to_string(state) + " " + text);
                },
            .MessageReceive =
                [this](const std::string& text) {
                    ++m_nReceived;
                    PrintEvent("MessageReceive", text);
                },
            .ErrorOccurrence = [](const std::string& text) { PrintEvent("ErrorOccurrence", text); },
            .Log = [](const std::string& text) { PrintEvent("Log", text); },
        });
        if (FAILED(m_sink->Connect(m_rv))) return Fail("cannot connect to the events"), false;
        if (options.noLog) m_rv->put_IS_LOG(VARIANT_FALSE);
        if (options.logPath) {
            BSTR path = Text(*options.logPath);
            m_rv->put_IS_LOG_PATH(path);
            SysFreeString(path);
        }
        return true;
    }

    bool Init(const Options& options, const std::string& local, const std::string& remote) {
        BSTR args[] = {Text(options.service), Text(options.network), Text(options.daemon),
                       Text(local), Text(remote)};
        // Starts out false, so a call that fails without writing it counts as a failed Init.
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_rv->Init(args[0], args[1], args[2], args[3], args[4], &ok);
        for (BSTR a : args)
            SysFreeString(a);
        return ok != VARIANT_FALSE;
    }

    bool Send(const std::string& text, const std::string& subject) {
        BSTR message = Text(text), remote = Text(subject);
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_rv->MessageSend(message, remote, &ok);
        SysFreeString(message);
        SysFreeString(remote);
        return ok != VARIANT_FALSE;
    }

    void Terminate() { m_rv->Terminate(); }
    long Received() const { return m_nReceived; }

private:
    _CommTibRv* m_rv = nullptr;
    CommTibRvSink* m_sink = nullptr;
    long m_nReceived = 0;
};

} // namespace

int RunListen(const Options& options, const std::string& subject) {
    CatchStopSignals();
    BusHost host;
    if (!host.Make(options)) return 1;
    if (!host.Init(options, subject, "")) return 1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = options.timeout < 0
                              ? Clock::time_point::max()
                              : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(options.timeout));
    while (!g_bStop && (options.count == 0 || host.Received() < options.count)) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast drops fractions: with 0.4 ms left it gives 0, and the added 1 keeps the loop
        // from spinning with zero waits. With 1000 ms left the wait is min(1001, 200) = 200, so a
        // stop signal is noticed soon.
        PumpMessages(DWORD(std::min<long long>(left.count() + 1, 200)));
    }
    host.Terminate();
    // Without a count, running out of time is success; with --count 5 and three messages received
    // it is 1.
    return options.count == 0 || host.Received() >= options.count ? 0 : 1;
}

int RunSend(const Options& options, const std::string& subject,
            const std::vector<std::string>& texts) {
    BusHost host;
    if (!host.Make(options)) return 1;
    // A listener is part of every Init: this one's subject is private.
    const std::string local = "_velmora-cli." + std::to_string(::getpid());
    if (!host.Init(options, local, subject)) return 1;
    // Send stands before the && so that one failed text does not keep the later ones from being
    // sent; the result still remembers the failure.
    bool sent = true;
    for (const std::string& text : texts)
        sent = host.Send(text, options.remote) && sent;
    host.Terminate();
    return sent ? 0 : 1;
}
