/*
 * Refuses before anything is touched, then stops the engine first, so recording, faults and images
 * are cleared with it at rest.
 */
#include "ControlledBoard.h"

#include "LinkControl.h"

TRefusal ResetBoard(IControlledBoard& board) {
    if (board.ScriptRoutineRunning()) return TRefusal::ScriptRunning;
    TDIOEngine& engine = board.DIOEngine();
    if (engine.Started()) engine.StopDIO();
    traffic::TLinkControl& link = board.LinkControl();
    link.StopRecording();
    link.ClearFaultsAndHeld();
    engine.ResetToPowerOn();
    return TRefusal::None;
}
