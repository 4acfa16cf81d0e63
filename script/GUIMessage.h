// TGUIMessage and the owner of the script host.
//
// Script code never touches the window (or the headless console) itself: it
// asks, and the main thread carries the request out while the asking thread
// waits. A request is one TGUIMessage. IScriptOwner is everything the script
// host needs from the object that owns it (the window's TFormLogic or TConsoleHost); it is
// documented for implementers in docs/architecture.md, "Script host".
#pragma once

#include <cstdint>
#include <string>

class TDIOEngine;

// The record a script request travels in. Only MsgType 100 is a request;
// the owner ignores any other value.
struct TGUIMessage {
    int32_t MsgType = 100;
    int32_t Command = 0; // 101 log line, 102 write one DI bit, 103 write one DO bit
    int32_t Param = 0;   // 102, 103: the bit index; 101: f_AddLog's second argument (unused)
    int32_t Param2 = 0;  // 102, 103: the bit value (0 clears, else sets); 101: 0
    std::string Msg;     // 101: the log text (UTF-8)
    const void* pData = nullptr; // always null
};

namespace gui {
constexpr int32_t kMsgType = 100;
constexpr int32_t cmdAddLog = 101;
constexpr int32_t cmdWriteDI = 102;
constexpr int32_t cmdWriteDO = 103;
} // namespace gui

// What the script host needs from its owner. Every call comes on the main
// thread (the thread that created the script host and serves the engine's loop).
class IScriptOwner {
public:
    virtual ~IScriptOwner() = default;
    // The program's one log sink: time stamp, then the line (UTF-8).
    virtual void AddLog(const std::string& sLog) = 0;
    // Carries one request out while the requesting thread waits. The usual
    // body is gui::WMCopyData(msg, *this); it should not throw (a failure it
    // lets through is dropped, and the requesting script goes on).
    virtual void WMCopyData(const TGUIMessage& msg) = 0;
    // The board engine whose images scripts read and write.
    virtual TDIOEngine& DIOEngine() = 0;
};

namespace gui {
// The owner's handling of a request: a MsgType other than 100 is ignored,
// anything else goes to ProcessGUIMessage.
void WMCopyData(const TGUIMessage& msg, IScriptOwner& owner);
// 101: AddLog with Msg; 102 / 103: WriteDI_Index / WriteDO_Index with the low
// bytes of Param and Param2; any other command is ignored.
void ProcessGUIMessage(const TGUIMessage& msg, IScriptOwner& owner);
} // namespace gui
