// TfrmPinvale: the program's one window and the operator's whole view of
// the simulated boards.
//
// It owns the board engine (TDIOEngine) and the script host, plays the
// engine's owner (IBoardOwner: the edits and boxes the engine reads), and binds
// the engine's four notifications: OnLog to AddLog, OnLinkState to the lamp,
// OnDIChanged/OnDOChanged to the grids. Its controls come from one design
// table (frmPinvaleDesign.cpp); this file holds what they do.
//
// Every handler runs on the main thread. A handler's exception (a bad number
// at Start or Write Byte, a failed save at closing) goes to the crash report.
//
// It owns the script host too and is its owner (IScriptOwner: AddLog,
// WMCopyData, DIOEngine), exactly as the headless console is. The host comes
// from the factory the window is given (the program's creates TEventScripter;
// without one, Start runs without scripting and the key buttons do nothing);
// the window hands it to the engine and carries its requests out on the main
// thread. Closing waits for the host's workers while the host keeps serving
// their requests, then frees it.
#pragma once

#include "BoardLoop_qt.h"
#include "ControlledBoard.h"
#include "DIOEngine.h"
#include "FormDesign.h"
#include "GUIMessage.h"
#include "LinkControl.h"
#include "LogStamp.h"
#include "QtPath.h"
#include "SettingsPlace.h"

#include <QDeadlineTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TBitGrid;
class TCrashReport;
class TShape;

class TfrmPinvale : public QWidget, public IBoardOwner, public IScriptOwner, public IControlledBoard {
public:
    using TScriptHostFactory = std::function<std::unique_ptr<IEventScript>(TfrmPinvale&)>;
    static constexpr int kClientWidth = form::kClientWidth, kClientHeight = form::kClientHeight;

    // `programPath`: the program file, which names the settings file (and
    // places it: SettingsPlace.h) and holds the version shown in the caption.
    TfrmPinvale(const QString& programPath, TCrashReport& crashReport,
                TScriptHostFactory createScriptHost = {});
    ~TfrmPinvale() override;

    // The window's log: "HH:NN:SS.ZZZ " and the text; a log already holding
    // more than kMaxLogLines lines is emptied first.
    static constexpr int kMaxLogLines = form::kMaxLogLines;
    void AddLog(const QString& sLog);
    void AddLog(const std::string& sLog) override { AddLog(QString::fromStdString(sLog)); }
    void UpdateGridDI();
    void UpdateGridDO();
    void LoadSettings();
    void SaveSettings(); // throws ESettingsWriteError
    // The file the window saves into.
    QString SettingsPath() const { return QStringOf(m_Settings.path); }

    // A script request, carried out on the main thread while the asking
    // worker waits (gui::WMCopyData: MsgType 100 only; 101 log line, 102 DI
    // bit, 103 DO bit). A failure goes to the crash report.
    void WMCopyData(const TGUIMessage& msg) override;
    TDIOEngine& DIOEngine() override { return *m_Engine; }

    IEventScript* EventScript() const { return m_EventScript.get(); }
    // The link's recording and faults (the log's context menu opens their dialog).
    traffic::TLinkControl& LinkControl() override { return *m_Link; }
    // The folders of the files the control API names (its options; absolute).
    void SetControlFolders(std::filesystem::path recordings, std::filesystem::path scripts) {
        m_sRecordingsFolder = std::move(recordings);
        m_sScriptsFolder = std::move(scripts);
    }
    std::filesystem::path RecordingsFolder() const override { return m_sRecordingsFolder; }
    std::filesystem::path ScriptsFolder() const override { return m_sScriptsFolder; }
    std::filesystem::path SettingsFile() const override { return m_Settings.path; }

    // A close that a signal (SIGINT, SIGTERM) asked for: nobody is there to
    // answer a box, so a failed save writes the crash report to its file and
    // standard error and ends the program with status 1.
    void CloseBySignal();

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Design (frmPinvaleDesign.cpp): creates every control from the table.
    void CreateControls();
    void BindControls();

    void FormCreate();
    bool FormClose(); // false: the window stays open
    void WaitForScriptThreads();
    void FreeScriptHost();
    void CentreOnScreen();

    void btnStartDIOClick();
    void btnStopDIOClick();
    void grdMemoryDIDblClickCell(int row, int column);
    void grdMemoryDODblClickCell(int row, int column);
    void btnWriteAddrClick();
    void btnKey1Click(QPushButton* key);
    void chkUseScriptClick(bool checked);
    void btnOpenFileClick();
    void memoLogContextMenu(const QPoint& at);

    // Runs a handler; its exception goes to the crash report as from `where`.
    template <class F> void Guarded(const char* where, F&& f);

    QString m_sProgramPath;
    TSettingsPlace m_Settings;
    std::filesystem::path m_sRecordingsFolder;
    std::filesystem::path m_sScriptsFolder;
    TCrashReport& m_CrashReport;
    TScriptHostFactory m_CreateScriptHost;
    loop::TQtBoardLoop m_Loop; // the board's, on the window's event loop; outlives the rest
    std::unique_ptr<TDIOEngine> m_Engine;
    std::unique_ptr<IEventScript> m_EventScript;
    std::unique_ptr<traffic::TLinkControl> m_Link; // freed before the engine
    TLogStamp m_LogStamp;
    std::string m_StampText;
    bool m_bClosing = false;
    bool m_bSignalClose = false;
    // The frame size the window was last centred with, and until when a newly
    // known frame (the window manager frames it after show) centres it again.
    QSize m_CentredFrame;
    bool m_bShown = false;
    QDeadlineTimer m_CentreWhileFraming;
    std::function<void(const std::string&)> m_LogObserver;

    // Controls (named as the design names them; objectName too)
    QWidget* Panel1 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLineEdit* edtServerIP = nullptr;
    QLineEdit* edtDevicePort = nullptr;
    QLineEdit* edtDeviceCount = nullptr;
    QLineEdit* edtServerPort = nullptr;
    QPushButton* btnStartDIO = nullptr;
    QPushButton* btnStopDIO = nullptr;
    QCheckBox* chkReadDILog = nullptr;
    TShape* shConnect = nullptr;
    QGroupBox* gbUseScript = nullptr;
    QCheckBox* chkUseScript = nullptr;
    QLineEdit* edtFileName = nullptr;
    QPushButton* btnOpenFile = nullptr;
    TBitGrid* grdMemoryDI = nullptr;
    QLineEdit* edtWriteAddr = nullptr;
    QLineEdit* edtWriteValue = nullptr;
    QPushButton* btnWriteAddr = nullptr;
    TBitGrid* grdMemoryDO = nullptr;
    QPlainTextEdit* memoLog = nullptr;
};
