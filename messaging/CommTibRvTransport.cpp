// CommTibRv's transport: Init, Terminate, MessageSend, the receive path, and
// the log lines and state changes they make. The bus is reached through the
// Rendezvous-style binding (platform/rv); its objects are the component's
// rv members. Every routine catches every failure inside it and turns it into
// one log line; nothing done before a failure is undone.
//
// The two builds differ here in three places, each read from ThisBuild():
// how Init opens Rendezvous, the "[TERM]" line, and the text a received
// message yields (the decoded, sliced image, or the field "DATA").
#include "CommTibRv.h"

#include "CommTibRvSupport.h"
#include "CommTibRvText.h"
#include "clsHandleLog.h"

#include "rv/Daemon.h"

#include <algorithm>
#include <new>
#include <string>

namespace velmora {

namespace {

constexpr OleStringView kClassModule = OLESTR(" of Class Module CommTibRv");

// The texts of MessageSend's checks 1 to 5, in order.
constexpr OleStringView kSendChecks[] = {
    OLESTR("Error #1 ( Tib/RV Disconnected ) in procedure MessageSend of Class Module CommTibRv"),
    OLESTR("Error #2 ( Transport is Valid ) in procedure MessageSend of Class Module CommTibRv"),
    OLESTR("Error #3 ( Listener is Valid ) in procedure MessageSend of Class Module CommTibRv"),
    OLESTR("Error #4 ( Msg is Valid ) in procedure MessageSend of Class Module CommTibRv"),
    OLESTR("Error #5 ( Tib Close ) in procedure MessageSend of Class Module CommTibRv"),
};

// The duplicate filter's two lines: "데이타 중복" and "데이타 미중복".
constexpr OleStringView kDuplicate = OLESTR("[RECV] [ERROR]Error \uB370\uC774\uD0C0 \uC911\uBCF5 : ");
constexpr OleStringView kNotDuplicate =
    OLESTR("[RECV] [ERROR]Error \uB370\uC774\uD0C0 \uBBF8\uC911\uBCF5 : ");

constexpr float kDuplicateWindow = 0.1f; // seconds

// A member that a step needs holds no object.
struct NoObject {};

template <typename T> T& Use(const std::unique_ptr<T>& member) {
    if (!member) throw NoObject{};
    return *member;
}

// Ends what `member` holds (destroys or closes it) when it reports valid,
// then releases it; a member holding no object is left as it is.
template <typename T> void EndAndRelease(std::unique_ptr<T>& member, void (T::*end)()) {
    if (!member) return;
    if (member->IsValid()) ((*member).*end)();
    member.reset();
}

OleString Decimal(long long value) {
    const std::string digits = std::to_string(value);
    return OleString(digits.begin(), digits.end());
}

OleString operator+(OleStringView a, OleStringView b) {
    OleString text;
    text.reserve(a.size() + b.size());
    text.append(a).append(b);
    return text;
}

// The number and description of the failure being handled; only inside a
// catch block.
struct Failure {
    HRESULT number;
    OleString description;
};

Failure CurrentFailure() {
    try {
        throw;
    } catch (const rv::Error& e) {
        return {e.Number(), OleFromUtf8(e.Description())};
    } catch (const clsHandleLog_Error& e) {
        return {e.Number(), OleFromUtf8(e.Description())};
    } catch (const TextError& e) {
        return {e.Number(), e.Description()};
    } catch (const NoObject&) {
        return {E_POINTER, OLESTR("Invalid pointer")};
    } catch (const std::bad_alloc&) {
        return {E_OUTOFMEMORY, OLESTR("Out of memory")};
    } catch (...) {
        return {E_UNEXPECTED, OLESTR("Unexpected failure")};
    }
}

// Whether `head` then `tail` holds "[ERROR]" (also across the two).
bool HoldsError(OleStringView head, OleStringView tail) {
    constexpr OleStringView kError = OLESTR("[ERROR]");
    if (head.find(kError) != OleStringView::npos || tail.find(kError) != OleStringView::npos)
        return true;
    const size_t reach = kError.size() - 1;
    const OleStringView end = head.substr(head.size() - std::min(head.size(), reach));
    const OleStringView start = tail.substr(0, reach);
    OLECHAR seam[2 * (kError.size() - 1)];
    std::copy(end.begin(), end.end(), seam);
    std::copy(start.begin(), start.end(), seam + end.size());
    return OleStringView(seam, end.size() + start.size()).find(kError) != OleStringView::npos;
}

} // namespace

// Init -------------------------------------------------------------------------

HRESULT CommTibRv::Init(BSTR pService, BSTR pNetwork, BSTR pDeamonPort, BSTR pLocalName,
                        BSTR pRemoteName, VARIANT_BOOL* pResult) {
    if (!pResult) return E_POINTER;
    *pResult = VARIANT_FALSE;
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        const OleString service(ViewOf(pService)), network(ViewOf(pNetwork)),
            daemon(ViewOf(pDeamonPort)), local(ViewOf(pLocalName)), remote(ViewOf(pRemoteName));
        // The log writer first: when it fails, nothing else is touched.
        if (m_bIS_LOG) {
            objLog->LogSaveDays(30);
            objLog->LogStart(Utf8FromOle(m_sIS_LOG_PATH));
        }
        Terminate();
        // New objects; each assignment releases what the member held.
        rvEnv = std::make_unique<rv::Environment>();
        rvTransport = std::make_unique<rv::Transport>();
        rvMessage = std::make_unique<rv::Message>();
        rvListener = std::make_unique<rv::Listener>(
            [this](rv::Listener& listener, rv::Message& message) {
                rvListener_onMsg(listener, message);
            },
            [this](rv::Listener&, uint64_t count) { rvListener_onDropped(count); },
            [this](rv::Listener&, const rv::Error& error) { rvListener_onBusError(error); });
        // Open Rendezvous (the current build starts from a fresh environment
        // when Rendezvous is open already).
        if (ThisBuild().reopensOpenBus && Use(rvEnv).IsValid()) {
            rvEnv->Close();
            rvEnv.reset();
            rvEnv = std::make_unique<rv::Environment>();
        }
        Use(rvEnv).Open();
        // The default queue, handed to the queue holder: deliveries come
        // through this thread's apartment.
        rvQueue = std::make_unique<rv::Queue>(Use(rvEnv).GetDefaultQueue());
        rvQueueHolder = std::make_unique<rv::QueueHolder>(rvEnv->GetQueueHolder());
        rvQueueHolder->TakeQueue(*rvQueue);
        SetState(Use(rvEnv).IsValid() ? TibRVState_PortOpen : TibRVState_PortClose);
        // Transport, outgoing message, listener.
        Use(rvTransport).Create(Utf8FromOle(service), Utf8FromOle(network), Utf8FromOle(daemon));
        Use(rvMessage).Create(0);
        Use(rvListener).Create(Use(rvQueue), Use(rvTransport), Utf8FromOle(local), 0);
        WriteLogLine(OLESTR("[INIT] Transport Info"), 0);
        WriteLogLine(OLESTR("ServicePort    : ") + service, 1);
        WriteLogLine(OLESTR("Network        : ") + network, 1);
        // A daemon text's credentials are never shown: "user:***@", "***@".
        WriteLogLine(OLESTR("DeamonPort     : ") + OleFromUtf8(rv::ShownDaemon(Utf8FromOle(daemon))),
                     1);
        WriteLogLine(OLESTR("Local  Subject : ") + local, 1);
        WriteLogLine(OLESTR("Remote Subject : ") + remote, 1);
        m_sLocalSubjectName = local;
        m_sRemoteSubjectName = remote;
        SetState(TibRVState_Connected);
        *pResult = VARIANT_TRUE;
    } catch (...) {
        WriteFailureLine(OLESTR("[INIT]"), OLESTR("Init"));
    }
    return S_OK;
}

// Terminate --------------------------------------------------------------------

HRESULT CommTibRv::Terminate() {
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        // Releasing the listener unwires its onMsg.
        EndAndRelease(rvListener, &rv::Listener::Destroy);
        EndAndRelease(rvMessage, &rv::Message::Destroy);
        EndAndRelease(rvTransport, &rv::Transport::Destroy);
        EndAndRelease(rvEnv, &rv::Environment::Close);
        SetState(TibRVState_Disconnected);
        if (ThisBuild().logsTerminateLine) WriteLogLine(OLESTR("[TERM]"), 0);
    } catch (...) {
        WriteFailureLine(OLESTR("[TERM]"), OLESTR("Terminate"));
    }
    return S_OK;
}

// MessageSend ------------------------------------------------------------------

HRESULT CommTibRv::MessageSend(BSTR sMessage, BSTR sRemoteSubjectName, VARIANT_BOOL* pResult) {
    if (!pResult) return E_POINTER;
    *pResult = VARIANT_FALSE;
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        const OleStringView message = ViewOf(sMessage);
        const OleStringView remote = ViewOf(sRemoteSubjectName);
        // Checks in order; each reads its member only when the ones before it
        // passed, so the first failing check is the one recorded.
        int failed = 0;
        if (m_nState != TibRVState_Connected)
            failed = 1;
        else if (!Use(rvTransport).IsValid())
            failed = 2;
        else if (!Use(rvListener).IsValid())
            failed = 3;
        else if (!Use(rvMessage).IsValid())
            failed = 4;
        else if (!Use(rvEnv).IsValid())
            failed = 5;
        if (failed) {
            WriteLogLine(OLESTR("[SEND] [ERROR] ") + kSendChecks[failed - 1], 0);
            return S_OK;
        }
        // Nothing to send: no line, no event (only once the checks passed).
        if (message.empty()) return S_OK;
        rv::Message& outgoing = Use(rvMessage);
        outgoing.Reset();
        outgoing.SetSendSubject(
            Utf8FromOle(remote.empty() ? OleStringView(m_sRemoteSubjectName) : remote));
        outgoing.AddString("DATA", Utf8FromOle(message));
        Use(rvTransport).Send(outgoing);
        WriteLogLine(OLESTR("[SEND] "), message, 0);
        *pResult = VARIANT_TRUE;
    } catch (...) {
        WriteFailureLine(OLESTR("[SEND]"), OLESTR("MessageSend"));
    }
    return S_OK;
}

// Receive path -----------------------------------------------------------------

void CommTibRv::rvListener_onMsg(rv::Listener& listener, rv::Message& message) {
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        ReceiveMessage(listener, message, 1);
    } catch (...) {
        WriteFailureLine(OLESTR("[RECV]"), OLESTR("rvListener_onMsg"));
    }
}

void CommTibRv::rvListener_onDropped(uint64_t count) {
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        const rv::QueueLimits limits = Use(rvQueue).Limits();
        const rv::Error dropped(rv::Status::MessagesDropped,
                                std::to_string(count) +
                                    " arrived while the host's queue was full (" +
                                    std::to_string(limits.messages) + " messages or " +
                                    std::to_string(limits.bytes) + " bytes)");
        WriteFailureLine(OLESTR("[RECV]"), dropped.Number(), OleFromUtf8(dropped.Description()),
                         OLESTR("rvListener_onMsg"));
    } catch (...) {
    }
}

// The bus client's report of its connection's trouble (a server's -ERR, a
// server that broke the protocol), once per episode: a receive failure line.
void CommTibRv::rvListener_onBusError(const rv::Error& error) {
    Hold hold(static_cast<_CommTibRv*>(this));
    try {
        WriteFailureLine(OLESTR("[RECV]"), error.Number(), OleFromUtf8(error.Description()),
                         OLESTR("rvListener_onMsg"));
    } catch (...) {
    }
}

void CommTibRv::ReceiveMessage(rv::Listener&, rv::Message& message, int path) {
    try {
        // The text: the sliced image, or the field DATA.
        OleString text;
        if (ThisBuild().decodesImage)
            text = SliceReceivedText(DecodeUtf8(message.Image()));
        else
            text = OleFromUtf8(message.FieldText("DATA"));
        // The duplicate filter: path 1 against what path 2 accepted last.
        const OleString& other = path == 1 ? sLastText2 : sLastText1;
        if (text == other) {
            if (ElapsedSince(SecondsSinceMidnight(), fLastTime) <= kDuplicateWindow) {
                WriteLogLine(kDuplicate + text, 0);
                return;
            }
            WriteLogLine(kNotDuplicate + text, 0);
        }
        // Accepted.
        fLastTime = SecondsSinceMidnight();
        (path == 1 ? sLastText1 : sLastText2) = text;
        WriteLogLine(OLESTR("[RECV] "), text, 0);
        EventText content(text);
        m_events.Raise(CommTibRvEvent_MessageReceive, {TextArg(content.value)});
    } catch (...) {
        WriteFailureLine(OLESTR("[RECV]"), OLESTR("MessageReceive"));
    }
}

OleString CommTibRv::DecodeUtf8(std::span<const uint8_t> bytes) {
    try {
        return DecodeUtf8Bytes(bytes);
    } catch (...) {
        // No "[ERROR]" in this line: Log only.
        const Failure failure = CurrentFailure();
        WriteLogLine(OLESTR(" UnicodeFile_Change_UTF8 Error ") + Decimal(failure.number) + OLESTR(" (") +
                         failure.description + OLESTR(") in procedure Incording UTF-8") + kClassModule,
                     0);
        return {};
    }
}

// Log lines and state ----------------------------------------------------------

void CommTibRv::WriteLogLine(const OleString& text, LONG depth) {
    WriteLogLine(text, {}, depth);
}

void CommTibRv::WriteLogLine(OleStringView head, OleStringView tail, LONG depth) {
    // Each step ignores its own failure; the next one still runs.
    if (m_bIS_LOG) {
        try {
            objLog->WriteLog(tail.empty() ? Utf8FromOle(head) : Utf8FromOle(head) + Utf8FromOle(tail),
                             depth);
        } catch (...) {
            // Also when the writer was never started.
        }
    }
    try {
        EventText content(head, tail);
        m_events.Raise(CommTibRvEvent_Log, {TextArg(content.value)});
    } catch (...) {}
    try {
        if (HoldsError(head, tail)) {
            EventText content(head, tail);
            m_events.Raise(CommTibRvEvent_ErrorOccurrence, {TextArg(content.value)});
        }
    } catch (...) {}
}

void CommTibRv::SetState(enumTibRVState value) {
    m_nState = value;
    const OleStringView text = StateText(value);
    try {
        EventText stateString(text);
        VARIANT state;
        VariantInit(&state);
        state.vt = VT_I4;
        state.lVal = value;
        m_events.Raise(CommTibRvEvent_State, {state, TextArg(stateString.value)});
    } catch (...) {
        // Raising the event never fails the state change.
    }
    try {
        WriteLogLine(OLESTR("[STAT] ") + text, 0);
    } catch (...) {}
}

void CommTibRv::WriteFailureLine(const OLECHAR* tag, const OLECHAR* routine) {
    try {
        const Failure failure = CurrentFailure();
        WriteFailureLine(tag, failure.number, failure.description, routine);
    } catch (...) {
        // No memory even for the line: nothing more can be done.
    }
}

void CommTibRv::WriteFailureLine(const OLECHAR* tag, HRESULT number, OleStringView description,
                                 const OLECHAR* routine) {
    try {
        WriteLogLine(OleStringView(tag) + OLESTR(" [ERROR] Error ") + Decimal(number) + OLESTR(" (") +
                         description + OLESTR(") in procedure ") + routine + kClassModule,
                     0);
    } catch (...) {}
}

} // namespace velmora
