// TConsoleHost: the headless owner of the board engine.
//
// It plays the window's part for test rigs and CI: its "edits" are the
// command-line options, its log is standard output (one time-stamped line per
// log entry, flushed at once so a rig can follow it live), and its buttons and
// grids are the operator commands read line by line from standard input. The
// commands reuse the engine's operator edits, so they behave exactly as the
// window's. Malformed commands and failures go to standard error, one line
// each, and change nothing. End of input, SIGINT and SIGTERM close the board
// as closing the window does: stop, then exit 0.
//
// Standard input is watched with a QSocketNotifier rather than a reader
// thread, so every command runs on the main thread in arrival order and
// nothing is left blocked in a read at exit.
//
// It owns the script host as the window does: created with the engine;
// "Use Script" and the script file come from the settings file, or from
// --script / --no-script; closing waits for the script's workers (serving
// their requests) before the host is freed.
#pragma once

#include "BoardLoop_qt.h"
#include "ControlledBoard.h"
#include "DIOEngine.h"
#include "EventScripter.h"
#include "HeadlessOptions.h"
#include "LinkControl.h"
#include "LogStamp.h"
#include "StopSignals.h"
#include "Utf8Path.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

class TConsoleHost : public IDIOHost, public IScriptOwner, public IControlledBoard {
public:
    explicit TConsoleHost(const THeadlessOptions& options);
    ~TConsoleHost() override;

    // Starts the board, watches stdin and the signals; returns the exit code.
    int Run();
    // One operator command line.
    void Execute(const QString& line);

    // IDIOHost
    std::string ServerIPText() const override { return m_Options.sServerIP.toStdString(); }
    std::string ServerPortText() const override { return m_Options.sServerPort.toStdString(); }
    std::string DevicePortText() const override { return m_Options.sDevicePort.toStdString(); }
    std::string DeviceCountText() const override { return m_Options.sDeviceCount.toStdString(); }
    bool UseScriptChecked() const override { return m_Options.bUseScript; }
    std::filesystem::path ScriptFileName() const override {
        return os::PathFromUtf8(m_Options.sScriptFileName.toStdString());
    }
    bool ReadDILogChecked() const override { return m_Options.bReadDILog; }
    void SetUseScriptEnabled(bool) override {}
    void ShowErrorBox(const std::string& text, const std::string& caption) override;

    // IScriptOwner
    void AddLog(const std::string& text) override { WriteLog(text); }
    void AddLog(const QString& text);
    // The engine's lines, as they come (UTF-8).
    void WriteLog(const std::string& text);
    void WMCopyData(const TGUIMessage& msg) override;
    TDIOEngine& DIOEngine() override { return m_Engine; }

    // IControlledBoard (the remote-control API)
    bool ScriptRoutineRunning() const override;
    traffic::TLinkControl& LinkControl() override { return m_Link; }
    QString RecordingsFolder() const override {
        return QFile::decodeName(QByteArray::fromStdString(m_Options.control.recordings));
    }
    QString ScriptsFolder() const override {
        return QFile::decodeName(QByteArray::fromStdString(m_Options.control.scripts));
    }
    QString SettingsFile() const override { return m_Options.settings.read; }
    void SetScriptChoice(bool use, const QString* file) override;
    void SetLogObserver(std::function<void(const QString&)> observer) override;

private:
    friend struct TConsoleCommand;
    void CloseScript();
    void Error(const QString& text);
    void PrintStatus();
    void ReadInput();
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

    THeadlessOptions m_Options;
    loop::TQtBoardLoop m_Loop; // the board's, on the program's event loop; outlives the rest
    TDIOEngine m_Engine;
    // After the engine, so it is freed before it.
    std::unique_ptr<TEventScripter> m_EventScript;
    QByteArray m_Pending; // stdin bytes not run yet
    bool m_bInputEnded = false;
    struct TBitWait {
        bool outputs;
        int addr, bit, value, ms;
        QString text; // the command as typed, for its result line
    };
    std::optional<TBitWait> m_Wait;
    QTimer m_WaitTimer;
    QElapsedTimer m_WaitClock;
    std::unique_ptr<QSocketNotifier> m_Stdin;
    std::unique_ptr<TStopSignals> m_Signals;
    bool m_bClosing = false;
    QByteArray m_Line; // the log line being written, reused
    TLogStamp m_Stamp;
    std::function<void(const QString&)> m_LogObserver;
    // The link state as the window's lamp shows it, for `status`.
    TLinkState m_LinkState = lsStopped;
    // Recording; last, so it is freed first, while the log it writes to exists.
    traffic::TLinkControl m_Link;
};
