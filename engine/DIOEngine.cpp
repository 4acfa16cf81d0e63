// TDIOEngine, link side: Start, Stop, receive and dispatch, send, link check.
#include "DIOEngine.h"

#include "EngineLink.h"

#include "StrToInt.h"
#include "Tick.h"
#include "Utf8Path.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

using board::TBoardRequest;
namespace code = board::code;

TDIOEngine::TDIOEngine(IBoardOwner& owner, loop::IBoardLoop& loop)
    : m_Owner(owner), m_Loop(loop), m_Clock(os::GetTickCount), m_Link(std::make_unique<TLink>(loop)) {
    m_Link->device.OnDatagram = [this](std::span<const uint8_t> d) {
        if (!m_LinkShaper) return Deliver(d, m_Link->device.LastEnds());
        m_LinkShaper->Inbound(d, [this, ends = m_Link->device.LastEnds()](
                                     std::span<const uint8_t> x) { Deliver(x, ends); });
    };
    m_Link->device.OnError = [this](const std::string& text) { Log("Can not Receive: " + text); };
}

void TDIOEngine::Deliver(std::span<const uint8_t> datagram, const TDatagramEnds& ends) {
    if (!m_bStarted) return; // held back by the shaper until after Stop: never arrived
    if (m_LinkTap) m_LinkTap->Received(datagram, ends);
    try {
        UDPRead(datagram);
    } catch (const std::exception&) {
        // A failed send ends this datagram's handling; the board keeps serving.
    }
}

TDIOEngine::~TDIOEngine() = default;

void TDIOEngine::SetLinkTap(ILinkTap* tap) {
    m_LinkTap = tap;
    m_Link->device.SetWantEnds(tap != nullptr);
}

void TDIOEngine::Log(const std::string& text) const {
    if (OnLog) OnLog(text);
}

void TDIOEngine::NotifyLinkState(TLinkState state) const {
    if (OnLinkState) OnLinkState(state);
}

void TDIOEngine::NotifyDIChanged() const {
    if (OnDIChanged) OnDIChanged();
}

void TDIOEngine::NotifyDOChanged() const {
    if (OnDOChanged) OnDOChanged();
}

uint16_t TDIOEngine::BoundDevicePort() const {
    return m_Link->device.LocalPort();
}

// Start ------------------------------------------------------------------------

TRefusal TDIOEngine::StartDIO() {
    if (const TRefusal r = Refuse(TCall::Start); r != TRefusal::None) return r;
    Log("Start");
    // Scripting is on only once this Start has gone through: one that fails
    // (no file, no compile, a bad number) leaves it off, so no key runs a
    // script and no state says one is in use. Without a script host bound
    // there is nothing to run: it stays off.
    m_bUseScript = false;
    const bool useScript = m_Owner.UseScriptChecked() && m_EventScript != nullptr;
    if (useScript) {
        const std::filesystem::path file = m_Owner.ScriptFileName();
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(file, ignored)) {
            Log(fmt::format("{}: {}", RefusalText(TRefusal::ScriptFileNotFound), os::Utf8Of(file)));
            m_Owner.ShowRefusal(TRefusal::ScriptFileNotFound);
            return TRefusal::ScriptFileNotFound;
        }
        if (!m_EventScript->InitScript(file)) return TRefusal::ScriptLoadFailed;
    }
    m_Owner.SetUseScriptEnabled(false);

    m_sServerIP = m_Owner.ServerIPText();
    // A dotted address needs no resolving; a name is resolved at every send.
    m_nServerAddress = 0;
    m_bServerDotted = net::ParseDotted(m_sServerIP, m_nServerAddress);
    m_nServerPort = StrToInt(m_Owner.ServerPortText());
    m_nDevicePort = StrToInt(m_Owner.DevicePortText());
    const std::string countText = m_Owner.DeviceCountText();
    const int32_t count = StrToInt(countText);
    // The images hold 16 boards; a larger count would reach past them.
    if (count < 0 || count > board::kImageSize)
        throw EConvertError(
            fmt::format("Device Count '{}' is not between 0 and {}", countText, board::kImageSize));
    m_nDeviceCount = count;
    m_bUseScript = useScript;

    ResetIOData();
    NotifyDIChanged();
    NotifyDOChanged();
    m_bStarted = true;
    m_nLastTick_Recv = m_nLastTick_Send = m_nCheckTick = Now();
    try {
        OpenSockets();
        NotifyLinkState(lsDisconnected);
        SendFirstConnection();
        StartCheckTimer(kCheckIntervalMs);
    } catch (const std::exception& e) {
        Log(std::string("Can not Create: ") + e.what());
    }
    return TRefusal::None;
}

void TDIOEngine::OpenSockets() {
    m_Link->device.Close();
    m_Link->reply.Close();
    const auto port = static_cast<uint16_t>(m_nDevicePort & 0xFFFF);
    m_Link->device.Bind(port);
    m_Link->reply.Open();
}

void TDIOEngine::StopDIO() {
    Log("Stop");
    m_bStarted = false;
    m_tmCheck.Reset();
    m_Link->device.Close();
    m_Link->reply.Close();
    if (m_LinkShaper) m_LinkShaper->Stopped();
    NotifyLinkState(lsStopped);
    m_Owner.SetUseScriptEnabled(true);
}

// Receive and dispatch -----------------------------------------------------------

void TDIOEngine::UDPRead(std::span<const uint8_t> datagram) {
    const TBoardRequest r = board::DecodeRequest(datagram);
    const bool bShow = m_Owner.ReadDILogChecked() || r.code != code::ReadDI;
    if (bShow) Log("<< " + board::HexText(datagram));
    if (r.status == TBoardRequest::TStatus::ShortHeader ||
        r.status == TBoardRequest::TStatus::SizeMismatch) {
        // A datagram shorter than the header is measured against the header itself.
        const int claimed =
            r.status == TBoardRequest::TStatus::ShortHeader ? board::kHeaderSize : r.claimedSize;
        Log(fmt::format("Size Mismatch ({}:{}): {}", claimed, datagram.size(),
                        board::HexText(datagram)));
        return;
    }
    m_nLastTick_Recv = Now();
    m_bConnected = true;
    NotifyLinkState(lsConnected);
    if (r.status == TBoardRequest::TStatus::Bad) {
        Log(fmt::format("Bad Request {}: {}", r.entry->name, r.problem));
        return;
    }
    if (r.status == TBoardRequest::TStatus::Ok) Dispatch(r);
}

// The board's answer to each request of the table; a reply's code is the
// table's (code + 1).
void TDIOEngine::Dispatch(const TBoardRequest& r) {
    switch (r.code) {
    case code::KeepConnection:
        return SendLabelled(board::BuildMessage(r.entry->reply));
    case code::EventNotify:
        m_bEventNotify = r.a != 0;
        Log(m_bEventNotify ? "EventNotify ON" : "EventNotify Off");
        return SendLabelled(board::BuildMessage(r.entry->reply));
    case code::ReadDI:
        return SendDI(r.a, r.b, m_Owner.ReadDILogChecked());
    case code::ReadDO:
        return SendDO(r.a, r.b);
    case code::ClearDO:
        return SendReply_ClearDO(r.a, r.b);
    case code::WriteDO:
        return SendReply_WriteDO(r.a, r.b, r.data);
    case code::WriteDOBit:
        return SendReply_WriteDOBit(r.a, r.b, r.c);
    case code::SetTimeout:
        m_nTimeout = r.a;
        return SendLabelled(board::BuildMessage(r.entry->reply));
    case code::VersionInfo:
        return SendLabelled(board::BuildVersionInfoReply(m_nDeviceCount));
    }
}

// Send ---------------------------------------------------------------------------

uint32_t TDIOEngine::ResolveServer() const {
    return m_bServerDotted ? m_nServerAddress : net::ResolveHost(m_sServerIP);
}

void TDIOEngine::SendData(std::span<const uint8_t> bytes, bool bLog) {
    if (bLog) Log(">> " + board::HexText(bytes));
    // Renewed before the send, so a failing send still spaces the retries.
    m_nLastTick_Send = Now();
    const uint32_t address = ResolveServer();
    // A closed reply socket (a script's DI report after Stop) opens anew on
    // demand, as the platform's client did, so such a report is not lost.
    const auto port = static_cast<uint16_t>(m_nServerPort & 0xFFFF);
    if (!m_LinkShaper) return SendNow(bytes, address, port);
    m_LinkShaper->Outbound(
        bytes, [this, address, port](std::span<const uint8_t> x) { SendNow(x, address, port); });
}

void TDIOEngine::SendNow(std::span<const uint8_t> bytes, uint32_t address, uint16_t port) {
    m_Link->reply.SendTo(bytes, address, port);
    if (m_LinkTap) m_LinkTap->Sent(bytes, m_Link->reply.EndsTo(address, port));
}

void TDIOEngine::SendLabelled(std::span<const uint8_t> message, bool bLog) {
    if (bLog) {
        Log(board::MessageOf(message)->label);
    }
    SendData(message, bLog);
}

void TDIOEngine::SendFirstConnection() {
    SendLabelled(board::BuildMessage(code::FirstConnection));
}

void TDIOEngine::SendGreeting() {
    if (m_bStarted) SendFirstConnection();
}

// Link check ---------------------------------------------------------------------

void TDIOEngine::CheckTimer() {
    CheckLinkAt(Now());
}

void TDIOEngine::OnCheckTimer() {
    if (!m_bStarted) return;
    uint32_t elapsed = os::TickDiff(Now(), m_nCheckTick);
    if (elapsed >= static_cast<uint32_t>(kCheckIntervalMs)) {
        // A wake-up later than one period (a very busy machine) skips the
        // points it missed: the link is judged once, at the latest.
        m_nCheckTick += elapsed - elapsed % kCheckIntervalMs;
        CheckLinkAt(m_nCheckTick);
        if (!m_bStarted) return;
        elapsed = os::TickDiff(Now(), m_nCheckTick);
    }
    // An early wake-up judged nothing and only waits for its point.
    const uint32_t intoPeriod = elapsed % kCheckIntervalMs;
    StartCheckTimer(static_cast<int>(kCheckIntervalMs - intoPeriod));
}

void TDIOEngine::StartCheckTimer(int ms) {
    m_tmCheck = m_Loop.StartTimer(
        ms, [this] { OnCheckTimer(); }, false);
}

namespace {
// Milliseconds from `tick` to `now`. A grid point is judged after it has
// passed, so a datagram may have come or gone between the point and the
// wake-up: a tick up to one check period after `now` counts as no silence.
uint32_t SilenceAt(uint32_t now, uint32_t tick) {
    if (os::TickDiff(tick, now) <= static_cast<uint32_t>(TDIOEngine::kCheckIntervalMs)) return 0;
    return os::TickDiff(now, tick);
}
} // namespace

void TDIOEngine::CheckLinkAt(uint32_t now) {
    if (!m_bStarted) return;
    if (SilenceAt(now, m_nLastTick_Recv) <= kLinkLossMs ||
        SilenceAt(now, m_nLastTick_Send) <= kLinkLossMs)
        return;
    m_bConnected = false;
    NotifyLinkState(lsDisconnected);
    if (m_nTimeout > 0) {
        for (int i = 0; i < 8; ++i)
            DIData[i].store(0, std::memory_order_relaxed);
        NotifyDIChanged();
    }
    try {
        SendFirstConnection();
    } catch (const std::exception& e) {
        // The send tick is already renewed: the next greeting comes 4 s later.
        Log(std::string("Can not Send: ") + e.what());
    }
}
