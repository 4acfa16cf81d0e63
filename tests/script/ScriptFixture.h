// A script host on a real board engine: the owner records its log and the
// requests it carried out, the engine sends to a real host socket on
// 127.0.0.1, and the turn event has a name of this test process alone.
// The engine's side (its edits, the host socket, the board loop) comes from
// the engine's fixture.
#pragma once

#include "EngineFixture.h"
#include "EventScripter.h"
#include "TestTools.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

// The owner's part as the window plays it, with a record of what happened.
class TTestOwner : public IScriptOwner {
public:
    explicit TTestOwner(TDIOEngine& engine)
        : m_Engine(engine), m_MainThread(std::this_thread::get_id()) {}

    TLines log;
    std::vector<TGUIMessage> requests;             // every request carried out, in order
    std::function<void(const std::string&)> onLog; // runs as each line is written
    int offMainThread = 0; // calls that came on another thread (must stay 0)

    void AddLog(const std::string& sLog) override {
        CheckThread();
        log.push_back(sLog);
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
        if (std::this_thread::get_id() != m_MainThread) ++offMainThread;
    }
    TDIOEngine& m_Engine;
    std::thread::id m_MainThread;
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
    TTestFolder dir;

    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        os::TNamedEvent::Remove(eventName);
        host.serverPort = std::to_string(hostSocket.Port()).c_str();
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
    std::string Write(std::string_view text, std::string_view name = "test.psu") {
        const std::string path = dir.FilePath(name);
        WriteFile(path, text);
        return path;
    }
    // Start loads the script at `path`.
    void UseScript(const std::string& path) {
        host.useScript = true;
        host.scriptFile = path.c_str();
    }
    bool Init(const std::string& path) { return scripter->InitScript(os::PathFromUtf8(path)); }
    std::string Exec(const std::string& call) { return scripter->ExecFunction(call); }
    void ExecThread(const std::string& call) { scripter->ExecThreadFunction(call); }
    // Loads a script, expecting it to compile, and forgets the load's log line.
    void Load(std::string_view text) {
        ASSERT_TRUE(Init(Write(text))) << Joined(owner.log);
        owner.log.clear();
    }
    // Serves the workers' requests and end handlers, as an owner's loop
    // would, until `done`.
    bool Serve(const std::function<bool()>& done, int ms = 10000) {
        return loop.ServeUntil(done, std::chrono::milliseconds(ms));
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
    std::string Quoted(std::string_view name) const { return "'" + dir.FilePath(name) + "'"; }
};
