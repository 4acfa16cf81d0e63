// The event journal under any mix of appends (of any size) and page reads
// (from any number, of any length and byte bound, of one type or all), with
// small bounds so that the oldest events go often. Every page must keep the
// journal's promises: numbers in order after the one asked for, nothing held
// past the bounds but the newest event, a lost count that accounts for every
// number skipped, and a next page that starts where this one ended.
//
// Input: a list of operations, four bytes each: an op byte (append or read,
// and the type), then three argument bytes.
#include "EventJournal.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr size_t kHeld = 32;
constexpr size_t kHeldBytes = 2048;
const char* const kTypes[] = {"log", "di", "do", "link"};

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    control::TEventJournal journal(kHeld, kHeldBytes);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t op = data[i];
        const char* type = kTypes[op & 3];
        if (op & 0x80) {
            journal.Append(type, "\"text\":\"" + std::string(size_t(data[i + 1]) * 8, 'x') + "\"");
            Check(journal.HeldEvents() <= kHeld);
            Check(journal.HeldEvents() == 1 || journal.HeldBytes() <= kHeldBytes);
            continue;
        }
        const uint64_t last = journal.Last();
        const uint64_t after = data[i + 1] % 4 == 0 ? last + data[i + 2] % 4 // at or past the end
                                                    : (last * data[i + 2]) / 255;
        const size_t max = 1 + data[i + 3] % 16;
        const size_t maxBytes = (op & 0x40) ? size_t(data[i + 3]) * 16 : SIZE_MAX;
        const bool filtered = op & 0x20;
        const auto read = journal.After(after, max, filtered ? type : nullptr, maxBytes);
        Check(read.events.size() <= max);
        Check(read.next >= after);
        Check(!read.more || read.next < last);
        size_t bytes = 0;
        uint64_t previous = after + read.lost;
        for (const auto& e : read.events) {
            Check(e->seq > previous && e->seq <= read.next);
            Check(!filtered || e->type == type);
            Check(!e->data.empty() && e->data.front() == '{' && e->data.back() == '}');
            if (!filtered) Check(e->seq == previous + 1); // nothing skipped but what was lost
            previous = e->seq;
            bytes += e->data.size();
        }
        Check(read.events.size() <= 1 || bytes <= maxBytes);
        if (!read.more) Check(read.next == std::max(after, last));
        // The next page goes on after this one, without overlap.
        const auto next = journal.After(read.next, max, filtered ? type : nullptr, maxBytes);
        Check(next.lost == 0);
        Check(next.events.empty() || next.events.front()->seq > read.next);
    }
    return 0;
}
