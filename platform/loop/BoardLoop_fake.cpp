/*
 * Runs timers and socket watches on a clock moved by hand. Both draw their ids from NextId, so End
 * can drop an id from both containers without knowing which one holds it. Advance drives the timer
 * list, RunPosted drains the inherited queue and Readable calls a watch's work directly.
 */
#include "BoardLoop_fake.h"

#include "TimerList.h"

#include <algorithm>

namespace loop {

TFakeLoop::TFakeLoop() : m_Timers(std::make_unique<TTimerList>()) {}
TFakeLoop::~TFakeLoop() = default;

TTimer TFakeLoop::StartTimer(int ms, TWork work, bool repeat) {
    const uint64_t id = NextId();
    ms = std::max(ms, 0);
    // A repeating timer of 0 ms gets an interval of 1, since an interval of 0 means run once.
    m_Timers->Add(id, m_nNow + ms, repeat ? std::max(ms, 1) : 0, std::move(work));
    return MakeTimer(id);
}

TWatch TFakeLoop::WatchReadable(TSocket socket, TWork work) {
    const uint64_t id = NextId();
    m_Watches[id] = {socket, std::make_shared<TWork>(std::move(work))};
    return MakeWatch(id);
}

void TFakeLoop::End(uint64_t id) {
    m_Timers->Remove(id);
    m_Watches.erase(id);
}

void TFakeLoop::Advance(int ms) {
    const int64_t until = m_nNow + std::max(ms, 0);
    while (!m_Timers->Empty() && m_Timers->NextDue() <= until) {
        m_nNow = std::max(m_nNow, m_Timers->NextDue());
        m_Timers->RunNext(m_nNow);
    }
    m_nNow = until;
}

int TFakeLoop::RunPosted() {
    int ran = 0;
    while (ServePosted(&ran)) {}
    return ran;
}

bool TFakeLoop::Readable(TSocket socket) {
    for (auto& [id, watch] : m_Watches) {
        if (watch.socket != socket) continue;
        if (watch.running) return true; // never re-entered
        const uint64_t running = id;
        const std::shared_ptr<TWork> work = watch.work;
        watch.running = true;
        (*work)();
        // The work may have ended its own watch, which leaves `watch` and `id` dangling; hence the
        // copied id and the fresh lookup.
        const auto it = m_Watches.find(running);
        if (it != m_Watches.end()) it->second.running = false;
        return true;
    }
    return false;
}

size_t TFakeLoop::PendingTimers() const {
    return m_Timers->Size();
}

bool TFakeLoop::Watching(TSocket socket) const {
    return std::any_of(m_Watches.begin(), m_Watches.end(),
                       [&](const auto& w) { return w.second.socket == socket; });
}

} // namespace loop
