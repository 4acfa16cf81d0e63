// Pumping the test thread's apartment until something has happened.
#pragma once

#include "com/ComRuntime.h"

#include <chrono>
#include <functional>

namespace testbus {

// Pumps until `done` holds or `timeoutMs` passed; the last answer of `done`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        PumpMessages(20);
    }
    return true;
}

// Pumps for `ms` whatever happens.
inline void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        PumpMessages(10);
}

} // namespace testbus
