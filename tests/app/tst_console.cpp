// The headless console host on a board loop of the tests' own (manual time):
// a command after the close does nothing, and a wait ends by its timer.
#include "AppFixture.h"

#include "BoardLoop_fake.h"
#include "ConsoleHost.h"
#include "NamedEvent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The host's end of the link: a UDP socket on 127.0.0.1, its port chosen by the system.
class THostEnd {
public:
    THostEnd() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_Port = ntohs(a.sin_port);
    }
    ~THostEnd() { ::close(m_Fd); }
    THostEnd(const THostEnd&) = delete;
    THostEnd& operator=(const THostEnd&) = delete;
    int Port() const { return m_Port; }

private:
    int m_Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int m_Port = 0;
};

class ConsoleHost : public ::testing::Test {
protected:
    TTempDir dir;
    THostEnd hostEnd;
    loop::TFakeLoop loop;
    int quits = 0;
    std::string eventName = "EventScript.tst_app.console." + std::to_string(::getpid());
    TEnvironment event{"TESTPINVALE_SCRIPT_EVENT", eventName.c_str()};

    TProgramOptions Options() const {
        TProgramOptions options;
        options.board.sServerPort = std::to_string(hostEnd.Port());
        options.board.sDevicePort = "0";
        return options;
    }
    void TearDown() override { os::TNamedEvent::Remove(eventName); }
};

} // namespace

TEST_F(ConsoleHost, AKeyLineAfterTheCloseDoesNothing) {
    const fs::path script = dir / "keys.psu";
    WriteAll(script, "procedure Event_OnKey_1; begin f_AddLog('key 1'); end;\n");
    TProgramOptions options = Options();
    options.board.bUseScript = true;
    options.board.sScriptFileName = script.string();
    testing::internal::CaptureStdout();
    {
        TConsoleHost host(loop, options, [this] { ++quits; });
        host.Execute("start");
        ASSERT_TRUE(host.DIOEngine().Started());
        ASSERT_TRUE(host.DIOEngine().UseScript());
        host.Execute("quit"); // as a stop request or the end of input closes
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(host.DIOEngine().Started());
        EXPECT_FALSE(host.DIOEngine().UseScript());
        host.Execute("key 1"); // a line read after the close
        loop.RunPosted();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("key 1"), std::string::npos) << log;
    EXPECT_NE(log.find(" Stop\n"), std::string::npos) << log;
}

TEST_F(ConsoleHost, AWaitEndsByItsTimerOnTheBoardLoop) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        TConsoleHost host(loop, Options(), [this] { ++quits; });
        host.Execute("start");
        host.Execute("wait di 0 3 1 500");
        loop.Advance(499);
        host.Execute("set-di 0 2 1"); // another bit: still waiting
        loop.Advance(1);
        host.Execute("quit");
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "error: wait di 0 3 1: still 0 after 500 ms\n");
    EXPECT_EQ(quits, 1);
}
