// The event journal: numbering, what is held, what a late reader lost.
#include "EventJournal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>

using namespace control;
using namespace std::chrono_literals;

TEST(EventJournal, NumbersEventsAndStampsThem) {
    TEventJournal j;
    EXPECT_EQ(j.Last(), 0u);
    EXPECT_EQ(j.Append("log", "\"text\":" + JsonString("Start")), 1u);
    EXPECT_EQ(j.Append("di", "\"addr\":2,\"value\":8"), 2u);
    const auto read = j.After(0, 10);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.lost, 0u);
    const auto first = nlohmann::json::parse(read.events[0]->data);
    EXPECT_EQ(first["seq"], 1);
    EXPECT_EQ(first["text"], "Start");
    EXPECT_EQ(first["time"].get<std::string>().size(), 24u); // 2026-01-31T12:34:56.789Z
    const auto second = nlohmann::json::parse(read.events[1]->data);
    EXPECT_EQ(read.events[1]->type, "di");
    EXPECT_EQ(second["addr"], 2);
    EXPECT_EQ(second["value"], 8);
    EXPECT_TRUE(j.After(2, 10).events.empty());
    EXPECT_EQ(j.After(0, 10, "log").events.size(), 1u);
    EXPECT_EQ(j.After(0, 1).events.size(), 1u);
}

// An event's time: UTC to the millisecond, across a day's, a month's and a
// leap year's ends.
TEST(EventJournal, EventTimesAreUtcToTheMillisecond) {
    using namespace std::chrono;
    const struct {
        milliseconds sinceEpoch;
        const char* text;
    } cases[] = {
        {0ms, "1970-01-01T00:00:00.000Z"},
        {86'399'999ms, "1970-01-01T23:59:59.999Z"},
        {951'782'400'000ms + 7ms, "2000-02-29T00:00:00.007Z"},
        {1'798'761'599'123ms, "2026-12-31T23:59:59.123Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventTime(system_clock::time_point(c.sinceEpoch)), c.text);
}

TEST(EventJournal, LogTextsOfAnyBytesStayJson) {
    TEventJournal j;
    j.Append("log", "\"text\":" + JsonString(std::string("<< \"q\" \\ \n \x01 \xff\xfe", 14)));
    const auto e = nlohmann::json::parse(j.After(0, 1).events.at(0)->data);
    EXPECT_EQ(e["text"].get<std::string>().substr(0, 12), "<< \"q\" \\ \n \x01");
}

TEST(EventJournal, AReaderTooFarBehindIsToldWhatItLost) {
    TEventJournal j;
    const size_t total = TEventJournal::kHeld + 10;
    for (size_t i = 0; i < total; ++i)
        j.Append("do", "\"addr\":0,\"value\":1");
    const auto read = j.After(3, 5);
    EXPECT_EQ(read.lost, 7u); // 4 to 10 are gone; 11 is the oldest held
    ASSERT_EQ(read.events.size(), 5u);
    EXPECT_EQ(read.events[0]->seq, 11u);
    EXPECT_EQ(j.After(10, 1).lost, 0u);
    EXPECT_EQ(j.After(10, 1).events.at(0)->seq, 11u);
}

TEST(EventJournal, WaitersWakeOnAnEventAndOnClose) {
    TEventJournal j;
    EXPECT_TRUE(j.WaitAfter(0, 1ms)); // times out, still open
    // A wait that ends by its time looks like one that was woken (both say
    // "open"): the waits below are long, so only a wake-up ends them early.
    constexpr auto kLong = 60s;
    const auto woken = [&](auto began) { return std::chrono::steady_clock::now() - began < kLong / 2; };
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        j.Append("link", "\"state\":\"waiting\"");
    });
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(j.WaitAfter(0, kLong));
    EXPECT_TRUE(woken(began)) << "the append did not wake the waiter";
    EXPECT_EQ(j.Last(), 1u);
    writer.join();
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        j.Close();
    });
    began = std::chrono::steady_clock::now();
    EXPECT_FALSE(j.WaitAfter(1, kLong));
    EXPECT_TRUE(woken(began)) << "the close did not wake the waiter";
    closer.join();
}

TEST(EventJournal, HoldsNoMoreBytesThanItsBound) {
    // Four events of about 1 KiB fit a bound of 4.5 KiB; the fifth pushes the oldest out.
    TEventJournal j(100, 4608);
    const std::string big = "\"text\":\"" + std::string(1000, 'x') + '"';
    for (int i = 0; i < 5; ++i)
        j.Append("log", big);
    EXPECT_EQ(j.HeldEvents(), 4u);
    EXPECT_LE(j.HeldBytes(), 4608u);
    const auto read = j.After(0, 100);
    EXPECT_EQ(read.lost, 1u);
    ASSERT_EQ(read.events.size(), 4u);
    EXPECT_EQ(read.events[0]->seq, 2u);
    // An event larger than the whole bound is still held, alone.
    j.Append("log", "\"text\":\"" + std::string(10000, 'y') + '"');
    EXPECT_EQ(j.HeldEvents(), 1u);
    EXPECT_EQ(j.After(5, 10).events.at(0)->seq, 6u);
}

TEST(EventJournal, PagesGoOnWhereTheLastEnded) {
    TEventJournal j;
    for (int i = 1; i <= 10; ++i)
        j.Append(i % 2 ? "log" : "do", "\"n\":" + std::to_string(i));
    struct {
        uint64_t after;
        size_t max;
        const char* type;
        size_t maxBytes;
        std::vector<uint64_t> seqs;
        uint64_t next;
        bool more;
    } cases[] = {
        {0, 3, nullptr, SIZE_MAX, {1, 2, 3}, 3, true},
        {3, 100, nullptr, SIZE_MAX, {4, 5, 6, 7, 8, 9, 10}, 10, false},
        {0, 2, "log", SIZE_MAX, {1, 3}, 3, true},   // 4 is not looked at yet
        {3, 100, "log", SIZE_MAX, {5, 7, 9}, 10, false}, // 10 looked at: the page's end
        {9, 100, "log", SIZE_MAX, {}, 10, false},
        {10, 100, nullptr, SIZE_MAX, {}, 10, false},
        {20, 100, nullptr, SIZE_MAX, {}, 20, false}, // past the newest: stays where asked
        {0, 100, nullptr, 1, {1}, 1, true},          // the first always, whatever its size
    };
    for (const auto& c : cases) {
        const auto read = j.After(c.after, c.max, c.type, c.maxBytes);
        std::vector<uint64_t> seqs;
        for (const auto& e : read.events)
            seqs.push_back(e->seq);
        EXPECT_EQ(seqs, c.seqs) << "after " << c.after;
        EXPECT_EQ(read.next, c.next) << "after " << c.after;
        EXPECT_EQ(read.more, c.more) << "after " << c.after;
    }
}

TEST(EventJournal, APageLooksAtABoundedNumberOfEvents) {
    TEventJournal j;
    for (size_t i = 0; i < TEventJournal::kScanned + 5; ++i)
        j.Append("do", "\"addr\":0");
    j.Append("log", "\"text\":\"end\"");
    const auto first = j.After(0, 10, "log");
    EXPECT_TRUE(first.events.empty());
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.next, TEventJournal::kScanned);
    const auto second = j.After(first.next, 10, "log");
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_FALSE(second.more);
}

TEST(EventJournal, TheWakerIsCalledOnlyAtTheEventAReaderWaitsFor) {
    TEventJournal j;
    int calls = 0;
    j.SetWaker([&] { ++calls; });
    j.Append("log", ""); // nobody waits: nobody is woken
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(j.WakeAfter(0)); // event 1 is there to read: nothing asked
    EXPECT_TRUE(j.WakeAfter(1));
    j.Append("log", "");
    j.Append("log", ""); // one call for the burst
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(j.WakeAfter(3));
    EXPECT_TRUE(j.WakeAfter(3)); // two readers: still one call
    j.Append("log", "");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(j.WakeAfter(4));
    j.SetWaker(nullptr);
    j.Append("log", "");
    EXPECT_EQ(calls, 2);
}
