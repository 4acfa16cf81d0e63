// A board engine with its owner's edits, a recording script host, a real
// host socket on 127.0.0.1 (net::TUdpSocket) and a tick the test moves by
// hand, on a board loop of the test's choice: the system's (Qt's on Linux,
// the Win32 one on Windows: EngineTest) or the fake one, whose time moves
// only by hand too. No Qt header: these tests build for Windows as well.
#pragma once

#include "BoardBytes.h"
#include "BoardLoop_fake.h"
#include "DIOEngine.h"
#include "UdpSocket.h"
#include "Utf8Path.h"

#ifdef _WIN32
#include "BoardLoop_win32.h"
#else
#include "BoardLoop_qt.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using TBytes = std::vector<uint8_t>;
using TLines = std::vector<std::string>;

// The system's board loop, and how a test lets it serve for a moment.
#ifdef _WIN32
using TSystemLoop = loop::TWin32BoardLoop;
inline void Serve(loop::TWin32BoardLoop& l, int ms) {
    l.PumpUntil([] { return false; }, ms);
}
#else
using TSystemLoop = loop::TQtBoardLoop;
inline void Serve(loop::TQtBoardLoop&, int ms) {
    loop::ServeQtEvents(ms);
}
#endif
inline void Serve(loop::TFakeLoop& l, int) {
    l.RunPosted();
}

inline TBytes Bytes(std::initializer_list<int> v) {
    TBytes d;
    for (int b : v)
        d.push_back(static_cast<uint8_t>(b));
    return d;
}

// `n` bytes of `d` from `at` on.
inline TBytes Slice(const TBytes& d, size_t at, size_t n) {
    return TBytes(d.begin() + static_cast<ptrdiff_t>(at),
                  d.begin() + static_cast<ptrdiff_t>(at + n));
}

// The lines `more` after the lines `first`.
inline TLines Joined(TLines first, const TLines& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

inline bool Contains(const TLines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A file of its own in the system's temporary folder, gone with the object.
class TTempFile {
public:
    explicit TTempFile(const std::string& text = {}) {
        static std::atomic<int> made{0};
        m_Path = std::filesystem::temp_directory_path() /
                 ("kit-test-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  "-" + std::to_string(made++) + ".tmp");
        std::ofstream(m_Path, std::ios::binary) << text;
    }
    ~TTempFile() {
        std::error_code ignored;
        std::filesystem::remove(m_Path, ignored);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

class TTestHost : public IBoardOwner {
public:
    std::string serverIP = "127.0.0.1", serverPort, devicePort = "0", deviceCount = "8";
    std::filesystem::path scriptFile;
    bool useScript = false, readDILog = false, useScriptEnabled = true;
    std::vector<TRefusal> refusals; // shown in the owner's box

    std::string ServerIPText() const override { return serverIP; }
    std::string ServerPortText() const override { return serverPort; }
    std::string DevicePortText() const override { return devicePort; }
    std::string DeviceCountText() const override { return deviceCount; }
    bool UseScriptChecked() const override { return useScript; }
    std::filesystem::path ScriptFileName() const override { return scriptFile; }
    bool ReadDILogChecked() const override { return readDILog; }
    void SetUseScriptEnabled(bool enabled) override { useScriptEnabled = enabled; }
    void ShowRefusal(TRefusal refusal) override { refusals.push_back(refusal); }
};

// Stands in for the script host: records what the engine asks of it.
class TRecordingScript : public IEventScript {
public:
    bool initResult = true, threadRunning = false;
    TLines calls; // "init <file>", "sync <call>", "thread <call>", "wait"

    bool InitScript(const std::filesystem::path& fileName) override {
        calls.push_back("init " + os::Utf8Of(fileName));
        return initResult;
    }
    std::string ExecFunction(const std::string& call) override {
        calls.push_back("sync " + call);
        return {};
    }
    void ExecThreadFunction(const std::string& call) override { calls.push_back("thread " + call); }
    bool ThreadRunning() const override { return threadRunning; }
    void WaitForThreads() override {
        calls.push_back("wait");
        threadRunning = false;
    }
};

// The equipment-control host's socket, where replies, reports and greetings
// arrive; `serve` lets the board's loop run while it waits.
class THostSocket {
public:
    net::TUdpSocket socket;
    std::function<void()> serve;

    THostSocket() { socket.Bind(net::kLoopback, 0); }
    uint16_t Port() const { return socket.Local().port; }

    // The next datagram, serving the loop meanwhile; empty after `ms`.
    TBytes Next(int ms = 2000) {
        TBytes buffer(board::kReceiveBuffer);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const long n = socket.Receive(buffer);
            if (n >= 0) return Slice(buffer, 0, static_cast<size_t>(n));
            if (std::chrono::steady_clock::now() >= end) return {};
            if (serve) serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // True when nothing arrives for a short while.
    bool Silent(int ms = 100) { return Next(ms).empty(); }
};

// A port nobody uses right now (bound, then released).
inline uint16_t FreePort() {
    net::TUdpSocket s;
    s.Bind(0, 0);
    return s.Local().port;
}

// The board's VersionInfoReply for 4 boards, written out (BoardBytes.h).
inline const TBytes kVersionInfoReply4 =
    TBytes(std::begin(kVersionInfoReply4Bytes), std::end(kVersionInfoReply4Bytes));

template <class TLoop> class TEngineFixture : public ::testing::Test {
protected:
    TLoop loop;
    TTestHost host;
    TRecordingScript script;
    THostSocket hostSocket;
    uint32_t tick = 100000;
    TDIOEngine engine{host, loop};
    TLines log;
    std::vector<TLinkState> states;
    int diChanged = 0, doChanged = 0;
    TTempFile scriptFile;

    void SetUp() override {
        host.serverPort = std::to_string(hostSocket.Port());
        hostSocket.serve = [this] { Serve(loop, 1); };
        engine.SetClock([this] { return tick; });
        engine.SetEventScript(&script);
        engine.OnLog = [this](const std::string& s) { log.push_back(s); };
        engine.OnLinkState = [this](TLinkState s) { states.push_back(s); };
        engine.OnDIChanged = [this] { ++diChanged; };
        engine.OnDOChanged = [this] { ++doChanged; };
    }

    // Starts the board, takes its greeting and forgets what Start logged.
    void Start() {
        engine.StartDIO();
        ASSERT_TRUE(engine.Started());
        ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
        Forget();
    }
    void StartWithScript() {
        host.useScript = true;
        host.scriptFile = scriptFile.Path();
        Start();
    }
    void Forget() {
        log.clear();
        states.clear();
        script.calls.clear();
        diChanged = doChanged = 0;
    }
    // Hands a request to the engine as the device socket would; returns the reply.
    TBytes Request(const TBytes& datagram) {
        engine.UDPRead(datagram);
        return hostSocket.Next(300);
    }
};

using EngineTest = TEngineFixture<TSystemLoop>;

// A folder of its own in the system's temporary folder, gone with the object.
class TTempDir {
public:
    TTempDir() : m_File() {
        m_Path = m_File.Path();
        m_Path.replace_extension(".d");
        std::filesystem::create_directories(m_Path);
    }
    ~TTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::filesystem::path FilePath(const std::string& name) const { return m_Path / name; }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    TTempFile m_File; // names the folder uniquely
    std::filesystem::path m_Path;
};

// A text's bytes; `a` then `b`.
inline TBytes Text(std::string_view text) {
    return TBytes(text.begin(), text.end());
}
inline TBytes Cat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything in a file; "(unreadable)" when it cannot be read.
inline TBytes FileBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return Text("(unreadable)");
    return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
