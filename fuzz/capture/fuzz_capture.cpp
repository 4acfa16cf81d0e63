// Feeds arbitrary bytes to the capture reader of `pinvale-host replay`, as a
// file handed to it could hold them, and plans a replay from what it reads
// (time stamps too: the gaps between requests). The sanitizers catch any read
// outside the file's bytes and any overflow in the arithmetic on the stamps.
#include "ReplayPlan.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const traffic::TCapture capture =
            traffic::ParseCapture(std::span<const uint8_t>(data, size));
        const traffic::TReplayPlan plan = traffic::PlanReplay(capture);
        for (const auto& step : plan.steps) {
            if (step.gapNs < 0) __builtin_trap(); // a replay never waits backwards
            for (const traffic::TExpectedMessage& m : step.expected) {
                if (m.afterNs < 0) __builtin_trap(); // nor expects a message before its request
                (void)traffic::IgnoredInReplay(m.message);
            }
        }
    } catch (const std::runtime_error&) {
        // Not a capture file, or no request in it: refused with a message.
    }
    return 0;
}
