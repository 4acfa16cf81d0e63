// TFormLogic: creation, the operator's events, the log, the grids, the
// settings, the script requests and the closing order.
#include "FormLogic.h"

#include "AppVersion.h"
#include "CrashReport.h"
#include "LinkControl.h"
#include "Settings.h"
#include "Utf8Path.h"

namespace {

// Any state other than the two tested, not just a stopped link, shows the stopped colour.
form::TRgb LampColor(TLinkState state) {
    if (state == lsDisconnected) return form::kLampDisconnected;
    if (state == lsConnected) return form::kLampConnected;
    return form::kLampStopped;
}

constexpr std::string_view kDI = "grdMemoryDI", kDO = "grdMemoryDO";

} // namespace

// Creation, in this order: caption, settings, engine, script host.
TFormLogic::TFormLogic(form::IFormView& view, loop::IBoardLoop& loop,
                       const std::filesystem::path& programPath, TCrashReport& crashReport,
                       TScriptHostFactory createScriptHost)
    : m_View(view), m_sProgramPath(programPath), m_Settings(ChooseSettingsPlace(programPath)),
      m_CrashReport(crashReport) {
    m_View.SetCaption(form::kCaption + GetAppVersion(m_sProgramPath));
    // Needs only the view and m_Settings, so it can run before the engine exists; the edits are
    // then filled by the time the engine can ask for their texts.
    LoadSettings();

    m_Engine = std::make_unique<TDIOEngine>(*this, loop);
    // The grid handlers below dereference m_Engine, so they are bound after the pointer is set.
    m_Engine->OnLog = [this](const std::string& s) { AddLog(s); };
    m_Engine->OnLinkState = [this](TLinkState s) { m_View.SetLamp(LampColor(s)); };
    m_Engine->OnDIChanged = [this] { UpdateGridDI(); };
    m_Engine->OnDOChanged = [this] { UpdateGridDO(); };
    m_Link = std::make_unique<traffic::TLinkControl>(*m_Engine,
                                                     [this](const std::string& s) { AddLog(s); });

    // Script host seam: created whether or not scripting is on.
    if (createScriptHost) m_EventScript = createScriptHost(*this);
    // Passes null when there is no factory or it returned nothing. The engine gets a plain
    // pointer, while m_EventScript keeps ownership.
    m_Engine->SetEventScript(m_EventScript.get());
}

TFormLogic::~TFormLogic() {
    // Freed first, so that the script's last event runs while the engine, the link and the log
    // still exist. After a normal close the host is already gone and this changes nothing.
    FreeScriptHost();
    // Left to member order, m_LogLine and m_LogStamp would be destroyed before m_Link, and its log
    // line would use them. m_LinkDialog still refers to the link here, but its destructor does not
    // touch it.
    m_Link.reset(); // its last log line while the log exists
}

// A throw skips the rest of the handler, and after the report the caller goes on normally.
// Exceptions not derived from std::exception pass through.
template <class F> void TFormLogic::Guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        m_CrashReport.Report(e.what(), where);
    }
}

void TFormLogic::SetControlFolders(std::filesystem::path recordings,
                                   std::filesystem::path scripts) {
    m_sRecordingsFolder = std::move(recordings);
    m_sScriptsFolder = std::move(scripts);
}

// The log ----------------------------------------------------------------------------

void TFormLogic::AddLog(const std::string& sLog) {
    // The member buffer is reused so that frequent log lines need not allocate each time.
    m_LogLine.clear();
    m_LogStamp.AppendTo(m_LogLine);
    m_LogLine += sLog;
    m_View.AppendLog(m_LogLine);
    // The observer gets the text without the time stamp, after the window has it.
    if (m_LogObserver) m_LogObserver(sLog);
}

// The grids --------------------------------------------------------------------------

void TFormLogic::UpdateGridDI() {
    // Board address i goes to row i + 1. With a device count of 8, rows 1 to 8 are written and
    // rows 9 to 16 keep their texts.
    m_View.SetGridRows(kDI, [this](int i) { return m_Engine->DIByte(i); }, m_Engine->DeviceCount());
}

void TFormLogic::UpdateGridDO() {
    m_View.SetGridRows(kDO, [this](int i) { return m_Engine->DOByte(i); }, m_Engine->DeviceCount());
}

namespace {

// What the "Record and Faults" dialog does, on the board's link: its own
// operations, a refusal thrown with the text the dialog shows.
class TLinkDialogCalls final : public form::ILinkDialogEvents {
public:
    // Holds a reference without owning the link, so the link must outlive any use of the dialog.
    explicit TLinkDialogCalls(traffic::TLinkControl& link) : m_Link(link) {}
    form::TLinkShown Shown() const override {
        return {os::Utf8Of(m_Link.RecordingFile()), m_Link.Faults()};
    }
    void StartRecording(std::string_view file) override {
        // Not wrapped in Guarded, here or in the calls below: the exception must reach the dialog,
        // which shows its text, instead of the crash report.
        m_Link.StartRecording(os::PathFromUtf8(std::string(file)));
    }
    void StopRecording() override { m_Link.StopRecording(); }
    void AddFault(std::string_view spec) override { m_Link.AddFault(spec); }
    void ClearFaults() override { m_Link.ClearFaults(); }

private:
    traffic::TLinkControl& m_Link;
};

} // namespace

void TFormLogic::LinkDialogAsked() {
    // Created at the first request and kept for later ones; it holds no state besides the link.
    if (!m_LinkDialog) m_LinkDialog = std::make_unique<TLinkDialogCalls>(*m_Link);
    m_View.ShowLinkDialog(*m_LinkDialog);
}

void TFormLogic::CellDoubleClicked(std::string_view grid, int row, int column) {
    if (grid == kDI) grdMemoryDIDblClickCell(row, column);
    if (grid == kDO) grdMemoryDODblClickCell(row, column);
}

void TFormLogic::grdMemoryDIDblClickCell(int row, int column) {
    if (m_Engine->Refuse(TDIOEngine::TCall::ImageChange) != TRefusal::None) return;
    // Lets through columns 1 to 9, unlike the output grid, where the byte column does nothing.
    if (row <= 0 || column <= 0 || column > form::kByteColumn) return;
    if (column == form::kByteColumn) { // copy the byte into the Write Byte edits
        m_View.SetText("edtWriteAddr", m_View.CellText(kDI, row, 0));
        // "A5 (165)" gives "A5". This fills the edits only; nothing is written until Write Byte is
        // clicked. An empty cell gives an empty text, as substr from position 0 does not throw.
        m_View.SetText("edtWriteValue", m_View.CellText(kDI, row, form::kByteColumn).substr(0, 2));
        return;
    }
    Guarded("grdMemoryDIDblClickCell", [&] {
        // Row and column are one ahead of address and bit: row 4, column 3 showing "0" becomes
        // ChangeDI(3, 2, 1).
        m_Engine->ChangeDI(row - 1, column - 1, form::FlippedBit(m_View.CellText(kDI, row, column)));
    });
}

void TFormLogic::grdMemoryDODblClickCell(int row, int column) {
    if (m_Engine->Refuse(TDIOEngine::TCall::ImageChange) != TRefusal::None) return;
    if (!form::IsBitCell(row, column)) return;
    Guarded("grdMemoryDODblClickCell", [&] {
        m_Engine->ChangeDO(row - 1, column - 1, form::FlippedBit(m_View.CellText(kDO, row, column)));
    });
}

// Buttons ----------------------------------------------------------------------------

void TFormLogic::Clicked(std::string_view control) {
    // Names not listed do nothing. chkReadDILog needs no case, since its state is read from the
    // view on demand.
    if (control == "btnStartDIO") btnStartDIOClick();
    if (control == "btnStopDIO") btnStopDIOClick();
    if (control == "btnWriteAddr") btnWriteAddrClick();
    if (control == "btnOpenFile") btnOpenFileClick();
    // The script group follows the box (the view may tell a change it made itself too).
    if (control == "chkUseScript") m_View.SetEnabled("gbUseScript", m_View.Checked("chkUseScript"));
}

void TFormLogic::KeyClicked(int key) {
    // Goes through the engine rather than m_EventScript, which may be null.
    m_Engine->RunKey(key);
}

void TFormLogic::btnStartDIOClick() {
    // No arguments are passed: the engine reads the address, ports and count through the
    // IBoardOwner methods below.
    Guarded("btnStartDIOClick", [this] { m_Engine->StartDIO(); });
}

void TFormLogic::btnStopDIOClick() {
    m_Engine->StopDIO();
}

void TFormLogic::btnWriteAddrClick() {
    Guarded("btnWriteAddrClick", [this] {
        m_Engine->WriteByte(m_View.Text("edtWriteAddr"), m_View.Text("edtWriteValue"));
    });
}

void TFormLogic::btnOpenFileClick() {
    // Made absolute first because a bare program name has an empty parent path.
    const std::filesystem::path folder = std::filesystem::absolute(m_sProgramPath).parent_path();
    if (auto file = m_View.ChooseScriptFile(os::Utf8Of(folder), m_View.Text("edtFileName")))
        m_View.SetText("edtFileName", *file);
}

void TFormLogic::SetUseScript(bool use) {
    // An unchanged box leaves the group alone too, so box and group must already agree.
    if (m_View.Checked("chkUseScript") == use) return;
    m_View.SetChecked("chkUseScript", use);
    // The box is a child of GroupBox4, not of this group, so disabling the group does not lock the
    // operator out of ticking it again.
    m_View.SetEnabled("gbUseScript", use);
}

// Settings ---------------------------------------------------------------------------

void TFormLogic::LoadSettings() {
    // Reads from m_Settings.read but saves to m_Settings.path, which may be different files.
    const TPinvaleSettings s = LoadSettingsFile(m_Settings.read);
    m_View.SetText("edtServerIP", s.sServerIP);
    m_View.SetText("edtServerPort", s.sServerPort);
    m_View.SetText("edtDevicePort", s.sDevicePort);
    m_View.SetText("edtDeviceCount", s.sDeviceCount);
    // Goes through SetUseScript rather than SetChecked so that the script group follows the loaded
    // value.
    SetUseScript(s.bUseScript);
    m_View.SetText("edtFileName", s.sScriptFileName);
}

void TFormLogic::SaveSettings() {
    // Read DI Log and the Write Byte edits are not among the saved values.
    TPinvaleSettings s;
    s.sServerIP = m_View.Text("edtServerIP");
    s.sServerPort = m_View.Text("edtServerPort");
    s.sDevicePort = m_View.Text("edtDevicePort");
    s.sDeviceCount = m_View.Text("edtDeviceCount");
    s.bUseScript = m_View.Checked("chkUseScript");
    s.sScriptFileName = m_View.Text("edtFileName");
    MakeUserSettingsFile(m_Settings);
    SaveSettingsFile(m_Settings.path, s);
}

// Script requests --------------------------------------------------------------------

void TFormLogic::WMCopyData(const TGUIMessage& msg) {
    Guarded("WMCopyData", [&] { gui::WMCopyData(msg, *this); });
}

// Closing ----------------------------------------------------------------------------

bool TFormLogic::CloseAsked() {
    if (m_bClosing) return false; // a second signal during the wait for script threads
    m_bClosing = true;
    const bool closed = FormClose();
    // Cleared again so that the operator can retry after a failed save.
    m_bClosing = false;
    return closed;
}

bool TFormLogic::FormClose() {
    // Runs on every attempt, so StopDIO must accept a board that an earlier failed close has
    // already stopped.
    m_Engine->StopDIO();
    try {
        // Saving comes before the host is freed, so a failure here leaves scripting intact for the
        // window that stays open.
        SaveSettings();
    } catch (const std::exception& e) {
        if (m_bSignalClose)
            m_CrashReport.ReportAndEnd(e.what(), "FormClose");
        else
            m_CrashReport.Report(e.what(), "FormClose");
        return false;
    }
    // The workers wait for their requests and end handlers, which the host
    // carries out here meanwhile (no datagram, timer or operator input is
    // handled during the wait). A routine still running after 10 s is halted.
    if (m_EventScript) m_EventScript->WaitForThreads();
    // Freed here, not left to the destructor, so the script's last event runs before the close is
    // granted.
    FreeScriptHost();
    return true;
}

void TFormLogic::FreeScriptHost() {
    // Detached first so that the engine never holds a pointer to a destroyed host. During the
    // reset m_EventScript already reads null, so ScriptRoutineRunning answers false.
    if (m_Engine) m_Engine->SetEventScript(nullptr);
    m_EventScript.reset(); // its destructor runs the script's Event_OnDestroy
}

// IBoardOwner ---------------------------------------------------------------------------

std::string TFormLogic::ServerIPText() const {
    // Read from the view at each call, like the getters below, so the caller gets the text as it
    // stands now.
    return m_View.Text("edtServerIP");
}
std::string TFormLogic::ServerPortText() const {
    return m_View.Text("edtServerPort");
}
std::string TFormLogic::DevicePortText() const {
    return m_View.Text("edtDevicePort");
}
std::string TFormLogic::DeviceCountText() const {
    return m_View.Text("edtDeviceCount");
}
bool TFormLogic::UseScriptChecked() const {
    return m_View.Checked("chkUseScript");
}
std::filesystem::path TFormLogic::ScriptFileName() const {
    // The name as typed; a relative one is not joined to any folder here.
    return os::PathFromUtf8(m_View.Text("edtFileName"));
}
bool TFormLogic::ReadDILogChecked() const {
    return m_View.Checked("chkReadDILog");
}
void TFormLogic::SetUseScriptEnabled(bool enabled) {
    // Affects the check box alone; gbUseScript keeps its own state.
    m_View.SetEnabled("chkUseScript", enabled);
}
void TFormLogic::ShowRefusal(TRefusal refusal) {
    m_View.ShowErrorBox(RefusalText(refusal), "Error");
}

// Remote control -------------------------------------------------------------------

bool TFormLogic::ScriptRoutineRunning() const {
    return m_EventScript && m_EventScript->ThreadRunning();
}
void TFormLogic::SetScriptChoice(bool use, const std::filesystem::path* file) {
    SetUseScript(use);
    // A null file keeps the name already in the edit.
    if (file) m_View.SetText("edtFileName", os::Utf8Of(*file));
}
void TFormLogic::SetLogObserver(std::function<void(const std::string&)> observer) {
    // Replaces any earlier observer; an empty function turns observing off.
    m_LogObserver = std::move(observer);
}
