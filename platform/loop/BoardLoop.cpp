// The loop's queue of posted work and calls, the same for every backend;
// a backend adds only its wake-up, its timers and its socket watches.
#include "BoardLoop.h"

#include <algorithm>

namespace loop {

namespace {

using Clock = std::chrono::steady_clock;

// How long a caller looks for its call to be done before it sleeps: once the
// loop's thread is awake a call takes microseconds, and the caller's own
// wake-up from a sleep cost more than the call itself.
constexpr std::chrono::microseconds kCallSpin{50};
// How long the woken loop's thread waits for the next call or Served work
// after it ran one (a script worker goes on, then asks again or ends, within
// microseconds), and at most in all per wake-up, so timers and sockets still
// get their turn.
constexpr std::chrono::microseconds kLingerQuiet{50};
constexpr std::chrono::microseconds kLingerAtMost{500};
// How many looks at the queue a lingering loop makes between two looks at
// its sockets (a system call): some microseconds.
constexpr int kLooksPerSocketLook = 32;

} // namespace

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
    m_nEnqueued.fetch_add(1, std::memory_order_release);
    m_Served.notify_all();
    // Else the loop has yet to serve the last one, or it is looking for more.
    const bool wake = !m_bWakePending && !m_bLingering;
    if (wake) m_bWakePending = true;
    lock.unlock();
    if (wake && !Wake()) {
        lock.lock();
        m_bWakePending = false;
        lock.unlock();
    }
}

// Runs the first item (of those ServeUntil may run, with `servedOnly`) with
// the lock released; the lock is held again on return. False when none waits.
bool IBoardLoop::RunFirst(std::unique_lock<std::mutex>& lock, bool servedOnly,
                          bool* handedOver) {
    auto it = m_Queue.begin();
    if (servedOnly)
        while (it != m_Queue.end() && !it->served)
            ++it;
    if (it == m_Queue.end()) return false;
    TItem item = std::move(*it);
    m_Queue.erase(it);
    if (handedOver && (item.called || item.served)) *handedOver = true;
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
        // The caller may see it and return at once: nothing of the item
        // refers to the caller after this.
        item.done->store(true, std::memory_order_release);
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
    std::atomic<bool> done{false};
    const auto ran = [&] { return done.load(std::memory_order_acquire); };
    std::unique_lock lock(m_Lock);
    Enqueue({nullptr, &work, &done}, lock);
    if (SpinUntil(ran, kCallSpin)) return;
    lock.lock();
    m_Done.wait(lock, ran);
}

bool IBoardLoop::ServePosted(int* ran, bool linger) {
    std::unique_lock lock(m_Lock);
    m_bWakePending = false;
    bool handedOver = false;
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
        RunFirst(lock, false, &handedOver);
        if (ran) ++*ran;
    }
    if (linger && handedOver) return Linger(lock, ran);
    return !m_Queue.empty();
}

void IBoardLoop::AfterWork() {
    if (!std::exchange(m_bHandOverExpected, false)) return;
    std::unique_lock lock(m_Lock);
    Linger(lock, nullptr);
}

// After a hand-over from another thread, the next one usually follows within
// microseconds (a script worker's next request, its end, the next worker's
// first request): the loop's thread waits for it awake, up to kLingerQuiet
// after the last and kLingerAtMost in all, and runs what comes in order.
// A watched socket with something to read ends the wait at once: its work
// goes first, and the wait begins again after it if that work asks for one.
// Nobody writes a wake-up while it waits; while an item runs they do, so a
// nested loop inside it (a modal box) serves what comes. What waits at the
// end keeps a wake-up sent, behind the timers and sockets due by then.
bool IBoardLoop::Linger(std::unique_lock<std::mutex>& lock, int* ran) {
    using std::chrono::microseconds;
    const auto end = Clock::now() + kLingerAtMost;
    for (;;) {
        lock.unlock();
        bool readable = WatchedReadable();
        lock.lock();
        if (readable) break;
        if (m_Queue.empty()) {
            const uint64_t seen = m_nEnqueued.load(std::memory_order_acquire);
            const auto quiet =
                std::min(kLingerQuiet, std::chrono::duration_cast<microseconds>(end - Clock::now()));
            if (quiet.count() <= 0) break;
            m_bLingering = true;
            lock.unlock();
            int looks = 0;
            const bool more = SpinUntil(
                [&] {
                    if (m_nEnqueued.load(std::memory_order_acquire) != seen) return true;
                    if (++looks % kLooksPerSocketLook == 0) readable = WatchedReadable();
                    return readable;
                },
                quiet);
            lock.lock();
            m_bLingering = false;
            if (!more || readable) break;
        }
        if (Clock::now() >= end) break;
        RunFirst(lock, false);
        if (ran) ++*ran;
    }
    if (m_Queue.empty() || m_bWakePending) return !m_Queue.empty();
    m_bWakePending = true;
    lock.unlock();
    const bool sent = Wake();
    lock.lock();
    if (!sent) m_bWakePending = false;
    return true;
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
