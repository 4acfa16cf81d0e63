// What the control API needs from the owner of the board: the window and the
// headless console both implement it, so a remote request runs through the
// very engine calls their buttons, grids and commands make.
//
// Every member is called on the owner's (main) thread only.
#pragma once

#include "DIOEngine.h"

#include <filesystem>
#include <functional>
#include <string>

namespace traffic {
class TLinkControl;
}

// The Use Script box, the script file and the "Read DI Log" box are read
// where the engine reads them: DIOEngine().Owner().
class IControlledBoard {
public:
    virtual ~IControlledBoard() = default;
    virtual TDIOEngine& DIOEngine() = 0;
    // A script routine is running or waiting for its turn.
    virtual bool ScriptRoutineRunning() const = 0;
    // Ticks or clears Use Script and, when given, sets the script file (for the next Start).
    virtual void SetScriptChoice(bool use, const std::filesystem::path* file) = 0;
    // Recording and faults of the board's link, as the owner's own commands use them.
    virtual traffic::TLinkControl& LinkControl() = 0;
    // The operator's folders (absolute) of the files the API names: recordings
    // are made in the first, scripts are read from the second (ControlFiles.h).
    virtual std::filesystem::path RecordingsFolder() const = 0;
    virtual std::filesystem::path ScriptsFolder() const = 0;
    // The settings file in use (absolute): the one the window saves into, the
    // one the headless board read.
    virtual std::filesystem::path SettingsFile() const = 0;
    // Called with every line (UTF-8) the owner adds to its log, without its time stamp.
    virtual void SetLogObserver(std::function<void(const std::string&)> observer) = 0;
};

// The first half of a reset (POST /api/v1/reset, the console's `reset`): the
// board stopped if it runs, a recording ended, every fault removed with the
// datagrams they hold back, both images and the host's switches as at
// power-on; each step logs what it logs on its own ("Stop", "Record off:
// ...", "Faults cleared"). The caller then starts the board as its Start
// does. Refused with ScriptRunning, and nothing changed, while a script
// routine runs or waits: what it would do after the reset could not be told
// from a fresh board.
TRefusal ResetBoard(IControlledBoard& board);
