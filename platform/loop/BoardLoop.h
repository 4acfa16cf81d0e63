// IBoardLoop: the event loop the board's core runs on, as the core sees it.
//
// The engine, the script host, the link's recorder and faults and the
// control server run on one thread, the loop's, and reach its event loop
// only through this header: work posted from any thread, timers, a socket
// watch, and the synchronous call a script worker makes. No toolkit header is
// included, so the core builds wherever a backend exists:
//
//   BoardLoop_qt     the Qt event loop (the Linux window and headless program)
//   BoardLoop_win32  a message-only window on the thread (the Windows build)
//   BoardLoop_fake   manual time and manual wake-ups, for tests
//
// The owner of the board (the window, the console) creates the loop on the
// thread that runs its event loop, hands it to the engine, and destroys it
// last: every handle it gave out, and every thread that posts to it, ends
// before it.
//
// Posted work and calls wait in one queue of the loop's own, run in the order
// they came (a ServeUntil, below, may run some ahead of held work), behind one
// wake-up of the toolkit per burst (a backend is told to wake only when no
// wake-up is pending). The work is never handed to the
// toolkit itself: a toolkit counts a functor's references inside its own
// library, where a race detector cannot see them, so every hand-over would
// read as a race; a queue under our own lock is seen for what it is.
//
// The loop's thread waiting for work of another thread (the script host
// waiting for its workers) serves the queue alone with ServeUntil: calls run,
// and posted work that was posted to be served while waiting; other posted
// work (an operator's request), timers and sockets wait for the loop, so
// nothing runs in the middle of such work. That is the only re-entrancy; no
// backend runs a second, nested event loop for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace loop {

// A socket as the system names it: a descriptor on POSIX, a SOCKET on Windows.
using TSocket = std::intptr_t;
using TWork = std::function<void()>;

class IBoardLoop;

// A timer or a socket watch a loop gave out. Move-only; destroying it (or
// Reset) ends it: a timer that has not fired never will, a watch calls no
// more. It may be destroyed inside its own function. Loop's thread only.
template <class Kind> class THandle {
public:
    THandle() = default;
    THandle(THandle&& other) noexcept
        : m_Loop(std::exchange(other.m_Loop, nullptr)), m_nId(other.m_nId) {}
    THandle& operator=(THandle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_Loop = std::exchange(other.m_Loop, nullptr);
            m_nId = other.m_nId;
        }
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Reset(); }
    void Reset();

private:
    friend class IBoardLoop;
    THandle(IBoardLoop* loop, uint64_t id) : m_Loop(loop), m_nId(id) {}

    IBoardLoop* m_Loop = nullptr;
    uint64_t m_nId = 0;
};
using TTimer = THandle<struct TTimerKind>;
using TWatch = THandle<struct TWatchKind>;

class TPostScope;

// Any thread: looks at `done` until it gives true (true is returned) or
// `spin` has passed (then `done` once more), without sleeping: for a hand-over
// between threads that usually completes within microseconds, where a sleep
// and the wake-up after it cost more than the wait.
template <class Done> bool SpinUntil(Done done, std::chrono::microseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return done();
        // Lets a thread waiting for this CPU run (perhaps the one awaited).
        std::this_thread::yield();
    }
}

// What posted work does while the loop's thread waits in ServeUntil.
enum class TWhileWaiting {
    Held,   // runs only when the loop itself serves the queue (an operator's request)
    Served, // runs inside a ServeUntil too (what the wait may need: a worker's end)
};

class IBoardLoop {
public:
    virtual ~IBoardLoop();
    IBoardLoop(const IBoardLoop&) = delete;
    IBoardLoop& operator=(const IBoardLoop&) = delete;

    bool OnLoopThread() const { return std::this_thread::get_id() == m_LoopThread; }

    // Any thread: queues `work` for the loop's thread, behind everything
    // posted or called before it, and returns at once.
    void Post(TWork work, TWhileWaiting whileWaiting = TWhileWaiting::Held);
    // Any thread: runs `work` on the loop's thread and returns once it ran
    // (in place, at once, on the loop's thread itself), so the calls of one
    // thread run in the order made and what they point to stays valid
    // meanwhile. A failure it lets through is dropped.
    void Call(const TWork& work);

    // Loop's thread: runs calls and Served work, in their order, as they
    // come, and nothing else, until `ready` gives true (true is returned) or
    // `timeout` has passed (false). `ready` is looked at under the queue's
    // lock, so a state change it looks at must be followed by Notify() to be
    // seen at once; it must not post, call or notify. May be nested (work it
    // runs may serve in turn).
    bool ServeUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);
    // Any thread: makes a waiting ServeUntil look at its condition again.
    void Notify();
    // Loop's thread: the work running now handed something to another thread
    // that will call or post back within microseconds (a script worker it
    // started). Once the socket's work returns, the loop waits for that awake
    // a little, as after a call (see ServePosted's `linger`).
    void ExpectHandOver() { m_bHandOverExpected = true; }

    // Loop's thread: `work` runs once `ms` milliseconds have passed (never
    // sooner), then again every `ms` when `repeat` (an interval of 0 counts
    // as 1 then). Precise: the toolkit is asked not to move it to save
    // wake-ups. Timers due together run in the order they were started.
    virtual TTimer StartTimer(int ms, TWork work, bool repeat) = 0;
    // Loop's thread: `work` runs whenever `socket` has something to read,
    // level-triggered (what it leaves brings it back on the loop's next pass,
    // after whatever else is due), never re-entered (a nested loop inside it
    // does not call it again). One watch per socket.
    virtual TWatch WatchReadable(TSocket socket, TWork work) = 0;

protected:
    // On the loop's thread.
    IBoardLoop();

    // Backend: have the loop's thread call ServePosted soon. Called outside
    // the queue's lock, at most once until ServePosted begins. False when the
    // wake-up could not be sent (the next post tries again).
    virtual bool Wake() = 0;
    // Backend, on the loop's thread once woken: runs the work that waited
    // when it began, one item at a time (a nested loop inside an item goes on
    // with the next). True when more waits (a wake-up is already sent then).
    // `ran`, when given, is raised by the number of items run. With `linger`,
    // a batch that ran a call or Served work (a script worker's request or
    // end) is followed by a short wait for the next such hand-over, served
    // in the same wake-up (see kLingerQuiet).
    bool ServePosted(int* ran = nullptr, bool linger = false);
    // Backend, on the loop's thread after a socket's work: the wait that
    // ExpectHandOver asked for, if it did.
    void AfterWork();
    // Backend, on the loop's thread: whether a watched socket whose work is
    // not running has something to read now. The wait for the next hand-over
    // ends for it: a datagram that arrives meanwhile (the host's next request,
    // sent on the answer just given) is not kept waiting by the wait.
    virtual bool WatchedReadable() { return false; }
    // Backend: ends timer or watch `id`; nothing when it has ended already.
    virtual void End(uint64_t id) = 0;

    // Backends: a fresh id and the handles over it.
    uint64_t NextId() { return ++m_nLastId; }
    TTimer MakeTimer(uint64_t id) { return TTimer(this, id); }
    TWatch MakeWatch(uint64_t id) { return TWatch(this, id); }

private:
    template <class> friend class THandle;
    friend class TPostScope;

    struct TItem {
        TWork owned;                       // Post: the work itself
        const TWork* called = nullptr;     // Call: the caller's work
        std::atomic<bool>* done = nullptr; // Call: set once it ran
        const TPostScope* scope = nullptr; // posted through a scope
        bool served = true;                // runs inside ServeUntil too
    };
    void Enqueue(TItem item, std::unique_lock<std::mutex>& lock); // releases the lock
    // Runs the first item (`servedOnly`: the first ServeUntil may run); false
    // when none. `handedOver`, when given, is set when it was a call or Served.
    bool RunFirst(std::unique_lock<std::mutex>& lock, bool servedOnly,
                  bool* handedOver = nullptr);
    bool Linger(std::unique_lock<std::mutex>& lock, int* ran);
    void PostIn(const TPostScope& scope, TWork work);
    void CloseScope(TPostScope& scope);

    const std::thread::id m_LoopThread;
    uint64_t m_nLastId = 0;
    std::mutex m_Lock;
    std::condition_variable m_Served; // ServeUntil waits here
    std::condition_variable m_Done;   // Call waits here
    std::deque<TItem> m_Queue;        // under m_Lock
    bool m_bWakePending = false;      // under m_Lock: a wake-up the loop has not begun to serve
    bool m_bLingering = false;        // under m_Lock: ServePosted waits for more; no wake-up needed
    std::atomic<uint64_t> m_nEnqueued{0}; // items ever queued: what a lingering loop watches
    std::atomic<int> m_nServing{0};   // ServeUntil calls under way
    bool m_bHandOverExpected = false; // loop's thread only
};

// Posts of one owner whose work refers to itself (the script host, the
// control server): Close, or destroying the scope, drops the work posted
// through it that has not run, and any posted later, so none runs after the
// owner has gone. Dropped work is destroyed on the closing thread. Post from
// any thread; Close on the loop's thread.
class TPostScope {
public:
    TPostScope(IBoardLoop& loop, TWhileWaiting whileWaiting)
        : m_Loop(loop), m_WhileWaiting(whileWaiting) {}
    ~TPostScope() { Close(); }
    TPostScope(const TPostScope&) = delete;
    TPostScope& operator=(const TPostScope&) = delete;

    void Post(TWork work) { m_Loop.PostIn(*this, std::move(work)); }
    void Close() { m_Loop.CloseScope(*this); }

private:
    friend class IBoardLoop;
    IBoardLoop& m_Loop;
    const TWhileWaiting m_WhileWaiting;
    bool m_bClosed = false; // under the loop's queue lock
};

template <class Kind> void THandle<Kind>::Reset() {
    if (IBoardLoop* loop = std::exchange(m_Loop, nullptr)) loop->End(m_nId);
}

} // namespace loop
