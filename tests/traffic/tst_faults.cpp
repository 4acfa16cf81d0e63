// Faults on the link of a real engine: real sockets on 127.0.0.1, the
// faults' timers on the test's event loop, the recording read back.
#include "LinkControl.h"

#include "HeadlessQt.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

using traffic::ParseFault;

namespace {

// A started engine on real sockets with the link control of an owner.
class Faults : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so loop and host outlive the
    // engine and the engine outlives the control built on it. Keep the order: an engine declared
    // higher up would be handed objects not yet constructed.
    loop::TQtBoardLoop loop;
    TTestHost host;
    THostSocket hostSocket;
    TDIOEngine engine{host, loop};
    // One list takes the lines of both the engine and the link control, so a test can check the
    // order in which fault lines and datagram lines were written. It stands before control, whose
    // callback appends to it.
    QStringList log;
    traffic::TLinkControl control{engine,
                                  [this](const std::string& s) { log << QString::fromStdString(s); }};
    QUdpSocket requester;

    void SetUp() override {
        // The engine's datagrams go to this port, which is how replies reach hostSocket although
        // the requests leave from requester.
        host.serverPort = QString::number(hostSocket.Port());
        engine.OnLog = [this](const std::string& s) { log << QString::fromStdString(s); };
        requester.bind(QHostAddress::LocalHost, 0);
    }
    // Takes the greeting off hostSocket, so that the next datagram a test reads there is the
    // answer to its own request. The assertion returns from this helper only, not from the test
    // that called it.
    void Start() {
        engine.StartDIO();
        ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    }
    void Send(const QByteArray& d) {
        requester.writeDatagram(d, QHostAddress::LocalHost, engine.BoundDevicePort());
    }
    // Everything that reaches the host until it has been quiet for `quietMs`.
    QList<QByteArray> Drain(int quietMs = 400) {
        // Each arrival starts the quiet time anew, and an empty result from Next ends the loop. A
        // gap between datagrams that is longer than quietMs therefore cuts the list short, so
        // delays under test have to stay below it.
        QList<QByteArray> got;
        for (QByteArray d; !(d = hostSocket.Next(quietMs)).isEmpty();)
            got << d;
        return got;
    }
    // The number sign matters: "Faults cleared" and "Fault removed: ..." do not match, only lines
    // of a numbered fault.
    QStringList FaultLines() const { return log.filter(QRegularExpression("^Fault #")); }
};

// A code word and a length word, low byte first, then the body. The length counts the body alone:
// address, bit and value make 3, in a datagram of 7 bytes.
QByteArray WriteBit(int addr, int bit) {
    return Bytes({0x24, 0, 3, 0, addr, bit, 1});
}
// The reply's code is the request's plus one. Its body starts with a reserved word, so the length
// is 4: two zero bytes, then the address and the bit.
QByteArray WriteBitReply(int addr, int bit) {
    return Bytes({0x25, 0, 4, 0, 0, 0, addr, bit});
}
const QByteArray kKeep = Bytes({2, 0, 0, 0});
const QByteArray kKeepReply = Bytes({3, 0, 2, 0, 0, 0});

} // namespace

// Each fault is tried on the same 6-byte reply. By default truncate takes off one byte, leaving 5;
// bad-length raises the length word from 2 to 3 and leaves the size alone; bad-code sets the top
// bit of the code word, making 0x0003 into 0x8003.
TEST_F(Faults, DamageToMessagesOut) {
    const struct {
        const char* spec;
        QByteArray got;
    } cases[] = {
        {"truncate", Bytes({3, 0, 2, 0, 0})},
        {"truncate keep=2", Bytes({3, 0})},
        {"extra bytes=2 value=EE", Bytes({3, 0, 2, 0, 0, 0, 0xEE, 0xEE})},
        {"bad-length", Bytes({3, 0, 3, 0, 0, 0})},
        {"bad-code", Bytes({3, 0x80, 2, 0, 0, 0})},
    };
    Start();
    for (const auto& k : cases) {
        control.AddFault(std::string(k.spec) + " dir=out count=1");
        Send(kKeep);
        EXPECT_EQ(hostSocket.Next(), k.got) << k.spec;
        // Clearing also starts the numbering again, so each case's fault is #1.
        control.ClearFaults();
    }
    Send(kKeep);
    EXPECT_EQ(hostSocket.Next(), kKeepReply);
    // The log line shows the datagram as it was before the damage: all six bytes, though only five
    // were sent.
    EXPECT_EQ(FaultLines().first(), "Fault #1 truncate to 5 bytes: >> 03 00 02 00 00 00 ");
}

// The board compares the size its length word promises with the size that came. Keep with its
// length raised to 1 promises 4 + 1 = 5 bytes but has 4; a bit write cut to 5 bytes still promises
// 4 + 3 = 7. Both are logged and neither gets a reply.
TEST_F(Faults, DamagedRequestsInMeetTheBoardsChecks) {
    Start();
    control.AddFault("bad-length dir=in count=1");
    Send(kKeep);
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_TRUE(log.contains("Size Mismatch (5:4): 02 00 01 00 ")) << qPrintable(log.join('\n'));
    // The first fault needs no clearing, since its count of one is used up. The cmd filter ties
    // this one to the bit write.
    control.AddFault("truncate keep=5 dir=in cmd=WriteDOBit count=1");
    Send(WriteBit(1, 1));
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_TRUE(log.contains("Size Mismatch (7:5): 24 00 03 00 01 ")) << qPrintable(log.join('\n'));
}

// Of two keep replies the first is dropped, and of two bit replies the first is doubled, so four
// datagrams arrive from four requests. The cmd filters keep either fault from spending its count
// on the other's messages.
TEST_F(Faults, DropAndDuplicateWearOffAfterTheirCount) {
    Start();
    control.AddFault("drop dir=out cmd=KeepConnection count=1");
    control.AddFault("duplicate dir=out cmd=WriteDOBit count=1");
    Send(kKeep);
    Send(kKeep);
    Send(WriteBit(0, 1));
    Send(WriteBit(0, 2));
    EXPECT_EQ(Drain(), (QList<QByteArray>{kKeepReply, WriteBitReply(0, 1), WriteBitReply(0, 1),
                                          WriteBitReply(0, 2)}));
    EXPECT_EQ(FaultLines(), (QStringList{"Fault #1 drop: >> 03 00 02 00 00 00 ",
                                         "Fault #2 duplicate: >> 25 00 04 00 00 00 00 01 "}));
}

// One board's delay holds up no other board, and blocks nothing meanwhile.
TEST_F(Faults, DelaysAreTimersPerBoard) {
    Start();
    control.AddFault("delay ms=400 board=1 dir=out");
    QElapsedTimer t;
    t.start();
    Send(WriteBit(1, 0));
    Send(WriteBit(2, 0));
    EXPECT_EQ(hostSocket.Next(), WriteBitReply(2, 0));
    // Board 2 was asked second, yet its reply has to come well within the 400 ms that board 1's
    // reply is held.
    EXPECT_LT(t.elapsed(), 300);
    EXPECT_EQ(hostSocket.Next(), WriteBitReply(1, 0));
    // The clock was started before the requests went out, so the full delay lies inside it. The 10
    // ms below 400 leave room for a timer that fires a little early.
    EXPECT_GE(t.elapsed(), 390);
    // The delayed reply's request was handled at once: its lines came before the other's.
    const QStringList requests = log.filter(QRegularExpression("^<< 24"));
    EXPECT_EQ(requests.size(), 2);
}

// Every reply may draw a different delay from 0 to 120 ms. With independent timers, bit 3 held for
// 5 ms would overtake bit 2 held for 110 ms; the order expected here rules that out within one
// board.
TEST_F(Faults, RepliesToOneBoardKeepTheirOrderUnderJitter) {
    Start();
    control.AddFault("jitter min=0 max=120 dir=out board=0 seed=9");
    QList<QByteArray> expected;
    for (int bit = 0; bit < 8; ++bit) {
        Send(WriteBit(0, bit));
        expected << WriteBitReply(0, bit);
    }
    EXPECT_EQ(Drain(), expected);
    // All eight replies went through the fault, so the order above was not kept merely because the
    // jitter left some alone.
    EXPECT_EQ(FaultLines().size(), 8);
}

TEST_F(Faults, ReorderLetsTheNextOnePassFirst) {
    Start();
    // The 2000 ms are far beyond the 400 ms of quiet at which Drain stops. The held reply can only
    // be in the list if the next reply released it, not its own timer.
    control.AddFault("reorder dir=out cmd=WriteDOBit count=1 ms=2000");
    Send(WriteBit(0, 1));
    Send(WriteBit(0, 2));
    EXPECT_EQ(Drain(), (QList<QByteArray>{WriteBitReply(0, 2), WriteBitReply(0, 1)}));
    // Alone, a held datagram goes after its time.
    control.ClearFaults();
    // With no second datagram to let it go, the reply has only the 150 ms limit to release it.
    control.AddFault("reorder dir=out count=1 ms=150");
    QElapsedTimer t;
    t.start();
    Send(kKeep);
    EXPECT_EQ(hostSocket.Next(), kKeepReply);
    EXPECT_GE(t.elapsed(), 140);
}

// Ten per second means 100 ms between messages: three replies leave at about 0, 100 and 200 ms.
// Drain then waits out its 300 ms of quiet, which gives the lower bound of 500 ms. Its quiet time
// must exceed the spacing, or it would stop after the first reply.
TEST_F(Faults, RateSpacesTheMessages) {
    Start();
    control.AddFault("rate per-s=10 dir=out");
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 3; ++i)
        Send(kKeep);
    EXPECT_EQ(Drain(300).size(), 3);
    EXPECT_GE(t.elapsed(), 200 + 300);
}

TEST_F(Faults, SilenceThenTheGreeting) {
    Start();
    // The filter and the count decide what starts the silence, not what it swallows. The keep
    // request starts it and is lost itself; the ReadDO request after it does not match cmd and is
    // lost all the same.
    control.AddFault("silence ms=300 count=1 cmd=KeepConnection dir=in");
    Send(kKeep);
    Send(Bytes({0x12, 0, 2, 0, 0, 1}));
    QElapsedTimer t;
    t.start();
    // The first datagram to arrive is the greeting, so neither request was answered, not even
    // late.
    EXPECT_EQ(hostSocket.Next(2000), Bytes({1, 0, 0, 0}));
    // The bound is looser than the 300 ms because the clock starts only after both requests were
    // sent.
    EXPECT_GE(t.elapsed(), 250);
    Send(kKeep);
    EXPECT_EQ(hostSocket.Next(), kKeepReply);
    EXPECT_EQ(FaultLines(), (QStringList{"Fault #1 silence 300 ms: << 02 00 00 00 ",
                                         "Fault #1 silent: << 12 00 02 00 00 01 ",
                                         "Fault #1 silence over"}));
    EXPECT_EQ(log.filter("First Connection").size(), 2) << "the greeting at Start and after";
}

// A fault keeps its number for life: removing one renumbers none, the log
// lines and the list say the same number, and a clear starts again at #1.
TEST_F(Faults, RemovingAFaultKeepsTheOthersNumbers) {
    Start();
    // The seeds are written out because the descriptions are compared word for word, seed
    // included.
    control.AddFault("drop dir=out cmd=VersionInfo seed=1");
    control.AddFault("silence ms=300 count=1 cmd=WriteDOBit dir=in seed=2");
    control.AddFault("extra dir=out cmd=KeepConnection value=7E seed=3");
    Send(WriteBit(0, 1)); // the silence begins
    EXPECT_TRUE(hostSocket.Silent(100));
    // The removal comes while the silence of #2 is still running, and moves that fault from second
    // place to first. Its end must still find it, so a running fault has to be tracked by its
    // number and not by its place in the list.
    EXPECT_TRUE(control.RemoveFault(1));
    EXPECT_FALSE(control.RemoveFault(1));
    // Number 4 has not been given out yet, and number 1 is already gone: both are refused, and the
    // list stays as it was.
    EXPECT_FALSE(control.RemoveFault(4));
    EXPECT_EQ(control.Faults(),
              (std::vector<std::string>{"#2 silence ms=300 dir=in cmd=WriteDOBit p=1 count=1 seed=2",
                           "#3 extra bytes=1 value=7E dir=out cmd=KeepConnection p=1 seed=3"}));
    // The extra fault leaves the greeting alone, because the greeting is a kind of its own and not
    // a KeepConnection.
    EXPECT_EQ(hostSocket.Next(2000), Bytes({1, 0, 0, 0})); // its end, though it moved up
    Send(kKeep);
    EXPECT_EQ(hostSocket.Next(), kKeepReply + Bytes({0x7E}));
    // The new fault gets 4, not the freed 1: a number is not given out again until the faults are
    // cleared.
    EXPECT_EQ(control.AddFault("drop dir=in cmd=ReadDO seed=4"),
              "#4 drop dir=in cmd=ReadDO p=1 seed=4");
    EXPECT_EQ(log.filter(QRegularExpression("^Fault (removed|#)")),
              (QStringList{"Fault #2 silence 300 ms: << 24 00 03 00 00 01 01 ",
                           "Fault removed: #1 drop dir=out cmd=VersionInfo p=1 seed=1",
                           "Fault #2 silence over",
                           "Fault #3 extra 1 bytes: >> 03 00 02 00 00 00 "}));
    control.ClearFaults();
    EXPECT_EQ(control.AddFault("drop seed=5"), "#1 drop dir=both p=1 seed=5");
}

// How often each fault fired, and whether it may fire again.
TEST_F(Faults, EachFaultCountsItsFiringsUntilItWearsOff) {
    Start();
    control.AddFault("drop dir=out cmd=KeepConnection count=2");
    control.AddFault("drop dir=out cmd=WriteDOBit p=0");
    control.AddFault("silence ms=300 count=1 cmd=ReadDO dir=in seed=9");
    for (int i = 0; i < 3; ++i)
        Send(kKeep);
    Send(WriteBit(0, 1));
    // The first two keep replies are dropped and the third passes. The bit reply passes too, since
    // a probability of 0 spares what the filter matches.
    EXPECT_EQ(Drain(), (QList<QByteArray>{kKeepReply, WriteBitReply(0, 1)}));
    Send(Bytes({0x12, 0, 2, 0, 0, 1})); // the silence begins: its count wears off
    // 100 ms of the 300 ms silence, so the states below are read while it is still under way.
    EXPECT_TRUE(hostSocket.Silent(100));
    const auto during = control.FaultStates();
    ASSERT_EQ(during.size(), 3u);
    const auto firedActive = [](const traffic::TLinkFaults::TState& f) {
        return std::pair{f.fired, f.active};
    };
    EXPECT_EQ(firedActive(during[0]), (std::pair{2, false}));
    EXPECT_EQ(firedActive(during[1]), (std::pair{0, true}));
    // For a silence, active means more than a count left over: it stays true until the silence
    // ends and the greeting goes out, and is false after that.
    EXPECT_EQ(firedActive(during[2]), (std::pair{1, true})); // under way still
    EXPECT_EQ(during[2].id, 3);
    EXPECT_EQ(during[2].spec, "silence ms=300 dir=in cmd=ReadDO p=1 count=1 seed=9");
    EXPECT_EQ(hostSocket.Next(2000), Bytes({1, 0, 0, 0})); // over: the greeting
    EXPECT_EQ(firedActive(control.FaultStates()[2]), (std::pair{1, false}));
}

// What the faults hold back is let go of on a reset: nothing arrives later.
TEST_F(Faults, ClearingWithWhatIsHeldSendsNothingLater) {
    Start();
    control.AddFault("delay ms=200 dir=out");
    Send(kKeep);
    EXPECT_TRUE(hostSocket.Silent(100));
    // The fault counts as fired when it takes the reply, not when it lets it go. This shows that a
    // reply really is being held before the clear.
    ASSERT_EQ(control.FaultStates()[0].fired, 1);
    control.ClearFaultsAndHeld();
    // About 100 ms of the delay were left, so a release timer still running would show well within
    // these 500 ms.
    EXPECT_TRUE(hostSocket.Silent(500));
    EXPECT_EQ(log.last(), "Faults cleared");
    Send(kKeep);
    EXPECT_EQ(hostSocket.Next(), kKeepReply);
}

// The same seed gives the same faults on the same traffic: the log and the
// recording, each direction in its order.
TEST_F(Faults, EachKindWithASeedRepeatsItself) {
    const char* const kinds[] = {
        "drop",          "burst enter=0.3 leave=0.5", "delay ms=20", "jitter max=30",
        "reorder ms=30", "duplicate",                 "rate per-s=200", "truncate",
        "extra",         "bad-length",                "bad-code",       "silence ms=100",
    };
    QTemporaryDir dir;
    struct TRun {
        QStringList in, out;          // fault lines
        QList<QByteArray> sent, got;  // recorded
    };
    // Each run has its own host, sink, engine and link control, so the second begins with no
    // faults and a freshly seeded sequence. Only the event loop and the requester are shared, and
    // the capture file is written anew.
    const auto run = [&](const QString& spec) {
        TTestHost h;
        THostSocket sink;
        h.serverPort = QString::number(sink.Port());
        TDIOEngine e{h, loop};
        QStringList lines;
        traffic::TLinkControl c{e, [&](const std::string& s) { lines << QString::fromStdString(s); }};
        const QString file = dir.filePath("run.pcap");
        // Recording begins before the board starts, so the greeting is in the capture too.
        c.StartRecording(Path(file));
        c.AddFault((spec + " p=0.5 seed=1234").toStdString());
        e.StartDIO();
        const quint16 port = e.BoundDevicePort();
        // Even turns write bits 0 to 7 of board 0 and odd turns read. The spec names no direction,
        // so the fault meets eight requests of each kind and their replies.
        for (int i = 0; i < 16; ++i)
            requester.writeDatagram(i % 2 ? Bytes({0x12, 0, 2, 0, 0, 1}) : WriteBit(0, i / 2),
                                    QHostAddress::LocalHost, port);
        // Reads until 300 ms pass without a datagram, longer than any delay or silence in the
        // list, so nothing is still held when the recording stops.
        while (!sink.Next(300).isEmpty()) {}
        c.StopRecording();
        TRun r;
        r.in = lines.filter(QRegularExpression("^Fault #.*: << "));
        r.out = lines.filter(QRegularExpression("^Fault #.*: >> "));
        for (const auto& d : traffic::ReadCapture(Path(file)).datagrams)
            (d.ends.toPort == port ? r.sent : r.got) << ToByteArray(d.payload);
        return r;
    };
    for (const char* kind : kinds) {
        const TRun first = run(kind), second = run(kind);
        // Guards the comparisons below: two runs in which nothing fired would be equal and prove
        // nothing.
        EXPECT_FALSE(first.in.isEmpty() && first.out.isEmpty()) << kind << ": no fault fired";
        EXPECT_EQ(first.in, second.in) << kind;
        EXPECT_EQ(first.out, second.out) << kind;
        EXPECT_EQ(first.sent, second.sent) << kind;
        EXPECT_EQ(first.got, second.got) << kind;
    }
}

// The capture shows the link after the faults: the dropped keep reply is missing, and the bit
// reply has its extra AA. The requests and the greeting appear unchanged.
TEST_F(Faults, TheRecordingHoldsWhatWasSent) {
    QTemporaryDir dir;
    const QString file = dir.filePath("faults.pcap");
    control.StartRecording(Path(file));
    control.AddFault("drop dir=out cmd=KeepConnection count=1");
    control.AddFault("extra dir=out cmd=WriteDOBit count=1 value=AA");
    Start();
    Send(kKeep);
    Send(WriteBit(3, 3));
    EXPECT_EQ(Drain(300), (QList<QByteArray>{WriteBitReply(3, 3) + Bytes({0xAA})}));
    control.StopRecording();
    QList<QByteArray> recorded;
    for (const auto& d : traffic::ReadCapture(Path(file)).datagrams)
        recorded << ToByteArray(d.payload);
    EXPECT_EQ(recorded, (QList<QByteArray>{Bytes({1, 0, 0, 0}), kKeep, WriteBit(3, 3),
                                           WriteBitReply(3, 3) + Bytes({0xAA})}));
}

namespace {

// The faults as the engine's shaper, with a count of the requests they were handed.
class TCountingShaper : public ILinkShaper {
public:
    // Not owned. Fresh sets it, and it has to point to live faults before a datagram passes
    // through.
    traffic::TLinkFaults* faults = nullptr;
    int handed = 0;
    void Inbound(std::span<const uint8_t> d, const TPass& deliver) override {
        // Counted before the faults decide, so a request they lose or hold counts as well. Flood
        // relies on this to know when a batch has been dealt with.
        ++handed;
        faults->Inbound(d, deliver);
    }
    void Outbound(std::span<const uint8_t> d, const TPass& send) override {
        faults->Outbound(d, send);
    }
    void Stopped() override { faults->Stopped(); }
};

using THeld = traffic::TLinkFaults::THeld;

// What the faults hold is limited: a shaper of the test's own on the engine
// of the fixture, whose "Fault #N" lines are left out of the log (a large
// datagram's hex text is long).
class FaultLimits : public Faults {
protected:
    std::unique_ptr<traffic::TLinkFaults> faults;
    TCountingShaper counting;
    QStringList faultsLines; // "Faults ..." lines, also in the log

    void SetUp() override {
        Faults::SetUp();
        // Fresh has to run before the engine gets the shaper, because counting has no faults to
        // pass datagrams to until then.
        Fresh();
        engine.SetLinkShaper(&counting);
    }
    // This fixture's members are destroyed before those of its base, the engine among them.
    // Without this the engine would be left with a pointer to a destroyed shaper.
    void TearDown() override { engine.SetLinkShaper(nullptr); }
    // A new shaper with nothing held, in place of the one before.
    void Fresh(THeld limit = traffic::TLinkFaults::kDefaultLimit) {
        // The assignment destroys the previous faults with all they held, so counting must be
        // pointed at the new ones before the event loop runs again.
        faults = std::make_unique<traffic::TLinkFaults>(loop);
        faults->SetLimit(limit);
        faults->OnLog = [this](const std::string& text) {
            const QString s = QString::fromStdString(text);
            // The space is part of the test: "Faults full" and "Faults lost" pass, "Fault #1 ..."
            // does not.
            if (!s.startsWith("Faults ")) return;
            faultsLines << s;
            log << s;
        };
        counting.faults = faults.get();
        faultsLines.clear();
    }
    void Add(const QString& spec) { faults->Add(ParseFault(spec.toStdString())); }
    // Sends `n` requests and serves the event loop until the faults have
    // been handed each, a few at a time so that no socket buffer overflows.
    void Flood(const QByteArray& d, int n) {
        const int batch = d.size() > 1000 ? 8 : 64;
        for (int sent = 0; sent < n;) {
            // The target is taken from the running count, which Fresh does not reset. A batch goes
            // out only once the one before has been handed over in full.
            const int k = std::min(batch, n - sent), until = counting.handed + k;
            for (int i = 0; i < k; ++i)
                Send(d);
            sent += k;
            QElapsedTimer t;
            t.start();
            while (counting.handed < until && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_EQ(counting.handed, until) << "sent " << sent << " of " << n;
        }
    }
    // Serves the event loop until the log holds `count` lines `line`.
    void WaitForLog(const QString& line, qsizetype count = 1) {
        QElapsedTimer t;
        t.start();
        while (log.count(line) < count && t.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_EQ(log.count(line), count) << qPrintable(line);
    }
};

// Spells the line that opens an episode of losses. For four keep requests at a limit of 4 and 1
// MiB it reads "4 datagrams of 4, 16 bytes of 1048576 held".
QString FullLine(qsizetype datagrams, qsizetype ofDatagrams, qsizetype bytes, qsizetype ofBytes) {
    return QString("Faults full (%1 datagrams of %2, %3 bytes of %4 held): "
                   "datagrams that do not fit are lost")
        .arg(datagrams)
        .arg(ofDatagrams)
        .arg(bytes)
        .arg(ofBytes);
}

// Logged when the board takes a keep request, so for a delayed one it appears at its release and
// not at its arrival. The closing space belongs to the line.
const QString kKeepIn = "<< 02 00 00 00 ";

} // namespace

// The limits as they ship, on a delay of an hour: the count for small
// datagrams, the bytes for the largest the board takes.
TEST_F(FaultLimits, AnHoursDelayHoldsNoMoreThanTheLimits) {
    const struct {
        QByteArray datagram;
        int fits;
    } cases[] = {
        {kKeep, 10000},
        {QByteArray(board::kReceiveBuffer, '\x02'), 16 * 1024 * 1024 / board::kReceiveBuffer},
    };
    ASSERT_EQ(traffic::TLinkFaults::kDefaultLimit, (THeld{10000, 16 * 1024 * 1024}));
    Start();
    for (const auto& k : cases) {
        const qsizetype size = k.datagram.size();
        SCOPED_TRACE(size);
        Fresh();
        Add("delay ms=3600000 dir=in");
        Flood(k.datagram, k.fits);
        EXPECT_EQ(faults->Held(), (THeld{k.fits, k.fits * size}));
        // Reaching the limit exactly is not yet a loss; the line about being full comes with the
        // first datagram that does not fit.
        EXPECT_TRUE(faultsLines.isEmpty()) << qPrintable(faultsLines.join('\n'));
        Flood(k.datagram, 300);
        EXPECT_EQ(faults->Held(), (THeld{k.fits, k.fits * size}));
        faults->Clear();
        EXPECT_EQ(faultsLines, (QStringList{FullLine(k.fits, 10000, k.fits * size, 16777216),
                                            "Faults lost 300 datagrams that did not fit",
                                            "Faults cleared"}));
    }
}

// Every fault that holds datagrams meets the same limit.
TEST_F(FaultLimits, EveryKindThatHoldsMeetsTheLimit) {
    const struct {
        QStringList specs;
        int sent;
        THeld held;
        int lost;
    } cases[] = {
        {{"delay ms=3600000"}, 8, {5, 20}, 3},
        {{"jitter min=3600000 max=3600000"}, 8, {5, 20}, 3},
        {{"rate per-s=1"}, 8, {5, 20}, 2}, // the first goes at once
        {{"delay ms=3600000", "duplicate"}, 4, {5, 20}, 3},
        {{"delay ms=3600000", "extra bytes=1000"}, 4, {2, 2008}, 2}, // the bytes
    };
    Start();
    for (const auto& k : cases) {
        SCOPED_TRACE(qPrintable(k.specs.join(", ")));
        Fresh({5, 3000});
        for (const QString& spec : k.specs)
            Add(spec + " dir=in");
        Flood(kKeep, k.sent);
        EXPECT_EQ(faults->Held(), k.held);
        faults->Clear();
        EXPECT_EQ(faultsLines,
                  (QStringList{FullLine(k.held.datagrams, 5, k.held.bytes, 3000),
                               QString("Faults lost %1 datagrams that did not fit").arg(k.lost),
                               "Faults cleared"}));
    }
}

// An episode ends once what is held has fallen to half the limit: the line
// that counts its losses comes then, once.
TEST_F(FaultLimits, AnEpisodeEndsWhenHalfHasGone) {
    Fresh({4, 1 << 20});
    Add("delay ms=300 dir=in");
    Start();
    // Two rounds, so that the second shows a new episode opening with its own line and a count
    // begun afresh.
    for (const int extra : {2, 1}) {
        log.clear();
        Flood(kKeep, 4 + extra);
        EXPECT_EQ(faults->Held(), (THeld{4, 16}));
        WaitForLog(kKeepIn, 4);
        EXPECT_EQ(faults->Held(), (THeld{0, 0}));
        // The second to leave leaves two: the episode ends before the board takes it.
        const QString lost = extra == 1 ? "Faults lost 1 datagram that did not fit"
                                        : "Faults lost 2 datagrams that did not fit";
        EXPECT_EQ(log.filter(QRegularExpression("^(<< 02 00 00 00 |Faults )")),
                  (QStringList{FullLine(4, 4, 16, 1 << 20), kKeepIn, lost, kKeepIn, kKeepIn, kKeepIn}));
    }
    // Nothing that fitted was lost: the board answered every one of them.
    EXPECT_EQ(Drain().count(kKeepReply), 8);
}

// A link kept full loses in one episode, however often one leaves and the
// next fits; the board's stop ends it.
TEST_F(FaultLimits, ALinkKeptFullIsOneEpisodeUntilTheBoardStops) {
    Fresh({4, 1 << 20});
    Add("delay ms=3600000 board=1 dir=in");
    Add("delay ms=200 board=0 dir=in");
    Start();
    // Three datagrams for board 1 stay for the whole test. They keep the number held above 2, half
    // the limit, which is what would end the episode.
    for (int bit = 0; bit < 3; ++bit)
        Flood(WriteBit(1, bit), 1);
    for (int round = 0; round < 3; ++round) {
        Flood(WriteBit(0, 2 * round), 1);     // the fourth held
        Flood(WriteBit(0, 2 * round + 1), 1); // lost
        // Each bit write has 7 bytes: four held make 28, and 21 remain once board 0's has left.
        EXPECT_EQ(faults->Held(), (THeld{4, 28}));
        WaitForLog(QString("<< 24 00 03 00 00 %1 01 ").arg(2 * round, 2, 10, QChar('0')));
        EXPECT_EQ(faults->Held(), (THeld{3, 21}));
    }
    // Three losses with a release after each, yet only one opening line and no count of losses so
    // far.
    EXPECT_EQ(faultsLines, (QStringList{FullLine(4, 4, 28, 1 << 20)}));
    engine.StopDIO();
    EXPECT_EQ(faultsLines, (QStringList{FullLine(4, 4, 28, 1 << 20),
                                        "Faults lost 3 datagrams that did not fit"}));
    // The losses are reported after the engine's own "Stop" line, so the episode was closed by the
    // stop and not before it.
    EXPECT_EQ(log.mid(log.indexOf("Stop")).filter(QRegularExpression("^(Stop|Faults )")),
              (QStringList{"Stop", "Faults lost 3 datagrams that did not fit"}));
}

// The program's --fault and fault commands.
using HeadlessFaults = HeadlessTest;

TEST_F(HeadlessFaults, FromTheCommandLineAndTheConsole) {
    // Commas separate the parts here, where the console commands below use spaces; the fault
    // language takes both.
    Launch({"--fault", "drop,dir=out,cmd=KeepConnection,count=1,seed=77"});
    EXPECT_TRUE(Exchange(kKeep).isEmpty());
    EXPECT_EQ(Exchange(kKeep), kKeepReply);
    Command("fault add extra dir=out value=7E seed=5");
    Command("fault add nonsense");
    Command("fault");
    Command("fault list");
    // The list's line has no "added:", so it cannot be mistaken for the one logged when the fault
    // was added. Waiting for it ensures the commands before it have been carried out.
    ASSERT_TRUE(WaitForLine("Fault #2 extra bytes=1 value=7E dir=out p=1 seed=5"));
    EXPECT_EQ(Exchange(kKeep), kKeepReply + Bytes({0x7E}));
    Command("fault remove 2");
    Command("fault remove 2");
    Command("fault remove x");
    ASSERT_TRUE(WaitForLine("Fault removed: #2 extra bytes=1 value=7E dir=out p=1 seed=5"));
    EXPECT_EQ(Exchange(kKeep), kKeepReply);
    Command("fault clear");
    ASSERT_TRUE(WaitForLine("Faults cleared"));
    EXPECT_EQ(Exchange(kKeep), kKeepReply);
    Command("quit");
    const QStringList lines = QtLines(Finish());
    const QStringList faults = lines.filter(QRegularExpression("^Fault"));
    // The refused commands add nothing here: their messages go to the error output checked below.
    // The list still shows #1, though its count is used up.
    ASSERT_EQ(faults.size(), 8) << qPrintable(lines.join('\n'));
    EXPECT_EQ(faults[0], "Fault added: #1 drop dir=out cmd=KeepConnection p=1 count=1 seed=77");
    EXPECT_EQ(faults[1], "Fault #1 drop: >> 03 00 02 00 00 00 ");
    EXPECT_EQ(faults[2], "Fault added: #2 extra bytes=1 value=7E dir=out p=1 seed=5");
    EXPECT_EQ(faults[3], "Fault #1 drop dir=out cmd=KeepConnection p=1 count=1 seed=77");
    EXPECT_EQ(faults[4], "Fault #2 extra bytes=1 value=7E dir=out p=1 seed=5");
    EXPECT_EQ(faults[5], "Fault #2 extra 1 bytes: >> 03 00 02 00 00 00 ");
    EXPECT_EQ(faults[6], "Fault removed: #2 extra bytes=1 value=7E dir=out p=1 seed=5");
    EXPECT_EQ(faults[7], "Faults cleared");
    const QString errors = QString::fromStdString(err);
    EXPECT_TRUE(errors.startsWith("error: unknown fault kind 'nonsense'; kinds: drop, burst,"))
        << qPrintable(errors);
    EXPECT_TRUE(errors.contains("error: usage: fault add|list|remove|clear ID|SPEC...\n"))
        << qPrintable(errors);
    EXPECT_TRUE(errors.contains("error: no fault #2\n")) << qPrintable(errors);
    EXPECT_TRUE(errors.contains("error: ID must be 1 to 2147483647, got 'x'\n"))
        << qPrintable(errors);
}

TEST_F(HeadlessFaults, ABadSpecEndsTheProgramBeforeTheBoardStarts) {
    QProcess p;
    p.start(QString::fromStdString(ProgramPath()), {"--headless", "--fault", "delay ms=fast", "--device-port",
                            QString::number(devicePort)});
    ASSERT_TRUE(p.waitForFinished(5000));
    // The program must end by itself with code 2, and the silence on hostSocket shows that no
    // greeting was sent, so the board did not start.
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains(
        "--fault delay ms=fast: ms=fast: must be a whole number from 0 to 3600000"));
    EXPECT_TRUE(hostSocket.Silent());
}
