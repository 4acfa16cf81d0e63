// TfrmPinvale: creation, the view's calls on the widgets, what the operator
// does told to the logic, the Qt-only dialogs and the placement.
#include "frmPinvale.h"

#include "BitGrid.h"
#include "CrashBox.h"
#include "LinkDialog.h"
#include "Shape.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// Passes the length along, because a string_view need not end in a null character.
QString QStringOfUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Builds the window in a fixed order: controls, then the logic that works on them through the view
// calls, then the signal connections. The window flags name the buttons wanted and leave out
// maximise.
TfrmPinvale::TfrmPinvale(const QString& programPath, TCrashReport& crashReport,
                         TScriptHostFactory createScriptHost)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmPinvale"));
    setWindowTitle(QStringLiteral("DIO (RN4410) Simulator")); // replaced at creation
    CreateControls();
    resize(kClientWidth, kClientHeight);
    CentreOnScreen(); // without its frame yet: again once it is shown (showEvent)
    m_Logic = std::make_unique<TFormLogic>(*this, m_Loop, PathOf(programPath), crashReport,
                                           std::move(createScriptHost));
    // Connected last because the handlers call through m_Logic. A signal raised while the logic
    // was still being built would otherwise reach a pointer not yet set.
    BindControls();
}

TfrmPinvale::~TfrmPinvale() {
    m_Logic.reset(); // frees the script host and the link while the controls exist
}

// Walks the design table and lets each control's kind decide which signal is connected and which
// call the logic gets. A control of a kind not tested here gets no connection. The lambdas copy
// the name, since the local string is gone after its turn of the loop.
void TfrmPinvale::BindControls() {
    for (const auto& d : form::Design()) {
        const std::string name = d.name;
        // Must be tested before the general button case, which would also match. These buttons
        // report a number instead of a name: one whose Tag is 5 calls KeyClicked(5), and a missing
        // Tag property reads as 0.
        if (d.kind == form::TKind::Button && name.starts_with("btnKey")) {
            auto* key = ControlOf<QPushButton>(name);
            connect(key, &QPushButton::clicked, this,
                    [this, key] { m_Logic->KeyClicked(key->property("Tag").toInt()); });
        } else if (d.kind == form::TKind::Button) {
            connect(ControlOf<QPushButton>(name), &QPushButton::clicked, this,
                    [this, name] { m_Logic->Clicked(name); });
        } else if (d.kind == form::TKind::Check) {
            // Told at every change, also one made by a call (the script group
            // follows the box whoever ticks it); the logic's answer is the same.
            connect(ControlOf<QCheckBox>(name), &QCheckBox::toggled, this,
                    [this, name] { m_Logic->Clicked(name); });
        } else if (d.kind == form::TKind::Grid) {
            connect(Grid(name), &QTableWidget::cellDoubleClicked, this,
                    [this, name](int row, int column) {
                        m_Logic->CellDoubleClicked(name, row, column);
                    });
        }
    }
    memoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memoLog, &QWidget::customContextMenuRequested, this, &TfrmPinvale::memoLogContextMenu);
}

// The log's own menu (copy, select all), and the link's dialog.
void TfrmPinvale::memoLogContextMenu(const QPoint& at) {
    // Qt hands ownership of the standard menu to the caller, so the unique_ptr frees it on both
    // ways out.
    std::unique_ptr<QMenu> menu(memoLog->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* link = menu->addAction(QStringLiteral("Record and Faults..."));
    link->setObjectName(QStringLiteral("actLink"));
    // The standard entries carry out their own work, and a dismissed menu returns null, so only
    // the added entry needs handling. The position is in viewport coordinates, hence the mapping
    // through the viewport.
    if (menu->exec(memoLog->viewport()->mapToGlobal(at)) != link) return;
    m_Logic->LinkDialogAsked();
}

// The events parameter is not used: the dialog calls the link control directly. exec returns only
// when the dialog is closed, so the reference to the link is held no longer than this call.
void TfrmPinvale::ShowLinkDialog(form::ILinkDialogEvents&) {
    TLinkDialog dialog(m_Logic->LinkControl(), this);
    dialog.exec();
}

// Converts between the view's string and enum types and those of the crash box. Whatever is
// neither Restart nor Close becomes Continue.
form::TCrashChoice TfrmPinvale::AskCrashChoice(std::string_view caption, std::string_view message,
                                               std::string_view details) {
    switch (AskCrashBox(std::string(caption), std::string(message), std::string(details))) {
    case TCrashReport::TChoice::Restart:
        return form::TCrashChoice::Restart;
    case TCrashReport::TChoice::Close:
        return form::TCrashChoice::Close;
    case TCrashReport::TChoice::Continue:
        break;
    }
    return form::TCrashChoice::Continue;
}

// The controls by name ---------------------------------------------------------------

QWidget* TfrmPinvale::Control(std::string_view name) const {
    const auto it = m_Controls.find(name);
    // An unknown name throws instead of giving null, so callers use the result without testing it.
    if (it == m_Controls.end()) throw std::invalid_argument("no control " + std::string(name));
    return it->second;
}

TBitGrid* TfrmPinvale::Grid(std::string_view name) const {
    const form::TControlDesign* d = form::FindDesign(name);
    // The kind is checked in the design table because static_cast checks nothing at run time, and
    // TBitGrid declares no Q_OBJECT by which qobject_cast could recognise it.
    if (!d || d->kind != form::TKind::Grid)
        throw std::invalid_argument("not a grid: " + std::string(name));
    return static_cast<TBitGrid*>(Control(name));
}

// form::IFormView ----------------------------------------------------------------------

void TfrmPinvale::SetCaption(std::string_view text) {
    setWindowTitle(QStringOfUtf8(text));
}

// Finds the control's text by trying the widget types in turn. QAbstractButton covers push buttons
// and check boxes together; a widget of none of these types, such as a grid, throws.
std::string TfrmPinvale::Text(std::string_view control) const {
    QWidget* w = Control(control);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return memo->toPlainText().toStdString();
    throw std::invalid_argument("no text: " + std::string(control));
}

// Tests the same types as Text, so a new kind of control with a text has to be added to both. For
// the memo it replaces the whole content, unlike AppendLog.
void TfrmPinvale::SetText(std::string_view control, std::string_view text) {
    QWidget* w = Control(control);
    const QString s = QStringOfUtf8(text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->setText(s);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->setText(s);
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->setTitle(s);
    if (auto* label = qobject_cast<QLabel*>(w)) return label->setText(s);
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return memo->setPlainText(s);
    throw std::invalid_argument("no text: " + std::string(control));
}

bool TfrmPinvale::Checked(std::string_view check) const {
    return ControlOf<QCheckBox>(check)->isChecked();
}

void TfrmPinvale::SetChecked(std::string_view check, bool checked) {
    // A real change emits toggled, so m_Logic->Clicked runs before this call returns; setting the
    // state the box already has emits nothing.
    ControlOf<QCheckBox>(check)->setChecked(checked);
}

void TfrmPinvale::SetEnabled(std::string_view control, bool enabled) {
    Control(control)->setEnabled(enabled);
}

void TfrmPinvale::SetLamp(form::TRgb color) {
    shConnect->SetBrushColor(QColor(color.r, color.g, color.b));
}

void TfrmPinvale::SetGridRows(std::string_view grid, const std::function<uint8_t(int)>& byteAt,
                              int count) {
    Grid(grid)->UpdateRows(byteAt, count);
}

std::string TfrmPinvale::CellText(std::string_view grid, int row, int column) const {
    return Grid(grid)->CellText(row, column).toStdString();
}

void TfrmPinvale::AppendLog(std::string_view line) {
    // The log is emptied as a whole rather than trimmed from the top, and this happens before the
    // append, so the new line becomes the first one.
    if (form::LogEmptiesBefore(LogLineCount())) memoLog->clear();
    memoLog->appendPlainText(QStringOfUtf8(line));
}

int TfrmPinvale::LogLineCount() const {
    const QTextDocument* doc = memoLog->document();
    // An empty document still has one block, so blockCount alone would report 1 for an empty log.
    return doc->isEmpty() ? 0 : doc->blockCount();
}

std::optional<std::string> TfrmPinvale::ChooseScriptFile(const std::string& folder,
                                                         const std::string& current) {
    QFileDialog dlgOpen(this);
    dlgOpen.setObjectName(QStringLiteral("dlgOpen"));
    // Qt wants this option set before the dialog's other properties are changed.
    dlgOpen.setOption(QFileDialog::DontUseNativeDialog);
    dlgOpen.setFileMode(QFileDialog::ExistingFile);
    // Set before selectFile, so that a bare file name in `current` is looked up in this folder.
    dlgOpen.setDirectory(QString::fromStdString(folder));
    dlgOpen.setNameFilter(QStringLiteral("*.psu"));
    dlgOpen.selectFile(QString::fromStdString(current));
    // A cancelled dialog gives nullopt, which the caller can tell from a chosen path.
    if (dlgOpen.exec() != QDialog::Accepted || dlgOpen.selectedFiles().isEmpty())
        return std::nullopt;
    return QFileInfo(dlgOpen.selectedFiles().first()).absoluteFilePath().toStdString();
}

// Modal for the operator, but the caller goes on at once: a Start asked for by
// the control API answers while the box waits for its OK.
void TfrmPinvale::ShowErrorBox(std::string_view text, std::string_view caption) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringOfUtf8(caption), QStringOfUtf8(text),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("dlgError"));
    // show returns at once, so the box has to live on the heap beyond this function. It deletes
    // itself when closed, or goes with its parent window if that is destroyed first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

// Placement --------------------------------------------------------------------------

// Centres the window with its frame on the screen's free area. A top-level
// window's position is that of its frame.
void TfrmPinvale::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // With a free area of 1920 by 1040 at the origin, a frame of 640 by 480 gets its top left
    // corner at (640, 280).
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    // Stored before the move, because move can lead straight into moveEvent, which compares with
    // this size and would otherwise centre again.
    m_CentredFrame = frame.size();
    move(frame.topLeft());
}

// The first show: the window now has its native window, and its frame once
// the window manager has framed it (on a desktop a moment later: moveEvent).
void TfrmPinvale::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows, as after hiding the window, leave it where the operator put it.
    if (m_bShown) return;
    m_bShown = true;
    // Gives the window manager one second to add the frame; after that moveEvent no longer
    // centres.
    m_CentreWhileFraming.setRemainingTime(1000);
    CentreOnScreen();
}

void TfrmPinvale::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A different size means that the frame has arrived since the last centring, for example 640
    // by 480 grown to 656 by 519. While the size is unchanged, a move is left alone, be it the
    // window's own or the operator's.
    if (!m_CentreWhileFraming.hasExpired() && frameGeometry().size() != m_CentredFrame)
        CentreOnScreen();
}

// Closing ----------------------------------------------------------------------------

void TfrmPinvale::closeEvent(QCloseEvent* event) {
    // The logic decides: ignoring the event keeps the window open.
    m_Logic->CloseAsked() ? event->accept() : event->ignore();
}

// The logic is told first, because close() runs closeEvent before it returns and so asks the logic
// through CloseAsked, just as the close button does.
void TfrmPinvale::CloseBySignal() {
    m_Logic->CloseBySignal();
    close();
}
