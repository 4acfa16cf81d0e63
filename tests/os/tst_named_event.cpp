#include "NamedEvent.h"
#include "Processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A name of this test process alone: other copies on the machine keep theirs.
class NamedEvent : public ::testing::Test {
protected:
    std::string name = "EventScript.tst_os." + std::to_string(ostest::ThisProcess());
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
    os::TNamedEvent e(ostest::RefusedEventName());
    EXPECT_FALSE(e.Shared());
    EXPECT_FALSE(e.Problem().empty());
    e.SetEvent();
    EXPECT_TRUE(e.WaitFor(0));
    EXPECT_FALSE(e.WaitFor(0));
}

// Another process holds the event open: the signal set here is still there
// when it takes it, and its signal releases the waiter here.
TEST_F(NamedEvent, TwoProcessesShareTheSignal) {
    os::TNamedEvent e(name);
    ASSERT_TRUE(e.Shared());
    e.SetEvent();
    ostest::TChild taker("take", name);
    EXPECT_EQ(taker.Wait(), 0); // it took the signal set here
    EXPECT_FALSE(e.WaitFor(0));

    ostest::TChild giver("give", name);
    const auto t0 = Clock::now();
    EXPECT_TRUE(e.WaitFor(10000)); // released by the child's SetEvent
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(giver.Wait(), 0);
    EXPECT_FALSE(e.WaitFor(0)); // one signal, one waiter
}

} // namespace

// The children of TwoProcessesShareTheSignal: "take" waits for the signal
// (exit 0 when it came), "give" signals after a pause that finds the parent
// waiting.
int ostest::RunChildRole(const std::string& role, const std::string& name) {
    os::TNamedEvent e(name);
    if (!e.Shared()) return 2;
    if (role == "take") return e.WaitFor(5000) ? 0 : 1;
    if (role == "give") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        e.SetEvent();
        return 0;
    }
    return 3;
}
