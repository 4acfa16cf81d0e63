// The numbered record of everything the control API reports as it happens:
// log lines, DI and DO byte changes and link changes.
//
// Each event gets the next sequence number (from 1) and the time it was
// recorded. What is held is bounded twice: the newest kHeld events, and no
// more than kHeldBytes of their data (a flood of large datagrams makes log
// lines of tens of KiB each), the oldest going first. The board's thread
// appends; server threads read pages and wait for newer events. A reader that
// asks for events after a number no longer held is told how many it lost.
//
// Events are immutable once appended and shared with readers, so a page is
// taken under the lock as a list of references and turned into text outside
// it: a reader never holds the board up for longer than the copy of a list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace control {

struct TEvent {
    uint64_t seq = 0;
    std::string type; // "log", "di", "do", "link"
    std::string data; // a JSON object: "seq", "time" and the event's own fields
};

class TEventJournal {
public:
    static constexpr size_t kHeld = 65536;
    static constexpr size_t kHeldBytes = size_t(64) << 20; // of event data

    TEventJournal() = default;
    // Limits other than the defaults (tests).
    TEventJournal(size_t held, size_t heldBytes) : m_nHeld(held), m_nHeldBytes(heldBytes) {}

    // `fields`: the event's own JSON members, without braces (e.g. "\"addr\":1,\"value\":8").
    uint64_t Append(const char* type, const std::string& fields);

    struct TRead {
        std::vector<std::shared_ptr<const TEvent>> events;
        uint64_t lost = 0; // events after `after` that are no longer held
        uint64_t next = 0; // the last number looked at: where the next page starts
        bool more = false; // the page ended at a limit, not at the newest event
    };
    // The events after `after` (of `type` only when given): at most `max` of
    // them and, beyond the first, no more than `maxBytes` of data; at most
    // kScanned events are looked at for one page.
    static constexpr size_t kScanned = 16384;
    TRead After(uint64_t after, size_t max, const char* type = nullptr,
                size_t maxBytes = std::numeric_limits<size_t>::max()) const;
    // Waits until an event after `after` exists, the journal closes or the time ends.
    // False once closed.
    bool WaitAfter(uint64_t after, std::chrono::milliseconds timeout) const;
    uint64_t Last() const;
    // Wakes every waiter for good (the server is closing).
    void Close();

    // Called (on the appending thread, outside the lock) by the first append
    // after a reader asked for it (WakeAfter), and by no other: a burst of
    // appends costs one call, and appends nobody waits for cost none (a
    // wake-up of the readers' thread in the middle of every change the board
    // makes, its answer's hand-over behind it). Set and cleared on the
    // appending thread.
    void SetWaker(std::function<void()> waker);
    // A reader that has read up to `after` and waits for more: true when the
    // waker will be called at the next append; false when an event after
    // `after` is there already (nothing asked: the reader reads again). So a
    // reader that asks after every read that found nothing misses nothing.
    bool WakeAfter(uint64_t after) const;

    size_t HeldEvents() const;
    size_t HeldBytes() const;

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    const size_t m_nHeld = kHeld;
    const size_t m_nHeldBytes = kHeldBytes;
    std::deque<std::shared_ptr<const TEvent>> m_Events; // oldest first; the last is m_Last
    size_t m_nBytes = 0;                                 // data of m_Events
    uint64_t m_Last = 0;
    bool m_bClosed = false;
    std::function<void()> m_Waker;  // the appending thread's
    mutable bool m_bWanted = false; // under m_Mutex: a reader asked for the waker
};

// "2026-01-31T12:34:56.789Z": the time of an event.
std::string EventTime(std::chrono::system_clock::time_point t);
// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

} // namespace control
