// TDIOEngine, image side: the DI/DO images, the host's image requests, the
// script's bit operations, the output change event and the operator's edits.
#include "DIOEngine.h"

#include "StrToInt.h"

#include <fmt/format.h>

#include <stdexcept>

namespace code = board::code;

namespace {

int GetBit(uint8_t value, int bit) {
    return (value >> bit) & 1;
}

uint8_t WithBit(uint8_t value, int bit, bool on) {
    return on ? static_cast<uint8_t>(value | (1u << bit))
              : static_cast<uint8_t>(value & ~(1u << bit));
}

// Sets or clears one bit of an image byte. Only the main thread writes, so a
// load and a store suffice; readers on other threads see either byte.
void SetBit(std::atomic<uint8_t>& b, int bit, bool on) {
    b.store(WithBit(b.load(std::memory_order_relaxed), bit, on), std::memory_order_relaxed);
}

bool IndexInImage(uint8_t nIndex) {
    return nIndex < board::kImageSize * 8;
}

} // namespace

void TDIOEngine::ResetIOData() {
    for (int i = 0; i < m_nDeviceCount; ++i) {
        DIData[i].store(0, std::memory_order_relaxed);
        DOData[i].store(0, std::memory_order_relaxed);
        DODataPre[i] = 0;
    }
    if (m_bUseScript && m_EventScript) m_EventScript->ExecFunction("Event_OnInit");
}

void TDIOEngine::ResetToPowerOn() {
    for (int i = 0; i < board::kImageSize; ++i) {
        DIData[i].store(0, std::memory_order_relaxed);
        DOData[i].store(0, std::memory_order_relaxed);
        DODataPre[i] = 0;
    }
    m_bEventNotify = false;
    m_nTimeout = 0;
    NotifyDIChanged();
    NotifyDOChanged();
}

// Host requests --------------------------------------------------------------------
// The decoder has already refused ranges beyond the images; the checks here
// only keep a wrong internal caller from reading outside them.

void TDIOEngine::SendDI(uint8_t first, uint8_t count, bool bLog) {
    if (first + count > board::kImageSize) throw std::out_of_range("SendDI beyond the image");
    std::array<uint8_t, board::kImageSize> bytes{};
    for (int i = 0; i < count; ++i)
        bytes[i] = DIData[first + i].load(std::memory_order_relaxed);
    SendLabelled(board::BuildDataReply(code::ReadDIReply, first, {bytes.data(), count}), bLog);
}

void TDIOEngine::SendDO(uint8_t first, uint8_t count) {
    if (first + count > board::kImageSize) throw std::out_of_range("SendDO beyond the image");
    std::array<uint8_t, board::kImageSize> bytes{};
    for (int i = 0; i < count; ++i)
        bytes[i] = DOData[first + i].load(std::memory_order_relaxed);
    SendLabelled(board::BuildDataReply(code::ReadDOReply, first, {bytes.data(), count}));
}

void TDIOEngine::SendReply_ClearDO(uint8_t first, uint8_t count) {
    // Clearing always begins at byte 0; the first address is only echoed. No
    // script event follows, as on the real board; the change is raised as
    // every other one is, so nothing shows bits that are no longer set.
    for (int i = 0; i < count && i < board::kImageSize; ++i)
        DOData[i].store(0, std::memory_order_relaxed);
    NotifyDOChanged();
    SendLabelled(board::BuildEchoReply(code::ClearDOReply, first, count));
}

void TDIOEngine::SendReply_WriteDO(uint8_t first, uint8_t count, std::span<const uint8_t> bytes) {
    if (first + count > board::kImageSize || bytes.size() < count)
        throw std::out_of_range("WriteDO beyond the image");
    for (int i = 0; i < count; ++i) {
        DODataPre[first + i] = DOData[first + i].load(std::memory_order_relaxed);
        DOData[first + i].store(bytes[i], std::memory_order_relaxed);
    }
    NotifyDOChanged();
    for (int i = first; i < first + count; ++i) {
        const uint8_t now = DOData[i].load(std::memory_order_relaxed);
        if (now == DODataPre[i]) continue;
        for (int b = 0; b < 8; ++b)
            if (GetBit(now, b) != GetBit(DODataPre[i], b))
                ChangedDO(static_cast<uint8_t>(i), static_cast<uint8_t>(b),
                          static_cast<uint8_t>(GetBit(now, b)));
    }
    SendLabelled(board::BuildEchoReply(code::WriteDOReply, first, count));
}

void TDIOEngine::SendReply_WriteDOBit(uint8_t addr, uint8_t bit, uint8_t value) {
    if (addr >= board::kImageSize || bit > 7)
        throw std::out_of_range("WriteDOBit beyond the image");
    SetBit(DOData[addr], bit, value != 0);
    NotifyDOChanged();
    ChangedDO(addr, bit, value); // always, with the value as received
    SendLabelled(board::BuildEchoReply(code::WriteDOBitReply, addr, bit));
}

void TDIOEngine::ChangedDO(uint8_t addr, uint8_t bit, uint8_t value) {
    if (!m_bUseScript || !m_EventScript) return;
    m_EventScript->ExecThreadFunction(fmt::format("Event_OnChangeDO {},{}", addr * 8 + bit, value));
}

// Bit operations by index (the script library) --------------------------------------
// An index names byte nIndex shr 3, bit nIndex and 7; the images end at 127.

namespace {
int ReadIndexBit(const std::array<std::atomic<uint8_t>, board::kImageSize>& image, uint8_t nIndex) {
    if (!IndexInImage(nIndex)) return 0;
    return GetBit(image[nIndex >> 3].load(std::memory_order_relaxed), nIndex & 7);
}
} // namespace

int TDIOEngine::ReadDI_Index(uint8_t nIndex) const {
    return ReadIndexBit(DIData, nIndex);
}

int TDIOEngine::ReadDO_Index(uint8_t nIndex) const {
    return ReadIndexBit(DOData, nIndex);
}

// Logs the write as `name` reports it and sets the bit; False (and nothing
// set) when the index lies beyond the image.
bool TDIOEngine::WriteIndexBit(TImage& image, const char* name, uint8_t nIndex, uint8_t nValue) {
    const std::string line = fmt::format("{}: Index={}, Value={}", name, nIndex, nValue);
    if (!IndexInImage(nIndex)) {
        Log(line + " beyond the 16-byte image");
        return false;
    }
    Log(line);
    SetBit(image[nIndex >> 3], nIndex & 7, nValue != 0);
    return true;
}

void TDIOEngine::WriteDI_Index(uint8_t nIndex, uint8_t nValue) {
    if (!WriteIndexBit(DIData, "WriteDI_Index", nIndex, nValue)) return;
    NotifyDIChanged();
    if (m_bEventNotify) SendDI(nIndex >> 3, 1, true);
}

void TDIOEngine::WriteDO_Index(uint8_t nIndex, uint8_t nValue) {
    // No change event and no message: a script that sets outputs does not trigger itself.
    if (WriteIndexBit(DOData, "WriteDO_Index", nIndex, nValue)) NotifyDOChanged();
}

// Operator edits -----------------------------------------------------------------------

TRefusal TDIOEngine::RefusalOf(TCall call) const {
    switch (call) {
    case TCall::Start:
        return m_bStarted ? TRefusal::AlreadyStarted : TRefusal::None;
    case TCall::ImageChange:
        return m_bStarted ? TRefusal::None : TRefusal::NotStarted;
    case TCall::Key:
        if (!m_bUseScript || !m_EventScript) return TRefusal::NoScript;
        return m_EventScript->ThreadRunning() ? TRefusal::ScriptRunning : TRefusal::None;
    }
    return TRefusal::None;
}

TRefusal TDIOEngine::Refuse(TCall call) const {
    const TRefusal r = RefusalOf(call);
    if (r == TRefusal::ScriptRunning) // the system's log line ends on a blank
        Log(std::string(RefusalText(r)) + ' ');
    else if (r != TRefusal::None && r != TRefusal::NoScript) // a key without a script is silent
        Log(std::string(RefusalText(r)));
    return r;
}

namespace {
void CheckCell(int addr, int bit) {
    if (addr < 0 || addr >= board::kImageSize || bit < 0 || bit > 7)
        throw std::out_of_range("bit cell beyond the image");
}
} // namespace

TRefusal TDIOEngine::ChangeDI(int addr, int bit, int nValue) {
    if (const TRefusal r = Refuse(TCall::ImageChange); r != TRefusal::None) return r;
    CheckCell(addr, bit);
    Log(fmt::format("Change DI: Addr={}, bitLoc={}, Value={}", addr, bit, nValue));
    SetBit(DIData[addr], bit, nValue != 0);
    SendDI(static_cast<uint8_t>(addr), 1, true); // whatever the host's notification says
    NotifyDIChanged();
    return TRefusal::None;
}

TRefusal TDIOEngine::ChangeDO(int addr, int bit, int nValue) {
    if (const TRefusal r = Refuse(TCall::ImageChange); r != TRefusal::None) return r;
    CheckCell(addr, bit);
    Log(fmt::format("Change DO: Addr={}, bitLoc={}, Value={}", addr, bit, nValue));
    SetBit(DOData[addr], bit, nValue != 0);
    ChangedDO(static_cast<uint8_t>(addr), static_cast<uint8_t>(bit), static_cast<uint8_t>(nValue));
    NotifyDOChanged();
    return TRefusal::None;
}

TRefusal TDIOEngine::WriteByte(const std::string& addrText, const std::string& valueText) {
    if (const TRefusal r = Refuse(TCall::ImageChange); r != TRefusal::None) return r;
    const int addr = StrToInt(addrText) & 0xFF;
    const int value = StrToInt("$" + valueText) & 0xFF;
    if (addr >= board::kImageSize) { // the images end at address 15
        Log(fmt::format("Invalid Addr: {}", addr));
        return TRefusal::None;
    }
    Log(fmt::format("WriteDI: Addr={}, Count={}, Value={:X}", addr, 1, value));
    DIData[addr].store(static_cast<uint8_t>(value), std::memory_order_relaxed);
    SendDI(static_cast<uint8_t>(addr), 1, true);
    NotifyDIChanged();
    return TRefusal::None;
}

TRefusal TDIOEngine::RunKey(int n) {
    if (const TRefusal r = Refuse(TCall::Key); r != TRefusal::None) return r;
    m_EventScript->ExecThreadFunction(fmt::format("Event_OnKey_{}", n));
    return TRefusal::None;
}
