// The event journal: numbering, what is held, what a late reader lost.
#include "EventJournal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
    const auto first = nlohmann::json::parse(read.events[0].data);
    EXPECT_EQ(first["seq"], 1);
    EXPECT_EQ(first["text"], "Start");
    EXPECT_EQ(first["time"].get<std::string>().size(), 24u); // 2026-01-31T12:34:56.789Z
    const auto second = nlohmann::json::parse(read.events[1].data);
    EXPECT_EQ(read.events[1].type, "di");
    EXPECT_EQ(second["addr"], 2);
    EXPECT_EQ(second["value"], 8);
    EXPECT_TRUE(j.After(2, 10).events.empty());
    EXPECT_EQ(j.After(0, 10, "log").events.size(), 1u);
    EXPECT_EQ(j.After(0, 1).events.size(), 1u);
}

TEST(EventJournal, LogTextsOfAnyBytesStayJson) {
    TEventJournal j;
    j.Append("log", "\"text\":" + JsonString(std::string("<< \"q\" \\ \n \x01 \xff\xfe", 14)));
    const auto e = nlohmann::json::parse(j.After(0, 1).events.at(0).data);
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
    EXPECT_EQ(read.events[0].seq, 11u);
    EXPECT_EQ(j.After(10, 1).lost, 0u);
    EXPECT_EQ(j.After(10, 1).events.at(0).seq, 11u);
}

TEST(EventJournal, WaitersWakeOnAnEventAndOnClose) {
    TEventJournal j;
    EXPECT_TRUE(j.WaitAfter(0, 1ms)); // times out, still open
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        j.Append("link", "\"state\":\"waiting\"");
    });
    EXPECT_TRUE(j.WaitAfter(0, 10s));
    EXPECT_EQ(j.Last(), 1u);
    writer.join();
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        j.Close();
    });
    EXPECT_FALSE(j.WaitAfter(1, 10s));
    closer.join();
}
