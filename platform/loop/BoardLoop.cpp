// The loop's queue of posted work and calls, the same for every backend;
// a backend adds only its wake-up, its timers and its socket watches.
#include "BoardLoop.h"

namespace loop {

IBoardLoop::IBoardLoop() : m_LoopThread(std::this_thread::get_id()) {}

IBoardLoop::~IBoardLoop() {
    std::deque<TItem> dropped; // destroyed outside the lock
    std::lock_guard lock(m_Lock);
    dropped.swap(m_Queue);
}

// Called with the lock held; releases it. The wake-up is sent outside the
// lock, so the woken loop does not find it taken.
void IBoardLoop::Enqueue(TItem item, std::unique_lock<std::mutex>& lock) {
    m_Queue.push_back(std::move(item));
    m_Served.notify_all();
    const bool wake = !m_bWakePending; // else the loop has yet to serve the last one
    m_bWakePending = true;
    lock.unlock();
    if (wake && !Wake()) {
        lock.lock();
        m_bWakePending = false;
        lock.unlock();
    }
}

// Runs the first item (of those ServeUntil may run, with `servedOnly`) with
// the lock released; the lock is held again on return. False when none waits.
bool IBoardLoop::RunFirst(std::unique_lock<std::mutex>& lock, bool servedOnly) {
    auto it = m_Queue.begin();
    if (servedOnly)
        while (it != m_Queue.end() && !it->served)
            ++it;
    if (it == m_Queue.end()) return false;
    TItem item = std::move(*it);
    m_Queue.erase(it);
    lock.unlock();
    try {
        if (item.called)
            (*item.called)();
        else
            item.owned();
    } catch (...) {
        // Nothing to hand it to: a caller waits only for its work to be done.
    }
    item.owned = nullptr; // what the work captured goes outside the lock
    lock.lock();
    if (item.done) {
        *item.done = true;
        lock.unlock(); // the woken caller needs the lock at once
        m_Done.notify_all();
        lock.lock();
    }
    return true;
}

void IBoardLoop::Post(TWork work, TWhileWaiting whileWaiting) {
    std::unique_lock lock(m_Lock);
    Enqueue({std::move(work), nullptr, nullptr, nullptr, whileWaiting == TWhileWaiting::Served},
            lock);
}

void IBoardLoop::PostIn(const TPostScope& scope, TWork work) {
    std::unique_lock lock(m_Lock);
    if (scope.m_bClosed) return; // `work` goes as the call returns, outside the lock
    Enqueue({std::move(work), nullptr, nullptr, &scope,
             scope.m_WhileWaiting == TWhileWaiting::Served},
            lock);
}

void IBoardLoop::CloseScope(TPostScope& scope) {
    std::deque<TItem> dropped; // destroyed outside the lock
    std::lock_guard lock(m_Lock);
    scope.m_bClosed = true;
    std::deque<TItem> kept;
    for (TItem& item : m_Queue)
        (item.scope == &scope ? dropped : kept).push_back(std::move(item));
    m_Queue.swap(kept);
}

void IBoardLoop::Call(const TWork& work) {
    if (OnLoopThread()) {
        try {
            work();
        } catch (...) {}
        return;
    }
    bool done = false;
    std::unique_lock lock(m_Lock);
    Enqueue({nullptr, &work, &done}, lock);
    lock.lock();
    m_Done.wait(lock, [&] { return done; });
}

bool IBoardLoop::ServePosted(int* ran) {
    std::unique_lock lock(m_Lock);
    m_bWakePending = false;
    // Only what waits now: work posted meanwhile has its own wake-up, behind
    // the timers and sockets that are due already.
    for (size_t waiting = m_Queue.size(); waiting > 0 && !m_Queue.empty(); --waiting) {
        // With more behind this item a wake-up stays sent, so a nested loop
        // inside it (a modal box) serves the rest.
        if (m_Queue.size() > 1 && !m_bWakePending) {
            m_bWakePending = true;
            lock.unlock();
            const bool sent = Wake();
            lock.lock();
            if (!sent) m_bWakePending = false;
        }
        RunFirst(lock, false);
        if (ran) ++*ran;
    }
    return !m_Queue.empty();
}

bool IBoardLoop::ServeUntil(const std::function<bool()>& ready,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_Lock);
    ++m_nServing; // counted: work served here may serve in turn (nested)
    struct TServed {
        std::atomic<int>& serving;
        ~TServed() { --serving; }
    } served{m_nServing};
    for (;;) {
        while (RunFirst(lock, true)) {}
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_Served.wait_until(lock, deadline);
    }
}

void IBoardLoop::Notify() {
    // Nobody serves: nobody to wake. The count is raised before the condition
    // is first looked at, and a state change is made before this load, so one
    // of the two sides always sees the other.
    if (m_nServing.load() == 0) return;
    std::lock_guard lock(m_Lock);
    m_Served.notify_all();
}

} // namespace loop
