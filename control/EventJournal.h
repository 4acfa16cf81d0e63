// The numbered record of everything the control API reports as it happens:
// log lines, DI and DO byte changes and link changes.
//
// Each event gets the next sequence number (from 1) and the time it was
// recorded; the newest kHeld events are kept. The board's thread appends;
// any server thread reads and waits for newer events. A reader that asks for
// events after a number no longer held is told how many it lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // `fields`: the event's own JSON members, without braces (e.g. "\"addr\":1,\"value\":8").
    uint64_t Append(const char* type, const std::string& fields);

    struct TRead {
        std::vector<TEvent> events;
        uint64_t lost = 0; // events after `after` that are no longer held
    };
    // The events after `after` (of `type` only when given), at most `max`.
    TRead After(uint64_t after, size_t max, const char* type = nullptr) const;
    // Waits until an event after `after` exists, the journal closes or the time ends.
    // False once closed.
    bool WaitAfter(uint64_t after, std::chrono::milliseconds timeout) const;
    uint64_t Last() const;
    // Wakes every waiter for good (the server is closing).
    void Close();

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<TEvent> m_Ring = std::vector<TEvent>(kHeld);
    uint64_t m_Last = 0;
    bool m_bClosed = false;
};

// "2026-01-31T12:34:56.789Z": the time of an event.
std::string EventTime(std::chrono::system_clock::time_point t);
// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

} // namespace control
