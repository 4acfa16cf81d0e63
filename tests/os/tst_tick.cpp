/*
 * Checks the millisecond counter against a real pause, and TickDiff on fixed values around the
 * 32-bit wrap.
 */
#include "Tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Tick, CountsMilliseconds) {
    const uint32_t before = os::GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t elapsed = os::TickDiff(os::GetTickCount(), before);
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(Tick, DiffIsCorrectAcrossTheWrap) {
    struct {
        uint32_t to, from, elapsed;
    } cases[] = {
        {5000, 2000, 3000},
        {100, 0xFFFFFF00u, 356}, // the counter wrapped between the two ticks
        {0, 0xFFFFFFFFu, 1},
        {7, 7, 0},
    };
    // From 0xFFFFFF00 it is 256 ticks to the wrap and 100 after it, hence 356.
    for (const auto& c : cases)
        EXPECT_EQ(os::TickDiff(c.to, c.from), c.elapsed) << c.to << " " << c.from;
}
