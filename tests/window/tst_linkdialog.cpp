// The window's dialog for recording and faults: its buttons reach the link,
// what it refuses is shown in it, and the log says what happened.
#include "LinkDialog.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QListWidget>

using LinkDialog = WindowTest;

// One dialog goes through a refused recording, a good one, a refused fault, a good one, and the
// undoing of both. The log check at the end expects exactly four lines, so a refusal must show in
// lblError and add nothing to the log.
TEST_F(LinkDialog, RecordsAndSetsFaults) {
    Open();
    TLinkDialog dialog(window->LinkControl(), window.get());
    // Finds a control by object name and reports a missing one under that name. The static_casts
    // below rely on each name belonging to a widget of the type written there.
    const auto child = [&](const char* name) {
        QWidget* w = dialog.findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    };
    auto* file = static_cast<QLineEdit*>(child("edtRecordFile"));
    auto* record = static_cast<QPushButton*>(child("btnRecord"));
    auto* fault = static_cast<QLineEdit*>(child("edtFault"));
    auto* faults = static_cast<QListWidget*>(child("lstFaults"));
    auto* error = static_cast<QLabel*>(child("lblError"));

    // The folder "nowhere" does not exist, so the capture file cannot be created and the button
    // must go on offering a start.
    file->setText(dir.filePath("nowhere/x.pcap"));
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(error->text().contains("No such file or directory")) << qPrintable(error->text());
    EXPECT_EQ(record->text(), "&Start Recording");

    const QString pcap = dir.filePath("window.pcap");
    file->setText(pcap);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(window->LinkControl().RecordingFile(), Path(pcap));
    EXPECT_EQ(record->text(), "&Stop Recording");
    // A start that succeeds also wipes the message left by the failed one.
    EXPECT_TRUE(error->text().isEmpty());

    fault->setText("drop p=2");
    QTest::mouseClick(static_cast<QPushButton*>(child("btnAddFault")), Qt::LeftButton);
    EXPECT_TRUE(error->text().contains("p=2: must be a probability from 0 to 1"));
    EXPECT_EQ(faults->count(), 0);
    fault->setText("delay ms=10 seed=5");
    // Return in the edit adds the fault just as the button does. Only ms and seed are typed; the
    // list shows dir=both and p=1 filled in.
    QTest::keyClick(fault, Qt::Key_Return);
    ASSERT_EQ(faults->count(), 1);
    EXPECT_EQ(faults->item(0)->text(), "#1 delay ms=10 dir=both p=1 seed=5");
    EXPECT_TRUE(fault->text().isEmpty());
    QTest::mouseClick(static_cast<QPushButton*>(child("btnClearFaults")), Qt::LeftButton);
    EXPECT_EQ(faults->count(), 0);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(window->LinkControl().RecordingFile().empty());

    EXPECT_EQ(Log(), (QStringList{"Record: " + pcap, "Fault added: #1 delay ms=10 dir=both p=1 seed=5",
                                  "Faults cleared", "Record off: " + pcap + " (0 datagrams)"}));
}

// The remote-control API changes the link while the dialog may be open: the
// dialog follows, so its Record button never does the opposite of its text.
TEST_F(LinkDialog, FollowsChangesMadeElsewhere) {
    Open();
    TLinkDialog dialog(window->LinkControl(), window.get());
    auto* record = dialog.findChild<QPushButton*>("btnRecord");
    auto* file = dialog.findChild<QLineEdit*>("edtRecordFile");
    auto* faults = dialog.findChild<QListWidget*>("lstFaults");
    const QString pcap = dir.filePath("api.pcap");
    window->LinkControl().StartRecording(Path(pcap));
    window->LinkControl().AddFault("drop seed=1");
    // qWaitFor keeps the event loop running while it polls, which gives the dialog up to two
    // seconds to notice a change made behind its back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return record->text() == "&Stop Recording"; }, 2000));
    EXPECT_EQ(file->text(), pcap);
    // Read without a wait of its own: the list must be up to date by the time the button's text
    // has changed.
    EXPECT_EQ(faults->count(), 1);
    window->LinkControl().StopRecording();
    window->LinkControl().ClearFaults();
    EXPECT_TRUE(QTest::qWaitFor([&] { return record->text() == "&Start Recording"; }, 2000));
    EXPECT_EQ(faults->count(), 0);
}
