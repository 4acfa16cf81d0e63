// The command line: --help's text byte for byte, the errors of a bad command
// line as operators and rigs know them, and the options over the settings.
#include "AppFixture.h"

#include "KitVersion.h"
#include "ProgramOptions.h"

namespace {

// Command lines are parsed and compared with the exact texts and values expected of them. Parse
// puts the program's name in front, as in argv, and hands the list to ParseProgramOptions with the
// defaults the options are laid over. A result carries a message to print (help or version), an
// error, or the parsed options, and the tests check that options stay empty for help and for
// errors. ProgramDefaults builds such defaults from a settings file, which the last test checks on
// its own.
TOptionsResult Parse(std::vector<std::string> arguments, const TProgramOptions& defaults = {}) {
    arguments.insert(arguments.begin(), "TestPinvale");
    return ParseProgramOptions(arguments, defaults);
}

} // namespace

TEST(Options, HelpIsTheTextOperatorsKnow) {
    // help.txt: the text as the program has always printed it.
    const std::string expected = ReadAll(fs::path(KIT_SOURCE_DIR) / "tests/app/help.txt");
    // An empty expected text would let the comparisons below pass without proving anything about
    // the help.
    ASSERT_FALSE(expected.empty());
    // In "-hv" the two short options are joined, and help wins over version.
    for (const char* option : {"--help", "-h", "-hv"}) {
        const TOptionsResult parsed = Parse({option});
        EXPECT_EQ(parsed.message, expected) << option;
        EXPECT_FALSE(parsed.options);
    }
    TProgramOptions defaults;
    // The settings line is added to the help only when the defaults name a file. The calls above
    // pass none, so their message is exactly help.txt.
    defaults.settings = {"/opt/kit/TestPinvale.ini", "/opt/kit/TestPinvale.ini", false};
    EXPECT_EQ(Parse({"--help"}, defaults).message,
              expected + "\nSettings file: /opt/kit/TestPinvale.ini\n");
    EXPECT_EQ(Parse({"--version"}).message, std::string("TestPinvale ") + KIT_VERSION + "\n");
}

// Single-dash words are read letter by letter: in "-headless" the h is known, and the other seven
// letters are listed in order, repeats included. Numbers are plain decimal, so "0x4" is refused,
// and 2147483648, one above the largest 32-bit int, gets the same range error as any other number
// outside 1 to 16.
TEST(Options, ABadCommandLineSaysWhatIsWrong) {
    const struct {
        std::vector<std::string> arguments;
        // A text that ends in ": " is only the beginning of the expected error; the rest of such a
        // message is left open. Other texts must match whole.
        std::string error;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"-headless"}, "Unknown options: e, a, d, l, e, s, s."},
        {{"--bogus", "--other"}, "Unknown options: bogus, other."},
        {{"--=x"}, "Unknown option ''."},
        {{"-vx"}, "Unknown option 'x'."},
        {{"--headless=1"}, "Unexpected value after '--headless'."},
        {{"-h=3"}, "Unexpected value after '-h'."},
        {{"--script"}, "Missing value after '--script'."},
        {{"foo"}, "unexpected argument 'foo'"},
        {{"--", "--headless"}, "unexpected argument '--headless'"},
        {{"--server-port", "0"}, "--server-port: '0' is not a number from 1 to 65535"},
        {{"--server-port=70000"}, "--server-port: '70000' is not a number from 1 to 65535"},
        {{"--device-count", "0x4"}, "--device-count: '0x4' is not a number from 1 to 16"},
        {{"--device-count", "4 2"}, "--device-count: '4 2' is not a number from 1 to 16"},
        {{"--device-count", "2147483648"},
         "--device-count: '2147483648' is not a number from 1 to 16"},
        {{"--server-ip", " "}, "--server-ip: empty value"},
        {{"--server-ip", "\xC2\xA0"}, "--server-ip: empty value"}, // a no-break space is blank
        {{"--record", ""}, "--record: empty value"},
        {{"--script", "a", "--no-script"}, "--script and --no-script exclude each other"},
        {{"--script", "\t"}, "--script: empty value"},
        {{"--check-script="}, "--check-script: empty value"},
        {{"--fault", "bogus"}, "--fault bogus: unknown fault kind 'bogus'; kinds: "},
        {{"--control", "x"}, "--control: "},
        {{"--control-scripts", ""}, "--control-scripts: empty value"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + ' ';
        // The trace adds the command line to any failure in this round of the loop, since the
        // checks alone would not tell which case failed.
        SCOPED_TRACE(line);
        const TOptionsResult parsed = Parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        if (c.error.ends_with(": "))
            EXPECT_TRUE(parsed.error.starts_with(c.error)) << parsed.error;
        else
            EXPECT_EQ(parsed.error, c.error);
    }
}

// Options replace single fields and leave the rest of the defaults alone. The ports 6989 and 6988
// in the rows are the values TPinvaleSettings starts with, as the test sets only the other fields.
// Numbers stay as typed, so " 7000 " keeps its blanks and "+5" its sign, and of a repeated
// --device-count the last one counts.
TEST(Options, TheOptionsOverTheSettingsForThisRun) {
    TProgramOptions defaults;
    defaults.board.sServerIP = "10.0.0.7";
    defaults.board.sDeviceCount = "4";
    defaults.board.bUseScript = true;
    defaults.board.sScriptFileName = "line.psu";
    const struct {
        std::vector<std::string> arguments;
        TPinvaleSettings board;
        // First means first on the command line: with --read-di-log before --device-port it is
        // "read-di-log". It stays empty for options such as --headless, --record and --fault.
        std::string boardOption; // the first one only the headless board takes
    } cases[] = {
        {{}, defaults.board, ""},
        {{"--headless", "--start"}, defaults.board, ""},
        {{"--server-ip", "bench", "--device-count=16", "--server-port", " 7000 "},
         {"bench", " 7000 ", "6988", "16", true, "line.psu"},
         "server-ip"},
        {{"--device-count", "3", "--device-count", "+5"},
         {"10.0.0.7", "6989", "6988", "+5", true, "line.psu"},
         "device-count"},
        {{"--no-script"}, {"10.0.0.7", "6989", "6988", "4", false, "line.psu"}, "no-script"},
        {{"--script", "other.psu"}, {"10.0.0.7", "6989", "6988", "4", true, "other.psu"}, "script"},
        {{"--record", "x.pcap", "--fault", "drop p=1"}, defaults.board, ""},
        {{"--read-di-log", "--device-port", "7001"},
         {"10.0.0.7", "6989", "7001", "4", true, "line.psu"},
         "read-di-log"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + ' ';
        SCOPED_TRACE(line);
        const TOptionsResult parsed = Parse(c.arguments, defaults);
        // ASSERT, because the lines below dereference options, which is empty after an error.
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->board, c.board);
        EXPECT_EQ(parsed.options->sBoardOption, c.boardOption);
    }
    // --fault may be repeated, with its value after a blank or after '=', and each value is kept
    // in order, unlike --device-count, where the last one replaces the others.
    const TOptionsResult parsed =
        Parse({"--headless", "--fault", "drop p=1", "--fault=duplicate", "--record", "a.pcap",
               "--check-script", "s.psu", "--read-di-log"},
              defaults);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->bHeadless);
    EXPECT_TRUE(parsed.options->bReadDILog);
    EXPECT_EQ(parsed.options->faults, (std::vector<std::string>{"drop p=1", "duplicate"}));
    EXPECT_EQ(parsed.options->sRecordFile, "a.pcap");
    EXPECT_EQ(parsed.options->sCheckScript, "s.psu");
}

TEST(Options, TheDefaultsAreTheSettingsFileReadOnce) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    WriteAll(path, "[CONFIG]\nServerIP=10.0.0.7\nUseScript=1\n[Control]\nListen=0\n"
                   "Origins=http://a,,http://b\nToken=t\n");
    // The file is both the place to save to and the one to read from. DeviceCount is not in it and
    // comes out as "8", Listen stays the text "0", and the empty entry between the two commas of
    // Origins is dropped.
    const TProgramOptions o = ProgramDefaults({path, path, false});
    EXPECT_EQ(o.board.sServerIP, "10.0.0.7");
    EXPECT_TRUE(o.board.bUseScript);
    EXPECT_EQ(o.board.sDeviceCount, "8");
    EXPECT_EQ(o.sControlListen, "0");
    EXPECT_EQ(o.controlOrigins, (std::vector<std::string>{"http://a", "http://b"}));
    EXPECT_EQ(o.sControlToken, "t");
    EXPECT_EQ(o.settings.path, path);
}
