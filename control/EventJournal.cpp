/*
 * Numbers events and keeps them in a queue without gaps, so that a number becomes an index by
 * subtraction. Append stores and trims under the mutex, then reaches waiting readers in two ways:
 * the condition variable for WaitAfter, and the waker for a reader that asked through WakeAfter.
 * After copies shared pointers under that same mutex, and its `next` is passed back as `after` for
 * the following page.
 */
#include "EventJournal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

namespace control {

// The civil date and time of the standard library's calendar, which every
// system has (gmtime_r is POSIX's).
std::string EventTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so what is left after taking off the day is
    // never negative.
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string JsonString(const std::string& text) {
    // Invalid UTF-8 (a datagram's bytes in a log line) is replaced, never refused.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

uint64_t TEventJournal::Append(const char* type, const std::string& fields) {
    const std::string time = EventTime(std::chrono::system_clock::now());
    auto e = std::make_shared<TEvent>();
    e->type = type;
    e->data.reserve(fields.size() + 64);
    bool wake = false;
    uint64_t seq;
    {
        std::lock_guard lock(m_Mutex);
        // Number and place are given under one lock, so the queue's order is the numbers' order,
        // which After's index needs.
        seq = ++m_Last;
        e->seq = seq;
        e->data += "{\"seq\":";
        e->data += std::to_string(seq);
        e->data += ",\"time\":\"";
        e->data += time;
        e->data += '"';
        if (!fields.empty()) {
            e->data += ',';
            e->data += fields;
        }
        e->data += '}';
        m_nBytes += e->data.size();
        m_Events.push_back(std::move(e));
        // The newest event stays whatever its size.
        while (m_Events.size() > 1 && (m_Events.size() > m_nHeld || m_nBytes > m_nHeldBytes)) {
            m_nBytes -= m_Events.front()->data.size();
            m_Events.pop_front();
        }
        wake = m_Waker && std::exchange(m_bWanted, false);
        m_Changed.notify_all();
    }
    // Outside the lock, so that a waker can call back into the journal: the mutex is not
    // recursive.
    if (wake) m_Waker();
    return seq;
}

TEventJournal::TRead TEventJournal::After(uint64_t after, size_t max, const char* type,
                                          size_t maxBytes) const {
    TRead r;
    std::lock_guard lock(m_Mutex);
    // With 10 as the last number and 4 events held, the oldest is 7; a reader at 3 has lost 7 - 3
    // - 1 = 3 events (4, 5 and 6) and goes on from 6.
    const uint64_t oldest = m_Last - m_Events.size() + 1;
    if (after + 1 < oldest) {
        r.lost = oldest - after - 1;
        after = oldest - 1;
    }
    r.next = after;
    size_t bytes = 0;
    for (uint64_t seq = after + 1; seq <= m_Last; ++seq) {
        if (r.events.size() >= max || seq - after > kScanned) {
            r.more = true;
            break;
        }
        const auto& e = m_Events[static_cast<size_t>(seq - oldest)];
        if (!type || e->type == type) {
            // Stops before `next` moves, so the event that did not fit opens the following page.
            if (!r.events.empty() && bytes + e->data.size() > maxBytes) {
                r.more = true;
                break;
            }
            bytes += e->data.size();
            r.events.push_back(e);
        }
        // Moves past events of other types too, so a filtered reader does not scan them again.
        r.next = seq;
    }
    return r;
}

bool TEventJournal::WaitAfter(uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait_for(lock, timeout, [&] { return m_bClosed || m_Last > after; });
    return !m_bClosed;
}

uint64_t TEventJournal::Last() const {
    std::lock_guard lock(m_Mutex);
    return m_Last;
}

void TEventJournal::Close() {
    std::lock_guard lock(m_Mutex);
    m_bClosed = true;
    m_Changed.notify_all();
}

void TEventJournal::SetWaker(std::function<void()> waker) {
    std::lock_guard lock(m_Mutex);
    m_Waker = std::move(waker);
    m_bWanted = false;
}

bool TEventJournal::WakeAfter(uint64_t after) const {
    std::lock_guard lock(m_Mutex);
    // Test and request share Append's lock, so no event can slip in between them.
    if (m_Last > after) return false;
    m_bWanted = true;
    return true;
}

size_t TEventJournal::HeldEvents() const {
    std::lock_guard lock(m_Mutex);
    return m_Events.size();
}

size_t TEventJournal::HeldBytes() const {
    std::lock_guard lock(m_Mutex);
    return m_nBytes;
}

} // namespace control
