// The DI/DO images: host writes, script bit operations, change events, operator edits.
#include "BoardFixture.h"

#include "StrToInt.h"

using Images = EngineTest;

TEST_F(Images, StartClearsTheBoardsInUseAndRunsOnInit) {
    host.deviceCount = "16";
    Start();
    // Fills bytes 6 and 7 while all 16 boards are in use, so that the second start, with 7 boards
    // (0 to 6), has one byte to clear and one to keep.
    Request(Bytes({0x22, 0, 4, 0, 6, 2, 0x11, 0x22}));
    // An index is byte * 8 + bit, so this sets bit 0 of DI byte 9.
    engine.WriteDI_Index(9 * 8, 1);
    engine.StopDIO();
    host.deviceCount = "7";
    host.useScript = true;
    host.scriptFile = scriptFile.Path();
    engine.StartDIO();
    // The script must be loaded before its init event runs, and that event runs synchronously, not
    // on the script's thread.
    EXPECT_EQ(script.calls, TLines({"init " + os::Utf8Of(scriptFile.Path()), "sync Event_OnInit"}));
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(engine.DOByte(6), 0);    // board 6 is in use: cleared
    EXPECT_EQ(engine.DOByte(7), 0x22); // beyond the count: kept, still read by the host
    EXPECT_EQ(engine.DIByte(9), 1);
    EXPECT_EQ(Request(Bytes({0x12, 0, 2, 0, 7, 1})), Bytes({0x13, 0, 5, 0, 0, 0, 7, 1, 0x22}));
}

TEST_F(Images, WriteDORaisesOneEventPerChangedBitThenReplies) {
    StartWithScript();
    EXPECT_EQ(Request(Bytes({0x22, 0, 4, 0, 2, 2, 0x81, 0x00})),
              Bytes({0x23, 0, 4, 0, 0, 0, 2, 2}));
    // 0x81 sets bits 0 and 7 of byte 2: 2 * 8 + 0 = 16 and 2 * 8 + 7 = 23. Byte 3 stays 0 and
    // raises nothing.
    EXPECT_EQ(script.calls,
              TLines({"thread Event_OnChangeDO 16,1", "thread Event_OnChangeDO 23,1"}));
    // Counts once for the request, not once for each bit.
    EXPECT_EQ(doChanged, 1);
    EXPECT_EQ(engine.DOByte(2), 0x81);
    Forget();
    // The same bytes again: the grid refresh and the reply, but no event.
    EXPECT_FALSE(Request(Bytes({0x22, 0, 4, 0, 2, 2, 0x81, 0x00})).empty());
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(doChanged, 1);
    // Clearing bits reports them with value 0, in ascending byte and bit order.
    Forget();
    // From 81 00 to 01 02, bit 7 of byte 2 falls (23,0) and bit 1 of byte 3 rises (25,1). Bit 0 of
    // byte 2 stays set and is not reported.
    Request(Bytes({0x22, 0, 4, 0, 2, 2, 0x01, 0x02}));
    EXPECT_EQ(script.calls,
              TLines({"thread Event_OnChangeDO 23,0", "thread Event_OnChangeDO 25,1"}));
}

TEST_F(Images, WriteDOBitAlwaysRaisesItsEventWithTheValueAsSent) {
    StartWithScript();
    Request(Bytes({0x24, 0, 3, 0, 4, 1, 1}));
    // The bit is already set, yet the event is raised again and passes on the 5. The image keeps a
    // single bit, so ReadDO_Index still gives 1.
    Request(Bytes({0x24, 0, 3, 0, 4, 1, 5}));
    EXPECT_EQ(script.calls,
              TLines({"thread Event_OnChangeDO 33,1", "thread Event_OnChangeDO 33,5"}));
    EXPECT_EQ(engine.DOByte(4), 0x02);
    EXPECT_EQ(engine.ReadDO_Index(33), 1);
    Request(Bytes({0x24, 0, 3, 0, 4, 1, 0}));
    EXPECT_EQ(engine.DOByte(4), 0);
    EXPECT_EQ(doChanged, 3);
}

TEST_F(Images, ClearDOStartsAtByteZeroAndEchoesTheRequest) {
    StartWithScript();
    // Six different values show afterwards which bytes were cleared and which kept theirs.
    Request(Bytes({0x22, 0, 8, 0, 0, 6, 1, 2, 3, 4, 5, 6}));
    Forget();
    // The request names address 4 and count 2. The count alone decides what is cleared, bytes 0
    // and 1, while the reply repeats both numbers.
    EXPECT_EQ(Request(Bytes({0x20, 0, 2, 0, 4, 2})), Bytes({0x21, 0, 4, 0, 0, 0, 4, 2}));
    EXPECT_EQ(engine.DOByte(0), 0);
    EXPECT_EQ(engine.DOByte(1), 0);
    EXPECT_EQ(engine.DOByte(2), 3);
    EXPECT_EQ(engine.DOByte(4), 5);
    EXPECT_EQ(engine.DOByte(5), 6);
    EXPECT_EQ(doChanged, 1); // raised as every change is: the grid and the API's events follow
    // Unlike a WriteDO that changes bits, clearing raises no script event, though bits did fall.
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(Images, WriteDIIndexReportsOnlyWhenTheHostAskedForIt) {
    Start();
    // 26 = 3 * 8 + 2, hence bit 2 of byte 3, 0x04.
    engine.WriteDI_Index(26, 1);
    EXPECT_EQ(engine.DIByte(3), 0x04);
    EXPECT_EQ(diChanged, 1);
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_EQ(log, TLines{"WriteDI_Index: Index=26, Value=1"});

    // Turns DI notification on. Until then a script's write changes the image and raises the
    // change event but sends nothing.
    Request(Bytes({4, 0, 1, 0, 1}));
    Forget();
    engine.WriteDI_Index(26, 2); // already set: reported all the same
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 3, 1, 0x04}));
    EXPECT_EQ(log, TLines({"WriteDI_Index: Index=26, Value=2", "SendDI",
                           ">> 11 00 05 00 00 00 03 01 04 "}));
    // The value 2 was logged as given but stored as a set bit, so it reads back as 1.
    EXPECT_EQ(engine.ReadDI_Index(26), 1);
    engine.WriteDI_Index(26, 0);
    EXPECT_EQ(engine.ReadDI_Index(26), 0);
}

TEST_F(Images, WriteDOIndexNeitherRaisesEventsNorSends) {
    StartWithScript();
    // A script's own write must not raise Event_OnChangeDO, unlike the same change made by the
    // host or the operator.
    engine.WriteDO_Index(33, 1);
    EXPECT_EQ(engine.DOByte(4), 0x02);
    EXPECT_EQ(doChanged, 1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_EQ(log, TLines{"WriteDO_Index: Index=33, Value=1"});
}

TEST_F(Images, IndicesBeyondTheImagesTouchNothing) {
    Start();
    // With notification on, a report wrongly sent for a bad index would reach the host socket and
    // be noticed.
    Request(Bytes({4, 0, 1, 0, 1}));
    Forget();
    // 16 bytes hold the indices 0 to 127, so 128 is the first one beyond. Writes there are logged
    // and dropped, and reads give 0.
    engine.WriteDI_Index(128, 1);
    engine.WriteDO_Index(255, 1);
    EXPECT_EQ(log, TLines({"WriteDI_Index: Index=128, Value=1 beyond the 16-byte image",
                           "WriteDO_Index: Index=255, Value=1 beyond the 16-byte image"}));
    EXPECT_EQ(diChanged + doChanged, 0);
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_EQ(engine.ReadDI_Index(200), 0);
    EXPECT_EQ(engine.ReadDO_Index(128), 0);
    for (int i = 0; i < board::kImageSize; ++i)
        EXPECT_EQ(engine.DIByte(i) | engine.DOByte(i), 0);
}

// Operator edits ----------------------------------------------------------------------

TEST_F(Images, OperatorEditsWhileStoppedAnswerNotStart) {
    engine.ChangeDI(0, 0, 1);
    engine.ChangeDO(0, 0, 1);
    engine.WriteByte("0", "zz"); // not even converted
    EXPECT_EQ(log, TLines({"Not Start", "Not Start", "Not Start"}));
    EXPECT_EQ(engine.DIByte(0) | engine.DOByte(0), 0);
}

// A refused call says why as a value and logs it in the system's own text;
// RefusalOf tells the same beforehand and logs nothing (the control API's check).
TEST_F(Images, RefusalsAreValuesLoggedInTheSystemsTexts) {
    using TCall = TDIOEngine::TCall;
    // RefusalOf is asked first, while the log is empty, to show that asking writes nothing. The
    // call itself must then give the same refusal, log just the expected lines and leave the
    // script alone.
    const auto refused = [this](TCall call, auto run, TRefusal want, const TLines& line) {
        Forget();
        EXPECT_EQ(engine.RefusalOf(call), want);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(run(), want);
        EXPECT_EQ(log, line);
        EXPECT_TRUE(script.calls.empty());
    };
    const TLines notStart{"Not Start"};
    refused(
        TCall::ImageChange, [&] { return engine.ChangeDI(0, 0, 1); }, TRefusal::NotStarted,
        notStart);
    refused(
        TCall::ImageChange, [&] { return engine.ChangeDO(0, 0, 1); }, TRefusal::NotStarted,
        notStart);
    refused(
        TCall::ImageChange, [&] { return engine.WriteByte("0", "zz"); }, TRefusal::NotStarted,
        notStart);
    refused(
        TCall::ImageChange, [&] { return engine.Refuse(TCall::ImageChange); }, TRefusal::NotStarted,
        notStart);
    // Without a script a key is refused silently: the reason comes back as a value, but no line is
    // logged.
    refused(TCall::Key, [&] { return engine.RunKey(1); }, TRefusal::NoScript, {});
    StartWithScript();
    refused(TCall::Start, [&] { return engine.StartDIO(); }, TRefusal::AlreadyStarted,
            {"Aleady Started"});
    // Set by hand on the test's script object to stand for a routine still at work.
    script.threadRunning = true;
    refused(TCall::Key, [&] { return engine.RunKey(1); }, TRefusal::ScriptRunning,
            {"Can not Execute. Script Thread is Running. "});
    script.threadRunning = false;
    // With the board started and the script idle, neither kind of call is refused, and the calls
    // below then go through.
    for (const TCall call : {TCall::ImageChange, TCall::Key})
        EXPECT_EQ(engine.RefusalOf(call), TRefusal::None);
    EXPECT_EQ(engine.RunKey(1), TRefusal::None);
    EXPECT_EQ(engine.ChangeDO(0, 0, 1), TRefusal::None);
    EXPECT_EQ(engine.ChangeDI(0, 0, 1), TRefusal::None);
    EXPECT_EQ(engine.WriteByte("0", "1"), TRefusal::None);
}

TEST_F(Images, OperatorDIFlipReportsEvenWithNotificationOff) {
    Start();
    // No notification request was sent, yet the report goes out: an operator's edit is reported
    // regardless of that setting.
    engine.ChangeDI(2, 3, 1);
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x08}));
    EXPECT_EQ(log, TLines({"Change DI: Addr=2, bitLoc=3, Value=1", "SendDI",
                           ">> 11 00 05 00 00 00 02 01 08 "}));
    EXPECT_EQ(diChanged, 1);
    engine.ChangeDI(12, 0, 1); // beyond the boards in use: still set and reported
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 12, 1, 0x01}));
}

TEST_F(Images, OperatorDOFlipRaisesTheEventButSendsNothing) {
    StartWithScript();
    engine.ChangeDO(4, 1, 1);
    // 4 * 8 + 1 = 33, the same index that a host write to this bit reports.
    EXPECT_EQ(script.calls, TLines{"thread Event_OnChangeDO 33,1"});
    EXPECT_EQ(log, TLines{"Change DO: Addr=4, bitLoc=1, Value=1"});
    EXPECT_EQ(engine.DOByte(4), 0x02);
    EXPECT_EQ(doChanged, 1);
    EXPECT_TRUE(hostSocket.Silent());
}

TEST_F(Images, WriteByteStoresTheLow8BitsAndReports) {
    // An address is decimal unless it starts with $, while a value is hexadecimal without one.
    // Both keep their low 8 bits: $10F is 271, and 271 - 256 = 15. The log shows the stored byte
    // without a leading zero, so "a" gives A.
    struct {
        std::string addr, value;
        int byte;
        uint8_t stored;
        std::string line;
    } cases[] = {
        {"3", "1A1", 3, 0xA1, "WriteDI: Addr=3, Count=1, Value=A1"},
        {"$0A", "FF", 10, 0xFF, "WriteDI: Addr=10, Count=1, Value=FF"},
        {"$10F", "a", 15, 0x0A, "WriteDI: Addr=15, Count=1, Value=A"},
    };
    Start();
    for (const auto& c : cases) {
        Forget();
        engine.WriteByte(c.addr, c.value);
        EXPECT_EQ(engine.DIByte(c.byte), c.stored);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), c.line);
        EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, c.byte, 1, c.stored}));
    }
}

TEST_F(Images, WriteByteRefusesBadTextsAndAddressesBeyondTheImage) {
    Start();
    // Text that is no number throws before anything is logged, stored or sent, whether it is the
    // address or the value.
    EXPECT_THROW(engine.WriteByte("x", "FF"), EConvertError);
    EXPECT_THROW(engine.WriteByte("1", "G1"), EConvertError);
    EXPECT_TRUE(log.empty());
    // 16 converts well but lies past the last byte, 15, so it is answered with a log line instead
    // of an exception.
    engine.WriteByte("16", "FF");
    EXPECT_EQ(log, TLines{"Invalid Addr: 16"});
    EXPECT_TRUE(hostSocket.Silent());
    EXPECT_EQ(engine.DIByte(0), 0);
}

TEST_F(Images, KeysRunTheirRoutineOnlyWithScriptingOn) {
    Start();
    engine.RunKey(4);
    EXPECT_TRUE(script.calls.empty());
    // A start while the board runs would be refused, so it is stopped before being started again
    // with a script.
    engine.StopDIO();
    StartWithScript();
    engine.StopDIO(); // keys act after Stop too
    engine.RunKey(4);
    // Only the last call is compared, because starting with a script has already recorded calls of
    // its own.
    EXPECT_EQ(script.calls.back(), "thread Event_OnKey_4");
    // A running routine blocks further keys: the second key is dropped with a log line, not queued
    // for later.
    script.threadRunning = true;
    Forget();
    engine.RunKey(5);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(log, TLines{"Can not Execute. Script Thread is Running. "});
}
