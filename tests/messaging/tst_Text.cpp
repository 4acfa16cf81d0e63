// The component's own text rules, on their own: the slice rule with its
// 16-bit checks, UTF-8 decoding, and the duplicate filter's clock.
#include "CommTibRvText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>

namespace {

using velmora::OleString;

std::string Narrow(const OleString& text) {
    return com::Utf8FromUtf16(std::u16string_view(text.data(), text.size()));
}

OleString Wide(const std::string& utf8) {
    const std::u16string w = com::Utf16FromUtf8(utf8);
    return OleString(w.begin(), w.end());
}

TEST(SliceRule, Cases) {
    const std::string ahead(40000, '.');
    const std::string longest = "0123456ADDR" + std::string(32756, '.'); // 32767 characters
    const struct {
        const char* name;
        std::string text;
        const char* result;                // or nullptr
        HRESULT number = S_OK;             // when it fails
        const char* description = nullptr; // when it fails
    } cases[] = {
        {"seven digits", "0123456ADDR:abc\x05INFO", "0123456ADDR:ab"},
        {"text before", "head\x05INF0123456ADDR:abc\x05INFO tail", "0123456ADDR:ab"},
        {"peer layout",
         std::string("\x00\x00\x0B"
                     "0123456ADDR:abc\x00\x05INFO\x00",
                     25),
         "0123456ADDR:abc"},
        {"first of each", "0123456ADDR:ADDR\x05INFO\x05INFO", "0123456ADDR:ADD"},
        {"empty", "AB\x05INFOxADDR", ""},
        {"surrogate pair counts two",
         "\xF0\x9F\x98\x80"
         "12345ADDR\x05INFO",
         "\xF0\x9F\x98\x80"
         "12345ADD"},
        {"no ADDR", "0123456:abc\x05INFO", nullptr, E_INVALIDARG,
         "Invalid slice: start -7 is below 1"},
        {"ADDR at 7", "123456ADDR\x05INFO", nullptr, E_INVALIDARG,
         "Invalid slice: start 0 is below 1"},
        {"ADDR at 1", "ADDR\x05INFO", nullptr, E_INVALIDARG, "Invalid slice: start -6 is below 1"},
        {"nothing", "", nullptr, E_INVALIDARG, "Invalid slice: start -7 is below 1"},
        {"no INFO mark", "0123456ADDR:abc", nullptr, E_INVALIDARG,
         "Invalid slice: length -2 is below 0"},
        {"INFO without U+0005", "0123456ADDR:abc INFO", nullptr, E_INVALIDARG,
         "Invalid slice: length -2 is below 0"},
        {"mark before start", "\x05INFO...0123456ADDR", nullptr, E_INVALIDARG,
         "Invalid slice: length -9 is below 0"},
        // The 16-bit bounds themselves: 32767 is a start and a length, 32768 is not.
        {"start 32767", std::string(32766, '.') + "0123456ADDR\x05INFO", "0123456ADD"},
        {"start 32768", std::string(32767, '.') + "0123456ADDR\x05INFO", nullptr,
         DISP_E_OVERFLOW, "Overflow: slice start 32768 is outside -32768 to 32767"},
        {"length 32767", "0123456ADDR" + std::string(32757, '.') + "\x05INFO",
         longest.c_str()},
        {"length 32768", "0123456ADDR" + std::string(32758, '.') + "\x05INFO", nullptr,
         DISP_E_OVERFLOW, "Overflow: slice length 32768 is outside -32768 to 32767"},
        {"start past 16 bits", ahead + "0123456ADDR\x05INFO", nullptr, DISP_E_OVERFLOW,
         "Overflow: slice start 40001 is outside -32768 to 32767"},
        {"length past 16 bits", "0123456ADDR" + ahead + "\x05INFO", nullptr, DISP_E_OVERFLOW,
         "Overflow: slice length 40010 is outside -32768 to 32767"},
    };
    for (const auto& c : cases) {
        try {
            const OleString text = velmora::SliceReceivedText(Wide(c.text));
            ASSERT_NE(c.result, nullptr) << c.name << ": gave " << Narrow(text);
            EXPECT_EQ(Narrow(text), c.result) << c.name;
        } catch (const velmora::TextError& e) {
            ASSERT_EQ(c.result, nullptr) << c.name << ": " << Narrow(e.Description());
            EXPECT_EQ(e.Number(), c.number) << c.name;
            EXPECT_EQ(Narrow(e.Description()), c.description) << c.name;
        }
    }
}

TEST(DecodeUtf8, ReplacesBadSequencesAndDropsALeadingMark) {
    const auto decode = [](const std::string& bytes) {
        return velmora::DecodeUtf8Bytes(
            {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    };
    EXPECT_EQ(decode("\xEB\x8D\xB0\xEC\x9D\xB4\xED\x83\x80"), u"\uB370\uC774\uD0C0");
    EXPECT_EQ(decode("\xEF\xBB\xBF"
                     "ABC"),
              u"ABC");
    EXPECT_EQ(decode("A\xEF\xBB\xBF"), u"A\uFEFF"); // only a leading one goes
    EXPECT_EQ(decode("A\xFF"
                     "B"),
              u"A\uFFFD"
              "B");
    EXPECT_EQ(decode("A\xE2\x82"), u"A\uFFFD");   // cut short at the end
    EXPECT_EQ(decode("\xC0\xAF"), u"\uFFFD");     // overlong
    EXPECT_EQ(decode("\xED\xA0\x80"), u"\uFFFD"); // a surrogate's code
    EXPECT_EQ(decode(std::string("\0\x05", 2)), std::u16string(u"\0\x05", 2));
    EXPECT_EQ(decode("\xEF\xBB\xBF"), u""); // a mark alone: empty, no failure
    try {
        decode("");
        FAIL() << "no bytes decoded";
    } catch (const velmora::TextError& e) {
        EXPECT_EQ(e.Number(), E_INVALIDARG);
        EXPECT_EQ(e.Description(), u"No bytes to decode");
    }
}

TEST(DuplicateFilterClock, ElapsedTimeWrapsAtMidnight) {
    const struct {
        float now, last, elapsed;
    } cases[] = {
        {10.0f, 9.95f, 0.05f},     {100.0f, 0.0f, 100.0f},
        {0.05f, 86399.98f, 0.07f}, // just past midnight: still within the window
        {1.0f, 86000.0f, 401.0f},  // past midnight: not a duplicate any more
        {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(velmora::ElapsedSince(c.now, c.last), c.elapsed, 0.01f)
            << c.now << " - " << c.last;
}

TEST(DuplicateFilterClock, SecondsSinceLocalMidnight) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const float expected = float(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    const float seconds = velmora::SecondsSinceMidnight();
    EXPECT_GE(seconds, 0.0f);
    EXPECT_LT(seconds, 86400.0f);
    // Within two seconds of the clock read just before, midnight in between or not.
    EXPECT_LE(std::fmod(seconds - expected + 86400.0f, 86400.0f), 2.0f);
}

TEST(DuplicateFilterClock, FollowsTheClockFromSecondToSecond) {
    // Read over more than a second: each reading lies between the local
    // times just before and just after it, to the whole second.
    const auto local = [] {
        // The clock the component reads (time() may lag it by a tick).
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::tm tm{};
        localtime_r(&now.tv_sec, &tm);
        return float(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    float last = -1;
    int changes = 0;
    while (std::chrono::steady_clock::now() < end) {
        const float before = local();
        const float seconds = velmora::SecondsSinceMidnight();
        const float after = local();
        if (after < before) continue; // midnight in between
        ASSERT_GE(seconds, before);
        ASSERT_LE(seconds, after + 1.0f);
        if (std::floor(seconds) != std::floor(last)) ++changes;
        last = seconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(changes, 2); // it moved on to the next second at least once
}

} // namespace
