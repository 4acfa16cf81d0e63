// TTimerList: the timers of a backend that keeps them itself (the fake loop,
// Win32), in the order they are due.
//
// Times are the backend's own clock in any unit (the fake's milliseconds,
// Win32's microseconds). Timers due at the same time run in the order they
// were started. A repeating timer is due again one interval after it was due,
// so a late run does not shift the ones after it, unless that moment has
// passed too: then one interval after the run, and the missed ones are
// skipped (as Qt does).
#pragma once

#include "BoardLoop.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace loop {

class TTimerList {
public:
    // Timer `id` runs `work` at `due`, then every `interval` (0: once).
    void Add(uint64_t id, int64_t due, int64_t interval, TWork work);
    // Nothing when `id` is not (or no longer) held.
    void Remove(uint64_t id);
    bool Empty() const { return m_Timers.empty(); }
    size_t Size() const { return m_Timers.size(); }
    // The earliest due time; Empty() must be false.
    int64_t NextDue() const { return m_ByDue.begin()->first.first; }
    // Runs the earliest timer if it is due at `now`; false when none is.
    // Its work may start and end timers, itself included.
    bool RunNext(int64_t now);

private:
    using TKey = std::pair<int64_t, uint64_t>; // due, order of starting
    struct TEntry {
        TKey key;
        int64_t interval;
        std::shared_ptr<TWork> work; // held by the run too: it may end its own timer
    };
    void Schedule(uint64_t id, TEntry& entry, int64_t due);

    std::map<TKey, uint64_t> m_ByDue; // the timers' ids by due time
    std::unordered_map<uint64_t, TEntry> m_Timers;
    uint64_t m_nOrder = 0;
};

} // namespace loop
