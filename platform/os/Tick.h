// The millisecond tick counter the board link measures silence with.
//
// A 32-bit value that wraps about every 49.7 days, as the board's host-side
// peers expect; elapsed times are therefore always taken with TickDiff, which
// is correct across the wrap. The counter is monotonic (not wall-clock), so a
// change of the system time never looks like link loss.
#pragma once

#include <cstdint>

namespace os {

// Milliseconds since an arbitrary start, truncated to 32 bits.
uint32_t GetTickCount();

// Elapsed ticks from `from` to `to`, modulo 2^32.
constexpr uint32_t TickDiff(uint32_t to, uint32_t from) {
    return to - from;
}

} // namespace os
