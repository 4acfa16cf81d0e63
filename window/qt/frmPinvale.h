// TfrmPinvale: the program's one window on Qt, the view of the window's
// logic (TFormLogic, window/FormLogic.h), which owns the board engine and the
// script host and plays every owner's role.
//
// It implements form::IFormView on its widgets and tells the logic what the
// operator does (form::IFormEvents); its controls come from one design table
// (frmPinvaleDesign.cpp). The Qt-only parts stay here: the file dialog, the
// error box, the log's context menu with the link's dialog, the placement on
// the screen. The board loop is the window's event loop (TQtBoardLoop).
//
// Every handler runs on the main thread.
#pragma once

#include "BoardLoop_qt.h"
#include "FormLogic.h"
#include "FormView.h"
#include "QtPath.h"

#include <QDeadlineTimer>
#include <QWidget>

#include <map>
#include <stdexcept>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TBitGrid;
class TCrashReport;
class TShape;

class TfrmPinvale : public QWidget, public form::IFormView {
public:
    using TScriptHostFactory = TFormLogic::TScriptHostFactory;
    static constexpr int kClientWidth = form::kClientWidth, kClientHeight = form::kClientHeight;

    // `programPath`: the program file, which names the settings file (and
    // places it: SettingsPlace.h) and holds the version shown in the caption.
    TfrmPinvale(const QString& programPath, TCrashReport& crashReport,
                TScriptHostFactory createScriptHost = {});
    ~TfrmPinvale() override;

    // The logic: the board's owner (IBoardOwner, IScriptOwner, IControlledBoard).
    TFormLogic& Logic() { return *m_Logic; }

    static constexpr int kMaxLogLines = form::kMaxLogLines;
    void AddLog(const QString& sLog) { m_Logic->AddLog(sLog.toStdString()); }
    void AddLog(const std::string& sLog) { m_Logic->AddLog(sLog); }
    void SaveSettings() { m_Logic->SaveSettings(); } // throws ESettingsWriteError
    // The file the window saves into.
    QString SettingsPath() const { return QStringOf(m_Logic->SettingsFile()); }
    std::filesystem::path SettingsFile() const { return m_Logic->SettingsFile(); }
    void WMCopyData(const TGUIMessage& msg) { m_Logic->WMCopyData(msg); }
    TDIOEngine& DIOEngine() { return m_Logic->DIOEngine(); }
    IEventScript* EventScript() const { return m_Logic->EventScript(); }
    traffic::TLinkControl& LinkControl() { return m_Logic->LinkControl(); }
    void SetControlFolders(std::filesystem::path recordings, std::filesystem::path scripts) {
        m_Logic->SetControlFolders(std::move(recordings), std::move(scripts));
    }

    // A close that a signal (SIGINT, SIGTERM) asked for: nobody is there to
    // answer a box, so a failed save writes the crash report to its file and
    // standard error and ends the program with status 1.
    void CloseBySignal();

    // form::IFormView
    void SetCaption(std::string_view text) override;
    std::string Text(std::string_view control) const override;
    void SetText(std::string_view control, std::string_view text) override;
    bool Checked(std::string_view check) const override;
    void SetChecked(std::string_view check, bool checked) override;
    void SetEnabled(std::string_view control, bool enabled) override;
    void SetLamp(form::TRgb color) override;
    void SetGridRows(std::string_view grid, const std::function<uint8_t(int)>& byteAt,
                     int count) override;
    std::string CellText(std::string_view grid, int row, int column) const override;
    void AppendLog(std::string_view line) override;
    int LogLineCount() const override;
    std::optional<std::string> ChooseScriptFile(const std::string& folder,
                                                const std::string& current) override;
    void ShowErrorBox(std::string_view text, std::string_view caption) override;
    // The Qt dialog, on the logic's link itself (LinkDialog.h).
    void ShowLinkDialog(form::ILinkDialogEvents& link) override;
    form::TCrashChoice AskCrashChoice(std::string_view caption, std::string_view message,
                                      std::string_view details) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Design (frmPinvaleDesign.cpp): creates every control from the table.
    void CreateControls();
    // Tells the logic what the operator does with the controls.
    void BindControls();
    void CentreOnScreen();
    void memoLogContextMenu(const QPoint& at);

    // The control the table names; std::invalid_argument for another name or kind.
    QWidget* Control(std::string_view name) const;
    template <class T> T* ControlOf(std::string_view name) const;
    TBitGrid* Grid(std::string_view name) const;

    std::map<std::string, QWidget*, std::less<>> m_Controls;
    loop::TQtBoardLoop m_Loop; // the board's, on the window's event loop; outlives the logic
    std::unique_ptr<TFormLogic> m_Logic;
    // The frame size the window was last centred with, and until when a newly
    // known frame (the window manager frames it after show) centres it again.
    QSize m_CentredFrame;
    bool m_bShown = false;
    QDeadlineTimer m_CentreWhileFraming;

    // Controls (named as the design names them; objectName too)
    QWidget* Panel1 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    TShape* shConnect = nullptr;
    TBitGrid* grdMemoryDI = nullptr;
    TBitGrid* grdMemoryDO = nullptr;
    QPlainTextEdit* memoLog = nullptr;
};

template <class T> T* TfrmPinvale::ControlOf(std::string_view name) const {
    if (auto* w = qobject_cast<T*>(Control(name))) return w;
    throw std::invalid_argument("not that kind of control: " + std::string(name));
}
