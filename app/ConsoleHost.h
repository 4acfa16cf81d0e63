// TConsoleHost: the headless owner of the board engine.
//
// It plays the window's part for test rigs and CI: its "edits" are the
// settings and command-line options, its log is standard output (one
// time-stamped line per log entry, written at once so a rig can follow it
// live), and its buttons and grids are the operator commands read line by
// line from standard input. The commands reuse the engine's operator edits,
// so they behave exactly as the window's. Malformed commands and failures go
// to standard error, one line each, and change nothing. End of input and
// the system's stop requests (StopSignals.h) close the board as closing the
// window does: stop, then the loop is asked to end (exit 0).
//
// It runs on the board loop it is given (the program's, made on the main
// thread before it and destroyed after it); standard input comes through
// Stdio.h, so every command runs on the loop's thread in arrival order.
//
// It owns the script host as the window does: created with the engine;
// "Use Script" and the script file come from the settings file, or from
// --script / --no-script; closing waits for the script's workers (serving
// their requests) before the host is freed. Nothing is saved.
#pragma once

#include "BoardLoop.h"
#include "ControlledBoard.h"
#include "DIOEngine.h"
#include "EventScripter.h"
#include "LinkControl.h"
#include "LogStamp.h"
#include "ProgramOptions.h"
#include "Stdio.h"
#include "StopSignals.h"
#include "Utf8Path.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TConsoleHost : public IBoardOwner, public IScriptOwner, public IControlledBoard {
public:
    // `quit` asks the loop to end (the program then exits 0).
    TConsoleHost(loop::IBoardLoop& loop, const TProgramOptions& options,
                 std::function<void()> quit);
    ~TConsoleHost() override;

    // Starts the link options and the board, watches standard input and the
    // stop requests. Nothing: the loop may run now; else the status to exit with.
    std::optional<int> Begin();
    // One operator command line.
    void Execute(const std::string& line);

    // IBoardOwner
    std::string ServerIPText() const override { return m_Options.board.sServerIP; }
    std::string ServerPortText() const override { return m_Options.board.sServerPort; }
    std::string DevicePortText() const override { return m_Options.board.sDevicePort; }
    std::string DeviceCountText() const override { return m_Options.board.sDeviceCount; }
    bool UseScriptChecked() const override { return m_Options.board.bUseScript; }
    std::filesystem::path ScriptFileName() const override {
        return os::PathFromUtf8(m_Options.board.sScriptFileName);
    }
    bool ReadDILogChecked() const override { return m_Options.bReadDILog; }
    void SetUseScriptEnabled(bool) override {}
    void ShowRefusal(TRefusal refusal) override;

    // IScriptOwner
    void AddLog(const std::string& text) override { WriteLog(text); }
    // One line of the log (UTF-8): stamped, written, shown to the observer.
    void WriteLog(const std::string& text);
    void WMCopyData(const TGUIMessage& msg) override;
    TDIOEngine& DIOEngine() override { return m_Engine; }

    // IControlledBoard (the remote-control API)
    bool ScriptRoutineRunning() const override;
    traffic::TLinkControl& LinkControl() override { return m_Link; }
    std::filesystem::path RecordingsFolder() const override { return m_Options.control.recordings; }
    std::filesystem::path ScriptsFolder() const override { return m_Options.control.scripts; }
    std::filesystem::path SettingsFile() const override { return m_Options.settings.read; }
    void SetScriptChoice(bool use, const std::filesystem::path* file) override;
    void SetLogObserver(std::function<void(const std::string&)> observer) override;

private:
    friend struct TConsoleCommand;
    void CloseScript();
    void Error(const std::string& text);
    void PrintStatus();
    // Runs the complete lines read so far (none while a `wait` waits); closes
    // once input has ended and nothing waits.
    void RunPending();
    // `wait di|do ADDR BIT V MS`: the next commands run once the bit has V or the time is up.
    void BeginWait(bool outputs, int addr, int bit, int value, int ms);
    void CheckWait();
    void EndWait(bool met);
    void Close();
    // Runs an engine call, turning its failures into one error line.
    template <class F> void Guarded(F&& f);

    TProgramOptions m_Options;
    loop::IBoardLoop& m_Loop;
    std::function<void()> m_Quit;
    TDIOEngine m_Engine;
    // After the engine, so it is freed before it.
    std::unique_ptr<TEventScripter> m_EventScript;
    std::string m_Pending; // stdin bytes not run yet
    bool m_bInputEnded = false;
    struct TBitWait {
        bool outputs;
        int addr, bit, value, ms;
        std::string text; // the command as typed, for its result line
    };
    std::optional<TBitWait> m_Wait;
    loop::TTimer m_WaitTimer;
    loop::TTimer m_ResumeTimer; // the commands after a wait, once its notification has returned
    std::chrono::steady_clock::time_point m_WaitStart;
    std::unique_ptr<TStandardInput> m_Stdin;
    std::unique_ptr<TStopSignals> m_Signals;
    bool m_bClosing = false;
    std::string m_Line; // the log line being written, reused
    TLogStamp m_Stamp;
    std::function<void(const std::string&)> m_LogObserver;
    // The link state as the window's lamp shows it, for `status`.
    TLinkState m_LinkState = lsStopped;
    // Recording; last, so it is freed first, while the log it writes to exists.
    traffic::TLinkControl m_Link;
};
