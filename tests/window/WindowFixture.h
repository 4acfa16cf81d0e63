// A real TfrmPinvale for one test: its program file "lives" in a temporary
// folder (so its settings file and bugreport.txt land there), its crash
// report answers without a box, and a host socket on 127.0.0.1 receives what
// the board sends. Its script host is none, a recording one, or the
// program's own, whose turn event has a name of this test process alone.
#pragma once

#include "BitGrid.h"
#include "CrashBox.h"
#include "EngineFixture.h"
#include "EventScripter.h"
#include "frmPinvale.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

// Runs `answer` on the next modal box once it shows (a modal exec blocks the test).
inline void WhenModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(10, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return WhenModal(answer);
        answer(modal);
    });
}

class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString programPath = dir.filePath(QStringLiteral("TestPinvale"));
    TCrashReport crashReport{PathOf(programPath)};
    QStringList crashes; // messages the crash report received
    THostSocket hostSocket;
    std::unique_ptr<TfrmPinvale> window;
    TfrmPinvale::TScriptHostFactory scriptHost; // none unless a test sets one

    void SetUp() override {
        crashReport.Ask = [this](const std::string& message) {
            crashes << QString::fromStdString(message);
            return TCrashReport::TChoice::Continue;
        };
    }
    void TearDown() override {
        if (window) window->hide(); // no close: tests that close do it themselves
        window.reset();             // frees the script host
        os::TNamedEvent::Remove(eventName);
    }

    // A recording script host for the window about to open; valid once it is open.
    TRecordingScript* recordingScript = nullptr;
    void UseRecordingScript() {
        scriptHost = [this](IScriptOwner&) {
            auto s = std::make_unique<TRecordingScript>();
            recordingScript = s.get();
            return s;
        };
    }
    // The program's script host for the window about to open.
    std::string eventName = "EventScript.tst_window." + std::to_string(::getpid());
    void UseScriptHost() {
        os::TNamedEvent::Remove(eventName);
        scriptHost = [this](IScriptOwner& w) {
            return std::make_unique<TEventScripter>(w, eventName);
        };
    }
    // Ticks Use Script with a script file holding `text`.
    void TickUseScript(const QByteArray& text = {}) {
        QFile file(dir.filePath(QStringLiteral("Event_Default.psu")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        Edit("edtFileName")->setText(file.fileName());
        Control<QCheckBox>("chkUseScript")->setChecked(true);
    }

    void Open() {
        window = std::make_unique<TfrmPinvale>(programPath, crashReport, scriptHost);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QString SettingsPath() const { return dir.filePath(QStringLiteral("TestPinvale.ini")); }
    void WriteSettings(const QByteArray& text) {
        QFile f(SettingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadSettings() const {
        QFile f(SettingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    template <class T> T* Control(const char* name) const {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    QLineEdit* Edit(const char* name) const { return Control<QLineEdit>(name); }
    TBitGrid* Grid(const char* name) const {
        return static_cast<TBitGrid*>(Control<QTableWidget>(name));
    }
    void Click(const char* name) {
        QTest::mouseClick(Control<QAbstractButton>(name), Qt::LeftButton);
    }
    void DoubleClick(TBitGrid* grid, int row, int column) {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        // As a mouse does it: a click, then the second press that makes it double.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Starts the board on a system-chosen device port, reporting to the test's socket.
    void Start(const char* deviceCount = "8") {
        Edit("edtServerPort")->setText(QString::number(hostSocket.Port()));
        Edit("edtDevicePort")->setText(QStringLiteral("0"));
        Edit("edtDeviceCount")->setText(QLatin1String(deviceCount));
        Click("btnStartDIO");
        ASSERT_TRUE(window->DIOEngine().Started());
        ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    }

    // The log's lines without their time stamps (each checked).
    QStringList Log() const { return LogLines(Control<QPlainTextEdit>("memoLog")->toPlainText()); }
    void ClearLog() { Control<QPlainTextEdit>("memoLog")->clear(); }
    // Serves the event loop (and so the script's requests) until `line` is logged.
    bool WaitForLog(const QString& line, int ms = 10000) const {
        return QTest::qWaitFor([&] { return Log().contains(line); }, ms);
    }
};
