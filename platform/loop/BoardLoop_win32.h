// TWin32BoardLoop: the board loop on the Windows message loop of its thread.
// No Windows header comes through this one (<windows.h> defines `pascal`).
//
//   [X] Post, Call: the shared queue behind one message to a message-only
//       window of the thread per burst; each message runs every item that
//       waited (a posted message costs a round trip through the thread's queue)
//   [X] Timers: kept by the loop in the order they are due; one thread-pool
//       timer, set for the earliest, posts a message when it is due. Not
//       WM_TIMER: it comes only while no posted message waits, so a flood of
//       datagrams would hold the link check back. As precise as the system's
//       timer resolution (the loop does not change it)
//   [X] Socket watches: WSAAsyncSelect(FD_READ) to the same window, paused
//       while the work runs and resumed after (Winsock posts again at once
//       while data waits: level-triggered). The socket stays non-blocking;
//       WatchedReadable by select() on those whose work is not running
//   [ ] Yielding to input and painting between batches (for a window on the
//       same thread, as platform/com's apartment queue does)
//   [X] PumpUntil: a message loop for a thread that has none of its own
//       (tests, a console program); a window's own loop serves it as well
//
// Create it on the thread whose message loop serves it; Winsock is started
// by whoever makes the sockets. Throws std::runtime_error when the window or
// the timer cannot be made.
#pragma once

#include "BoardLoop.h"

#include <functional>
#include <memory>

namespace loop {

class TWin32BoardLoop final : public IBoardLoop {
public:
    TWin32BoardLoop();
    ~TWin32BoardLoop() override;

    TTimer StartTimer(int ms, TWork work, bool repeat) override;
    TWatch WatchReadable(TSocket socket, TWork work) override;

    // Dispatches the thread's messages until `done` gives true (true is
    // returned) or `timeoutMs` has passed (false); `done` is looked at after
    // each message and every 10 ms. A WM_QUIT is put back and ends it too.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

private:
    bool Wake() override;
    void End(uint64_t id) override;
    bool WatchedReadable() override;

    class TImpl;
    std::unique_ptr<TImpl> m;
};

} // namespace loop
