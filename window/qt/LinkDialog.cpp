/*
 * Lets the operator steer a TLinkControl and shows its state. The record and fault handlers change
 * the link and then call Refresh, which reads the state back from the link, so a refused request
 * leaves the true state on display. Refresh also keeps a copy of what it showed; a timer has
 * FollowChanges compare the link with that copy to catch changes made elsewhere.
 */
#include "LinkDialog.h"

#include "Utf8Path.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The link is held by reference and must outlive the dialog. The widgets and the timer are
// children of the dialog and are deleted with it.
TLinkDialog::TLinkDialog(traffic::TLinkControl& link, QWidget* parent)
    : QDialog(parent), m_Link(link) {
    setObjectName(QStringLiteral("dlgLink"));
    setWindowTitle(QStringLiteral("Record and Faults"));

    auto* record = new QGroupBox(QStringLiteral("Record the link (pcap)"), this);
    auto* recordGrid = new QGridLayout(record);
    edtRecordFile = new QLineEdit(QString::fromStdString(os::Utf8Of(m_Link.RecordingFile())), record);
    edtRecordFile->setObjectName(QStringLiteral("edtRecordFile"));
    auto* btnBrowse = new QPushButton(QStringLiteral("..."), record);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    // Created without a caption: Refresh, called at the end of the constructor, sets it from the
    // recording state.
    btnRecord = new QPushButton(record);
    btnRecord->setObjectName(QStringLiteral("btnRecord"));
    recordGrid->addWidget(edtRecordFile, 0, 0);
    recordGrid->addWidget(btnBrowse, 0, 1);
    recordGrid->addWidget(btnRecord, 1, 0, 1, 2);

    auto* faults = new QGroupBox(QStringLiteral("Faults"), this);
    auto* faultGrid = new QGridLayout(faults);
    edtFault = new QLineEdit(faults);
    edtFault->setObjectName(QStringLiteral("edtFault"));
    edtFault->setPlaceholderText(QStringLiteral("drop p=0.1 dir=out cmd=ReadDI"));
    auto* btnAdd = new QPushButton(QStringLiteral("&Add"), faults);
    btnAdd->setObjectName(QStringLiteral("btnAddFault"));
    lstFaults = new QListWidget(faults);
    lstFaults->setObjectName(QStringLiteral("lstFaults"));
    auto* btnClear = new QPushButton(QStringLiteral("&Clear All"), faults);
    btnClear->setObjectName(QStringLiteral("btnClearFaults"));
    faultGrid->addWidget(edtFault, 0, 0);
    faultGrid->addWidget(btnAdd, 0, 1);
    faultGrid->addWidget(lstFaults, 1, 0, 1, 2);
    faultGrid->addWidget(btnClear, 2, 1);

    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setStyleSheet(QStringLiteral("color: red"));
    lblError->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(record);
    layout->addWidget(faults);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    resize(420, 360);

    connect(btnRecord, &QPushButton::clicked, this, &TLinkDialog::RecordClick);
    connect(btnBrowse, &QPushButton::clicked, this, &TLinkDialog::BrowseClick);
    connect(btnAdd, &QPushButton::clicked, this, &TLinkDialog::AddFaultClick);
    connect(edtFault, &QLineEdit::returnPressed, this, &TLinkDialog::AddFaultClick);
    connect(btnClear, &QPushButton::clicked, this, &TLinkDialog::ClearFaultsClick);
    // The Close button has the reject role, so it arrives as rejected rather than accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* follow = new QTimer(this);
    connect(follow, &QTimer::timeout, this, &TLinkDialog::FollowChanges);
    follow->start(500);
    Refresh();
}

void TLinkDialog::FollowChanges() {
    // Compares first because Refresh rebuilds the fault list; doing that at every tick would drop
    // the operator's selection twice a second.
    if (m_Link.RecordingFile() != m_ShownFile || m_Link.Faults() != m_ShownFaults) Refresh();
}

void TLinkDialog::Refresh() {
    m_ShownFile = m_Link.RecordingFile();
    m_ShownFaults = m_Link.Faults();
    // An empty path means that nothing is being recorded.
    const bool recording = !m_ShownFile.empty();
    // When idle the field keeps its text, so a refused name can be corrected and the name of a
    // stopped recording stays visible.
    if (recording) edtRecordFile->setText(QString::fromStdString(os::Utf8Of(m_ShownFile)));
    btnRecord->setText(recording ? QStringLiteral("&Stop Recording")
                                 : QStringLiteral("&Start Recording"));
    // The name can be edited only while idle, so the field keeps showing the file being written.
    edtRecordFile->setEnabled(!recording);
    lstFaults->clear();
    for (const std::string& fault : m_ShownFaults)
        lstFaults->addItem(QString::fromStdString(fault));
}

void TLinkDialog::ShowError(const QString& text) {
    lblError->setText(text);
}

void TLinkDialog::RecordClick() {
    // Removes the message of the previous attempt, so that an error on display belongs to the
    // latest one.
    ShowError({});
    try {
        // The link's present state decides between start and stop, not the caption, which may lag
        // behind it until the next tick.
        if (m_Link.RecordingFile().empty())
            m_Link.StartRecording(os::PathFromUtf8(edtRecordFile->text().trimmed().toStdString()));
        else
            m_Link.StopRecording();
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
    // Reached after success and after a caught error alike, so the caption matches what the link
    // really did.
    Refresh();
}

void TLinkDialog::BrowseClick() {
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Record into"), edtRecordFile->text(),
        QStringLiteral("Capture files (*.pcap);;All files (*)"));
    // A cancelled file dialog returns an empty string, which must not wipe the name already
    // entered. Choosing a file only fills the field; recording starts with its own button.
    if (!file.isEmpty()) edtRecordFile->setText(file);
}

void TLinkDialog::AddFaultClick() {
    ShowError({});
    try {
        m_Link.AddFault(edtFault->text().toStdString());
        // Skipped when AddFault throws, so a refused spec stays in the field to be corrected.
        edtFault->clear();
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
    Refresh();
}

void TLinkDialog::ClearFaultsClick() {
    ShowError({});
    m_Link.ClearFaults();
    Refresh();
}
