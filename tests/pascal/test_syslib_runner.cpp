// pascal-run end to end: each script in tests/pascal/syslib/run/ states in its
// comments how to run it and what must come out:
//   // run: ROUTINE ARG...     run a routine instead of the main block
//   // flags: --allow-dll      options before the file
//   // expect: TEXT            the next line of standard output
//   // stderr: TEXT            standard error must contain TEXT
//   // exit: N                 the exit status (default 0)
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the built pascal-run program as a child process and checks its exit status, standard output
// and standard error. ScriptNames finds the scripts and each becomes a test case: ReadCase
// collects its directives into a TScriptCase, RunTool runs the command line and returns a
// TRunResult, and the test compares the two. The remaining tests cover the command line, the
// source encodings and an interrupt, which needs its own shell script because RunTool waits for
// the program to end.
struct TScriptCase {
    std::string sPath;
    std::string sRun;
    std::string sFlags;
    std::vector<std::string> Expected;
    std::vector<std::string> Stderr;
    int nExit = 0;
};

// Reads a script's directives from its comment lines.
TScriptCase ReadCase(const fs::path& path) {
    TScriptCase c;
    c.sPath = path.string();
    std::ifstream file(path);
    std::string line;
    // Matches the directive at the very start of the current line, which it sees by reference.
    // Just one space after the colon is dropped, so an expected text can begin with spaces, and a
    // bare directive gives an empty text.
    auto directive = [&](const std::string& name, std::string& value) {
        std::string prefix = "// " + name + ":";
        if (line.rfind(prefix, 0) != 0) return false;
        value = line.substr(prefix.size());
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        return true;
    };
    while (std::getline(file, line)) {
        std::string value;
        if (directive("run", value)) c.sRun = value;
        if (directive("flags", value)) c.sFlags = value;
        if (directive("expect", value)) c.Expected.push_back(value);
        if (directive("stderr", value)) c.Stderr.push_back(value);
        if (directive("exit", value)) c.nExit = std::stoi(value);
    }
    return c;
}

std::vector<std::string> ScriptNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(SYSLIB_RUN_SCRIPTS))
        if (entry.path().extension() == ".pas") names.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting keeps the order of the test cases stable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Slurp(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A final newline ends the last line and does not start a further one, so output with and without
// it compares equal.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct TRunResult {
    int nExit = -1;
    std::string sOut, sErr;
};

// Runs pascal-run with a shell command line, collecting both outputs. The
// kit's test library is found by its bare name.
TRunResult RunTool(const std::string& arguments) {
    // The process id keeps test processes that run side by side apart; within one process each
    // call removes the directory when done.
    fs::path dir = fs::temp_directory_path() / ("pascal-run-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string command = std::string("LD_LIBRARY_PATH='") + KIT_DLLTEST_DIR + "' '" +
                          PASCAL_RUN_PATH + "' " + arguments + " >'" + (dir / "out").string() +
                          "' 2>'" + (dir / "err").string() + "'";
    int status = std::system(command.c_str());
    TRunResult result;
    // system returns a wait status, not an exit code. -1 lies outside 0 to 255, so it equals no
    // real exit status.
    result.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.sOut = Slurp(dir / "out");
    result.sErr = Slurp(dir / "err");
    fs::remove_all(dir);
    return result;
}

class RunnerScript : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(RunnerScript, ProducesItsExpectations) {
    TScriptCase c = ReadCase(fs::path(SYSLIB_RUN_SCRIPTS) / (GetParam() + ".pas"));
    // Flags and routine go in unquoted so that the shell splits them into separate arguments.
    TRunResult r = RunTool(c.sFlags + " '" + c.sPath + "' " + c.sRun);
    EXPECT_EQ(r.nExit, c.nExit) << r.sErr;
    EXPECT_EQ(Lines(r.sOut), c.Expected) << r.sErr;
    // Standard output has to match in full, but these texts may occur anywhere in standard error
    // and in any order.
    for (const auto& text : c.Stderr)
        EXPECT_NE(r.sErr.find(text), std::string::npos) << r.sErr;
}

INSTANTIATE_TEST_SUITE_P(Scripts, RunnerScript, ::testing::ValuesIn(ScriptNames()));

TEST(Runner, Usage) {
    TRunResult none = RunTool("");
    EXPECT_EQ(none.nExit, 2);
    EXPECT_NE(none.sErr.find("usage: pascal-run [--allow-dll] FILE [ROUTINE [ARG...]]"),
              std::string::npos);
    TRunResult bad = RunTool("--bogus x.pas");
    EXPECT_EQ(bad.nExit, 2);
    EXPECT_NE(bad.sErr.find("unknown option --bogus"), std::string::npos);
    TRunResult help = RunTool("--help");
    EXPECT_EQ(help.nExit, 0);
    EXPECT_NE(help.sOut.find("usage:"), std::string::npos);
    TRunResult missing = RunTool("/nonexistent/kit.pas");
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_EQ(missing.sErr, "pascal-run: cannot read /nonexistent/kit.pas\n");
}

TEST(Runner, ReadsByteOrderMarks) {
    fs::path dir = fs::temp_directory_path() / ("pascal-run-bom-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::u16string source = u"begin WriteLn('gr\u00fc\u00df'); end.";
    std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
    for (char16_t c : source) {
        // Low byte first: the u-umlaut, 0x00FC, becomes FC 00 here and 00 FC in the big-endian
        // text. Building from two chars keeps the zero bytes, where a C string would end.
        utf16le += std::string{char(c & 0xFF), char(c >> 8)};
        utf16be += std::string{char(c >> 8), char(c & 0xFF)};
    }
    std::ofstream(dir / "le.pas", std::ios::binary) << utf16le;
    std::ofstream(dir / "be.pas", std::ios::binary) << utf16be;
    // The mark is a separate literal because the b and e of begin are hex digits and would join
    // its last escape.
    std::ofstream(dir / "utf8.pas", std::ios::binary)
        << "\xEF\xBB\xBF"
        << "begin WriteLn('gr\xC3\xBC\xC3\x9F'); end.";
    for (const char* name : {"le.pas", "be.pas", "utf8.pas"}) {
        TRunResult r = RunTool("'" + (dir / name).string() + "'");
        EXPECT_EQ(r.nExit, 0) << name << r.sErr;
        EXPECT_EQ(r.sOut, "gr\xC3\xBC\xC3\x9F\n") << name;
    }
    fs::remove_all(dir);
}

TEST(Runner, InterruptHaltsTheScript) {
    fs::path dir = fs::temp_directory_path() / ("pascal-run-int-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "loop.pas") << "begin WriteLn('started'); while True do ; end.";
    // Starts the runner, waits until it has printed, then sends it SIGINT.
    std::ofstream(dir / "run.sh") << "'" << PASCAL_RUN_PATH << "' loop.pas >out 2>&1 &\n"
                                  << "pid=$!\n"
                                  << "for i in $(seq 600); do grep -q started out && break; "
                                     "sleep 0.05; done\n"
                                  << "kill -INT $pid\n"
                                  << "wait $pid\n";
    // A shell without job control starts background commands with SIGINT ignored, so the runner
    // must install its own handler for this to work. The waiting loop gives up after about 30
    // seconds, 600 times 0.05.
    int status = std::system(("cd '" + dir.string() + "' && bash run.sh").c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Slurp(dir / "out"), "started\npascal-run: halted\n");
    fs::remove_all(dir);
}
