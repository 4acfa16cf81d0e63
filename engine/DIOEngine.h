// TDIOEngine: the simulated RN4410 boards.
//
// One object holds the link with the host (two UDP sockets, the link check
// timer, the traffic log) and the DI/DO byte images with every operation on
// them. It runs entirely on the thread of the board's loop (the main thread;
// the owner passes the loop in, BoardLoop.h): datagrams are handled one at a
// time in arrival order, in bounded batches per wake-up of the device socket
// (TDeviceSocket), the link check is a precise single-shot timer of the loop,
// and sends are synchronous (TReplySocket). So no engine field needs a lock; the
// only cross-thread access is the single-byte bit reads of script workers, which is why the images
// are arrays of atomic bytes (relaxed: a reader sees a byte before or after a
// change, never a torn one, and no further ordering is promised).
//
// The engine reports only through its four notifications and reads the Start
// parameters through IBoardOwner; the script host is reached through
// IEventScript and is optional (without one, scripting stays off). The tick
// source is injectable so the 3000 ms link rule can be tested without sleeping.
//
// The link check's rhythm: a timer wakes up late (a busy machine) or, if
// coarse, early, so the moment it runs says little about the second it stands
// for. The checks therefore keep a grid of whole seconds from Start, and each
// wake-up judges the link at the latest grid point it has reached, never at
// the moment it happens to run. Silence is then measured in whole check
// periods, and a host that stays silent gets the greeting every fourth check,
// every 4 s, never after 3 s because the third check woke a little late.
//
// Requests that would read past the datagram or reach outside the 16-byte
// images are refused by the decoder; the engine logs one line for them,
// sends nothing and changes nothing else.
#pragma once

#include "BoardLoop.h"
#include "BoardProtocol.h"
#include "EngineInterfaces.h"
#include "Refusal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TDIOEngine {
public:
    using TClock = std::function<uint32_t()>;
    static constexpr uint32_t kLinkLossMs = 3000;
    static constexpr int kCheckIntervalMs = 1000;

    // On the loop's thread; the loop outlives the engine.
    TDIOEngine(IBoardOwner& owner, loop::IBoardLoop& loop);
    ~TDIOEngine();
    TDIOEngine(const TDIOEngine&) = delete;
    TDIOEngine& operator=(const TDIOEngine&) = delete;

    // Binds the script host; null when the owner frees it, which also turns
    // scripting off, so nothing calls into a freed host.
    void SetEventScript(IEventScript* script) {
        m_EventScript = script;
        if (!script) m_bUseScript = false;
    }
    IEventScript* EventScript() const { return m_EventScript; }
    // The owner whose boxes and edits Start reads.
    const IBoardOwner& Owner() const { return m_Owner; }
    // The board's loop: what runs beside the engine (the link's recorder and
    // faults, the script host's hand-over, the control API) runs on it too.
    loop::IBoardLoop& Loop() const { return m_Loop; }
    void SetClock(TClock clock) { m_Clock = std::move(clock); }
    // A tap sees every datagram received and sent (nullptr: none).
    void SetLinkTap(ILinkTap* tap);
    // A shaper stands between the sockets and the board (nullptr: none).
    void SetLinkShaper(ILinkShaper* shaper) { m_LinkShaper = shaper; }

    // Notifications the owner binds. Every write of an image raises its
    // change notification, whoever wrote it (host, link check, script,
    // operator, Start, a reset), also when the bytes stay as they were; the
    // owner's grids and the control API's events follow them alone.
    std::function<void(const std::string&)> OnLog;
    std::function<void(TLinkState)> OnLinkState;
    std::function<void()> OnDIChanged;
    std::function<void()> OnDOChanged;

    // Link ------------------------------------------------------------------
    // Refused (logged; ScriptFileNotFound also in the owner's box) or None.
    // Throws EConvertError when a port or count text is bad.
    TRefusal StartDIO();
    void StopDIO();
    // One received datagram. The view may point into a receive buffer that
    // the next datagram overwrites: nothing keeps it past the call, and
    // whatever keeps bytes of it copies them. Throws when a send fails.
    void UDPRead(std::span<const uint8_t> datagram);
    // The link check, judging the link at this moment.
    void CheckTimer();
    // What the check timer calls: the link check at the latest point of the
    // one-second grid that the clock has reached (none when it has reached
    // no new one), then the timer set for the next point.
    void OnCheckTimer();

    // The board as at power-on, for a reset while stopped: every byte of both
    // images 0, the host's switches off (EventNotify off, timeout 0), which
    // Stop and Start keep. Raises both change notifications; logs nothing.
    void ResetToPowerOn();

    // The FirstConnection greeting, as at Start (a board back from a power
    // cut); nothing while stopped. Throws when the send fails.
    void SendGreeting();

    bool Started() const { return m_bStarted; }
    bool EventNotify() const { return m_bEventNotify; }
    int Timeout() const { return m_nTimeout; }
    bool Connected() const { return m_bConnected; }
    bool UseScript() const { return m_bUseScript; }
    int DeviceCount() const { return m_nDeviceCount; }
    // The port the device socket is bound to (0 when closed); differs from
    // the Device Port text only when that text is 0 (system-chosen).
    uint16_t BoundDevicePort() const;

    // Images ----------------------------------------------------------------
    int ReadDI_Index(uint8_t nIndex) const;
    int ReadDO_Index(uint8_t nIndex) const;
    void WriteDI_Index(uint8_t nIndex, uint8_t nValue);
    void WriteDO_Index(uint8_t nIndex, uint8_t nValue);
    uint8_t DIByte(int addr) const { return DIData.at(addr).load(std::memory_order_relaxed); }
    uint8_t DOByte(int addr) const { return DOData.at(addr).load(std::memory_order_relaxed); }

    // Operator edits (the window's grids and buttons, the headless commands).
    // Each is refused with NotStarted (logged) and does nothing while the
    // board is stopped.
    // Sets DI bit `bit` of byte `addr` (0-15, 0-7) to nValue and reports the byte.
    TRefusal ChangeDI(int addr, int bit, int nValue);
    // Sets DO bit `bit` of byte `addr` to nValue and raises its change event.
    TRefusal ChangeDO(int addr, int bit, int nValue);
    // Write Byte: address text (decimal, "$" hex) and value text (hex digits).
    // Throws EConvertError for a bad text; an address beyond the images logs
    // "Invalid Addr: %d" and writes nothing.
    TRefusal WriteByte(const std::string& addrText, const std::string& valueText);
    // Key button n (1-9): runs Event_OnKey_n when scripting was on at Start;
    // else NoScript (not logged), ScriptRunning (logged) while a routine runs.
    TRefusal RunKey(int n);

    // What a call would be refused for now (None: it would go through),
    // asked without logging: the control API refuses before it calls.
    enum class TCall { Start, ImageChange, Key };
    TRefusal RefusalOf(TCall call) const;
    // The same, logged as the call logs it when it refuses (the window's
    // grids refuse every double-click while stopped, one that changes nothing too).
    TRefusal Refuse(TCall call) const;

private:
    using TImage = std::array<std::atomic<uint8_t>, board::kImageSize>;

    // Link internals
    uint32_t Now() const { return m_Clock(); }
    void Log(const std::string& text) const;
    void NotifyLinkState(TLinkState state) const;
    void NotifyDIChanged() const;
    void NotifyDOChanged() const;
    void OpenSockets();
    void StartCheckTimer(int ms); // the next check, `ms` from now
    void CheckLinkAt(uint32_t now);
    void Dispatch(const board::TBoardRequest& r);
    uint32_t ResolveServer() const; // host byte order
    void SendData(std::span<const uint8_t> bytes, bool bLog);
    // What reaches the board and what leaves it, past the shaper.
    void Deliver(std::span<const uint8_t> datagram, const TDatagramEnds& ends);
    void SendNow(std::span<const uint8_t> bytes, uint32_t address, uint16_t port);
    void SendLabelled(std::span<const uint8_t> message, bool bLog = true);
    void SendFirstConnection();

    // Image internals
    void ResetIOData();
    void SendDI(uint8_t first, uint8_t count, bool bLog);
    void SendDO(uint8_t first, uint8_t count);
    void SendReply_ClearDO(uint8_t first, uint8_t count);
    void SendReply_WriteDO(uint8_t first, uint8_t count, std::span<const uint8_t> bytes);
    void SendReply_WriteDOBit(uint8_t addr, uint8_t bit, uint8_t value);
    void ChangedDO(uint8_t addr, uint8_t bit, uint8_t value);
    bool WriteIndexBit(TImage& image, const char* name, uint8_t nIndex, uint8_t nValue);

    IBoardOwner& m_Owner;
    loop::IBoardLoop& m_Loop;
    IEventScript* m_EventScript = nullptr;
    ILinkTap* m_LinkTap = nullptr;
    ILinkShaper* m_LinkShaper = nullptr;
    TClock m_Clock;

    struct TLink; // the sockets (link/EngineLink.h)
    std::unique_ptr<TLink> m_Link;
    loop::TTimer m_tmCheck;       // single-shot, set for each grid point in turn
    uint32_t m_nCheckTick = 0;    // the grid point the link was last judged at

    std::string m_sServerIP;
    bool m_bServerDotted = false;  // m_sServerIP is a dotted IPv4 address,
    uint32_t m_nServerAddress = 0; // this one (host byte order)
    int32_t m_nServerPort = 0;
    int32_t m_nDevicePort = 0;
    int32_t m_nDeviceCount = 0;
    bool m_bUseScript = false;
    bool m_bEventNotify = false;
    int32_t m_nTimeout = 0;
    bool m_bConnected = false;
    bool m_bStarted = false;
    uint32_t m_nLastTick_Recv = 0;
    uint32_t m_nLastTick_Send = 0;

    TImage DIData{};
    TImage DOData{};
    std::array<uint8_t, board::kImageSize> DODataPre{};
};
