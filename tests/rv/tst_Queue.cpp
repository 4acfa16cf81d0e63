// The receive queue under a flood: the host's own loop keeps running between
// bounded batches, what waits stays within the queue's caps, and every message
// that did not fit is counted, exactly, once per episode. What the hand-over
// between the bus threads and the apartment keeps: every message once, whole,
// in arrival order across listeners, also through a handler that pumps, and
// nothing after the apartment ended.
#include "Pump.h"

#include "rv/Rendezvous.h"

#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A host with its own event loop: a 10 ms timer and the apartment's
// descriptor, as a program with a GUI or a select loop has them.
struct HostLoop {
    std::vector<Clock::time_point> ticks;

    // Runs until `done` holds (checked after each wake-up) or `limit` passed.
    bool RunUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
        const auto end = Clock::now() + limit;
        auto next = Clock::now() + milliseconds(10);
        while (!done()) {
            const auto now = Clock::now();
            if (now > end) return false;
            if (now >= next) {
                ticks.push_back(now);
                next = now + milliseconds(10);
            }
            const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now());
            pollfd pfd{ApartmentEventFd(), POLLIN, 0};
            if (poll(&pfd, 1, int(std::max<int64_t>(wait.count(), 0))) > 0) PumpMessages(0);
        }
        return true;
    }
    milliseconds LongestGap() const {
        milliseconds longest{0};
        for (size_t i = 1; i < ticks.size(); ++i)
            longest = std::max(longest,
                               std::chrono::duration_cast<milliseconds>(ticks[i] - ticks[i - 1]));
        return longest;
    }
};

class Flood : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Open();
        m_queue = m_env.GetDefaultQueue();
        m_env.GetQueueHolder().TakeQueue(m_queue);
        m_transport.Create("", "", kBus);
    }
    void TearDown() override { CoUninitialize(); }

    // `count` messages from another thread, as fast as it can.
    std::thread Burst(int count) {
        return std::thread([this, count] {
            rv::Transport own;
            own.Create("", "", kBus);
            rv::Message m;
            m.Create(0);
            m.SetSendSubject("FLOOD");
            for (int i = 0; i < count; ++i) {
                m.Reset();
                m.AddString("DATA", std::to_string(i));
                own.Send(m);
            }
        });
    }

    static constexpr const char* kBus = "inproc:flood";
    rv::Environment m_env;
    rv::Queue m_queue;
    rv::Transport m_transport;
};

TEST_F(Flood, ASlowHostKeepsItsTimersAndHearsEachDropOnceWithTheExactCount) {
    constexpr uint64_t kCap = 300;
    m_queue.SetLimits({kCap, rv::QueueLimits::kDefaultBytes});
    int delivered = 0;
    std::vector<uint64_t> reports;
    rv::Listener listener(
        [&](rv::Listener&, rv::Message&) {
            ++delivered;
            std::this_thread::sleep_for(milliseconds(2)); // a slow handler
        },
        [&](rv::Listener&, uint64_t count) { reports.push_back(count); });
    listener.Create(m_queue, m_transport, "FLOOD", 0);

    HostLoop host;
    for (int episode = 0; episode < 2; ++episode) {
        constexpr int kSent = 2000;
        const int before = delivered;
        // The whole burst arrives before the host looks (a sender on another
        // machine outruns it as much), so one episode covers it.
        Burst(kSent).join();
        const auto accounted = [&] {
            return reports.size() == size_t(episode + 1) &&
                   uint64_t(delivered - before) + reports.back() >= uint64_t(kSent);
        };
        ASSERT_TRUE(host.RunUntil(accounted)) << "episode " << episode << ": " << delivered - before
                                              << " delivered, " << reports.size() << " reports";
        host.RunUntil([] { return false; }, milliseconds(100)); // nothing more comes
        // No more waited than the cap; nothing was lost uncounted.
        EXPECT_EQ(delivered - before, int(kCap)) << "episode " << episode;
        EXPECT_EQ(reports.back(), uint64_t(kSent) - kCap) << "episode " << episode;
    }
    EXPECT_EQ(reports.size(), 2u);
    // 300 messages of 2 ms are 600 ms of handling; the timer still ran every
    // few batches' worth of time.
    EXPECT_LT(host.LongestGap(), milliseconds(250)) << host.ticks.size() << " ticks";
}

TEST_F(Flood, TheByteCapCountsSubjectsAndPayloads) {
    rv::Message probe;
    probe.Create(0);
    probe.SetSendSubject("FLOOD");
    probe.AddString("DATA", "0");
    // Room for exactly three one-digit messages.
    const uint64_t each = std::string("FLOOD").size() + probe.Image().size();
    m_queue.SetLimits({rv::QueueLimits::kDefaultMessages, 3 * each});
    int delivered = 0;
    uint64_t dropped = 0;
    rv::Listener listener([&](rv::Listener&, rv::Message&) { ++delivered; },
                          [&](rv::Listener&, uint64_t count) { dropped += count; });
    listener.Create(m_queue, m_transport, "FLOOD", 0);
    Burst(10).join();
    ASSERT_TRUE(testbus::PumpUntil([&] { return dropped != 0; }));
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(dropped, 7u);
}

// Several batches' worth from one sender, each message told by its text.
TEST_F(Flood, AHandlerThatPumpsGoesOnWithTheNextDeliveriesInOrder) {
    constexpr int kSent = 500;
    std::vector<int> order;
    int depth = 0, deepest = 0;
    rv::Listener listener([&](rv::Listener&, rv::Message& m) {
        order.push_back(std::stoi(m.FieldText("DATA")));
        // Every seventh handler pumps, up to three deep, as a modal dialog would.
        if (order.back() % 7 == 0 && depth < 3) {
            ++depth;
            deepest = std::max(deepest, depth);
            PumpMessages(0);
            PumpMessages(0);
            --depth;
        }
    });
    listener.Create(m_queue, m_transport, "FLOOD", 0);
    Burst(kSent).join();
    ASSERT_TRUE(testbus::PumpUntil([&] { return order.size() >= size_t(kSent); }));
    testbus::PumpFor(100);
    std::vector<int> expected(kSent);
    for (int i = 0; i < kSent; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_GE(deepest, 2); // the nested pumps did deliver
}

// Two listeners on one queue, messages of changing sizes: each delivery is
// the one sent, whole, in the order sent, whatever the handler did with the
// message before it (extended it, destroyed it).
TEST_F(Flood, DeliveriesAreWholeAndInArrivalOrderAcrossListeners) {
    struct Got {
        std::string subject, data;
        size_t size;
        const rv::Listener* listener;
    };
    std::vector<Got> got;
    const auto record = [&](rv::Listener& l, rv::Message& m) {
        Got g{m.SendSubject(), "", m.Image().size(), &l};
        try {
            g.data = m.FieldText("DATA");
        } catch (const rv::Error&) {} // a message without the field
        got.push_back(std::move(g));
        if (got.size() % 3 == 1) m.AddString("EXTRA", std::string(300, 'x'));
        if (got.size() % 3 == 2) m.Destroy();
    };
    rv::Listener a(record), b(record);
    a.Create(m_queue, m_transport, "FLOOD.A", 0);
    b.Create(m_queue, m_transport, "FLOOD.LONGER.SUBJECT.B", 0);
    std::vector<Got> sent;
    std::thread sender([&] {
        rv::Transport own;
        own.Create("", "", kBus);
        rv::Message m;
        m.Create(0);
        for (int i = 0; i < 400; ++i) {
            // Runs of one listener, then the other; sizes up and down.
            const std::string subject = (i / 3) % 2 ? "FLOOD.LONGER.SUBJECT.B" : "FLOOD.A";
            const std::string data = i % 5 == 4 ? "" : std::string(size_t((i * 37) % 500), 'a' + i % 26);
            m.Reset();
            m.SetSendSubject(subject);
            if (i % 11 != 10) m.AddString("DATA", data); // some without any field
            own.Send(m);
            sent.push_back({subject, i % 11 != 10 ? data : "", m.Image().size(),
                            subject == "FLOOD.A" ? &a : &b});
        }
    });
    sender.join();
    ASSERT_TRUE(testbus::PumpUntil([&] { return got.size() >= sent.size(); }));
    testbus::PumpFor(100);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].subject, sent[i].subject) << i;
        EXPECT_EQ(got[i].data, sent[i].data) << i;
        EXPECT_EQ(got[i].size, sent[i].size) << i;
        EXPECT_EQ(got[i].listener, sent[i].listener) << i;
    }
}

// The apartment ends inside a handler with more queued: nothing more runs,
// and what waited is let go (the leak checker sees the rest).
TEST_F(Flood, NothingRunsAfterTheApartmentEndsInsideAHandler) {
    int delivered = 0;
    rv::Listener listener([&](rv::Listener&, rv::Message&) {
        if (++delivered == 10) CoUninitialize();
    });
    listener.Create(m_queue, m_transport, "FLOOD", 0);
    Burst(200).join();
    ASSERT_TRUE(testbus::PumpUntil([&] { return delivered >= 10; }));
    testbus::PumpFor(100);
    EXPECT_EQ(delivered, 10);
    Burst(5).join(); // into a queue whose apartment has gone
    testbus::PumpFor(100);
    EXPECT_EQ(delivered, 10);
}

TEST(QueueLimits, TheEnvironmentSetsTheDefaults) {
    const struct {
        const char* messages; // nullptr: unset
        uint64_t expected;
    } cases[] = {
        {nullptr, rv::QueueLimits::kDefaultMessages},
        {"100", 100},
        {"0", rv::QueueLimits::kDefaultMessages},
        {"-5", rv::QueueLimits::kDefaultMessages},
        {"12x", rv::QueueLimits::kDefaultMessages},
        {"", rv::QueueLimits::kDefaultMessages},
        {"99999999999999999999999", rv::QueueLimits::kDefaultMessages},
    };
    for (const auto& c : cases) {
        if (c.messages)
            setenv("VELMORA_PENDING_MSGS", c.messages, 1);
        else
            unsetenv("VELMORA_PENDING_MSGS");
        EXPECT_EQ(rv::QueueLimits::FromEnvironment().messages, c.expected)
            << (c.messages ? c.messages : "unset");
    }
    setenv("VELMORA_PENDING_BYTES", "4096", 1);
    EXPECT_EQ(rv::QueueLimits::FromEnvironment().bytes, 4096u);
    unsetenv("VELMORA_PENDING_MSGS");
    unsetenv("VELMORA_PENDING_BYTES");

    rv::Environment env;
    env.Open();
    rv::Queue queue = env.GetDefaultQueue();
    queue.SetLimits({0, 0}); // at least one of each
    EXPECT_EQ(queue.Limits().messages, 1u);
    EXPECT_EQ(queue.Limits().bytes, 1u);
    CoUninitialize();
}

} // namespace
