/*
 * Holds timers in two maps that must change together: one finds the entry by id, the other is
 * sorted by due time and gives RunNext its next timer.
 */
#include "TimerList.h"

namespace loop {

void TTimerList::Schedule(uint64_t id, TEntry& entry, int64_t due) {
    // The rising count keeps keys unique when due times are equal.
    entry.key = {due, ++m_nOrder};
    m_ByDue.emplace(entry.key, id);
}

void TTimerList::Add(uint64_t id, int64_t due, int64_t interval, TWork work) {
    TEntry& entry = m_Timers[id];
    entry.interval = interval;
    entry.work = std::make_shared<TWork>(std::move(work));
    Schedule(id, entry, due);
}

void TTimerList::Remove(uint64_t id) {
    const auto it = m_Timers.find(id);
    if (it == m_Timers.end()) return;
    m_ByDue.erase(it->second.key);
    m_Timers.erase(it);
}

bool TTimerList::RunNext(int64_t now) {
    if (m_ByDue.empty() || m_ByDue.begin()->first.first > now) return false;
    const auto first = m_ByDue.begin();
    const int64_t due = first->first.first;
    const uint64_t id = first->second;
    m_ByDue.erase(first);
    const auto it = m_Timers.find(id);
    const std::shared_ptr<TWork> work = it->second.work;
    if (it->second.interval > 0) {
        const int64_t next = due + it->second.interval;
        // Set before the work runs, so the work can remove its own timer. With due 100 and
        // interval 30, a run at 110 gives 130, and one at 135 gives 165.
        Schedule(id, it->second, next > now ? next : now + it->second.interval);
    } else {
        m_Timers.erase(it);
    }
    (*work)();
    return true;
}

} // namespace loop
