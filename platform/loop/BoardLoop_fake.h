// TFakeLoop: a board loop for tests, with manual time and manual wake-ups.
//
//   [X] Post, Call, ServeUntil: the shared queue; nothing wakes on its own,
//       RunPosted runs what waits (ServeUntil serves calls of other threads)
//   [X] Timers: on a clock that moves only by Advance, each timer run at its
//       due time, in order; PendingTimers counts them
//   [X] Socket watches: recorded; Readable runs one as a readable socket would
//
// So a test says exactly what happened by a moment ("no datagram was sent
// before the check at 1000 ms") instead of waiting a while on real time. The
// thread that creates it is the loop's thread.
#pragma once

#include "BoardLoop.h"

#include <map>
#include <memory>

namespace loop {

class TTimerList;

class TFakeLoop final : public IBoardLoop {
public:
    TFakeLoop();
    ~TFakeLoop() override;

    TTimer StartTimer(int ms, TWork work, bool repeat) override;
    TWatch WatchReadable(TSocket socket, TWork work) override;

    // Milliseconds since creation, as far as Advance has moved them.
    int64_t Now() const { return m_nNow; }
    // Moves the clock on by `ms`, running each timer that falls due, in
    // order, with the clock standing at its due time while it runs (work it
    // starts with 0 ms runs too). Posted work is not run.
    void Advance(int ms);
    // Runs posted work until none waits (also work posted by it); how many ran.
    int RunPosted();
    // Runs the work watching `socket`, as the loop would once it is
    // readable; false when nothing watches it.
    bool Readable(TSocket socket);
    size_t PendingTimers() const;
    bool Watching(TSocket socket) const;

private:
    bool Wake() override { return true; } // the test runs RunPosted
    void End(uint64_t id) override;

    int64_t m_nNow = 0;
    std::unique_ptr<TTimerList> m_Timers;
    struct TWatchEntry {
        TSocket socket;
        std::shared_ptr<TWork> work;
        bool running = false;
    };
    std::map<uint64_t, TWatchEntry> m_Watches;
};

} // namespace loop
