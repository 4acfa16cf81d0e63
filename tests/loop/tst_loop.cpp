// The board loop's promises, checked against each backend of the build: the
// fake and Qt on Linux, the fake and Win32 under Wine. Then what only the
// fake does (manual time).
#include "LoopDrivers.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <class TDriver> class Loop : public ::testing::Test {
protected:
    TDriver d;
    loop::IBoardLoop& loop = d.loop;

    bool RunUntil(const std::function<bool()>& done, int ms = 5000) { return d.RunUntil(done, ms); }
    // Lets `ms` pass while the loop serves.
    void Pass(int ms) {
        d.RunUntil([] { return false; }, ms);
    }
};

struct TNames {
    template <class T> static std::string GetName(int) { return T::kName; }
};
using TBackends = ::testing::Types<driver::TFake, driver::TReal>;
TYPED_TEST_SUITE(Loop, TBackends, TNames);

// Timers ---------------------------------------------------------------------------

TYPED_TEST(Loop, SingleShotRunsOnceAndNeverSooner) {
    int runs = 0;
    double at = -1;
    const double started = this->d.Now();
    const loop::TTimer timer = this->loop.StartTimer(30, [&] {
        ++runs;
        at = this->d.Now();
    }, false);
    this->Pass(15);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(this->RunUntil([&] { return runs > 0; }));
    EXPECT_GE(at - started, 30.0);
    this->Pass(80);
    EXPECT_EQ(runs, 1);
}

TYPED_TEST(Loop, RepeatingRunsUntilItsHandleGoes) {
    int runs = 0;
    auto timer = std::make_unique<loop::TTimer>(
        this->loop.StartTimer(10, [&] { ++runs; }, true));
    ASSERT_TRUE(this->RunUntil([&] { return runs >= 3; }));
    timer.reset();
    const int stopped = runs;
    this->Pass(60);
    EXPECT_EQ(runs, stopped);
}

TYPED_TEST(Loop, AHandleEndsItsTimerWhenDestroyedOrReset) {
    int runs = 0;
    {
        const loop::TTimer gone = this->loop.StartTimer(20, [&] { ++runs; }, false);
    }
    loop::TTimer reset = this->loop.StartTimer(20, [&] { ++runs; }, true);
    reset.Reset();
    // Moved, a timer lives on in its new handle; the old one ends nothing.
    loop::TTimer moved;
    {
        loop::TTimer first = this->loop.StartTimer(20, [&] { runs += 100; }, false);
        moved = std::move(first);
    }
    ASSERT_TRUE(this->RunUntil([&] { return runs >= 100; }));
    this->Pass(60);
    EXPECT_EQ(runs, 100);
}

TYPED_TEST(Loop, ATimerMayEndItselfInsideItsWork) {
    int runs = 0;
    loop::TTimer timer;
    timer = this->loop.StartTimer(5, [&] {
        ++runs;
        timer.Reset(); // the work it runs is still whole
        timer = this->loop.StartTimer(5, [&] { runs += 10; }, false);
    }, true);
    ASSERT_TRUE(this->RunUntil([&] { return runs >= 11; }));
    this->Pass(40);
    EXPECT_EQ(runs, 11);
}

TYPED_TEST(Loop, TimersRunInTheOrderTheyAreDue) {
    std::vector<char> order;
    const loop::TTimer a = this->loop.StartTimer(60, [&] { order.push_back('a'); }, false);
    const loop::TTimer b = this->loop.StartTimer(10, [&] { order.push_back('b'); }, false);
    const loop::TTimer c = this->loop.StartTimer(35, [&] { order.push_back('c'); }, false);
    const loop::TTimer d1 = this->loop.StartTimer(35, [&] { order.push_back('d'); }, false);
    ASSERT_TRUE(this->RunUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<char>{'b', 'c', 'd', 'a'}));
}

// Posted work ----------------------------------------------------------------------

TYPED_TEST(Loop, PostedWorkRunsInOrderBehindWhatCameFirst) {
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        this->loop.Post([&, i] {
            order.push_back(i);
            if (i == 0) this->loop.Post([&] { order.push_back(1000); }); // behind all 100
        });
    ASSERT_TRUE(this->RunUntil([&] { return order.size() == 101; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(order.back(), 1000);
}

TYPED_TEST(Loop, PostsFromOtherThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::pair<int, int>> got; // loop's thread only
    std::atomic<int> offThread{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                this->loop.Post([&, t, i] {
                    if (!this->loop.OnLoopThread()) ++offThread;
                    got.emplace_back(t, i);
                });
        });
    const bool all = this->RunUntil([&] { return got.size() == kThreads * kEach; }, 10000);
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(all) << got.size();
    EXPECT_EQ(offThread, 0);
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : got)
        ASSERT_EQ(i, next[t]++) << "thread " << t;
}

// A modal box inside posted work runs a nested loop: the work behind it runs there.
TYPED_TEST(Loop, ANestedLoopInsidePostedWorkGoesOnWithTheRest) {
    bool second = false, sawSecond = false, firstDone = false;
    this->loop.Post([&] {
        sawSecond = this->RunUntil([&] { return second; }, 2000);
        firstDone = true;
    });
    this->loop.Post([&] { second = true; });
    ASSERT_TRUE(this->RunUntil([&] { return firstDone; }));
    EXPECT_TRUE(sawSecond);
}

// Synchronous calls and ServeUntil --------------------------------------------------

TYPED_TEST(Loop, ACallReturnsOnceItsWorkRanOnTheLoopsThread) {
    bool onLoop = false;
    int value = 0;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        this->loop.Call([&] {
            onLoop = this->loop.OnLoopThread();
            value = 42;
        });
        EXPECT_EQ(value, 42); // written on the loop's thread, seen here after the call
        returned = true;
    });
    ASSERT_TRUE(this->RunUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(onLoop);
    // On the loop's thread itself: in place, at once; a failure is dropped.
    bool inPlace = false;
    this->loop.Call([&] { inPlace = true; });
    EXPECT_TRUE(inPlace);
    EXPECT_NO_THROW(this->loop.Call([] { throw std::runtime_error("dropped"); }));
}

// A worker's calls and Served posts, back to back and with pauses that let
// the loop's thread give up waiting for more (at every point of its wait for
// the next hand-over): every one runs, on the loop's thread, in order.
TYPED_TEST(Loop, AWorkersCallsAndPostsAllRunInTheirOrder) {
    constexpr int kRounds = 2000;
    std::vector<int> got; // loop's thread only
    std::atomic<int> offThread{0};
    std::atomic<bool> finished{false};
    const auto record = [&](int n) {
        if (!this->loop.OnLoopThread()) ++offThread;
        got.push_back(n);
    };
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            this->loop.Call([&, i] { record(2 * i); });
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 120));
            this->loop.Post([&, i] { record(2 * i + 1); }, loop::TWhileWaiting::Served);
        }
        finished = true;
    });
    const bool all =
        this->RunUntil([&] { return finished && got.size() == 2 * kRounds; }, 20000);
    worker.join();
    ASSERT_TRUE(all) << got.size();
    EXPECT_EQ(offThread, 0);
    for (int n = 0; n < 2 * kRounds; ++n)
        ASSERT_EQ(got[n], n);
}

// A nested loop (a modal box) inside work that follows a worker's call, served
// while the loop's thread waits for the next hand-over, still gets what
// another thread posts meanwhile.
TYPED_TEST(Loop, ANestedLoopAfterACallGetsWhatIsPostedMeanwhile) {
    std::atomic<bool> inNested{false}, second{false};
    bool sawSecond = false, done = false;
    std::thread worker([&] {
        this->loop.Call([] {});
        // Awake a little, so the next call finds the loop's thread waiting for it.
        const auto until = std::chrono::steady_clock::now() + 10us;
        while (std::chrono::steady_clock::now() < until) {}
        this->loop.Call([&] {
            inNested = true;
            sawSecond = this->RunUntil([&] { return second.load(); }, 3000);
            done = true;
        });
    });
    std::thread poster([&] {
        while (!inNested)
            std::this_thread::yield();
        this->loop.Post([&] { second = true; });
    });
    const bool ran = this->RunUntil([&] { return done; });
    worker.join();
    poster.join();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(sawSecond);
}

// The loop's thread waiting for a worker serves its calls and the work posted
// to be served, in order, and nothing else: no timer, no other posted work.
TYPED_TEST(Loop, ServeUntilRunsOnlyCallsAndServedWork) {
    int timerRuns = 0;
    const loop::TTimer timer = this->loop.StartTimer(0, [&] { ++timerRuns; }, true);
    std::atomic<bool> finished{false};
    std::vector<int> order;
    bool held = false;
    this->loop.Post([&] { held = true; }); // held is the default
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            this->loop.Call([&, i] { order.push_back(i); });
            this->loop.Post([&] { held = true; }, loop::TWhileWaiting::Held);
        }
        this->loop.Post([&] { order.push_back(100); }, loop::TWhileWaiting::Served);
        finished = true;
        this->loop.Notify();
    });
    std::this_thread::sleep_for(5ms); // the timer is due meanwhile
    const bool served = this->loop.ServeUntil(
        [&] { return finished.load() && order.size() == 21; }, 10s);
    worker.join();
    EXPECT_TRUE(served);
    ASSERT_EQ(order.size(), 21u);
    EXPECT_EQ(order.back(), 100);
    EXPECT_EQ(timerRuns, 0);
    EXPECT_FALSE(held);
    EXPECT_FALSE(this->loop.ServeUntil([] { return false; }, 20ms));
    // The loop itself runs what was held.
    ASSERT_TRUE(this->RunUntil([&] { return held; }));
}

TYPED_TEST(Loop, AClosedScopeDropsItsWorkUnrun) {
    std::vector<char> ran;
    auto token = std::make_shared<int>(0); // held by the dropped work
    {
        loop::TPostScope scope(this->loop, loop::TWhileWaiting::Held);
        this->loop.Post([&] { ran.push_back('a'); });
        scope.Post([&, token] { ran.push_back('x'); });
        this->loop.Post([&] { ran.push_back('b'); });
        scope.Close();
        scope.Post([&, token] { ran.push_back('y'); });
        EXPECT_EQ(token.use_count(), 1) << "dropped work is destroyed at once";
    }
    loop::TPostScope open(this->loop, loop::TWhileWaiting::Served);
    open.Post([&] { ran.push_back('c'); });
    ASSERT_TRUE(this->RunUntil([&] { return ran.size() == 3; }));
    this->Pass(20);
    EXPECT_EQ(ran, (std::vector<char>{'a', 'b', 'c'}));
}

// Socket watches -------------------------------------------------------------------

TYPED_TEST(Loop, AWatchRunsWhileDataWaitsAndNotAfterItGoes) {
    if (!TypeParam::kRealSockets) GTEST_SKIP() << "the fake's sockets are made readable by hand";
    driver::TUdp watched, sender;
    std::vector<int> read;
    int calls = 0;
    auto watch = std::make_unique<loop::TWatch>(this->loop.WatchReadable(watched.Socket(), [&] {
        ++calls;
        if (const int b = watched.ReadOne(); b >= 0) read.push_back(b); // one per call
    }));
    sender.SendTo(watched, 1);
    sender.SendTo(watched, 2);
    sender.SendTo(watched, 3);
    // Level-triggered: what one call leaves brings it back.
    ASSERT_TRUE(this->RunUntil([&] { return read.size() == 3; })) << read.size();
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3}));
    watch.reset();
    const int before = calls;
    sender.SendTo(watched, 4);
    this->Pass(60);
    EXPECT_EQ(calls, before);
    EXPECT_EQ(watched.ReadOne(), 4);
}

TYPED_TEST(Loop, AWatchIsNotEnteredAgainFromANestedLoop) {
    if (!TypeParam::kRealSockets) GTEST_SKIP() << "the fake's sockets are made readable by hand";
    driver::TUdp watched, sender;
    int depth = 0, deepest = 0, calls = 0, read = 0;
    const loop::TWatch watch = this->loop.WatchReadable(watched.Socket(), [&] {
        ++calls;
        deepest = std::max(deepest, ++depth);
        if (watched.ReadOne() >= 0) ++read;
        if (calls == 1) this->Pass(50); // a modal box while the second datagram waits
        --depth;
    });
    sender.SendTo(watched, 1);
    sender.SendTo(watched, 2);
    ASSERT_TRUE(this->RunUntil([&] { return read == 2 && depth == 0; }));
    EXPECT_EQ(deepest, 1);
}

TYPED_TEST(Loop, AWatchMayEndItselfInsideItsWork) {
    if (!TypeParam::kRealSockets) GTEST_SKIP() << "the fake's sockets are made readable by hand";
    driver::TUdp watched, sender;
    int calls = 0;
    loop::TWatch watch;
    watch = this->loop.WatchReadable(watched.Socket(), [&] {
        ++calls;
        watch.Reset(); // the datagram stays unread: nothing may call again
    });
    sender.SendTo(watched, 1);
    ASSERT_TRUE(this->RunUntil([&] { return calls > 0; }));
    this->Pass(50);
    EXPECT_EQ(calls, 1);
}

// The board's own socket (platform/net) under a watch: the datagram that
// wakes it is read whole, with the ends a recording needs.
TYPED_TEST(Loop, AWatchOfTheBoardsUdpSocketSeesADatagramArrive) {
    if (!TypeParam::kRealSockets) GTEST_SKIP() << "the fake's sockets are made readable by hand";
    net::TUdpSocket device, host;
    device.Bind(net::kLoopback, 0);
    host.Bind(net::kLoopback, 0);
    std::vector<std::string> read;
    net::TDatagramEnds ends;
    const loop::TWatch watch = this->loop.WatchReadable(device.Native(), [&] {
        std::vector<uint8_t> buffer(64);
        for (long n; (n = device.Receive(buffer, &ends)) >= 0;)
            read.emplace_back(buffer.begin(), buffer.begin() + n);
    });
    const std::string text = "ReadDIBit";
    host.SendTo(std::vector<uint8_t>(text.begin(), text.end()), device.Local(), 1000);
    ASSERT_TRUE(this->RunUntil([&] { return !read.empty(); }));
    EXPECT_EQ(read, (std::vector<std::string>{text}));
    EXPECT_EQ(ends.fromPort, host.Local().port);
    EXPECT_EQ(ends.toAddress, net::kLoopback);
    EXPECT_EQ(ends.toPort, device.Local().port);
}

// A datagram that arrives while the loop's thread waits awake for a worker's
// next call goes before the calls that follow (the host's next request, sent
// on the answer the worker's call just gave): the wait ends for it instead of
// serving a chain of calls for its whole length first.
TYPED_TEST(Loop, ADatagramEndsTheWaitForAWorkersNextCall) {
    if (!TypeParam::kRealSockets) GTEST_SKIP() << "the fake's sockets are made readable by hand";
    driver::TUdp watched, sender;
    std::atomic<bool> read{false};
    int callsBefore = 0; // loop's thread only, then read after the worker's join
    const loop::TWatch watch = this->loop.WatchReadable(watched.Socket(), [&] {
        if (watched.ReadOne() >= 0) read = true;
    });
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        this->loop.Call([] {}); // the loop's thread now waits awake for the next
        sender.SendTo(watched, 1);
        for (int i = 0; i < 5000 && !read; ++i)
            this->loop.Call([&] { callsBefore += read ? 0 : 1; });
        finished = true;
    });
    const bool done = this->RunUntil([&] { return finished && read; });
    worker.join();
    ASSERT_TRUE(done);
    // The call the wait had begun to run, one more ahead of the socket in the
    // same pass of the toolkit's loop.
    EXPECT_LE(callsBefore, 2);
}

// The fake's own: manual time -------------------------------------------------------

TEST(FakeLoop, AdvanceRunsEachTimerAtItsDueTime) {
    loop::TFakeLoop fake;
    std::vector<std::pair<char, int64_t>> runs;
    loop::TTimer later;
    const loop::TTimer every = fake.StartTimer(400, [&] { runs.emplace_back('r', fake.Now()); }, true);
    const loop::TTimer once = fake.StartTimer(250, [&] {
        runs.emplace_back('o', fake.Now());
        later = fake.StartTimer(0, [&] { runs.emplace_back('z', fake.Now()); }, false);
    }, false);
    fake.Advance(249);
    EXPECT_TRUE(runs.empty());
    fake.Advance(1000);
    EXPECT_EQ(runs, (std::vector<std::pair<char, int64_t>>{
                        {'o', 250}, {'z', 250}, {'r', 400}, {'r', 800}, {'r', 1200}}));
    EXPECT_EQ(fake.Now(), 1249);
    EXPECT_EQ(fake.PendingTimers(), 1u); // the repeating one
}

TEST(FakeLoop, PostedWorkWaitsForRunPosted) {
    loop::TFakeLoop fake;
    int ran = 0;
    fake.Post([&] {
        ++ran;
        fake.Post([&] { ++ran; });
    });
    fake.Advance(1000);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(fake.RunPosted(), 2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(fake.RunPosted(), 0);
}

TEST(FakeLoop, ReadableRunsTheWatchOfThatSocket) {
    loop::TFakeLoop fake;
    int calls = 0;
    loop::TWatch watch = fake.WatchReadable(7, [&] {
        ++calls;
        EXPECT_TRUE(fake.Readable(7)); // never re-entered
    });
    EXPECT_TRUE(fake.Watching(7));
    EXPECT_FALSE(fake.Readable(8));
    EXPECT_TRUE(fake.Readable(7));
    EXPECT_EQ(calls, 1);
    watch.Reset();
    EXPECT_FALSE(fake.Watching(7));
    EXPECT_FALSE(fake.Readable(7));
}

} // namespace
