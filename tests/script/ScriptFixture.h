// A script host on a real board engine: the owner records its log and the
// requests it carried out, the engine sends to a real host socket on
// 127.0.0.1, and the turn event has a name of this test process alone.
#pragma once

#include "EngineFixture.h"
#include "EventScripter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

// The owner's part as the window plays it, with a record of what happened.
class TTestOwner : public IScriptOwner {
public:
    explicit TTestOwner(TDIOEngine& engine) : m_Engine(engine) {}

    QStringList log;
    std::vector<TGUIMessage> requests;         // every request carried out, in order
    std::function<void(const QString&)> onLog; // runs as each line is written
    int offMainThread = 0;                     // calls that came on another thread (must stay 0)

    void AddLog(const std::string& text) override {
        CheckThread();
        const QString sLog = QString::fromStdString(text);
        log << sLog;
        if (onLog) onLog(sLog);
    }
    void WMCopyData(const TGUIMessage& msg) override {
        CheckThread();
        requests.push_back(msg);
        gui::WMCopyData(msg, *this);
    }
    TDIOEngine& DIOEngine() override { return m_Engine; }

private:
    void CheckThread() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMainThread;
    }
    TDIOEngine& m_Engine;
};

inline std::string TestEventName(const char* what) {
    return std::string("EventScript.") + what + "." + std::to_string(::getpid());
}

class ScriptTest : public ::testing::Test {
protected:
    loop::TQtBoardLoop loop;
    TTestHost host;
    THostSocket hostSocket;
    TDIOEngine engine{host, loop};
    TTestOwner owner{engine};
    std::string eventName = TestEventName("tst_script");
    std::unique_ptr<TEventScripter> scripter;
    QTemporaryDir dir;

    void SetUp() override {
        os::TNamedEvent::Remove(eventName);
        host.serverPort = QString::number(hostSocket.Port());
        engine.OnLog = [this](const std::string& s) { owner.AddLog(s); };
        scripter = std::make_unique<TEventScripter>(owner, eventName);
        engine.SetEventScript(scripter.get());
    }
    void TearDown() override {
        engine.SetEventScript(nullptr);
        scripter.reset();
        os::TNamedEvent::Remove(eventName);
        EXPECT_EQ(owner.offMainThread, 0);
    }

    // Writes a script file into the test's folder; returns its path.
    QString Write(const QByteArray& text, const QString& name = QStringLiteral("test.psu")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    // The script host's calls with the test's texts.
    bool Init(const QString& path) {
        return scripter->InitScript(std::filesystem::path(path.toStdU16String()));
    }
    QString Exec(const QString& call) {
        return QString::fromStdString(scripter->ExecFunction(call.toStdString()));
    }
    void ExecThread(const QString& call) { scripter->ExecThreadFunction(call.toStdString()); }
    // Loads a script, expecting it to compile, and forgets the load's log line.
    void Load(const QByteArray& text) {
        ASSERT_TRUE(Init(Write(text))) << owner.log.join('\n').toStdString();
        owner.log.clear();
    }
    // Runs the main thread's event loop (requests, end handlers) until `done`.
    static bool Serve(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    // ThreadRunning for a log handler: a line written while the host is being
    // freed (scripter is null by then) fails the test instead of reaching freed memory.
    bool Running() const {
        EXPECT_NE(scripter, nullptr) << "a log line came while the script host was freed";
        return scripter && scripter->ThreadRunning();
    }
    bool ServeWorkers(int ms = 10000) {
        return Serve([this] { return !scripter->ThreadRunning(); }, ms);
    }
    // The path in the test folder as a Pascal text literal.
    QString Quoted(const QString& name) const {
        return QLatin1Char('\'') + dir.filePath(name) + QLatin1Char('\'');
    }
};
