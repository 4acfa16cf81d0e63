/*
 * Carries out a script's request on its owner: WMCopyData drops foreign message types, then
 * ProcessGUIMessage turns the command into a log line or a bit write on the owner's engine.
 */
#include "GUIMessage.h"

#include "DIOEngine.h"

namespace gui {

void WMCopyData(const TGUIMessage& msg, IScriptOwner& owner) {
    if (msg.MsgType != kMsgType) return;
    ProcessGUIMessage(msg, owner);
}

void ProcessGUIMessage(const TGUIMessage& msg, IScriptOwner& owner) {
    // The casts keep the value modulo 256, so a Param of 257 addresses index 1 and -1 addresses
    // 255.
    const auto index = static_cast<uint8_t>(msg.Param);
    const auto value = static_cast<uint8_t>(msg.Param2);
    switch (msg.Command) {
    case cmdAddLog:
        owner.AddLog(msg.Msg);
        break;
    case cmdWriteDI:
        owner.DIOEngine().WriteDI_Index(index, value);
        break;
    case cmdWriteDO:
        owner.DIOEngine().WriteDO_Index(index, value);
        break;
    default:
        break;
    }
}

} // namespace gui
