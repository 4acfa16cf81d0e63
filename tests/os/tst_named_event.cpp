#include "NamedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A name of this test process alone: other copies on the machine keep theirs.
class NamedEvent : public ::testing::Test {
protected:
    std::string name = "EventScript.tst_os." + std::to_string(::getpid());
    void SetUp() override { os::TNamedEvent::Remove(name); }
    void TearDown() override { os::TNamedEvent::Remove(name); }
};

TEST_F(NamedEvent, TwoOpeningsShareOneSignal) {
    os::TNamedEvent a(name), b(name);
    ASSERT_TRUE(a.Shared());
    EXPECT_FALSE(b.WaitFor(0)); // created unsignalled
    a.SetEvent();
    a.SetEvent(); // setting a signalled event leaves one signal
    EXPECT_TRUE(b.WaitFor(0));
    EXPECT_FALSE(a.WaitFor(0));
    EXPECT_FALSE(b.WaitFor(0));
}

TEST_F(NamedEvent, ResetClearsTheSignal) {
    os::TNamedEvent e(name);
    e.SetEvent();
    e.ResetEvent();
    EXPECT_FALSE(e.WaitFor(0));
    e.ResetEvent(); // on a clear event: nothing happens
    EXPECT_FALSE(e.WaitFor(0));
}

TEST_F(NamedEvent, WaitTimesOutAfterItsTime) {
    os::TNamedEvent e(name);
    const auto t0 = Clock::now();
    EXPECT_FALSE(e.WaitFor(120));
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

TEST_F(NamedEvent, EachSignalReleasesOneWaiter) {
    os::TNamedEvent e(name);
    std::atomic<int> released{0};
    auto waiter = [&] {
        os::TNamedEvent mine(name);
        if (mine.WaitFor(5000)) ++released;
    };
    std::thread w1(waiter), w2(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e.SetEvent();
    const auto t0 = Clock::now();
    while (released.load() == 0 && Clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    e.SetEvent();
    w1.join();
    w2.join();
    EXPECT_EQ(released.load(), 2);
}

TEST_F(NamedEvent, ARefusedNameFallsBackToAnEventOfThisProcess) {
    os::TNamedEvent e("no/such/folder");
    EXPECT_FALSE(e.Shared());
    EXPECT_FALSE(e.Problem().empty());
    e.SetEvent();
    EXPECT_TRUE(e.WaitFor(0));
    EXPECT_FALSE(e.WaitFor(0));
}

TEST_F(NamedEvent, AnotherProcessSeesTheSignal) {
    os::TNamedEvent e(name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        os::TNamedEvent mine(name);
        mine.SetEvent();
        ::_exit(0);
    }
    EXPECT_TRUE(e.WaitFor(5000));
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace
