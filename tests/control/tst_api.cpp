// TControlApi on a real engine (fake loop, no datagram on the wire): how a
// refused Start is answered without reading the log, and what an exception
// no refusal foresaw is answered with.
#include "BoardEvents.h"
#include "BoardLoop_fake.h"
#include "ControlApi.h"
#include "LinkControl.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

using namespace control;

namespace {

// A script host whose load fails the way a test sets, logging through the
// owner as the real one does; a Start's Event_OnInit may throw.
class TFailingScript : public IEventScript {
public:
    std::function<void(const std::string&)> log;
    TScriptLoadFailure failure; // the load's failure; text empty: it loads
    std::string lineAfterIt;    // a log line after the failure's own
    std::string initThrows;     // Event_OnInit throws this text

    bool InitScript(const std::filesystem::path&) override {
        if (failure.text.empty()) return true;
        log(failure.text);
        if (!lineAfterIt.empty()) log(lineAfterIt);
        return false;
    }
    TScriptLoadFailure LastLoadFailure() const override { return failure; }
    std::string ExecFunction(const std::string&) override {
        if (!initThrows.empty()) throw std::runtime_error(initThrows);
        return {};
    }
    void ExecThreadFunction(const std::string&) override {}
    bool ThreadRunning() const override { return false; }
    void WaitForThreads() override {}
};

// Keeps every datagram off the wire, or fails the send with a text.
class TLinkStub : public ILinkShaper {
public:
    std::string sendFails;
    void Inbound(std::span<const uint8_t>, const TPass&) override {}
    void Outbound(std::span<const uint8_t>, const TPass&) override {
        if (!sendFails.empty()) throw std::runtime_error(sendFails);
    }
};

class TBoard : public IBoardOwner, public IControlledBoard {
public:
    std::string deviceCount = "8";
    bool useScript = false;
    std::filesystem::path scriptFile;

    loop::TFakeLoop loop;
    TDIOEngine engine{*this, loop};
    traffic::TLinkControl link{engine, [this](const std::string& s) { Log(s); }};
    std::function<void(const std::string&)> observer;

    TBoard() {
        engine.OnLog = [this](const std::string& s) { Log(s); };
    }
    void Log(const std::string& s) {
        if (observer) observer(s);
    }

    // IBoardOwner
    std::string ServerIPText() const override { return "127.0.0.1"; }
    std::string ServerPortText() const override { return "9"; }
    std::string DevicePortText() const override { return "0"; }
    std::string DeviceCountText() const override { return deviceCount; }
    bool UseScriptChecked() const override { return useScript; }
    std::filesystem::path ScriptFileName() const override { return scriptFile; }
    bool ReadDILogChecked() const override { return false; }
    void SetUseScriptEnabled(bool) override {}
    void ShowRefusal(TRefusal) override {}

    // IControlledBoard
    TDIOEngine& DIOEngine() override { return engine; }
    bool ScriptRoutineRunning() const override { return false; }
    void SetScriptChoice(bool, const std::filesystem::path*) override {}
    traffic::TLinkControl& LinkControl() override { return link; }
    std::filesystem::path RecordingsFolder() const override { return {}; }
    std::filesystem::path ScriptsFolder() const override { return {}; }
    std::filesystem::path SettingsFile() const override { return {}; }
    void SetLogObserver(std::function<void(const std::string&)> o) override {
        observer = std::move(o);
    }
};

class ControlApiTest : public ::testing::Test {
protected:
    TBoard board;
    TFailingScript script;
    TLinkStub wire;
    TEventJournal journal;
    TBoardEvents events{board, journal};
    TControlApi api{board, journal, events};
    std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tst_api_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".psu");

    void SetUp() override {
        std::ofstream(file) << "begin end.";
        board.scriptFile = file;
        script.log = [this](const std::string& s) { board.Log(s); };
        board.engine.SetEventScript(&script);
        board.engine.SetLinkShaper(&wire);
    }
    void TearDown() override {
        board.engine.StopDIO();
        board.engine.SetLinkShaper(nullptr);
        std::filesystem::remove(file);
    }

    // The answer's status and its "error" text ("" when it has none).
    std::pair<int, std::string> Call(TOperation op) {
        TRequest r;
        r.op = op;
        r.addr = 2;
        r.bit = 3;
        r.value = 1;
        const TResponse answer = api.Execute(r);
        const auto body = nlohmann::json::parse(answer.body);
        return {answer.status, body.is_object() ? body.value("error", "") : ""};
    }
};

} // namespace

// The script host's own text of the failure, whatever the log says after it;
// a compile failure only where it failed.
TEST_F(ControlApiTest, AFailedLoadIsAnsweredWithTheHostsTextNotTheLastLogLine) {
    const struct {
        TScriptLoadFailure failure;
        std::string answer;
    } cases[] = {
        {{"SCRIPT LOAD NG: Cannot change the source code while the script is running"},
         "SCRIPT LOAD NG: Cannot change the source code while the script is running"},
        {{"SCRIPT LOAD NG: (4,3) 'begin' expected", true, 4, 3},
         "the script did not compile: line 4, column 3"},
        {{"SCRIPT LOAD NG: (0,0) read error", true}, "the script did not compile"},
    };
    board.useScript = true;
    script.lineAfterIt = "Fault added: #1 drop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.text);
        script.failure = c.failure;
        EXPECT_EQ(Call(TOperation::Start), std::pair(409, c.answer));
        EXPECT_FALSE(board.engine.Started());
    }
}

// A refusal and a bad edit's text are 409; what no refusal foresaw (a send
// that fails, a script host that throws) is 500 with its text.
TEST_F(ControlApiTest, OnlyRefusalsAre409AndTheUnforeseenIs500) {
    board.deviceCount = "x";
    EXPECT_EQ(Call(TOperation::Start),
              std::pair(409, std::string("'x' is not a valid integer value")));
    board.deviceCount = "8";
    EXPECT_EQ(Call(TOperation::SetDIBit), std::pair(409, std::string("Not Start")));

    board.useScript = true;
    script.initThrows = "the script host broke";
    EXPECT_EQ(Call(TOperation::Start), std::pair(500, std::string("the script host broke")));
    script.initThrows.clear();
    EXPECT_EQ(Call(TOperation::Start).first, 200);
    EXPECT_EQ(Call(TOperation::Start), std::pair(409, std::string("Aleady Started")));

    wire.sendFails = "the link broke";
    for (const TOperation op : {TOperation::SetDIBit, TOperation::SetDIByte}) {
        EXPECT_EQ(Call(op), std::pair(500, std::string("the link broke")));
    }
}
