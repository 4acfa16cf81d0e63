/*
 * Holds requests until a bit takes a value, by replaying journal events over the byte each one
 * started from. Begin answers at once or queues the wait; Follow moves its cursor through the
 * events, and Finish is the one place that replies and erases. After a pass, Asked arms the
 * journal's wake-up from the waits' cursors, and Check repeats the pass until that succeeds.
 */
#include "BitWaits.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace control {

std::string TBitWaits::BitJson(int addr, int bit, int value) {
    return "{\"addr\":" + std::to_string(addr) + ",\"bit\":" + std::to_string(bit) +
           ",\"value\":" + std::to_string(value) + "}";
}

uint64_t TBitWaits::Begin(const TRequest& r, std::string origin, TReply reply, int value,
                          uint64_t seq) {
    TWait w{m_nNextId++, r, std::move(origin), std::move(reply), value, seq};
    // A negative until means no value is awaited, so it gets 200 with the bit as read. With
    // timeoutMs 0 an unmet bit gets 408 straight away.
    if (r.until < 0 || Satisfied(w) || r.timeoutMs == 0) {
        const int bit = (value >> r.bit) & 1;
        const bool met = r.until < 0 || bit == r.until;
        m_Waits.push_back(std::move(w));
        Finish(std::prev(m_Waits.end()), met ? 200 : 408);
        return 0;
    }
    m_Waits.push_back(std::move(w));
    // Copied first, because Follow may erase the wait.
    const uint64_t id = m_Waits.back().id;
    if (Follow(m_Waits.back())) return 0; // an event came between the read and now
    if (!Asked()) Check();
    return id;
}

void TBitWaits::Check() {
    do {
        for (auto it = m_Waits.begin(); it != m_Waits.end();) {
            auto next = std::next(it);
            Follow(*it); // may finish (erase) it
            it = next;
        }
    } while (!Asked());
}

// Every wait has followed the journal to its end: the journal wakes them at
// the next event. False when one came meanwhile (they follow it now).
bool TBitWaits::Asked() const {
    bool any = false;
    // The lowest cursor is used, so no wait's next event is missed: cursors 12 and 9 arm from 9.
    // Waits being reread are left out, as their cursors are outdated.
    uint64_t from = 0;
    for (const auto& w : m_Waits)
        if (!w.rereading) {
            from = any ? std::min(from, w.cursor) : w.cursor;
            any = true;
        }
    return !any || m_Journal.WakeAfter(from);
}

void TBitWaits::TimeOut(uint64_t id) {
    for (auto it = m_Waits.begin(); it != m_Waits.end(); ++it)
        if (it->id == id) return Finish(it, 408);
}

// Reads the wait's events from its cursor on; the first that gives its bit
// the value answers it.
bool TBitWaits::Follow(TWait& w) {
    if (w.rereading) return false;
    const char* type = w.r.outputs ? "do" : "di";
    for (;;) {
        const auto read = m_Journal.After(w.cursor, 4096, type);
        if (read.lost) {
            // Events it needed are gone: the board's thread reads the byte again.
            w.rereading = true;
            // The callback looks the wait up by id, since it may have timed out or been cleared by
            // then; in that case the byte is dropped.
            const uint64_t id = w.id;
            m_Reread(w.r, [this, id](int value, uint64_t seq) {
                for (auto it = m_Waits.begin(); it != m_Waits.end(); ++it)
                    if (it->id == id) {
                        it->rereading = false;
                        it->byte = value;
                        it->cursor = seq;
                        if (Satisfied(*it)) return Finish(it, 200);
                        // The flag is already cleared here, otherwise Follow would return at once.
                        // The wait then needs the journal armed again from its new cursor.
                        if (!Follow(*it) && !Asked()) Check();
                        return;
                    }
            });
            return false;
        }
        for (const auto& e : read.events) {
            const auto data = nlohmann::json::parse(e->data, nullptr, false);
            if (!data.is_object() || data.value("addr", -1) != w.r.addr) continue;
            // An event without a value leaves the byte as it was.
            w.byte = data.value("value", w.byte);
            w.cursor = e->seq;
            if (Satisfied(w)) {
                for (auto it = m_Waits.begin(); it != m_Waits.end(); ++it)
                    if (&*it == &w) {
                        Finish(it, 200);
                        break;
                    }
                return true;
            }
        }
        // Also passes events of other addresses, which the loop skips without moving the cursor.
        w.cursor = read.next;
        if (!read.more) return false;
    }
}

// Byte 5 with bit 2 gives (5 >> 2) & 1 = 1. The request is used by reference, so the erase comes
// last.
void TBitWaits::Finish(std::list<TWait>::iterator w, int status) {
    const TRequest& r = w->r;
    const int bit = (w->byte >> r.bit) & 1;
    std::string body = BitJson(r.addr, r.bit, bit);
    if (status == 408) {
        const std::string what = std::string(r.outputs ? "do " : "di ") + std::to_string(r.addr) +
                                 "." + std::to_string(r.bit) + " is still " +
                                 std::to_string(bit) + " after " + std::to_string(r.timeoutMs) +
                                 " ms";
        // Position 1 is just after the opening brace, so the error becomes the first member.
        body.insert(1, "\"error\":" + JsonString(what) + ",");
    }
    w->reply.Answer(m_Answer(status, std::move(body), w->origin));
    m_Waits.erase(w);
}

} // namespace control
