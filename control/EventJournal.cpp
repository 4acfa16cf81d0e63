#include "EventJournal.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace control {

std::string EventTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string JsonString(const std::string& text) {
    // Invalid UTF-8 (a datagram's bytes in a log line) is replaced, never refused.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

uint64_t TEventJournal::Append(const char* type, const std::string& fields) {
    const std::string time = EventTime(std::chrono::system_clock::now());
    std::lock_guard lock(m_Mutex);
    const uint64_t seq = ++m_Last;
    TEvent& e = m_Ring[seq % kHeld];
    e.seq = seq;
    e.type = type;
    e.data.clear();
    e.data += "{\"seq\":";
    e.data += std::to_string(seq);
    e.data += ",\"time\":\"";
    e.data += time;
    e.data += '"';
    if (!fields.empty()) {
        e.data += ',';
        e.data += fields;
    }
    e.data += '}';
    m_Changed.notify_all();
    return seq;
}

TEventJournal::TRead TEventJournal::After(uint64_t after, size_t max, const char* type) const {
    TRead r;
    std::lock_guard lock(m_Mutex);
    const uint64_t oldest = m_Last > kHeld ? m_Last - kHeld + 1 : 1;
    if (after + 1 < oldest) {
        r.lost = oldest - after - 1;
        after = oldest - 1;
    }
    for (uint64_t seq = after + 1; seq <= m_Last && r.events.size() < max; ++seq) {
        const TEvent& e = m_Ring[seq % kHeld];
        if (!type || e.type == type) r.events.push_back(e);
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

} // namespace control
