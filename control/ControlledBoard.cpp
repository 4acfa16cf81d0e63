#include "ControlledBoard.h"

#include "LinkControl.h"

bool ResetBoard(IControlledBoard& board) {
    if (board.ScriptRoutineRunning()) return false;
    TDIOEngine& engine = board.DIOEngine();
    if (engine.Started()) engine.StopDIO();
    traffic::TLinkControl& link = board.LinkControl();
    link.StopRecording();
    link.ClearFaultsAndHeld();
    engine.ResetToPowerOn();
    return true;
}
