// The settings file: defaults, what a close writes, what a save keeps, how
// the Boolean is read, the renamed program, a save that cannot write, and
// where the file lives (beside the program, or the user's own).
#include "WindowFixture.h"

#include "Settings.h"
#include "SettingsPlace.h"
#include "Utf8Path.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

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
    window.reset();
    Open(); // a new run reads them back
    EXPECT_EQ(EditTexts(window.get()),
              QStringList({"bench-host", "abc", "7000", "3", "/opt/scripts/line 2.psu"}));
    EXPECT_TRUE(Control<QCheckBox>("chkUseScript")->isChecked());
    EXPECT_TRUE(ReadSettings().contains("UseScript=1\n"));
}

TEST_F(WindowTest, SaveKeepsOtherSectionsKeysAndComments) {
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
    window->SaveSettings();
    const TPinvaleSettings saved = LoadSettingsFile(SettingsPath());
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
    EXPECT_LT(at("ServerIP="), at("ServerPort="));
    EXPECT_LT(at("ServerPort="), at("DeviceIP="));
    EXPECT_LT(at("DeviceIP="), at("UseScript="));
    EXPECT_LT(at("UseScript="), at("ScriptFileName="));
}

TEST_F(WindowTest, UseScriptIsReadAsANumber) {
    struct {
        const char* value;
        bool checked;
    } cases[] = {
        {"0x1", true}, {"0X10", true}, {"5", true}, {"1", true},   {"-1", true},
        {"0", false},  {"yes", false}, {"", false}, {"0x", false},
    };
    for (const auto& c : cases) {
        WriteSettings(QByteArray("[CONFIG]\nUseScript=") + c.value + "\n");
        EXPECT_EQ(LoadSettingsFile(SettingsPath()).bUseScript, c.checked) << c.value;
    }
    WriteSettings("[config]\nusescript=1\ndeviceip=7000\n"); // names in any case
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
    ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    QUdpSocket host;
    host.writeDatagram(Bytes({0xA0, 0, 0, 0}), QHostAddress::LocalHost, port);
    EXPECT_EQ(hostSocket.Next(), ToByteArray(board::BuildVersionInfoReply(8)));
}

TEST(SettingsFile, NamedAfterTheProgram) {
    EXPECT_EQ(SettingsFilePath("/opt/kit/TestPinvale"), "/opt/kit/TestPinvale.ini");
    EXPECT_EQ(SettingsFilePath("/opt/kit/TestPinvale.exe"), "/opt/kit/TestPinvale.ini");
    EXPECT_EQ(SettingsFilePath("/opt/kit/Bench2"), "/opt/kit/Bench2.ini");
    EXPECT_EQ(SettingsFilePath("/opt/kit.d/Bench2"), "/opt/kit.d/Bench2.ini");
}

TEST_F(WindowTest, RenamedProgramUsesItsOwnFile) {
    WriteSettings("[CONFIG]\nDeviceCount=4\n"); // TestPinvale.ini: not Bench2's
    programPath = dir.filePath(QStringLiteral("Bench2"));
    QFile bench(dir.filePath(QStringLiteral("Bench2.ini")));
    ASSERT_TRUE(bench.open(QIODevice::WriteOnly));
    bench.write("[CONFIG]\nDeviceCount=2\n");
    bench.close();
    Open();
    EXPECT_EQ(Edit("edtDeviceCount")->text(), "2");
    Edit("edtDeviceCount")->setText(QStringLiteral("3"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(LoadSettingsFile(bench.fileName()).sDeviceCount, "3");
    EXPECT_EQ(LoadSettingsFile(SettingsPath()).sDeviceCount, "4");
}

TEST_F(WindowTest, FailedSaveKeepsTheWindowOpenAndReports) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TestPinvale.ini"))); // cannot be written
    UseRecordingScript();
    Open();
    Start();
    EXPECT_FALSE(window->close());
    EXPECT_EQ(crashes,
              QStringList{"Unable to write to " + QFileInfo(SettingsPath()).absoluteFilePath()});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->DIOEngine().Started());       // already stopped
    EXPECT_EQ(window->EventScript(), recordingScript); // the rest of the close was skipped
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
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file as operators' and other programs' edits leave it.
const char kWorn[] = "; line B settings\n"
                     "[HOST]\n"
                     "Name=press-line\n"
                     "[config]\n"
                     "ServerIP = 10.0.0.7   \n"
                     "JustAWord\n"
                     "DeviceCount=4\n"
                     "deviceCount=9\n"
                     "ScriptFileName=C:\\Pfad\\M\xFC"
                     "ller.psu\n"
                     "Note=a\0b\n"
                     "[OTHER]\n"
                     "X=1\n"
                     "[CONFIG]\n"
                     "ServerPort=7777\n"
                     "UseScript=1\n"
                     "\n"
                     "; trailing comment\n"
                     ";   block\n";
const QByteArray kWornFile(kWorn, sizeof kWorn - 1); // with its NUL byte

} // namespace

TEST_F(WindowTest, SaveChangesOnlyTheLinesOfTheSixKeys) {
    ASSERT_EQ(kWornFile.back(), '\n');
    WriteAll(SettingsPath(), kWornFile);
    TPinvaleSettings s = LoadSettingsFile(SettingsPath());
    // The first section and the first line of a key count; a later section is not read.
    EXPECT_EQ(s.sServerIP, "10.0.0.7");
    EXPECT_EQ(s.sDeviceCount, "4");
    EXPECT_EQ(s.sServerPort, "6989");
    EXPECT_FALSE(s.bUseScript);
    EXPECT_EQ(s.sScriptFileName, QString::fromLatin1("C:\\Pfad\\M\xFCller.psu")); // byte for byte
    s.sDeviceCount = QStringLiteral("5");
    SaveSettingsFile(SettingsPath(), s);
    QByteArray expected = kWornFile;
    expected.replace("DeviceCount=4\n", "DeviceCount=5\n");
    const QByteArray note("Note=a\0b\n", 9);
    expected.insert(expected.indexOf(note) + note.size(),
                    "ServerPort=6989\nDeviceIP=6988\nUseScript=0\n");
    EXPECT_EQ(ReadAll(SettingsPath()), expected);
    // Saved again unchanged, and read back as saved.
    SaveSettingsFile(SettingsPath(), LoadSettingsFile(SettingsPath()));
    EXPECT_EQ(ReadAll(SettingsPath()), expected);
}

TEST(SettingsFile, SaveWritesInTheFilesOwnLinesAndPlaces) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TestPinvale.ini"));
    TPinvaleSettings s;
    s.sServerIP = QStringLiteral("10.1.1.1");
    struct {
        const char* what;
        QByteArray before, after;
    } cases[] = {
        {"Windows line ends, no end on the last line", "[CONFIG]\r\nServerIP=1.2.3.4",
         "[CONFIG]\r\nServerIP=10.1.1.1\r\nServerPort=6989\r\nDeviceIP=6988\r\nDeviceCount=8\r\n"
         "UseScript=0\r\nScriptFileName=Event_Default.psu\r\n"},
        {"no CONFIG section, no end on the last line", "[HOST]\nA=1",
         "[HOST]\nA=1\n[CONFIG]\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n"},
        {"blanks around '=' and quotes kept, the value replaced",
         "\xEF\xBB\xBF[CONFIG]\nServerIP =  \"1.2.3.4\"  \nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n",
         "\xEF\xBB\xBF[CONFIG]\nServerIP =  10.1.1.1\nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n"},
        {"a section with no keys yet", "[CONFIG]\n; kept below the keys\n[NEXT]\n",
         "[CONFIG]\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\nDeviceCount=8\n"
         "UseScript=0\nScriptFileName=Event_Default.psu\n; kept below the keys\n[NEXT]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.before);
        SaveSettingsFile(path, s);
        EXPECT_EQ(ReadAll(path), c.after);
    }
}

TEST(SettingsFile, AUtf16FileIsReadAndWrittenInUtf16) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TestPinvale.ini"));
    const auto utf16 = [](const QString& text, bool littleEndian) {
        QByteArray bytes;
        for (const QChar c : QChar(0xFEFF) + text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            littleEndian ? bytes.append(lo).append(hi) : bytes.append(hi).append(lo);
        }
        return bytes;
    };
    const QString before = QStringLiteral("[CONFIG]\r\nServerIP=10.0.0.7\r\nDeviceCount=4\r\n"
                                          "ScriptFileName=C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu\r\n"
                                          "[HOST]\r\nName=\u30E9\u30A4\u30F3\r\n");
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        WriteAll(path, utf16(before, littleEndian));
        TPinvaleSettings s = LoadSettingsFile(path);
        EXPECT_EQ(s.sServerIP, "10.0.0.7");
        EXPECT_EQ(s.sScriptFileName, QStringLiteral("C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu"));
        s.sDeviceCount = QStringLiteral("6");
        SaveSettingsFile(path, s);
        // Missing keys go after the section's last key, in table order.
        const QString after = QStringLiteral("[CONFIG]\r\nServerIP=10.0.0.7\r\nDeviceCount=6\r\n"
                                             "ScriptFileName=C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu\r\n"
                                             "ServerPort=6989\r\nDeviceIP=6988\r\nUseScript=0\r\n"
                                             "[HOST]\r\nName=\u30E9\u30A4\u30F3\r\n");
        EXPECT_EQ(ReadAll(path), utf16(after, littleEndian));
    }
}

namespace {

// Root writes into any folder and reads any file; for the life of this
// object the calling thread gives that up, so permissions apply as they do
// for an operator.
class TAsAnOperator {
public:
    TAsAnOperator() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_Header, m_Saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_Saved[0], m_Saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_bReduced = ::syscall(SYS_capset, &m_Header, reduced) == 0;
    }
    ~TAsAnOperator() {
        if (m_bReduced) ::syscall(SYS_capset, &m_Header, m_Saved);
    }
    TAsAnOperator(const TAsAnOperator&) = delete;
    TAsAnOperator& operator=(const TAsAnOperator&) = delete;

private:
    __user_cap_header_struct m_Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_Saved[2] = {};
    bool m_bReduced = false;
};

} // namespace

TEST(SettingsFile, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("kit"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/TestPinvale.ini");
    WriteAll(path, "[CONFIG]\nDeviceCount=4\n");
    ASSERT_EQ(::chmod(qPrintable(folder), 0555), 0);
    TPinvaleSettings s;
    s.sDeviceCount = QStringLiteral("3");
    {
        TAsAnOperator operatorRights;
        EXPECT_NO_THROW(SaveSettingsFile(path, s));
    }
    ::chmod(qPrintable(folder), 0755);
    EXPECT_EQ(LoadSettingsFile(path).sDeviceCount, "3");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"TestPinvale.ini"});
}

TEST(SettingsFile, AFileThatCannotBeReadIsNotReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TestPinvale.ini"));
    WriteAll(path, "[HOST]\nName=press-line\n");
    ASSERT_EQ(::chmod(qPrintable(path), 0200), 0); // written only
    {
        TAsAnOperator operatorRights;
        EXPECT_EQ(LoadSettingsFile(path).sDeviceCount, "8"); // defaults
        try {
            SaveSettingsFile(path, TPinvaleSettings{});
            ADD_FAILURE() << "saved over a file it could not read";
        } catch (const ESettingsWriteError& e) {
            EXPECT_EQ(e.what(), "Unable to write to " + path.toStdString());
        }
    }
    ::chmod(qPrintable(path), 0644);
    EXPECT_EQ(ReadAll(path), "[HOST]\nName=press-line\n");
}

// Where the settings live ------------------------------------------------------------

namespace {

// An environment variable set (or, with null, unset) for the life of this object.
class TEnvironment {
public:
    TEnvironment(const char* name, const char* value)
        : m_Name(name), m_bWasSet(qEnvironmentVariableIsSet(name)), m_Was(qgetenv(name)) {
        value ? qputenv(name, value) : qunsetenv(name);
    }
    ~TEnvironment() { m_bWasSet ? qputenv(m_Name, m_Was) : qunsetenv(m_Name); }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* m_Name;
    bool m_bWasSet;
    QByteArray m_Was;
};

QString FileMode(const QString& path) {
    struct stat st{};
    return ::stat(qPrintable(path), &st) == 0 ? QString::number(st.st_mode & 07777, 8) : QString();
}

} // namespace

TEST(SettingsPlace, BesideTheProgramWhereItCanBeKeptElseTheUsersOwn) {
    enum TBeside { None, Writable, ReadOnly, AFolder };
    const struct {
        const char* name;
        TBeside beside;
        bool folderTakesFiles; // the program's folder
        bool ownExists;        // the user's own file
        bool perUser;          // the settings go to the user's own file
        bool readsBeside;      // and are read from the file beside the program
    } cases[] = {
        {"a file it can write, in a folder that takes none", Writable, false, false, false, true},
        {"no file, a folder that takes one", None, true, false, false, true},
        {"a folder of the file's name: its save fails as ever", AFolder, true, false, false, true},
        {"a file it cannot write: the user's file starts as it", ReadOnly, true, false, true, true},
        {"a file it cannot write, the user's file made", ReadOnly, false, true, true, false},
        {"no file, a folder that takes none", None, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString kit = dir.filePath(QStringLiteral("kit"));
        const QString user = dir.filePath(QStringLiteral("config/benchkit"));
        const QString beside = kit + QStringLiteral("/TestPinvale.ini");
        const QString own = user + QStringLiteral("/TestPinvale.ini");
        ASSERT_TRUE(QDir().mkpath(kit));
        if (c.beside == AFolder) {
            ASSERT_TRUE(QDir().mkdir(beside));
        } else if (c.beside != None) {
            WriteAll(beside, "[CONFIG]\n");
            ASSERT_EQ(::chmod(qPrintable(beside), c.beside == ReadOnly ? 0444 : 0644), 0);
        }
        if (c.ownExists) {
            ASSERT_TRUE(QDir().mkpath(user));
            WriteAll(own, "[CONFIG]\n");
        }
        const QStringList before =
            QDir(kit).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(::chmod(qPrintable(kit), c.folderTakesFiles ? 0755 : 0555), 0);
        TSettingsPlace place;
        {
            TAsAnOperator operatorRights;
            place = ChooseSettingsPlace(kit + QStringLiteral("/TestPinvale"), user);
        }
        ::chmod(qPrintable(kit), 0755);
        EXPECT_EQ(place.perUser, c.perUser);
        EXPECT_EQ(place.path, c.perUser ? own : beside);
        EXPECT_EQ(place.read, c.readsBeside ? beside : own);
        // The folder's check left nothing behind.
        EXPECT_EQ(QDir(kit).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  before);
        EXPECT_EQ(QFileInfo::exists(user), c.ownExists); // choosing makes nothing
    }
}

TEST(SettingsPlace, TheUsersFolderFollowsXdgConfigHome) {
    const TEnvironment home("HOME", "/home/operator");
    const struct {
        const char* config; // XDG_CONFIG_HOME; null: unset
        const char* folder;
    } cases[] = {
        {"/srv/rig/config", "/srv/rig/config/benchkit"},
        {"/srv/rig/config/", "/srv/rig/config/benchkit"},
        {nullptr, "/home/operator/.config/benchkit"},
        {"", "/home/operator/.config/benchkit"},
        {"config", "/home/operator/.config/benchkit"}, // not absolute: ignored, as XDG says
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(unset)");
        const TEnvironment config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(UserSettingsFolder(), c.folder);
    }
}

TEST(SettingsPlace, TheUsersFileStartsAsACopyOfTheFileBesideTheProgram) {
    QTemporaryDir dir;
    const QString beside = dir.filePath(QStringLiteral("TestPinvale.ini"));
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString own = config + QStringLiteral("/benchkit/TestPinvale.ini");
    WriteAll(beside, kWornFile);
    ASSERT_EQ(::chmod(qPrintable(beside), 0444), 0); // the administrator's, read-only
    TSettingsPlace place{own, beside, true};
    {
        TAsAnOperator operatorRights;
        MakeUserSettingsFile(place);
        EXPECT_EQ(place.read, own);
        EXPECT_EQ(ReadAll(own), kWornFile); // byte for byte, its NUL too
        TPinvaleSettings s = LoadSettingsFile(own);
        s.sDeviceCount = QStringLiteral("2");
        EXPECT_NO_THROW(SaveSettingsFile(own, s)); // the user's own to write
    }
    EXPECT_EQ(FileMode(config), "700"); // each folder it made
    EXPECT_EQ(FileMode(config + QStringLiteral("/benchkit")), "700");
    EXPECT_EQ(LoadSettingsFile(own).sDeviceCount, "2");
    EXPECT_EQ(ReadAll(beside), kWornFile);

    // Made already (another copy of the program): it stays as it is.
    TSettingsPlace again{own, beside, true};
    MakeUserSettingsFile(again);
    EXPECT_EQ(LoadSettingsFile(own).sDeviceCount, "2");

    // No file beside the program: the user's starts empty (every default).
    const QString other = dir.filePath(QStringLiteral("other/TestPinvale.ini"));
    TSettingsPlace empty{other, other, true};
    MakeUserSettingsFile(empty);
    EXPECT_TRUE(QFileInfo(other).isFile());
    EXPECT_EQ(ReadAll(other), "");
}

TEST(SettingsPlace, AUsersFileThatCannotBeMadeIsAFailedSave) {
    QTemporaryDir dir;
    WriteAll(dir.filePath(QStringLiteral("config")), "a file where the folder would be\n");
    const QString own = dir.filePath(QStringLiteral("config/benchkit/TestPinvale.ini"));
    TSettingsPlace place{own, dir.filePath(QStringLiteral("TestPinvale.ini")), true};
    try {
        MakeUserSettingsFile(place);
        ADD_FAILURE() << "made " << qPrintable(own);
    } catch (const ESettingsWriteError& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + own.toStdString());
    }
}

// An installed program: its folder and the administrator's file there are not
// the operator's to write. The window shows the administrator's values, saves
// into the operator's own file and reads that at the next start.
TEST_F(WindowTest, AnInstalledProgramKeepsItsSettingsInTheUsersOwnFile) {
    const TEnvironment config("XDG_CONFIG_HOME",
                              qPrintable(dir.filePath(QStringLiteral("config"))));
    const QString kit = dir.filePath(QStringLiteral("usr/bin"));
    const QString beside = kit + QStringLiteral("/TestPinvale.ini");
    const QString own = dir.filePath(QStringLiteral("config/benchkit/TestPinvale.ini"));
    const QByteArray admin = "; set for the rig by the administrator\n[CONFIG]\nDeviceCount=4\n";
    ASSERT_TRUE(QDir().mkpath(kit));
    WriteAll(beside, admin);
    ASSERT_EQ(::chmod(qPrintable(beside), 0444), 0);
    ASSERT_EQ(::chmod(qPrintable(kit), 0555), 0);
    programPath = kit + QStringLiteral("/TestPinvale");
    {
        TAsAnOperator operatorRights;
        Open();
        EXPECT_EQ(Edit("edtDeviceCount")->text(), "4");
        EXPECT_EQ(window->SettingsPath(), own);
        EXPECT_EQ(window->SettingsFile(), os::PathFromUtf8(own.toStdString()));
        Edit("edtDeviceCount")->setText(QStringLiteral("3"));
        EXPECT_TRUE(window->close());
        window.reset();
        Open();
        EXPECT_EQ(Edit("edtDeviceCount")->text(), "3");
    }
    ::chmod(qPrintable(kit), 0755);
    EXPECT_TRUE(crashes.isEmpty()) << qPrintable(crashes.join('\n'));
    EXPECT_EQ(ReadAll(beside), admin);
    EXPECT_EQ(ReadAll(own), "; set for the rig by the administrator\n[CONFIG]\nDeviceCount=3\n"
                            "ServerIP=127.0.0.1\nServerPort=6989\nDeviceIP=6988\nUseScript=0\n"
                            "ScriptFileName=Event_Default.psu\n");
}
