// TFormLogic: the window's logic, whatever toolkit draws the window.
//
// It owns the board engine (TDIOEngine) and the script host, plays the
// engine's owner (IBoardOwner: the edits and boxes the engine reads, through the
// view), the script host's (IScriptOwner) and the control API's
// (IControlledBoard), and binds the engine's four notifications: OnLog to
// AddLog, OnLinkState to the lamp, OnDIChanged/OnDOChanged to the grids. It
// hears the operator through form::IFormEvents and changes the window only
// through form::IFormView, so the Qt window (window/qt) and the Win32 one
// (window/win32) are two views of this one class. Time reaches it through the
// IBoardLoop it is given (the engine's timers).
//
// Every call runs on the loop's thread. A handler's exception (a bad number
// at Start or Write Byte, a failed save at closing) goes to the crash report.
//
// The script host comes from the factory it is given (the program's creates
// TEventScripter; without one, Start runs without scripting and the key
// buttons do nothing). Closing waits for the host's workers while the host
// keeps serving their requests, then frees it.
//
// Standard C++ only: no toolkit or system header may come in here.
#pragma once

#include "ControlledBoard.h"
#include "DIOEngine.h"
#include "FormView.h"
#include "GUIMessage.h"
#include "LogStamp.h"
#include "SettingsPlace.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class TCrashReport;
namespace traffic {
class TLinkControl;
}

class TFormLogic final : public form::IFormEvents,
                         public IBoardOwner,
                         public IScriptOwner,
                         public IControlledBoard {
public:
    using TScriptHostFactory = std::function<std::unique_ptr<IEventScript>(IScriptOwner&)>;

    // `programPath`: the program file, which names the settings file (and
    // places it: SettingsPlace.h) and holds the version shown in the caption.
    // The view's controls exist already; the logic sets the caption, loads the
    // settings into the edits, creates the engine on `loop` and the script host.
    TFormLogic(form::IFormView& view, loop::IBoardLoop& loop, const std::filesystem::path& programPath,
               TCrashReport& crashReport, TScriptHostFactory createScriptHost = {});
    ~TFormLogic() override;
    TFormLogic(const TFormLogic&) = delete;
    TFormLogic& operator=(const TFormLogic&) = delete;

    // The window's log: "HH:NN:SS.ZZZ " and the text (the view empties a log
    // already holding more than form::kMaxLogLines lines first).
    void AddLog(const std::string& sLog) override;
    void UpdateGridDI();
    void UpdateGridDO();
    void LoadSettings();
    void SaveSettings(); // throws ESettingsWriteError

    // A script request, carried out on the main thread while the asking
    // worker waits (gui::WMCopyData: MsgType 100 only; 101 log line, 102 DI
    // bit, 103 DO bit). A failure goes to the crash report.
    void WMCopyData(const TGUIMessage& msg) override;
    TDIOEngine& DIOEngine() override { return *m_Engine; }
    IEventScript* EventScript() const { return m_EventScript.get(); }

    // The link's recording and faults (the log's context menu opens their dialog).
    traffic::TLinkControl& LinkControl() override { return *m_Link; }
    // The folders of the files the control API names (its options; absolute).
    void SetControlFolders(std::filesystem::path recordings, std::filesystem::path scripts);
    std::filesystem::path RecordingsFolder() const override { return m_sRecordingsFolder; }
    std::filesystem::path ScriptsFolder() const override { return m_sScriptsFolder; }
    std::filesystem::path SettingsFile() const override { return m_Settings.path; }

    // The next close is one a signal asked for: nobody is there to answer a
    // box, so a failed save writes the crash report to its file and standard
    // error and ends the program with status 1.
    void CloseBySignal() { m_bSignalClose = true; }

    // form::IFormEvents
    void Clicked(std::string_view control) override;
    void KeyClicked(int key) override;
    void CellDoubleClicked(std::string_view grid, int row, int column) override;
    // The log's "Record and Faults...": the view's dialog on this board's link.
    void LinkDialogAsked() override;
    // Stop, save, wait for the script threads while serving them, free the
    // host. A failed save goes to the crash report and keeps the window open,
    // already stopped; so does a close asked for while one is under way.
    bool CloseAsked() override;

    // IBoardOwner
    std::string ServerIPText() const override;
    std::string ServerPortText() const override;
    std::string DevicePortText() const override;
    std::string DeviceCountText() const override;
    bool UseScriptChecked() const override;
    std::filesystem::path ScriptFileName() const override;
    bool ReadDILogChecked() const override;
    void SetUseScriptEnabled(bool enabled) override;
    void ShowRefusal(TRefusal refusal) override;

    // IControlledBoard (the remote-control API): the script choice is the
    // Use Script box and the file edit, as the operator would set them.
    bool ScriptRoutineRunning() const override;
    void SetScriptChoice(bool use, const std::filesystem::path* file) override;
    void SetLogObserver(std::function<void(const std::string&)> observer) override;

private:
    void btnStartDIOClick();
    void btnStopDIOClick();
    void grdMemoryDIDblClickCell(int row, int column);
    void grdMemoryDODblClickCell(int row, int column);
    void btnWriteAddrClick();
    void btnOpenFileClick();
    // Ticks or clears Use Script; the script group follows a change.
    void SetUseScript(bool use);
    bool FormClose();
    void FreeScriptHost();

    // Runs a handler; its exception goes to the crash report as from `where`.
    template <class F> void Guarded(const char* where, F&& f);

    form::IFormView& m_View;
    std::filesystem::path m_sProgramPath;
    TSettingsPlace m_Settings;
    std::filesystem::path m_sRecordingsFolder;
    std::filesystem::path m_sScriptsFolder;
    TCrashReport& m_CrashReport;
    std::unique_ptr<TDIOEngine> m_Engine;
    std::unique_ptr<IEventScript> m_EventScript;
    std::unique_ptr<traffic::TLinkControl> m_Link; // freed before the engine
    std::unique_ptr<form::ILinkDialogEvents> m_LinkDialog; // the dialog's calls on m_Link
    TLogStamp m_LogStamp;
    std::string m_LogLine;
    bool m_bClosing = false;
    bool m_bSignalClose = false;
    std::function<void(const std::string&)> m_LogObserver;
};
