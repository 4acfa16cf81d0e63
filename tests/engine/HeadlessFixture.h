// TestPinvale --headless as a test rig runs it: the real program in a working
// folder of the test's own, real UDP on 127.0.0.1, operator commands on
// standard input, the log on standard output. Its script turns go by an event
// of this test process alone. The host's socket comes from the engine's
// fixture.
#pragma once

#include "ChildProcess.h"
#include "EngineFixture.h"
#include "NamedEvent.h"
#include "TestTools.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

inline std::string ProgramPath() {
#ifdef TESTPINVALE_PATH
    return TESTPINVALE_PATH;
#else
    const char* built = std::getenv("KIT_BINARY_DIR");
    return std::string(built ? built : "") + "/window/TestPinvale";
#endif
}

// The lines of a log without their "HH:NN:SS.ZZZ " stamps; a line without one fails the test.
inline TLines StampedLines(std::string_view text) {
    const auto stamped = [](std::string_view l) {
        if (l.size() < 13) return false;
        for (size_t i = 0; i < 12; ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(l[i]));
            if ((i == 2 || i == 5) ? l[i] != ':' : i == 8 ? l[i] != '.' : !digit) return false;
        }
        return l[12] == ' ';
    };
    TLines lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view l = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (l.empty()) continue;
        EXPECT_TRUE(stamped(l)) << l;
        lines.emplace_back(stamped(l) ? l.substr(13) : l);
    }
    return lines;
}

class HeadlessTest : public ::testing::Test {
protected:
    THostSocket hostSocket;
    uint16_t devicePort = FreePort();
    TChildProcess board;
    std::string out; // what the program wrote to standard output so far
    std::string err; // and to standard error, once it ended
    TTestFolder dir;
    std::string eventName = "EventScript.headless." + std::to_string(::getpid());

    void SetUp() override {
        if (!std::filesystem::exists(ProgramPath())) GTEST_SKIP() << "TestPinvale not built";
        ASSERT_FALSE(dir.Path().empty());
    }
    void TearDown() override {
        board.Kill();
        os::TNamedEvent::Remove(eventName);
    }
    // What the program is started with: its turn event, in the test's folder.
    TChildProcess::TEnvironment Environment() const {
        return {{"TESTPINVALE_SCRIPT_EVENT", eventName}};
    }
    // Starts the program in the test's folder (without a greeting to wait for).
    void StartProgram(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        ASSERT_TRUE(board.Start(ProgramPath(), args, dir.FilePath(""), Environment()))
            << board.Problem();
    }
    // Starts the board and takes its greeting.
    void Launch(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--headless", "--server-port",
                                      std::to_string(hostSocket.Port()), "--device-port",
                                      std::to_string(devicePort)};
        args.insert(args.end(), extra.begin(), extra.end());
        StartProgram(args);
        if (HasFatalFailure()) return;
        const auto greeting = hostSocket.Next(5000);
        if (greeting.size() == 0) {
            // Say what the board was doing: still starting, or ended, and its log.
            const bool ended = board.WaitForFinished(100);
            ADD_FAILURE() << "no greeting within 5 s; the board "
                          << (ended ? "ended with status " + std::to_string(board.ExitCode())
                                    : std::string("still runs"))
                          << "\nits output:\n"
                          << out + board.TakeOutput() << "\nits errors:\n"
                          << board.TakeErrors();
        }
        ASSERT_EQ(greeting, Bytes({1, 0, 0, 0}));
    }
    void Command(std::string_view line) { board.Write(std::string(line) + '\n'); }
    // One datagram to the board's device port on 127.0.0.1.
    template <class TBytes> void Send(const TBytes& request) {
        SendToLocalPort(devicePort, request.data(), static_cast<size_t>(request.size()));
    }
    // A request and the board's next datagram to the host.
    template <class TBytes> auto Exchange(const TBytes& request) {
        Send(request);
        return hostSocket.Next();
    }
    // Waits until the log holds `count` lines that read `text`.
    bool WaitForLine(std::string_view text, int count = 1, int ms = 5000) {
        const std::string line = " " + std::string(text) + "\n";
        const auto seen = [&] {
            int n = 0;
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                ++n;
            return n;
        };
        TStopwatch t;
        while (seen() < count) {
            if (t.Elapsed() > ms) return false;
            board.WaitForOutput(20);
            out += board.TakeOutput();
        }
        return true;
    }
    // Lets the program run for `ms`, gathering its output.
    void RunFor(int ms) {
        TStopwatch t;
        while (t.Elapsed() < ms && board.WaitForOutput(static_cast<int>(ms - t.Elapsed())))
            out += board.TakeOutput();
        out += board.TakeOutput();
    }
    // Waits for the program to end (with status 0); its log lines without time stamps.
    TLines Finish(int ms = 5000) {
        EXPECT_TRUE(board.WaitForFinished(ms));
        err += board.TakeErrors();
        EXPECT_TRUE(board.ExitedNormally());
        EXPECT_EQ(board.ExitCode(), 0) << err;
        out += board.TakeOutput();
        return StampedLines(out);
    }
};
