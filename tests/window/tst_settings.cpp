// The window's settings file: defaults, what a close writes, what a save
// keeps, the renamed program, a save that cannot write, and an installed
// program's file of the user's own. (The file's own rules: tests/app.)
#include "WindowFixture.h"

#include "AppFixture.h" // TAsAnOperator, TEnvironment
#include "Settings.h"
#include "SettingsPlace.h"
#include "Utf8Path.h"

#include <sys/stat.h>

namespace {

// Returns the texts in the order of the names below; the expected lists in the tests follow the
// same order.
QStringList EditTexts(QWidget* window) {
    QStringList texts;
    for (const char* name :
         {"edtServerIP", "edtServerPort", "edtDevicePort", "edtDeviceCount", "edtFileName"})
        texts << window->findChild<QLineEdit*>(QLatin1String(name))->text();
    return texts;
}

} // namespace

TEST_F(WindowTest, WithoutAFileTheDefaultsShowAndClosingWritesThem) {
    Open();
    // The third text is the device port, stored under the key DeviceIP; the fifth is the script
    // name, stored as ScriptFileName.
    EXPECT_EQ(EditTexts(window.get()),
              QStringList({"127.0.0.1", "6989", "6988", "8", "Event_Default.psu"}));
    EXPECT_FALSE(Control<QCheckBox>("chkUseScript")->isChecked());
    EXPECT_FALSE(QFile::exists(SettingsPath())); // only a close writes
    EXPECT_TRUE(window->close());
    EXPECT_EQ(ReadSettings(), "[CONFIG]\n"
                              "ServerIP=127.0.0.1\n"
                              "ServerPort=6989\n"
                              "DeviceIP=6988\n"
                              "DeviceCount=8\n"
                              "UseScript=0\n"
                              "ScriptFileName=Event_Default.psu\n");
    EXPECT_EQ(Log(), QStringList{"Stop"}); // stopped as the Stop button does, started or not
}

TEST_F(WindowTest, EditedTextsAreSavedWithoutAStart) {
    Open();
    Edit("edtServerIP")->setText(QStringLiteral("bench-host"));
    Edit("edtServerPort")->setText(QStringLiteral("abc")); // saved as typed, checked at Start
    Edit("edtDevicePort")->setText(QStringLiteral("7000"));
    Edit("edtDeviceCount")->setText(QStringLiteral("3"));
    Edit("edtFileName")->setText(QStringLiteral("/opt/scripts/line 2.psu"));
    Control<QCheckBox>("chkUseScript")->setChecked(true);
    EXPECT_TRUE(window->close());
    // The first window is gone before the second opens, so the texts can only come from the file.
    window.reset();
    Open(); // a new run reads them back
    EXPECT_EQ(EditTexts(window.get()),
              QStringList({"bench-host", "abc", "7000", "3", "/opt/scripts/line 2.psu"}));
    EXPECT_TRUE(Control<QCheckBox>("chkUseScript")->isChecked());
    EXPECT_TRUE(ReadSettings().contains("UseScript=1\n"));
}

TEST_F(WindowTest, SaveKeepsOtherSectionsKeysAndComments) {
    // [CONFIG] holds two of the program's keys, out of their usual order, with a foreign key
    // between them. Saving must change values in place and not write the section anew.
    WriteSettings("; bench 3, line B\n"
                  "[HOST]\n"
                  "Name=press-line\n"
                  "\n"
                  "[CONFIG]\n"
                  "DeviceCount=4\n"
                  "Operator=kim\n"
                  "ServerIP=10.0.0.7\n");
    Open();
    EXPECT_EQ(Edit("edtDeviceCount")->text(), "4");
    EXPECT_EQ(Edit("edtServerIP")->text(), "10.0.0.7");
    EXPECT_EQ(Edit("edtServerPort")->text(), "6989"); // missing key: default
    Edit("edtDeviceCount")->setText(QStringLiteral("5"));
    // Saves without closing, so the same window can save again below.
    window->SaveSettings();
    // The values are read back through the program's own loader; the layout is checked on the raw
    // text afterwards.
    const TPinvaleSettings saved = LoadSettingsFile(PathOf(SettingsPath()));
    EXPECT_EQ(saved.sDeviceCount, "5");
    EXPECT_EQ(saved.sServerIP, "10.0.0.7");
    const QByteArray text = ReadSettings();
    for (const char* kept : {"; bench 3, line B\n", "[HOST]\nName=press-line\n", "Operator=kim\n"})
        EXPECT_TRUE(text.contains(kept)) << kept << " in\n" << text.constData();
    EXPECT_LT(text.indexOf("[HOST]"), text.indexOf("[CONFIG]"));
    window->SaveSettings(); // a second save changes nothing more
    EXPECT_EQ(ReadSettings(), text);
    // Keys already there keep their place; the missing ones follow in table order.
    const auto at = [&](const char* key) { return text.indexOf(key); };
    EXPECT_LT(at("DeviceCount="), at("Operator="));
    // ServerIP was the last line of the section, so the four absent keys must come after it:
    // ServerPort, DeviceIP, UseScript and ScriptFileName.
    EXPECT_LT(at("ServerIP="), at("ServerPort="));
    EXPECT_LT(at("ServerPort="), at("DeviceIP="));
    EXPECT_LT(at("DeviceIP="), at("UseScript="));
    EXPECT_LT(at("UseScript="), at("ScriptFileName="));
}

TEST_F(WindowTest, SettingsNamesAreReadInAnyCase) {
    // Both the section and the keys are in lower case, so an exact match would find nothing and
    // the defaults would show.
    WriteSettings("[config]\nusescript=1\ndeviceip=7000\n");
    Open();
    EXPECT_TRUE(Control<QCheckBox>("chkUseScript")->isChecked());
    EXPECT_EQ(Edit("edtDevicePort")->text(), "7000");
}

TEST_F(WindowTest, DeviceIPIsThePortTheBoardListensOn) {
    const quint16 port = FreePort();
    WriteSettings(QByteArray("[CONFIG]\nDeviceIP=") + QByteArray::number(port) +
                  "\nServerPort=" + QByteArray::number(hostSocket.Port()) + "\n");
    Open();
    EXPECT_EQ(Edit("edtDevicePort")->text(), QString::number(port));
    Click("btnStartDIO");
    // The start datagram shows that the board is up. It must be taken off the socket here, or it
    // would be read as the version reply below.
    ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    QUdpSocket host;
    host.writeDatagram(Bytes({0xA0, 0, 0, 0}), QHostAddress::LocalHost, port);
    // The file sets no DeviceCount, so the reply carries the default of 8.
    EXPECT_EQ(hostSocket.Next(), ToByteArray(board::BuildVersionInfoReply(8)));
}

TEST_F(WindowTest, RenamedProgramUsesItsOwnFile) {
    WriteSettings("[CONFIG]\nDeviceCount=4\n"); // TestPinvale.ini: not Bench2's
    // Set before Open, because the window derives the name of its settings file from the
    // program's: Bench2 leads to Bench2.ini.
    programPath = dir.filePath(QStringLiteral("Bench2"));
    QFile bench(dir.filePath(QStringLiteral("Bench2.ini")));
    ASSERT_TRUE(bench.open(QIODevice::WriteOnly));
    bench.write("[CONFIG]\nDeviceCount=2\n");
    // Closing flushes the text, so that Open finds it complete.
    bench.close();
    Open();
    EXPECT_EQ(Edit("edtDeviceCount")->text(), "2");
    Edit("edtDeviceCount")->setText(QStringLiteral("3"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(LoadSettingsFile(PathOf(bench.fileName())).sDeviceCount, "3");
    // The save went to Bench2.ini alone: the other file still says 4.
    EXPECT_EQ(LoadSettingsFile(PathOf(SettingsPath())).sDeviceCount, "4");
}

TEST_F(WindowTest, FailedSaveKeepsTheWindowOpenAndReports) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TestPinvale.ini"))); // cannot be written
    UseRecordingScript();
    Open();
    Start();
    // The window refuses to close, so the operator does not lose the edited settings unnoticed.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(crashes,
              QStringList{"Unable to write to " + QFileInfo(SettingsPath()).absoluteFilePath()});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->DIOEngine().Started());       // already stopped
    EXPECT_EQ(window->EventScript(), recordingScript); // the rest of the close was skipped
    // The recording script notes "wait" when asked to wait for its thread. The close stops at the
    // failed save and must not get that far.
    EXPECT_FALSE(recordingScript->calls.contains("wait"));
    QFile report(crashReport.ReportFilePath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("where: FormClose\n"));
}

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // In a helper an ASSERT leaves only the helper; the failure is recorded and the test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// An installed program: its folder and the administrator's file there are not
// the operator's to write. The window shows the administrator's values, saves
// into the operator's own file and reads that at the next start.
TEST_F(WindowTest, AnInstalledProgramKeepsItsSettingsInTheUsersOwnFile) {
    // Moves the per-user configuration folder into the temporary one, so the test neither reads
    // nor writes the settings of whoever runs it.
    const TEnvironment config("XDG_CONFIG_HOME",
                              qPrintable(dir.filePath(QStringLiteral("config"))));
    const QString kit = dir.filePath(QStringLiteral("usr/bin"));
    const QString beside = kit + QStringLiteral("/TestPinvale.ini");
    const QString own = dir.filePath(QStringLiteral("config/benchkit/TestPinvale.ini"));
    const QByteArray admin = "; set for the rig by the administrator\n[CONFIG]\nDeviceCount=4\n";
    ASSERT_TRUE(QDir().mkpath(kit));
    WriteAll(beside, admin);
    ASSERT_EQ(::chmod(qPrintable(beside), 0444), 0);
    // The folder is locked too: on Unix a read-only file can still be replaced or deleted by
    // someone who may write to its folder.
    ASSERT_EQ(::chmod(qPrintable(kit), 0555), 0);
    programPath = kit + QStringLiteral("/TestPinvale");
    {
        // Root passes over permission bits, so both runs of the window happen inside this scope.
        TAsAnOperator operatorRights;
        Open();
        EXPECT_EQ(Edit("edtDeviceCount")->text(), "4");
        // The target is already the user's own file, although the 4 just shown was read from the
        // administrator's.
        EXPECT_EQ(window->SettingsPath(), own);
        EXPECT_EQ(window->SettingsFile(), os::PathFromUtf8(own.toStdString()));
        Edit("edtDeviceCount")->setText(QStringLiteral("3"));
        EXPECT_TRUE(window->close());
        window.reset();
        // Both files exist now, one with 4 and one with 3; the user's own has to win.
        Open();
        EXPECT_EQ(Edit("edtDeviceCount")->text(), "3");
    }
    ::chmod(qPrintable(kit), 0755);
    EXPECT_TRUE(crashes.isEmpty()) << qPrintable(crashes.join('\n'));
    EXPECT_EQ(ReadAll(beside), admin);
    // The user's file starts from the administrator's text: the comment stays, DeviceCount changes
    // in place from 4 to 3, and the keys that were absent follow.
    EXPECT_EQ(ReadAll(own), "; set for the rig by the administrator\n[CONFIG]\nDeviceCount=3\n"
                            "ServerIP=127.0.0.1\nServerPort=6989\nDeviceIP=6988\nUseScript=0\n"
                            "ScriptFileName=Event_Default.psu\n");
}
