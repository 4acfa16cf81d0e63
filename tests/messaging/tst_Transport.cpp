// The component's transport on a real bus, both builds, both backends (a
// nats-server of the test's own on a free loopback port, and the in-process
// bus): every event and line of Init, Terminate, MessageSend and the receive
// path, in order and byte for byte.
#include "BusHost.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nats/nats.h>

namespace {

namespace fs = std::filesystem;
using testbus::PumpFor;
using testbus::PumpUntil;
using Lines = std::vector<std::string>;

// Tail shared by the expected error lines. The leading blank belongs to it, because it is appended
// straight after the procedure name, as in "in procedure Init" + kClass.
const std::string kClass = " of Class Module CommTibRv";
// Both filter lines end in " : " with nothing after it, because the text they would quote is empty
// whenever the filter applies. Both also hold "[ERROR]", so even the line for an accepted message
// is raised as ErrorOccurrence.
const std::string kDuplicate = "[RECV] [ERROR]Error \xEB\x8D\xB0\xEC\x9D\xB4\xED\x83\x80 "
                               "\xEC\xA4\x91\xEB\xB3\xB5 : ";
const std::string kNotDuplicate = "[RECV] [ERROR]Error \xEB\x8D\xB0\xEC\x9D\xB4\xED\x83\x80 "
                                  "\xEB\xAF\xB8\xEC\xA4\x91\xEB\xB3\xB5 : ";

// Compares whole lines, so a line that merely contains the text does not count.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A line that is also raised as ErrorOccurrence.
Lines Failure(const std::string& line) {
    // The order matters: Log comes before ErrorOccurrence, and the tests compare complete
    // sequences. One failure therefore adds two entries, which is what the waits on Lines().size()
    // count.
    return {"Log " + line, "ErrorOccurrence " + line};
}

// Takes the left side by value so that a chain of temporaries can be built up in reading order.
// std::vector has no operator+ of its own, so this one is found in the enclosing namespace.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A text the current build's slice rule turns into "", whatever it is sent in.
const std::string kSlicesToEmpty = "AB\x05INFOxADDR";

// Runs each test once per backend. The parameter is the backend's name, and the tests reach the
// bus only through Daemon(), so their bodies need not know which one is in use.
class Transport : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // With "inproc" the pointer stays null, and Daemon() uses that to tell the two backends
        // apart.
        if (GetParam() == "nats") m_server = std::make_unique<testbus::NatsServer>();
    }
    // Runs after the test body has returned, so the components local to a test are already
    // released when COM is closed.
    void TearDown() override { CoUninitialize(); }

    std::string Daemon() const {
        if (m_server) return m_server->Daemon();
        // The in-process bus is named after the running test, parameter suffix included, so one
        // test's messages do not meet the listeners of another that uses the same subject.
        return "inproc:" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::unique_ptr<testbus::NatsServer> m_server;
    TempRegistry m_registry;
};

// The parameter itself becomes the suffix of the test name, giving names that end in "/inproc" or
// "/nats".
INSTANTIATE_TEST_SUITE_P(Backends, Transport, ::testing::Values("inproc", "nats"),
                         [](const auto& info) { return info.param; });

TEST_P(Transport, FirstInitRaisesItsEventsInOrderAndLogsThemToTheFile) {
    const fs::path root = fs::path(m_registry.Folder()) / "logs";
    fs::create_directories(root);
    for (const char* library : {kCurrent, kOlder}) {
        // Compares pointers, not text. That works because library was copied from one of these
        // same two constants.
        const bool older = library == kOlder;
        BusComponent rv(library);
        rv.c->put_IS_LOG(VARIANT_TRUE);
        // Each build logs into a folder of its own. Otherwise the search for log files further
        // down would pick up the first build's lines during the second pass.
        Bstr path(BusComponent::Wide((root / (older ? "older" : "current")).string() + "/"));
        fs::create_directories(root / (older ? "older" : "current"));
        rv.c->put_IS_LOG_PATH(path.get());

        ASSERT_TRUE(rv.Init(Daemon(), "LOCAL.S", "REMOTE.S", "7500", ";239.1.1.1"));
        // Init begins by reporting the disconnected state even though nothing was open before. The
        // older build logs one more line at this point, "[TERM]".
        Lines expected = {"State 3 TIB/RV Disconnected", "Log [STAT] TIB/RV Disconnected"};
        if (older) expected.push_back("Log [TERM]");
        // Each State event comes directly before its "[STAT]" line, and the Transport Info block
        // sits between Port Open and Connected, so it is logged before Init reports success.
        // "DeamonPort" is spelled as the component writes it.
        expected =
            expected + Lines{"State 0 TIB/RV Port Open",        "Log [STAT] TIB/RV Port Open",
                             "Log [INIT] Transport Info",       "Log ServicePort    : 7500",
                             "Log Network        : ;239.1.1.1", "Log DeamonPort     : " + Daemon(),
                             "Log Local  Subject : LOCAL.S",    "Log Remote Subject : REMOTE.S",
                             "State 2 TIB/RV Connected",        "Log [STAT] TIB/RV Connected"};
        EXPECT_EQ(rv.Lines(), expected) << library;
        EXPECT_EQ(rv.State(), TibRVState_Connected);
        Bstr text;
        rv.c->get_LocalSubjectName(text.out());
        EXPECT_EQ(text.view(), u"LOCAL.S");
        rv.c->get_RemoteSubjectName(text.out());
        EXPECT_EQ(text.view(), u"REMOTE.S");

        // The same lines, after the writer's banner, in the daily file:
        // time stamp, then three blanks per depth.
        Lines file;
        for (const auto& entry :
             fs::recursive_directory_iterator(root / (older ? "older" : "current")))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);) {
                    // 14 is the 13 characters of time stamp plus the closing '\r'. Without this
                    // check a shorter line would make size() - 14 wrap around, and back() on an
                    // empty line would be undefined.
                    ASSERT_GE(line.size(), 14u);
                    EXPECT_EQ(line.back(), '\r');
                    // Cuts off the stamp in front and the '\r' behind. A line of 20 characters
                    // gives substr(13, 6), that is characters 13 to 18.
                    file.push_back(line.substr(13, line.size() - 14));
                }
            }
        Lines written = {std::string(80, '=') + " Log Start"};
        for (const std::string& line : expected) {
            // State events are not written to the file, so only the Log entries are carried over,
            // without their "Log " prefix.
            if (line.rfind("Log ", 0) != 0) continue;
            const std::string text = line.substr(4);
            // Lines that start with a bracketed tag stand at depth 0, the others at depth 1.
            // "[INIT] Transport Info" is written as it is, while "ServicePort    : 7500" gets
            // three blanks in front.
            const bool depth1 = text[0] != '[';
            written.push_back((depth1 ? "   " : "") + text);
        }
        EXPECT_EQ(file, written) << library;
    }
}

// A received text's line as it stands: raised as Log (and ErrorOccurrence
// when the text holds "[ERROR]", also at its very start), then
// MessageReceive, and written to the file byte for byte.
TEST_P(Transport, AReceivedTextIsRaisedAndLoggedAsItStands) {
    const fs::path root = fs::path(m_registry.Folder()) / "received";
    fs::create_directories(root);
    // Both are the older build, which takes the field DATA whole. The current build would cut the
    // text by its slice rule and could not show it as it stands.
    BusComponent rv(kOlder), sender(kOlder);
    rv.c->put_IS_LOG(VARIANT_TRUE);
    Bstr path(BusComponent::Wide(root.string() + "/"));
    rv.c->put_IS_LOG_PATH(path.get());
    ASSERT_TRUE(rv.Init(Daemon(), "S"));
    ASSERT_TRUE(sender.Init(Daemon(), "OTHER", "S"));
    rv.Clear();
    const std::string texts[] = {
        "plain",
        "[ERROR]",
        "x [ERROR] y",
        "[ERROR",
        "ERROR]",
        "ë°ì´í ð", // Korean, then a pair
    };
    Lines expected, written;
    for (const std::string& text : texts) {
        ASSERT_TRUE(sender.Send(text));
        const std::string line = "[RECV] " + text;
        expected.push_back("Log " + line);
        // Only the complete marker counts, so "[ERROR" and "ERROR]" must raise no ErrorOccurrence.
        // The six texts give 14 entries: two each, and one more for the two texts that hold the
        // marker.
        if (line.find("[ERROR]") != std::string::npos) expected.push_back("ErrorOccurrence " + line);
        expected.push_back("MessageReceive " + text);
        written.push_back(line);
    }
    ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() >= expected.size(); }));
    // The wait above ends as soon as enough entries are there. Pumping a little longer lets a
    // surplus event show up and break the comparison.
    PumpFor(100);
    EXPECT_EQ(rv.Lines(), expected);
    Lines file;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The file also holds the banner and the lines of Init, so the received ones are
            // picked by the tag right after the 13-character stamp. The size check comes first
            // because compare throws when its start lies past the end of the line.
            for (std::string line; std::getline(in, line);)
                if (line.size() > 14 && line.compare(13, 7, "[RECV] ") == 0)
                    file.push_back(line.substr(13, line.size() - 14));
        }
    EXPECT_EQ(file, written);
}

TEST_P(Transport, InitFailuresStopWhereTheyHappen) {
    // Each case breaks a different argument of Init and leaves the others valid. The line names
    // the status and quotes the offending value.
    const struct {
        const char* name;
        std::string service, daemon, local;
        std::string line;
    } cases[] = {
        {"daemon", "", "tcp:0", "L",
         "[INIT] [ERROR] Error " + Number(rv::Status::InvalidDaemon) +
             " (Invalid daemon: the port is a number from 1 to 65535 in \"tcp:0\") in procedure "
             "Init" +
             kClass},
        {"service", "0", Daemon(), "L",
         "[INIT] [ERROR] Error " + Number(rv::Status::InvalidService) +
             " (Invalid service: a port is a number from 1 to 65535, not \"0\") in procedure Init" +
             kClass},
        {"local subject", "", Daemon(), "A..B",
         "[INIT] [ERROR] Error " + Number(rv::Status::InvalidSubject) +
             " (Invalid subject: empty element in \"A..B\") in procedure Init" + kClass},
    };
    for (const auto& c : cases) {
        // The default build is the current one, which is why the expected lines below have no
        // "[TERM]".
        BusComponent rv;
        EXPECT_FALSE(rv.Init(c.daemon, c.local, "R", c.service)) << c.name;
        // The failure follows Port Open directly, with no Transport Info line in between, so a
        // failed Init does not log its parameters.
        const Lines expected =
            Lines{"State 3 TIB/RV Disconnected", "Log [STAT] TIB/RV Disconnected",
                  "State 0 TIB/RV Port Open", "Log [STAT] TIB/RV Port Open"} +
            Failure(c.line);
        EXPECT_EQ(rv.Lines(), expected) << c.name;
        // A failed Init does not go back to Disconnected; the state stays at the last step
        // reached.
        EXPECT_EQ(rv.State(), TibRVState_PortOpen) << c.name;
        Bstr text;
        rv.c->get_LocalSubjectName(text.out());
        EXPECT_EQ(text.view(), u"") << c.name; // only a successful Init stores them
    }

    // A log folder that cannot be made: Init fails before anything else.
    BusComponent rv;
    // A regular file stands where a folder would be needed, so creating "logs" below it fails with
    // "Not a directory", error 20 on Linux. The temporary stream closes at the end of its
    // statement, so the file exists before Init runs.
    const fs::path file = fs::path(m_registry.Folder()) / "a file";
    std::ofstream(file).put('x');
    Bstr path(BusComponent::Wide((file / "logs").string() + "/"));
    rv.c->put_IS_LOG_PATH(path.get());
    rv.c->put_IS_LOG(VARIANT_TRUE);
    // Set by hand to a state that a failing Init would not leave behind. If Init had touched the
    // state, it would now read Disconnected or Port Open. Setting it adds no entry, as the count
    // of 2 below shows.
    rv.c->put_State(TibRVState_Connected);
    EXPECT_FALSE(rv.Init(Daemon(), "L"));
    const Lines lines = rv.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Log [INIT] [ERROR] Error 20 (Not a directory) in procedure Init" + kClass);
    EXPECT_EQ(lines[1], "ErrorOccurrence " + lines[0].substr(4));
    EXPECT_EQ(rv.State(), TibRVState_Connected); // untouched
    // With logging off the same Init goes on.
    rv.c->put_IS_LOG(VARIANT_FALSE);
    EXPECT_TRUE(rv.Init(Daemon(), "L"));
}

// Drives MessageSend through its checks one at a time: the state, then the transport, then the
// listener, and last the text itself. Setting the state to Connected by hand gets past the first
// check and exposes those behind it.
TEST_P(Transport, MessageSendChecksInOrder) {
    const std::string error1 = "[SEND] [ERROR] Error #1 ( Tib/RV Disconnected ) in procedure "
                               "MessageSend" +
                               kClass;
    {
        BusComponent rv; // nothing open: only the first check is recorded
        EXPECT_FALSE(rv.Send("x"));
        EXPECT_FALSE(rv.Send("")); // the checks come first, also for an empty text
        EXPECT_EQ(rv.Lines(), Failure(error1) + Failure(error1));

        rv.Clear(); // connected by hand, no object behind it
        rv.c->put_State(TibRVState_Connected);
        EXPECT_FALSE(rv.Send("x"));
        EXPECT_EQ(rv.Lines(),
                  Failure("[SEND] [ERROR] Error -2147467261 (Invalid pointer) in procedure "
                          "MessageSend" +
                          kClass));
    }
    // A failed Init leaves the component partly built. A bad daemon text stops it before there is
    // a transport, a bad local subject after the transport but before the listener. This differs
    // from the case above, where Init never ran and the result is "Invalid pointer".
    const struct {
        const char* name;
        std::string daemon, local;
        std::string line;
    } halfDone[] = {
        {"no transport", "tcp:0", "L",
         "[SEND] [ERROR] Error #2 ( Transport is Valid ) in procedure MessageSend" + kClass},
        {"no listener", Daemon(), "A..B",
         "[SEND] [ERROR] Error #3 ( Listener is Valid ) in procedure MessageSend" + kClass},
    };
    for (const auto& c : halfDone) {
        BusComponent rv;
        EXPECT_FALSE(rv.Init(c.daemon, c.local, "R"));
        rv.c->put_State(TibRVState_Connected);
        // Drops the lines of the failed Init so that only those of MessageSend are compared.
        rv.Clear();
        EXPECT_FALSE(rv.Send("x"));
        EXPECT_EQ(rv.Lines(), Failure(c.line)) << c.name;
    }

    BusComponent rv;
    ASSERT_TRUE(rv.Init(Daemon(), "L", "R"));
    rv.Clear();
    EXPECT_FALSE(rv.Send("")); // connected: nothing recorded, nothing raised
    EXPECT_TRUE(rv.Lines().empty());
    EXPECT_TRUE(rv.Send("hello"));
    EXPECT_TRUE(rv.Send("a text with [ERROR] in it"));
    // A text that holds "[ERROR]" is raised as ErrorOccurrence although it was sent and Send
    // returned true. The marker in the line decides, not the outcome.
    EXPECT_EQ(rv.Lines(), Lines{"Log [SEND] hello"} + Failure("[SEND] a text with [ERROR] in it"));
    rv.Terminate();
    rv.Clear();
    EXPECT_FALSE(rv.Send("x"));
    EXPECT_EQ(rv.Lines(), Failure(error1));
}

TEST_P(Transport, SendsToTheRemoteSubjectUnlessGivenOne) {
    rv::Environment env;
    env.Open();
    rv::Transport transport;
    transport.Create("", "", Daemon());
    // Declared before the listener so that it is destroyed after it, since the callback writes
    // into it by reference.
    std::vector<std::pair<std::string, std::string>> got;
    rv::Listener listener([&](rv::Listener&, rv::Message& m) {
        got.emplace_back(m.SendSubject(), m.FieldText("DATA"));
    });
    // "R.>" covers both R.DEFAULT and R.GIVEN, so one listener sees where each message went.
    listener.Create(env.GetDefaultQueue(), transport, "R.>", 0);

    // The local name rv does not hide the namespace in rv::Status below, because a name before
    // "::" is looked up only among namespaces, types and templates.
    BusComponent rv;
    ASSERT_TRUE(rv.Init(Daemon(), "L", "R.DEFAULT"));
    EXPECT_TRUE(rv.Send("one"));
    EXPECT_TRUE(rv.Send("two", "R.GIVEN"));
    EXPECT_TRUE(rv.Send("\xEB\x8D\xB0\xEC\x9D\xB4\xED\x83\x80")); // UTF-8 on the bus
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"R.DEFAULT", "one"},
                       {"R.GIVEN", "two"},
                       {"R.DEFAULT", "\xEB\x8D\xB0\xEC\x9D\xB4\xED\x83\x80"}}));

    // No subject anywhere: the bus refuses the empty one.
    Bstr empty(u"");
    // Replaces the default subject while the component stays connected, so the next Send gets past
    // the connection checks and fails on the subject.
    rv.c->put_RemoteSubjectName(empty.get());
    rv.Clear();
    EXPECT_FALSE(rv.Send("three"));
    EXPECT_EQ(rv.Lines(),
              Failure("[SEND] [ERROR] Error " + Number(rv::Status::InvalidSubject) +
                      " (Invalid subject: empty subject) in procedure MessageSend" + kClass));
    // A wildcard is accepted when listening, as "R.>" above, but not when sending. The lines were
    // not cleared since the last failure, hence the look at the last entry only.
    EXPECT_FALSE(rv.Send("four", "R.*"));
    EXPECT_EQ(rv.Lines().back(), "ErrorOccurrence [SEND] [ERROR] Error " +
                                     Number(rv::Status::InvalidSubject) +
                                     " (Invalid subject: wildcard in a send subject in \"R.*\") in "
                                     "procedure MessageSend" +
                                     kClass);
}

TEST_P(Transport, EachBuildTakesItsOwnTextFromAMessage) {
    BusComponent current(kCurrent), older(kOlder), sender(kOlder);
    ASSERT_TRUE(current.Init(Daemon(), "S"));
    ASSERT_TRUE(older.Init(Daemon(), "S"));
    ASSERT_TRUE(sender.Init(Daemon(), "OTHER", "S"));
    Peer peer(Daemon());
    current.Clear();
    older.Clear();

    // As MessageSend builds it: the field DATA alone.
    ASSERT_TRUE(sender.Send("hello"));
    // A received text gives two entries and a failure gives two as well, so the same count fits
    // both builds whichever way each one ends.
    ASSERT_TRUE(
        PumpUntil([&] { return current.Lines().size() == 2 && older.Lines().size() == 2; }));
    // The results here fit a slice that starts 7 characters before "ADDR". A text without that
    // mark is found at position 0, and 0 - 7 gives the -7 in the message.
    EXPECT_EQ(current.Lines(),
              Failure("[RECV] [ERROR] Error -2147024809 (Invalid slice: start -7 is below 1) in "
                      "procedure MessageReceive" +
                      kClass));
    EXPECT_EQ(older.Lines(), (Lines{"Log [RECV] hello", "MessageReceive hello"}));

    // The slice rule on a text that carries its own marks.
    current.Clear();
    older.Clear();
    ASSERT_TRUE(sender.Send("0123456ADDR:abc\x05INFO"));
    ASSERT_TRUE(
        PumpUntil([&] { return current.Lines().size() == 2 && older.Lines().size() == 2; }));
    // "ADDR" stands at position 8, so the slice starts at 1. "INFO" stands at 17 and the two
    // characters before it are dropped: the \x05 and the "c". Positions 1 to 14 remain.
    EXPECT_EQ(current.Received(), Lines{"0123456ADDR:ab"});
    EXPECT_EQ(older.Received(), Lines{"0123456ADDR:abc\x05INFO"});

    // A peer's message laid out for the slice rule: the text, then a field INFO.
    current.Clear();
    older.Clear();
    // In this layout the two characters dropped before "INFO" belong to the message's own notation
    // and not to the text, so the current build gets the text whole. The older build looks for the
    // field DATA and finds none.
    peer.Send("S", {{"MSG", "0123456ADDR:abc"}, {"INFO", "1"}});
    ASSERT_TRUE(
        PumpUntil([&] { return current.Lines().size() == 2 && older.Lines().size() == 2; }));
    EXPECT_EQ(current.Lines(),
              (Lines{"Log [RECV] 0123456ADDR:abc", "MessageReceive 0123456ADDR:abc"}));
    EXPECT_EQ(older.Lines(), Failure("[RECV] [ERROR] Error " + Number(rv::Status::FieldNotFound) +
                                     " (Field not found: no field named \"DATA\") in procedure "
                                     "MessageReceive" +
                                     kClass));
}

TEST_P(Transport, DuplicateFilterOnEmptyTexts) {
    for (const char* library : {kCurrent, kOlder}) {
        // The filter looks at the text each build has taken out of the message, so the current
        // build needs a text that its slice turns into "". The older one can be sent the empty
        // text directly.
        const std::string text = library == kCurrent ? kSlicesToEmpty : "";
        BusComponent rv(library);
        ASSERT_TRUE(rv.Init(Daemon(), "DUP"));
        Peer peer(Daemon());
        rv.Clear();
        // Two at once: the second comes within 0.1 s of the first.
        peer.Send("DUP", {{"DATA", text}});
        peer.Send("DUP", {{"DATA", text}});
        // The host does not pump during this pause, so both messages are waiting when PumpUntil
        // starts and are handled back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() == 6; })) << rv.Lines().size();
        // Six entries in all: two for the "not duplicate" line, two for the accepted empty text,
        // and two for the duplicate, which raises no MessageReceive. The blanks at the ends stay
        // because nothing follows them.
        const Lines accepted = Failure(kNotDuplicate) + Lines{"Log [RECV] ", "MessageReceive "};
        EXPECT_EQ(rv.Lines(), accepted + Failure(kDuplicate)) << library;

        // Later than 0.1 s: accepted again.
        rv.Clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        peer.Send("DUP", {{"DATA", text}});
        ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() == 4; }));
        EXPECT_EQ(rv.Lines(), accepted) << library;

        // Texts that are not empty are never candidates.
        if (library == kOlder) {
            rv.Clear();
            peer.Send("DUP", {{"DATA", "same"}});
            peer.Send("DUP", {{"DATA", "same"}});
            ASSERT_TRUE(PumpUntil([&] { return rv.Received().size() == 2; }));
            // Two entries for each message, so neither of the filter's lines was written.
            EXPECT_EQ(rv.Lines().size(), 4u);
        }
    }
}

TEST_P(Transport, HandlersMayCallBackIntoTheComponent) {
    BusComponent rv(kOlder), echo(kOlder);
    ASSERT_TRUE(rv.Init(Daemon(), "IN", "OUT"));
    ASSERT_TRUE(echo.Init(Daemon(), "OUT", "IN"));
    // Send and Terminate are called from inside the event that delivers the message. The handler
    // reads the text from rv.Received(), which relies on the sink recording an event before it
    // calls onEvent.
    rv.sink.onEvent = [&](DISPID id) {
        if (id != CommTibRvEvent_MessageReceive) return;
        const std::string text = rv.Received().back();
        if (text == "stop")
            rv.Terminate();
        else
            rv.Send("echo " + text);
    };
    ASSERT_TRUE(echo.Send("1"));
    ASSERT_TRUE(PumpUntil([&] { return echo.Received().size() == 1; }));
    EXPECT_EQ(echo.Received(), Lines{"echo 1"});
    ASSERT_TRUE(echo.Send("stop"));
    // Sent before the host pumps again, so it can already be on its way when the handler for
    // "stop" terminates the component. It still must not be delivered.
    ASSERT_TRUE(echo.Send("after stop"));
    ASSERT_TRUE(PumpUntil([&] { return rv.State() == TibRVState_Disconnected; }));
    PumpFor(200);
    EXPECT_EQ(rv.Received(), (Lines{"1", "stop"})); // nothing after Terminate
}

TEST_P(Transport, TerminateTwiceAndReleaseWhileMessagesWait) {
    BusComponent rv;
    ASSERT_TRUE(rv.Init(Daemon(), "W"));
    rv.Clear();
    rv.Terminate();
    rv.Terminate();
    // The second Terminate is not silent: it reports the disconnected state again although nothing
    // was open.
    EXPECT_EQ(rv.Lines(), (Lines{"State 3 TIB/RV Disconnected", "Log [STAT] TIB/RV Disconnected",
                                 "State 3 TIB/RV Disconnected", "Log [STAT] TIB/RV Disconnected"}));
    {
        BusComponent gone(kOlder);
        ASSERT_TRUE(gone.Init(Daemon(), "W"));
        Peer peer(Daemon());
        peer.Send("W", {{"DATA", "waits"}});
        // Gives the message time to arrive without pumping, so it is still undelivered when the
        // component goes out of scope.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gone.Clear();
    } // released without Terminate while its message waits in the apartment
    // Lets work still queued for the released component run. There is nothing to compare; the test
    // passes if this does not crash.
    PumpFor(200);
}

// A message accepted, Terminate, Init, and the same text again at once: the
// filter still remembers the first. In-process only: fast enough to stay
// inside the filter's 0.1 s.
void ReceiveMemoryCase() {
    BusComponent rv(kOlder);
    ASSERT_TRUE(rv.Init("inproc:memory", "M"));
    Peer peer("inproc:memory");
    peer.Send("M", {{"DATA", ""}});
    ASSERT_TRUE(PumpUntil([&] { return rv.Received().size() == 1; }));
    // Terminate and Init replace the connection but not the component, so what the filter
    // remembers outlives the connection. The peer stays open throughout, which keeps the gap
    // between the two messages short.
    rv.Terminate();
    ASSERT_TRUE(rv.Init("inproc:memory", "M"));
    rv.Clear();
    peer.Send("M", {{"DATA", ""}});
    ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() == 2; }));
    // Only the duplicate's pair appears. Had the memory been reset, the "not duplicate" line and a
    // MessageReceive would be here instead.
    EXPECT_EQ(rv.Lines(), Failure(kDuplicate));
}

TEST(TransportInProcess, ReceiveMemorySurvivesTerminateAndInit) {
    TempRegistry registry;
    // The case is a function of its own because a failed ASSERT returns from the function it is
    // in. CoUninitialize below is reached even then, and the component is already gone.
    ReceiveMemoryCase();
    CoUninitialize();
}

// A host that does not pump while 20 messages arrive, with room for 5: it
// gets the 5, and one line with the exact count of the rest.
TEST(TransportInProcess, MessagesPastTheQueueCapGiveOneLineWithTheirCount) {
    TempRegistry registry;
    // Must be set before Init. It is removed right after Init, so the cap has to be taken by then
    // and the later messages cannot depend on the variable.
    setenv("VELMORA_PENDING_MSGS", "5", 1);
    {
        BusComponent rv(kOlder);
        ASSERT_TRUE(rv.Init("inproc:cap", "CAP"));
        unsetenv("VELMORA_PENDING_MSGS");
        rv.Clear();
        Peer peer("inproc:cap");
        for (int i = 0; i < 20; ++i)
            peer.Send("CAP", {{"DATA", std::to_string(i)}});
        ASSERT_TRUE(PumpUntil([&] { return rv.Received().size() == 5; }));
        PumpFor(100);
        // The earliest messages are kept and the later ones dropped: 0 to 4 stay, and 20 - 5 gives
        // the 15 in the line.
        EXPECT_EQ(rv.Received(), (Lines{"0", "1", "2", "3", "4"}));
        const std::string line = "[RECV] [ERROR] Error " +
                                  Number(rv::Status::MessagesDropped) +
                                  " (Messages dropped: 15 arrived while the host's queue was full "
                                  "(5 messages or 67108864 bytes)) in procedure rvListener_onMsg" +
                                  kClass;
        size_t lines = 0;
        for (const std::string& l : rv.Lines())
            lines += l == "Log " + line || l == "ErrorOccurrence " + line;
        EXPECT_EQ(lines, 2u) << ::testing::PrintToString(rv.Lines());
    }
    unsetenv("VELMORA_PENDING_MSGS");
    CoUninitialize();
}

// NATS only ---------------------------------------------------------------------

class NatsTransport : public ::testing::Test {
protected:
    void TearDown() override { CoUninitialize(); }
    testbus::NatsServer m_server;
    TempRegistry m_registry;
};

TEST_F(NatsTransport, UndecodableAndUnreadableMessagesGiveTheirLines) {
    BusComponent rv;
    ASSERT_TRUE(rv.Init(m_server.Daemon(), "RAW"));
    rv.Clear();
    natsConnection* peer = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&peer, m_server.Url().c_str()), NATS_OK);
    // On NATS the subject is "rv.", the service and the component's subject joined by dots. Init
    // was given no service here, so 7500 is the default.
    natsConnection_Publish(peer, "rv.7500.RAW", nullptr, 0); // no image at all
    ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() == 3; }));
    // Two lines: the decoding's (Log only), then the receive path's.
    EXPECT_EQ(rv.Lines(),
              Lines{"Log  UnicodeFile_Change_UTF8 Error -2147024809 (No bytes to decode) in "
                    "procedure Incording UTF-8" +
                    kClass} +
                  Failure("[RECV] [ERROR] Error -2147024809 (Invalid slice: start -7 is below 1) "
                          "in procedure MessageReceive" +
                          kClass));

    rv.Clear();
    const std::string junk = "{\"not\": \"an image\"}";
    natsConnection_Publish(peer, "rv.7500.RAW", junk.data(), int(junk.size()));
    ASSERT_TRUE(PumpUntil([&] { return rv.Lines().size() == 2; }));
    // The size in the message is the first four bytes read as a big-endian number: '{', '"', 'n',
    // 'o' are 7B 22 6E 6F, which is 2065854063. The junk itself is 19 bytes long, so the image is
    // refused before any slice is tried.
    EXPECT_EQ(rv.Lines(), Failure("[RECV] [ERROR] Error " + Number(rv::Status::InvalidImage) +
                                  " (Invalid message image: header gives 2065854063 bytes, the "
                                  "message holds 19) in procedure MessageReceive" +
                                  kClass));
    natsConnection_Destroy(peer);
}

TEST_F(NatsTransport, ServerStoppedAndRestartedWhileConnected) {
    BusComponent sender, receiver(kOlder);
    ASSERT_TRUE(sender.Init(m_server.Daemon(), "S.OUT", "S.IN"));
    ASSERT_TRUE(receiver.Init(m_server.Daemon(), "S.IN"));
    ASSERT_TRUE(sender.Send("before"));
    ASSERT_TRUE(PumpUntil([&] { return receiver.Received().size() == 1; }));

    m_server.Stop();
    sender.Clear();
    // The client may take a moment to notice the lost connection, and a Send until then can still
    // succeed. The loop therefore repeats until one fails, and only the last entry is compared.
    ASSERT_TRUE(PumpUntil([&] { return !sender.Send("while gone"); }));
    const std::string lost = "[SEND] [ERROR] Error " + Number(rv::Status::NotConnected) +
                             " (Not connected to the daemon: connection to " + m_server.Url() +
                             " lost, reconnecting) in procedure MessageSend" + kClass;
    EXPECT_EQ(sender.Lines().back(), "ErrorOccurrence " + lost);
    EXPECT_EQ(sender.State(), TibRVState_Connected); // the transport stays; it reconnects

    m_server.Restart();
    ASSERT_TRUE(PumpUntil([&] { return sender.Send("after"); }));
    // Sent once both are back: it arrives.
    ASSERT_TRUE(PumpUntil([&] {
        const Lines got = receiver.Received();
        if (!got.empty() && got.back() == "after") return true;
        sender.Send("after");
        PumpFor(50);
        return false;
    }));
}

TEST_F(NatsTransport, InitFailsWhenTheServerNeverConfirmsTheListener) {
    // Completes the connection's handshake but does not confirm the subscription. Init has to give
    // up after its bounded wait instead of taking a connection for a working listener.
    testbus::FakeBusServer mute(testbus::FakeBusServer::Answers::HandshakeOnly);
    BusComponent rv;
    EXPECT_FALSE(rv.Init(mute.Daemon(), "L"));
    EXPECT_EQ(rv.Lines().back(),
              "ErrorOccurrence [INIT] [ERROR] Error " + Number(rv::Status::DaemonTimeout) +
                  " (The daemon did not answer in time: " + mute.Url() +
                  " did not confirm the listener within 2000 ms) in procedure Init" + kClass);
    EXPECT_EQ(rv.State(), TibRVState_PortOpen);
}

// A server that asks for credentials: the daemon text's reach it, and no line
// or event shows them, whether Init succeeds or is refused.
TEST(NatsCredentials, ReachTheServerAndNoLine) {
    TempRegistry registry;
    {
        testbus::NatsServer server(0, {"--user", "ops", "--pass", "s3cret"});
        const std::string at = "127.0.0.1:" + std::to_string(server.Port());
        BusComponent rv;
        ASSERT_TRUE(rv.Init("tcp:ops:s3cret@" + at, "L"));
        // The daemon text is logged with the user name kept and the password replaced by "***".
        EXPECT_TRUE(Has(rv.Lines(), "Log DeamonPort     : tcp:ops:***@" + at));

        EXPECT_FALSE(rv.Init("tcp:ops:wrong@" + at, "L"));
        EXPECT_EQ(rv.Lines().back(), "ErrorOccurrence [INIT] [ERROR] Error " +
                                         Number(rv::Status::DaemonUnreachable) +
                                         " (Could not connect to the daemon: nats://" + at +
                                         " refused the credentials) in procedure Init" + kClass);
        // Nothing was cleared in between, so this goes over the lines of both Inits, the accepted
        // one and the refused one.
        for (const std::string& line : rv.Lines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
        }
    }
    CoUninitialize();
}

// The binding's own NATS client hears a server's -ERR: one receive failure
// line for the episode, however often the server says it and refuses the
// reconnects.
TEST(KitNatsTransport, AServersErrIsOneLinePerEpisode) {
    TempRegistry registry;
    testbus::ChooseClient("kit");
    const std::string said = "Permissions Violation for Publish to \"rv.7500.DENIED\"";
    {
        testbus::ScriptedBusServer server([&](testbus::ScriptedPeer& peer, int index) {
            // index counts the connections, so anything above 0 is a reconnect. It is greeted,
            // answered with the same -ERR instead of the reply to its PING, and closed by
            // returning, which makes the client try again.
            if (index > 0) {
                if (peer.Send("INFO " + testbus::ScriptedPeer::FakeBusServerInfo() + "\r\n") &&
                    peer.ReadUntil("PING\r\n"))
                    peer.Send("-ERR '" + said + "'\r\n");
                return;
            }
            // The first connection behaves normally until the component has subscribed, so that
            // Init succeeds. The errors start only after that.
            if (!peer.Handshake() || !peer.ReadUntil("SUB ") || !peer.Serve(200)) return;
            for (int i = 0; i < 20; ++i)
                peer.Send("-ERR '" + said + "'\r\n");
            peer.Serve(500);
        });
        BusComponent rv;
        ASSERT_TRUE(rv.Init(server.Daemon(), "L", "DENIED"));
        rv.Clear();
        // The fourth connection is the third reconnect, so by then two reconnects have been
        // refused with the same error.
        ASSERT_TRUE(PumpUntil([&] { return server.Accepted() >= 4; })); // refused twice since
        const std::string line = "[RECV] [ERROR] Error " + Number(rv::Status::BusFailure) +
                                 " (Bus failure: " + said + " (" + server.Url() +
                                 ")) in procedure rvListener_onMsg" + kClass;
        // An exact comparison: the 20 repeats and the refused reconnects must add no second pair
        // of entries.
        EXPECT_EQ(rv.Lines(), Failure(line));
    }
    testbus::ChooseClient("");
    CoUninitialize();
}

TEST_F(NatsTransport, InitFailsWhereNoBusServerAnswers) {
    testbus::NotABusServer http;
    BusComponent rv;
    EXPECT_FALSE(rv.Init(http.Daemon(), "L"));
    const std::string url = "nats://127.0.0.1:" + std::to_string(http.Port());
    EXPECT_EQ(rv.Lines().back(),
              "ErrorOccurrence [INIT] [ERROR] Error " + Number(rv::Status::NotABusServer) +
                  " (The daemon is not a bus server: " + url +
                  " answers, but not as a bus server) in procedure Init" + kClass);
    EXPECT_EQ(rv.State(), TibRVState_PortOpen);

    const uint16_t nothing = testbus::FreePort(); // no server is started in tests
    // The same component is used again after a failed Init. A port where nothing listens gives
    // DaemonUnreachable, while one that answers in another protocol gave NotABusServer above.
    EXPECT_FALSE(rv.Init("tcp:" + std::to_string(nothing), "L"));
    EXPECT_EQ(rv.Lines().back(), "ErrorOccurrence [INIT] [ERROR] Error " +
                                     Number(rv::Status::DaemonUnreachable) +
                                     " (Could not connect to the daemon: nothing answers at "
                                     "nats://127.0.0.1:" +
                                     std::to_string(nothing) + ") in procedure Init" + kClass);
}

} // namespace
