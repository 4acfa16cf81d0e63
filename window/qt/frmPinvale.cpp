// TfrmPinvale: creation, the handlers of its controls, the log, the grids,
// the settings, the script requests and the closing order.
#include "frmPinvale.h"

#include "AppVersion.h"
#include "BitGrid.h"
#include "CrashReport.h"
#include "LinkDialog.h"
#include "QtPath.h"
#include "Settings.h"
#include "Utf8Path.h"
#include "Shape.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

QColor LampColor(TLinkState state) {
    form::TRgb c = form::kLampStopped;
    if (state == lsDisconnected) c = form::kLampDisconnected;
    if (state == lsConnected) c = form::kLampConnected;
    return QColor(c.r, c.g, c.b);
}

int FlippedBit(const TBitGrid& grid, int row, int column) {
    return form::FlippedBit(grid.CellText(row, column).toStdString());
}

} // namespace

TfrmPinvale::TfrmPinvale(const QString& programPath, TCrashReport& crashReport,
                         TScriptHostFactory createScriptHost)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_sProgramPath(programPath), m_Settings(ChooseSettingsPlace(PathOf(programPath))),
      m_CrashReport(crashReport), m_CreateScriptHost(std::move(createScriptHost)) {
    setObjectName(QStringLiteral("frmPinvale"));
    setWindowTitle(QStringLiteral("DIO (RN4410) Simulator")); // replaced at creation
    CreateControls();
    resize(kClientWidth, kClientHeight);
    CentreOnScreen(); // without its frame yet: again once it is shown (showEvent)
    FormCreate();
    BindControls();
}

TfrmPinvale::~TfrmPinvale() {
    FreeScriptHost();
    m_Link.reset(); // its last log line while the log exists
}

// Creation, in this order: caption, settings, engine, script host.
void TfrmPinvale::FormCreate() {
    setWindowTitle(QLatin1String(form::kCaption) +
                   QString::fromStdString(GetAppVersion(PathOf(m_sProgramPath))));
    // The script group follows the box from the start, also when the settings tick it.
    connect(chkUseScript, &QCheckBox::toggled, this, &TfrmPinvale::chkUseScriptClick);
    LoadSettings();

    m_Engine = std::make_unique<TDIOEngine>(*this, m_Loop);
    m_Engine->OnLog = [this](const std::string& s) { AddLog(QString::fromStdString(s)); };
    m_Engine->OnLinkState = [this](TLinkState s) { shConnect->SetBrushColor(LampColor(s)); };
    m_Engine->OnDIChanged = [this] { UpdateGridDI(); };
    m_Engine->OnDOChanged = [this] { UpdateGridDO(); };
    m_Link = std::make_unique<traffic::TLinkControl>(
        *m_Engine, [this](const std::string& s) { AddLog(QString::fromStdString(s)); });

    // Script host seam: created whether or not scripting is on.
    if (m_CreateScriptHost) m_EventScript = m_CreateScriptHost(*this);
    m_Engine->SetEventScript(m_EventScript.get());
}

void TfrmPinvale::BindControls() {
    connect(btnStartDIO, &QPushButton::clicked, this, &TfrmPinvale::btnStartDIOClick);
    connect(btnStopDIO, &QPushButton::clicked, this, &TfrmPinvale::btnStopDIOClick);
    connect(grdMemoryDI, &QTableWidget::cellDoubleClicked, this,
            &TfrmPinvale::grdMemoryDIDblClickCell);
    connect(grdMemoryDO, &QTableWidget::cellDoubleClicked, this,
            &TfrmPinvale::grdMemoryDODblClickCell);
    connect(btnWriteAddr, &QPushButton::clicked, this, &TfrmPinvale::btnWriteAddrClick);
    connect(btnOpenFile, &QPushButton::clicked, this, &TfrmPinvale::btnOpenFileClick);
    for (int n = 1; n <= 9; ++n) {
        auto* key = findChild<QPushButton*>(QStringLiteral("btnKey%1").arg(n));
        connect(key, &QPushButton::clicked, this, [this, key] { btnKey1Click(key); });
    }
    memoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memoLog, &QWidget::customContextMenuRequested, this, &TfrmPinvale::memoLogContextMenu);
}

// The log's own menu (copy, select all), and the link's dialog.
void TfrmPinvale::memoLogContextMenu(const QPoint& at) {
    std::unique_ptr<QMenu> menu(memoLog->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* link = menu->addAction(QStringLiteral("Record and Faults..."));
    link->setObjectName(QStringLiteral("actLink"));
    if (menu->exec(memoLog->viewport()->mapToGlobal(at)) != link) return;
    TLinkDialog dialog(*m_Link, this);
    dialog.exec();
}

template <class F> void TfrmPinvale::Guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        m_CrashReport.Report(e.what(), where);
    }
}

// The log ----------------------------------------------------------------------------

void TfrmPinvale::AddLog(const QString& sLog) {
    QTextDocument* doc = memoLog->document();
    const int lines = doc->isEmpty() ? 0 : doc->blockCount();
    if (form::LogEmptiesBefore(lines)) memoLog->clear();
    m_StampText.clear();
    m_LogStamp.AppendTo(m_StampText);
    memoLog->appendPlainText(
        QString::fromLatin1(m_StampText.data(), static_cast<qsizetype>(m_StampText.size())) + sLog);
    if (m_LogObserver) m_LogObserver(sLog.toStdString());
}

// The grids --------------------------------------------------------------------------

void TfrmPinvale::UpdateGridDI() {
    grdMemoryDI->UpdateRows([this](int i) { return m_Engine->DIByte(i); }, m_Engine->DeviceCount());
}

void TfrmPinvale::UpdateGridDO() {
    grdMemoryDO->UpdateRows([this](int i) { return m_Engine->DOByte(i); }, m_Engine->DeviceCount());
}

void TfrmPinvale::grdMemoryDIDblClickCell(int row, int column) {
    if (m_Engine->Refuse(TDIOEngine::TCall::ImageChange) != TRefusal::None) return;
    if (row <= 0 || column <= 0 || column > TBitGrid::kByteColumn) return;
    if (column == TBitGrid::kByteColumn) { // copy the byte into the Write Byte edits
        edtWriteAddr->setText(grdMemoryDI->CellText(row, 0));
        edtWriteValue->setText(grdMemoryDI->CellText(row, TBitGrid::kByteColumn).left(2));
        return;
    }
    Guarded("grdMemoryDIDblClickCell", [&] {
        m_Engine->ChangeDI(row - 1, column - 1, FlippedBit(*grdMemoryDI, row, column));
    });
}

void TfrmPinvale::grdMemoryDODblClickCell(int row, int column) {
    if (m_Engine->Refuse(TDIOEngine::TCall::ImageChange) != TRefusal::None) return;
    if (!TBitGrid::IsBitCell(row, column)) return;
    Guarded("grdMemoryDODblClickCell", [&] {
        m_Engine->ChangeDO(row - 1, column - 1, FlippedBit(*grdMemoryDO, row, column));
    });
}

// Buttons ----------------------------------------------------------------------------

void TfrmPinvale::btnStartDIOClick() {
    Guarded("btnStartDIOClick", [this] { m_Engine->StartDIO(); });
}

void TfrmPinvale::btnStopDIOClick() {
    m_Engine->StopDIO();
}

void TfrmPinvale::btnWriteAddrClick() {
    Guarded("btnWriteAddrClick",
            [this] {
                m_Engine->WriteByte(edtWriteAddr->text().toStdString(),
                                    edtWriteValue->text().toStdString());
            });
}

void TfrmPinvale::btnKey1Click(QPushButton* key) {
    m_Engine->RunKey(key->property("Tag").toInt());
}

void TfrmPinvale::chkUseScriptClick(bool checked) {
    gbUseScript->setEnabled(checked);
}

void TfrmPinvale::btnOpenFileClick() {
    QFileDialog dlgOpen(this);
    dlgOpen.setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen.setOption(QFileDialog::DontUseNativeDialog);
    dlgOpen.setFileMode(QFileDialog::ExistingFile);
    dlgOpen.setDirectory(QFileInfo(m_sProgramPath).absolutePath());
    dlgOpen.setNameFilter(QStringLiteral("*.psu"));
    dlgOpen.selectFile(edtFileName->text());
    if (dlgOpen.exec() != QDialog::Accepted || dlgOpen.selectedFiles().isEmpty()) return;
    edtFileName->setText(QFileInfo(dlgOpen.selectedFiles().first()).absoluteFilePath());
}

// Settings ---------------------------------------------------------------------------

void TfrmPinvale::LoadSettings() {
    const TPinvaleSettings s = LoadSettingsFile(m_Settings.read);
    edtServerIP->setText(QString::fromStdString(s.sServerIP));
    edtServerPort->setText(QString::fromStdString(s.sServerPort));
    edtDevicePort->setText(QString::fromStdString(s.sDevicePort));
    edtDeviceCount->setText(QString::fromStdString(s.sDeviceCount));
    chkUseScript->setChecked(s.bUseScript);
    edtFileName->setText(QString::fromStdString(s.sScriptFileName));
}

void TfrmPinvale::SaveSettings() {
    TPinvaleSettings s;
    s.sServerIP = edtServerIP->text().toStdString();
    s.sServerPort = edtServerPort->text().toStdString();
    s.sDevicePort = edtDevicePort->text().toStdString();
    s.sDeviceCount = edtDeviceCount->text().toStdString();
    s.bUseScript = chkUseScript->isChecked();
    s.sScriptFileName = edtFileName->text().toStdString();
    MakeUserSettingsFile(m_Settings);
    SaveSettingsFile(m_Settings.path, s);
}

// Script requests --------------------------------------------------------------------

void TfrmPinvale::WMCopyData(const TGUIMessage& msg) {
    Guarded("WMCopyData", [&] { gui::WMCopyData(msg, *this); });
}

// Placement --------------------------------------------------------------------------

// Centres the window with its frame on the screen's free area. A top-level
// window's position is that of its frame.
void TfrmPinvale::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    m_CentredFrame = frame.size();
    move(frame.topLeft());
}

// The first show: the window now has its native window, and its frame once
// the window manager has framed it (on a desktop a moment later: moveEvent).
void TfrmPinvale::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_bShown) return;
    m_bShown = true;
    m_CentreWhileFraming.setRemainingTime(1000);
    CentreOnScreen();
}

void TfrmPinvale::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!m_CentreWhileFraming.hasExpired() && frameGeometry().size() != m_CentredFrame)
        CentreOnScreen();
}

// Closing ----------------------------------------------------------------------------

void TfrmPinvale::closeEvent(QCloseEvent* event) {
    // A close asked for while one is under way (a second signal during the
    // wait for script threads) leaves that one to finish.
    if (m_bClosing) {
        event->ignore();
        return;
    }
    m_bClosing = true;
    const bool closed = FormClose();
    m_bClosing = false;
    closed ? event->accept() : event->ignore();
}

void TfrmPinvale::CloseBySignal() {
    m_bSignalClose = true;
    close();
}

// Stop, save, wait for the script threads while serving them, free the host.
// A failed save goes to the crash report and ends the close there: the
// window stays open, already stopped.
bool TfrmPinvale::FormClose() {
    m_Engine->StopDIO();
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        if (m_bSignalClose)
            m_CrashReport.ReportAndEnd(e.what(), "FormClose");
        else
            m_CrashReport.Report(e.what(), "FormClose");
        return false;
    }
    WaitForScriptThreads();
    FreeScriptHost();
    return true;
}

// The workers wait for their requests and end handlers, which the host
// carries out here meanwhile (no datagram, timer or operator input is handled
// during the wait). A routine still running after 10 s is halted.
void TfrmPinvale::WaitForScriptThreads() {
    if (m_EventScript) m_EventScript->WaitForThreads();
}

void TfrmPinvale::FreeScriptHost() {
    if (m_Engine) m_Engine->SetEventScript(nullptr);
    m_EventScript.reset(); // its destructor runs the script's Event_OnDestroy
}

// IBoardOwner ---------------------------------------------------------------------------

std::string TfrmPinvale::ServerIPText() const {
    return edtServerIP->text().toStdString();
}
std::string TfrmPinvale::ServerPortText() const {
    return edtServerPort->text().toStdString();
}
std::string TfrmPinvale::DevicePortText() const {
    return edtDevicePort->text().toStdString();
}
std::string TfrmPinvale::DeviceCountText() const {
    return edtDeviceCount->text().toStdString();
}
bool TfrmPinvale::UseScriptChecked() const {
    return chkUseScript->isChecked();
}
std::filesystem::path TfrmPinvale::ScriptFileName() const {
    return os::PathFromUtf8(edtFileName->text().toStdString());
}
bool TfrmPinvale::ReadDILogChecked() const {
    return chkReadDILog->isChecked();
}
void TfrmPinvale::SetUseScriptEnabled(bool enabled) {
    chkUseScript->setEnabled(enabled);
}
// Modal for the operator, but the caller goes on at once: a Start asked for by
// the control API answers while the box waits for its OK.
void TfrmPinvale::ShowRefusal(TRefusal refusal) {
    const std::string_view text = RefusalText(refusal);
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("dlgError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

// Remote control -------------------------------------------------------------------

bool TfrmPinvale::ScriptRoutineRunning() const {
    return m_EventScript && m_EventScript->ThreadRunning();
}
void TfrmPinvale::SetScriptChoice(bool use, const std::filesystem::path* file) {
    chkUseScript->setChecked(use);
    if (file) edtFileName->setText(QString::fromStdString(os::Utf8Of(*file)));
}
void TfrmPinvale::SetLogObserver(std::function<void(const std::string&)> observer) {
    m_LogObserver = std::move(observer);
}
