// The apartment queue: work posted from any thread runs on the owning
// thread, in order, when it pumps; a descriptor tells a host's own loop.
#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>
#include <vector>

namespace {

// The tests post callbacks to a thread's apartment and compare what PumpMessages, the event
// descriptor and a shared Log report afterwards. A heap-allocated Work carries its Log to the
// callback; whichever of RunWork and DiscardWork gets it records the outcome and frees it.
// Readable polls with a zero timeout, so it reports the descriptor's state at that moment without
// waiting. A handle from CurrentApartment is given back with ApartmentRelease, apart from the
// fixture's call to CoUninitialize on the test's thread.
bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

struct Log {
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    int discarded = 0;
};

struct Work {
    Log* log;
    int n;
};

void RunWork(void* context) {
    auto* work = static_cast<Work*>(context);
    work->log->ran.push_back(work->n);
    work->log->threads.push_back(std::this_thread::get_id());
    delete work;
}

void DiscardWork(void* context) {
    auto* work = static_cast<Work*>(context);
    ++work->log->discarded;
    delete work;
}

class Apartment : public ::testing::Test {
protected:
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Apartment, RunsWorkFromOtherThreadsOnItsOwnThreadInOrder) {
    com::Apartment* apartment = com::CurrentApartment();
    Log log;
    std::thread poster([&] {
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(com::ApartmentPost(apartment, RunWork, DiscardWork, new Work{&log, n}), S_OK);
    });
    // Joining first means all three posts are complete, so a pump with no waiting time can be
    // expected to run exactly 3.
    poster.join();
    EXPECT_TRUE(Readable(ApartmentEventFd()));
    EXPECT_EQ(PumpMessages(0), 3);
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3}));
    for (auto id : log.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(Readable(ApartmentEventFd()));
    com::ApartmentRelease(apartment);
}

TEST_F(Apartment, PumpWaitsForWorkUpToItsTimeout) {
    EXPECT_EQ(PumpMessages(20), 0);
    com::Apartment* apartment = com::CurrentApartment();
    Log log;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        com::ApartmentPost(apartment, RunWork, DiscardWork, new Work{&log, 7});
    });
    // The limit is far above the 30 ms delay, so a slow machine does not fail the test.
    EXPECT_EQ(PumpMessages(10000), 1);
    poster.join();
    EXPECT_EQ(log.ran, std::vector<int>{7});
    com::ApartmentRelease(apartment);
}

TEST_F(Apartment, WorkThatPostsAgainRunsAtTheNextPump) {
    com::Apartment* apartment = com::CurrentApartment();
    // Static because the callback is a plain function pointer: a lambda converts to one only if it
    // captures nothing.
    static com::Apartment* s_apartment;
    static int s_runs;
    s_apartment = apartment;
    s_runs = 0;
    const auto again = [](void*) {
        ++s_runs;
        com::ApartmentPost(
            s_apartment, [](void*) { ++s_runs; }, nullptr, nullptr);
    };
    com::ApartmentPost(apartment, again, nullptr, nullptr);
    // Runs the first callback but not the one it posts, which stays queued and keeps the
    // descriptor readable. The second pump runs that one, making 2 runs.
    EXPECT_EQ(PumpMessages(0), 1);
    EXPECT_TRUE(Readable(ApartmentEventFd()));
    EXPECT_EQ(PumpMessages(0), 1);
    EXPECT_EQ(s_runs, 2);
    com::ApartmentRelease(apartment);
}

TEST_F(Apartment, EndingDiscardsWaitingWorkAndRefusesMore) {
    com::Apartment* apartment = com::CurrentApartment();
    Log log;
    com::ApartmentPost(apartment, RunWork, DiscardWork, new Work{&log, 1});
    com::ApartmentPost(apartment, RunWork, DiscardWork, new Work{&log, 2});
    CoUninitialize();
    EXPECT_EQ(log.discarded, 2);
    EXPECT_TRUE(log.ran.empty());
    // On the stack, so this relies on a refused post calling neither callback: either would delete
    // a local object.
    Work refused{&log, 3};
    EXPECT_EQ(com::ApartmentPost(apartment, RunWork, DiscardWork, &refused), E_UNEXPECTED);
    com::ApartmentRelease(apartment);       // the handle outlives the apartment safely
    EXPECT_EQ(CoInitialize(nullptr), S_OK); // a new apartment for this thread
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
}

TEST_F(Apartment, AThreadsApartmentEndsWithTheThread) {
    com::Apartment* apartment = nullptr;
    // No CoUninitialize here: the thread's exit ends the apartment, while the handle carried out
    // of it still has to be released.
    std::thread owner([&] { apartment = com::CurrentApartment(); });
    owner.join();
    Work refused{nullptr, 0};
    EXPECT_EQ(com::ApartmentPost(apartment, RunWork, nullptr, &refused), E_UNEXPECTED);
    com::ApartmentRelease(apartment);
}

} // namespace
