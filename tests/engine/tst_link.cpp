// The link: Start, Stop, dispatch of every request, the traffic log and the link check.
#include "BoardFixture.h"

#include "StrToInt.h"

using Link = EngineTest;

TEST_F(Link, StartGreetsTheHostAndTurnsTheLampRed) {
    engine.StartDIO();
    EXPECT_EQ(log, TLines({"Start", "Send First Connection", ">> 01 00 00 00 "}));
    EXPECT_EQ(states, std::vector<TLinkState>{lsDisconnected});
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    EXPECT_TRUE(engine.Started());
    EXPECT_FALSE(host.useScriptEnabled);
    EXPECT_EQ(diChanged, 1);
    EXPECT_EQ(doChanged, 1);
    EXPECT_NE(engine.BoundDevicePort(), 0);
}


TEST_F(Link, StopWithoutStartLogsAndGraysTheLamp) {
    engine.StopDIO();
    EXPECT_EQ(log, TLines{"Stop"});
    EXPECT_EQ(states, std::vector<TLinkState>{lsStopped});
    EXPECT_EQ(diChanged + doChanged, 0);
    EXPECT_TRUE(host.useScriptEnabled);
}

TEST_F(Link, StopClosesTheDevicePort) {
    Start();
    engine.StopDIO();
    EXPECT_FALSE(engine.Started());
    EXPECT_EQ(engine.BoundDevicePort(), 0);
    EXPECT_EQ(states, std::vector<TLinkState>{lsStopped});
}

TEST_F(Link, AnswersEveryRequest) {
    struct {
        const char* what;
        TBytes request, reply;
        TLines lines; // after the "<< " line
    } cases[] = {
        {"keep",
         Bytes({2, 0, 0, 0}),
         Bytes({3, 0, 2, 0, 0, 0}),
         {"Send Keep Connection", ">> 03 00 02 00 00 00 "}},
        {"event notify 0x02",
         Bytes({4, 0, 1, 0, 2}),
         Bytes({5, 0, 2, 0, 0, 0}),
         {"EventNotify ON", "SendReply_EventNotify", ">> 05 00 02 00 00 00 "}},
        {"event notify off",
         Bytes({4, 0, 1, 0, 0}),
         Bytes({5, 0, 2, 0, 0, 0}),
         {"EventNotify Off", "SendReply_EventNotify", ">> 05 00 02 00 00 00 "}},
        {"set timeout 256 reads 0",
         Bytes({0x30, 0, 2, 0, 0, 1}),
         Bytes({0x31, 0, 2, 0, 0, 0}),
         {"SendReply_Timeout", ">> 31 00 02 00 00 00 "}},
        {"read DO",
         Bytes({0x12, 0, 2, 0, 1, 2}),
         Bytes({0x13, 0, 6, 0, 0, 0, 1, 2, 0, 0}),
         {"SendDO", ">> 13 00 06 00 00 00 01 02 00 00 "}},
        {"write DO bit",
         Bytes({0x24, 0, 3, 0, 4, 1, 1}),
         Bytes({0x25, 0, 4, 0, 0, 0, 4, 1}),
         {"Send Reply Write DO Bit", ">> 25 00 04 00 00 00 04 01 "}},
        {"write DO",
         Bytes({0x22, 0, 3, 0, 5, 1, 0x0F}),
         Bytes({0x23, 0, 4, 0, 0, 0, 5, 1}),
         {"Send Reply Write DO", ">> 23 00 04 00 00 00 05 01 "}},
        {"clear DO",
         Bytes({0x20, 0, 2, 0, 4, 2}),
         Bytes({0x21, 0, 4, 0, 0, 0, 4, 2}),
         {"SendReply_ClearDO", ">> 21 00 04 00 00 00 04 02 "}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        EXPECT_EQ(Request(c.request), c.reply);
        EXPECT_EQ(log, Joined({"<< " + board::HexText(c.request)}, c.lines));
        EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
    }
    EXPECT_EQ(engine.Timeout(), 0);
    EXPECT_FALSE(engine.EventNotify());
}

TEST_F(Link, VersionInfoNamesTheBoardsInUse) {
    host.deviceCount = "4";
    Start();
    const TBytes reply = Request(Bytes({0xA0, 0, 0, 0}));
    EXPECT_EQ(reply, kVersionInfoReply4);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "SendVersionInfo");
}

TEST_F(Link, SizeMismatchIsLoggedAndLeavesTheLinkAlone) {
    Start();
    tick += 500;
    EXPECT_TRUE(Request(Bytes({2, 0, 2, 0, 0, 0, 0})).empty());
    EXPECT_TRUE(Request(Bytes({2, 0})).empty());
    EXPECT_EQ(log,
              TLines({"<< 02 00 02 00 00 00 00 ", "Size Mismatch (6:7): 02 00 02 00 00 00 00 ",
                           "<< 02 00 ", "Size Mismatch (4:2): 02 00 "}));
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(engine.Connected());
    // The receive tick was not renewed: 3001 ms after Start the link counts as lost.
    tick += 2501;
    engine.CheckTimer();
    EXPECT_EQ(states, std::vector<TLinkState>{lsDisconnected});
}

TEST_F(Link, UnknownCodeRenewsTheLinkButGetsNoAnswer) {
    Start();
    tick += 2000;
    EXPECT_TRUE(Request(Bytes({0x10, 1, 2, 0, 0, 1})).empty()); // 0x0110 is not ReadDI
    EXPECT_EQ(log, TLines{"<< 10 01 02 00 00 01 "});
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
    EXPECT_TRUE(engine.Connected());
    tick += 3000; // exactly 3000 ms after the request: the link still holds
    engine.CheckTimer();
    EXPECT_EQ(states.size(), 1u);
}

TEST_F(Link, OutOfRangeRequestsGetOneLineAndNoReply) {
    struct {
        TBytes request;
        std::string line;
    } cases[] = {
        {Bytes({0x10, 0, 0, 0}), "Bad Request ReadDI: payload of 0 bytes, needs 2"},
        {Bytes({0x12, 0, 2, 0, 15, 2}),
         "Bad Request ReadDO: First=15, Count=2 reach beyond the 16-byte image"},
        {Bytes({0x22, 0, 3, 0, 0, 2, 0xFF}),
         "Bad Request WriteDO: Count=2 but the payload holds 1 data bytes"},
        {Bytes({0x20, 0, 2, 0, 0, 20}),
         "Bad Request ClearDO: Count=20 reach beyond the 16-byte image"},
        {Bytes({0x24, 0, 3, 0, 16, 0, 1}),
         "Bad Request WriteDOBit: Addr=16 lies beyond the 16-byte image"},
        {Bytes({0x24, 0, 3, 0, 1, 9, 1}), "Bad Request WriteDOBit: Bit=9 beyond bit 7"},
        {Bytes({0x30, 0, 0, 0}), "Bad Request SetTimeout: payload of 0 bytes, needs 1"},
    };
    host.readDILog = true; // so that the ReadDI request shows as well
    StartWithScript();
    for (int i = 0; i < board::kImageSize; ++i)
        engine.WriteDO_Index(static_cast<uint8_t>(i * 8), 1);
    for (const auto& c : cases) {
        Forget();
        EXPECT_TRUE(Request(c.request).empty()) << c.line;
        EXPECT_EQ(log, TLines(
                           {"<< " + board::HexText(c.request), c.line}));
        EXPECT_EQ(doChanged, 0);
        EXPECT_TRUE(script.calls.empty());
    }
    for (int i = 0; i < board::kImageSize; ++i)
        EXPECT_EQ(engine.DOByte(i), 1) << i;
    EXPECT_EQ(engine.Timeout(), 0);
}

TEST_F(Link, ReadDIPollsAreLoggedOnlyWithTheBox) {
    Start();
    EXPECT_EQ(Request(Bytes({0x10, 0, 2, 0, 0, 1})), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
    host.readDILog = true;
    EXPECT_FALSE(Request(Bytes({0x10, 0, 2, 0, 0, 1})).empty());
    EXPECT_EQ(log,
              TLines({"<< 10 00 02 00 00 01 ", "SendDI", ">> 11 00 05 00 00 00 00 01 00 "}));
}

// A reset's power-on state: every byte of both images, the host's switches.
TEST_F(Link, ResetToPowerOnClearsWhatStopAndStartKeep) {
    host.deviceCount = "2";
    Start();
    Request(Bytes({4, 0, 1, 0, 1}));
    Request(Bytes({0x30, 0, 1, 0, 5}));
    Request(Bytes({0x22, 0, 4, 0, 14, 2, 0x11, 0x22})); // beyond the count too
    engine.ChangeDI(15, 7, 1);
    hostSocket.Next();
    engine.StopDIO();
    Forget();
    engine.ResetToPowerOn();
    EXPECT_FALSE(engine.EventNotify());
    EXPECT_EQ(engine.Timeout(), 0);
    for (int addr = 0; addr < 16; ++addr) {
        EXPECT_EQ(engine.DIByte(addr), 0) << addr;
        EXPECT_EQ(engine.DOByte(addr), 0) << addr;
    }
    EXPECT_EQ(diChanged, 1);
    EXPECT_EQ(doChanged, 1);
    EXPECT_TRUE(log.empty());
    Start();
    engine.WriteDI_Index(3, 1); // reporting is off
    EXPECT_TRUE(hostSocket.Silent());
}

TEST_F(Link, HostSwitchesSurviveStopAndStart) {
    Start();
    Request(Bytes({4, 0, 1, 0, 1}));
    Request(Bytes({0x30, 0, 1, 0, 5}));
    engine.StopDIO();
    Start();
    EXPECT_TRUE(engine.EventNotify());
    EXPECT_EQ(engine.Timeout(), 5);
    engine.WriteDI_Index(3, 1); // reporting is still on
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 8}));
}

TEST_F(Link, LinkIsLostOnlyAfterMoreThan3000MsOfSilenceBothWays) {
    Start();
    tick += 3000;
    engine.CheckTimer();
    EXPECT_TRUE(states.empty());
    tick += 1;
    engine.CheckTimer();
    EXPECT_EQ(states, std::vector<TLinkState>{lsDisconnected});
    EXPECT_EQ(log, TLines({"Send First Connection", ">> 01 00 00 00 "}));
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
}

TEST_F(Link, RecentSendsKeepASilentHostUndetected) {
    Start();
    Request(Bytes({4, 0, 1, 0, 1}));
    for (int i = 0; i < 4; ++i) { // a DI report every 2500 ms
        tick += 2500;
        engine.WriteDI_Index(0, i & 1);
        hostSocket.Next();
        engine.CheckTimer();
    }
    EXPECT_EQ(std::count(states.begin(), states.end(), lsDisconnected), 0);
    tick += 3001;
    engine.CheckTimer();
    EXPECT_EQ(std::count(states.begin(), states.end(), lsDisconnected), 1);
}

TEST_F(Link, GreetingRepeatsEveryFourSecondsAndTimeoutDecidesTheInputs) {
    for (int timeout : {0, 7}) {
        SCOPED_TRACE(timeout);
        Start();
        Request(Bytes({0x30, 0, 1, 0, timeout}));
        engine.ChangeDI(7, 0, 1);
        engine.ChangeDI(8, 0, 1);
        hostSocket.Next();
        hostSocket.Next();
        Forget();
        int greetings = 0;
        for (int second = 1; second <= 12; ++second) { // the 1000 ms timer, by hand
            tick += 1000;
            engine.CheckTimer();
            if (!hostSocket.Next(second % 4 == 0 ? 2000 : 20).empty()) {
                ++greetings;
                EXPECT_EQ(second % 4, 0) << "greeting at second " << second;
            }
        }
        EXPECT_EQ(greetings, 3);
        EXPECT_EQ(engine.DIByte(7), timeout ? 0 : 1);
        EXPECT_EQ(engine.DIByte(8), 1); // only bytes 0 to 7 are cleared
        EXPECT_EQ(diChanged, timeout ? greetings : 0); // each clearing is raised
        engine.StopDIO();
    }
}

TEST_F(Link, CheckTimerJudgesTheSecondItStandsFor) {
    Start(); // the grid of one-second checks starts here
    const uint32_t start = tick;
    const struct {
        int at;        // ms after Start
        bool datagram; // the host sends an unknown code (no reply) instead of a wake-up
        bool greeting;
    } steps[] = {
        {1000, false, false},  {2000, false, false},
        {3040, false, false}, // a late third check stands for second 3: 3000 ms is no loss
        {3990, false, false}, // an early wake-up judges nothing
        {4010, false, true},  // second 4
        {5000, false, false},  {6000, false, false},
        {7300, false, false}, // second 7 is 2990 ms after the greeting at 4010
        {8001, false, true},   {9000, false, false},
        {10000, false, false}, {11000, false, false},
        {12002, true, false},  // the host speaks just after second 12 ...
        {12004, false, false}, // ... which its check, running late, sees as no silence
        {15000, false, false}, {16000, false, true},
        {17000, false, false}, {21500, false, true}, // 4.5 s late: judged once, as second 21
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        tick = start + static_cast<uint32_t>(step.at);
        if (step.datagram)
            engine.UDPRead(Bytes({0x77, 0, 0, 0}));
        else
            engine.OnCheckTimer();
        EXPECT_EQ(!hostSocket.Next(step.greeting ? 2000 : 20).empty(), step.greeting);
    }
}

TEST_F(Link, FailingGreetingIsLoggedNotThrown) {
    host.serverIP = ""; // a name that never resolves
    engine.StartDIO();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[3].rfind("Can not Create: ", 0), 0u) << log[3];
    EXPECT_TRUE(engine.Started());
    Forget();
    tick += 3001;
    EXPECT_NO_THROW(engine.CheckTimer());
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], "Send First Connection");
    EXPECT_EQ(log[2].rfind("Can not Send: ", 0), 0u) << log[2];
    // The send tick was renewed: the next attempt comes more than 3000 ms later.
    Forget();
    tick += 3000;
    engine.CheckTimer();
    EXPECT_TRUE(log.empty());
    tick += 1;
    engine.CheckTimer();
    EXPECT_EQ(log.size(), 3);
}

TEST_F(Link, DevicePortInUseIsReportedAndStopRecovers) {
    net::TUdpSocket squatter;
    squatter.Bind(0, 0);
    host.devicePort = std::to_string(squatter.Local().port);
    engine.StartDIO();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].rfind("Can not Create: ", 0), 0u) << log[1];
    EXPECT_TRUE(engine.Started());
    engine.StartDIO();
    EXPECT_EQ(log.back(), "Aleady Started");
    engine.StopDIO();
    EXPECT_EQ(states.back(), lsStopped);
}

TEST_F(Link, BadNumberTextsEndStartBeforeTheReset) {
    struct {
        std::string TTestHost::*field;
        std::string text;
    } cases[] = {
        {&TTestHost::serverPort, "abc"}, {&TTestHost::devicePort, "69 88"},
        {&TTestHost::deviceCount, "x"},  {&TTestHost::deviceCount, "17"},
        {&TTestHost::deviceCount, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTestHost bad = host;
        bad.*c.field = c.text;
        TDIOEngine e(bad, loop);
        int resets = 0;
        e.OnDIChanged = [&] { ++resets; };
        EXPECT_THROW(e.StartDIO(), EConvertError);
        EXPECT_FALSE(e.Started());
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(e.BoundDevicePort(), 0);
    }
}

TEST_F(Link, MissingScriptFileKeepsTheBoardStopped) {
    host.useScript = true;
    host.scriptFile = "/nonexistent/Event_Default.psu";
    EXPECT_EQ(engine.StartDIO(), TRefusal::ScriptFileNotFound);
    EXPECT_EQ(log, TLines({"Start", "Script File not found: /nonexistent/Event_Default.psu"}));
    EXPECT_EQ(host.refusals, std::vector{TRefusal::ScriptFileNotFound});
    EXPECT_FALSE(engine.Started());
    EXPECT_TRUE(host.useScriptEnabled);
}

// Whatever ends a Start, scripting is left off (no key runs, the state says
// no script is in use), also after an earlier Start that had it on.
TEST_F(Link, AFailedStartLeavesScriptingOff) {
    const struct {
        const char* why;
        std::string scriptFile;
        bool loads;
        std::string deviceCount;
        TRefusal refusal; // None: it throws
    } cases[] = {
        {"no file", "/nonexistent/Event_Default.psu", true, "8", TRefusal::ScriptFileNotFound},
        {"no compile", "", false, "8", TRefusal::ScriptLoadFailed},
        {"bad count after the load", "", true, "17", TRefusal::None},
    };
    host.useScript = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        host.deviceCount = "8";
        host.scriptFile = scriptFile.Path();
        script.initResult = true;
        Start();
        engine.StopDIO();
        ASSERT_TRUE(engine.UseScript());
        if (!c.scriptFile.empty()) host.scriptFile = c.scriptFile;
        script.initResult = c.loads;
        host.deviceCount = c.deviceCount;
        TRefusal refusal = TRefusal::None;
        try {
            refusal = engine.StartDIO();
        } catch (const EConvertError&) {
        }
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_FALSE(engine.Started());
        EXPECT_FALSE(engine.UseScript());
        script.calls.clear();
        engine.RunKey(1);
        EXPECT_TRUE(script.calls.empty());
    }
}

TEST_F(Link, ScriptThatDoesNotLoadEndsStartSilently) {
    host.useScript = true;
    host.scriptFile = scriptFile.Path();
    script.initResult = false;
    engine.StartDIO();
    EXPECT_EQ(log, TLines{"Start"});
    EXPECT_EQ(script.calls, TLines{"init " + os::Utf8Of(scriptFile.Path())});
    EXPECT_FALSE(engine.Started());
}

TEST_F(Link, WithoutAScriptHostScriptingStaysOff) {
    engine.SetEventScript(nullptr);
    host.useScript = true;
    host.scriptFile = "/nonexistent";
    Start();
    EXPECT_FALSE(engine.UseScript());
    EXPECT_EQ(Request(Bytes({0x24, 0, 3, 0, 0, 0, 1})), Bytes({0x25, 0, 4, 0, 0, 0, 0, 0}));
    // A key then does nothing at all: no script call, no log line, nothing to the host.
    Forget();
    engine.RunKey(1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(diChanged + doChanged, 0);
}

namespace {

// What the board sends, seen the moment the system takes it.
class TSentTap : public ILinkTap {
public:
    std::vector<TBytes> sent;
    void Received(std::span<const uint8_t>, const TDatagramEnds&) override {}
    void Sent(std::span<const uint8_t> d, const TDatagramEnds&) override {
        sent.emplace_back(d.begin(), d.end());
    }
};

// The link on the fake loop: its timer runs only as the test moves the
// loop's clock, and the engine's tick follows that clock (`lateMs` ahead: a
// busy machine that runs the timer late). So "nothing was sent" is exact.
class FakeLoopLink : public TEngineFixture<loop::TFakeLoop> {
protected:
    TSentTap tap;
    int lateMs = 0;

    void SetUp() override {
        TEngineFixture::SetUp();
        engine.SetClock([this] { return tick + static_cast<uint32_t>(loop.Now() + lateMs); });
        engine.SetLinkTap(&tap);
    }
    // What was sent since the last look.
    std::vector<TBytes> Sent() { return std::exchange(tap.sent, {}); }
};

const std::vector<TBytes> kGreeting{Bytes({1, 0, 0, 0})};

} // namespace

TEST_F(FakeLoopLink, StartWhileStartedOnlyLogs) {
    Start();
    Sent();
    EXPECT_EQ(engine.StartDIO(), TRefusal::AlreadyStarted);
    EXPECT_EQ(log, TLines{"Aleady Started"});
    EXPECT_TRUE(Sent().empty());
}

// The check timer wakes on the second from Start; a silent host is greeted at
// every fourth, and Stop ends the timer.
TEST_F(FakeLoopLink, TheCheckTimerGreetsASilentHostEveryFourthSecond) {
    Start();
    Sent();
    for (int second = 1; second <= 12; ++second) {
        SCOPED_TRACE(second);
        loop.Advance(999);
        EXPECT_TRUE(Sent().empty());
        loop.Advance(1);
        EXPECT_EQ(Sent(), second % 4 == 0 ? kGreeting : std::vector<TBytes>{});
    }
    EXPECT_EQ(loop.PendingTimers(), 1u);
    engine.StopDIO();
    EXPECT_EQ(loop.PendingTimers(), 0u);
    loop.Advance(10000);
    EXPECT_TRUE(Sent().empty());
}

// A check that runs late or early sets the next one for its grid point, so the
// greeting still comes on the fourth second of the grid.
TEST_F(FakeLoopLink, ALateOrEarlyCheckSetsTheNextForItsGridPoint) {
    const struct {
        int late;     // the tick's lead over the loop's clock from the second check on
        int greeting; // when the loop's clock reaches the greeting
    } cases[] = {
        {40, 3960},  // the second check sees 2040 ms: judged as second 2, the next set for 960 ms
        {-15, 4015}, // the second sees 1985 ms: it judges nothing and waits 15 ms more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late);
        lateMs = 0;
        Start();
        const int64_t started = loop.Now();
        Sent();
        loop.Advance(1500);
        lateMs = c.late;
        loop.Advance(c.greeting - 1 - 1500);
        EXPECT_TRUE(Sent().empty());
        loop.Advance(1);
        EXPECT_EQ(Sent(), kGreeting);
        EXPECT_EQ(loop.Now() - started, c.greeting);
        engine.StopDIO();
    }
}
