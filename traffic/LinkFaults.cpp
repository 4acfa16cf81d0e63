/*
 * Runs each datagram through the active faults in the order they were added, then passes it on,
 * loses it or queues it. Shape collects damage, delay and copies; Enqueue puts the result into a
 * lane, and Run sends what is due and sets a timer for the next. Lanes keep their own order, so a
 * delay in one does not hold up another. Faults and lanes are separate state: removing a fault
 * leaves its queued datagrams to go out, while DropHeld discards them. Held datagrams count
 * against one shared limit, beyond which new ones are lost.
 */
#include "LinkFaults.h"

#include "BoardProtocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace traffic {

namespace {

// Monotonic nanoseconds since the first call.
int64_t NowNs() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// In [0, 1), from the generator alone, so a seed means the same on every build.
double Uniform(std::mt19937_64& random) {
    // The shift leaves 53 bits, as many as a double holds exactly; the largest result is 1 -
    // 2^-53, so a probability of 1 always fires.
    return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// A draw between the bounds: evenly, or normal around the middle (six
// standard deviations across the bounds, the tails folded onto them).
double JitterMs(const TFaultSpec& f, std::mt19937_64& random) {
    const double low = f.minMs, high = f.maxMs;
    if (f.distribution == TJitterDistribution::Uniform) return low + Uniform(random) * (high - low);
    // The Box-Muller method makes a normal value from two even ones. `u1` is taken as 1 minus the
    // draw so it is never 0, whose logarithm is infinite. With min=100 and max=400 the middle is
    // 250 and one deviation is 50, so z = 1 gives 300 and z = 4 is cut to 400.
    const double u1 = 1 - Uniform(random), u2 = Uniform(random);
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    return std::clamp((low + high) / 2 + z * (high - low) / 6, low, high);
}

// The byte range a datagram addresses (first address, count), from its row
// of the message table; count 0 when it addresses none.
struct TAddressed {
    int first = -1;
    int count = 0;
};

TAddressed Addressed(std::span<const uint8_t> d) {
    const board::TMessageEntry* e = board::MessageOf(d);
    if (!e || e->range == board::TRange::None) return {};
    const auto at = static_cast<size_t>(e->addressAt);
    // A datagram too short to hold its address counts as addressing nothing.
    if (d.size() <= at) return {};
    const int first = d[at];
    if (e->range == board::TRange::AddrBit) return {first, 1};
    // The count is the byte after the address; when that byte is absent, one address is assumed.
    return {first, d.size() > at + 1 ? d[at + 1] : 1};
}

int KindOf(std::span<const uint8_t> d) {
    const int code = board::CodeOf(d);
    // -1 equals none of the unsigned codes in a spec, so a datagram without a code matches only
    // faults that name no command.
    return code < 0 ? -1 : board::KindOf(static_cast<uint16_t>(code));
}

// `d` carries the changes made by earlier faults, while `a` comes from the datagram as it arrived.
// For first 2 and count 3, boards 2, 3 and 4 match.
bool Matches(const TFaultSpec& f, int direction, std::span<const uint8_t> d, const TAddressed& a) {
    if (!(f.direction & direction)) return false;
    if (!f.codes.empty() && std::find(f.codes.begin(), f.codes.end(), KindOf(d)) == f.codes.end())
        return false;
    return f.board < 0 ||
           (a.first <= f.board && f.board < a.first + std::max(a.count, 1) && a.count > 0);
}

// Ignores direction and command on purpose of the silence itself: once it has begun, it swallows
// traffic both ways, limited only by the board if one is set.
bool InSilence(const TFaultSpec& f, const TAddressed& a) {
    return f.board < 0 || (a.count > 0 && a.first <= f.board && f.board < a.first + a.count);
}

} // namespace

TLinkFaults::TLinkFaults(loop::IBoardLoop& loop) : m_Loop(loop) {}
TLinkFaults::~TLinkFaults() = default;

std::string TLinkFaults::Add(TFaultSpec fault) {
    if (!fault.seedGiven) {
        // The drawn seed is written into the spec, so the logged line shows it and the same run of
        // chances can be asked for again.
        fault.seed = std::random_device{}();
        fault.seedGiven = true;
    }
    // Held by pointer so its address stays put when the list grows; the silence timer keeps a
    // reference to it.
    auto active = std::make_unique<TActive>();
    active->id = m_nNextId++;
    active->spec = fault;
    active->random.seed(fault.seed);
    active->left = fault.count;
    m_Faults.push_back(std::move(active));
    const std::string line = Line(*m_Faults.back());
    if (OnLog) OnLog("Fault added: " + line);
    return line;
}

bool TLinkFaults::Remove(int id) {
    const auto it =
        std::find_if(m_Faults.begin(), m_Faults.end(), [id](const auto& f) { return f->id == id; });
    if (it == m_Faults.end()) return false;
    // The text is made before the erase, which destroys the fault it describes.
    const std::string line = Line(**it);
    m_Faults.erase(it); // a silence's end goes with it
    if (OnLog) OnLog("Fault removed: " + line);
    return true;
}

void TLinkFaults::Clear() {
    EndLosses();
    m_Faults.clear();
    m_nNextId = 1;
    if (OnLog) OnLog("Faults cleared");
}

void TLinkFaults::DropHeld() {
    m_Lanes.clear(); // their timers with them
    // The totals must match the lanes, or space would stay taken by datagrams that are gone.
    m_Held = {};
    EndLosses();
}

std::string TLinkFaults::Line(const TActive& f) const {
    return fmt::format("#{} {}", f.id, DescribeFault(f.spec));
}

std::vector<std::string> TLinkFaults::List() const {
    std::vector<std::string> list;
    for (const auto& f : m_Faults)
        list.push_back(Line(*f));
    return list;
}

std::vector<TLinkFaults::TState> TLinkFaults::States() const {
    const int64_t now = NowNs();
    std::vector<TState> states;
    for (const auto& f : m_Faults)
        states.push_back(
            {f->id, DescribeFault(f->spec), f->fired, f->left != 0 || f->silentUntilNs > now});
    return states;
}

void TLinkFaults::Inbound(std::span<const uint8_t> datagram, const TPass& deliver) {
    Shape(kIn, datagram, deliver);
}

void TLinkFaults::Outbound(std::span<const uint8_t> datagram, const TPass& send) {
    Shape(kOut, datagram, send);
}

// Called once per matching datagram, as each call advances the fault's generator and may use up
// one of its count.
bool TLinkFaults::Fires(TActive& f) {
    if (f.left == 0) return false;
    const double u = Uniform(f.random);
    bool fire;
    if (f.spec.kind == TFaultKind::Burst) {
        // The state moves first, then decides, so the datagram that turns it bad can already be
        // lost. With enter=0.05, leave=0.5 and p=1, a bad spell lasts 2 datagrams on average and a
        // good one 20, which loses about 9%.
        f.bad = f.bad ? !(u < f.spec.leave) : u < f.spec.enter;
        fire = f.bad && (f.spec.probability >= 1 || Uniform(f.random) < f.spec.probability);
    } else {
        fire = u < f.spec.probability;
    }
    if (!fire) return false;
    // A negative count stays as it is and so never runs out.
    if (f.left > 0) --f.left;
    ++f.fired;
    return true;
}

void TLinkFaults::Note(const TActive& f, std::string_view what, int direction,
                       std::span<const uint8_t> datagram) const {
    if (!OnLog) return;
    OnLog(fmt::format("Fault #{} {}: {} {}", f.id, what, direction == kIn ? "<<" : ">>",
                      board::HexText(datagram)));
}

// Returning early means the datagram is lost, though faults earlier in the list have already
// counted it as fired.
void TLinkFaults::Shape(int direction, std::span<const uint8_t> datagram, const TPass& pass) {
    const int64_t now = NowNs();
    const TAddressed addressed = Addressed(datagram);
    std::vector<uint8_t> bytes(datagram.begin(), datagram.end());
    int64_t delayNs = 0;
    int copies = 1;
    bool hold = false;
    int64_t holdNs = 0;
    bool touched = false;
    for (const auto& active : m_Faults) {
        TActive& f = *active;
        const TFaultSpec& s = f.spec;
        // Tested before Matches and Fires, so datagrams swallowed by a running silence use up
        // neither its count nor its random draws.
        if (s.kind == TFaultKind::Silence && f.silentUntilNs > now && InSilence(s, addressed)) {
            Note(f, "silent", direction, bytes);
            return;
        }
        if (!Matches(s, direction, bytes, addressed) || !Fires(f)) continue;
        touched = true;
        switch (s.kind) {
        case TFaultKind::Drop:
        case TFaultKind::Burst:
            Note(f, s.kind == TFaultKind::Drop ? "drop" : "burst", direction, bytes);
            return;
        case TFaultKind::Silence:
            Note(f, fmt::format("silence {} ms", s.ms), direction, bytes);
            f.silentUntilNs = now + int64_t(s.ms) * 1000000;
            f.endTimer = m_Loop.StartTimer(
                s.ms, [this, &f] { EndSilence(f); }, false);
            return;
        case TFaultKind::Delay:
            Note(f, fmt::format("delay {} ms", s.ms), direction, bytes);
            delayNs += int64_t(s.ms) * 1000000;
            break;
        case TFaultKind::Jitter: {
            const double ms = JitterMs(s, f.random);
            Note(f, fmt::format("jitter {:.1f} ms", ms), direction, bytes);
            delayNs += static_cast<int64_t>(ms * 1e6);
            break;
        }
        case TFaultKind::Reorder:
            Note(f, "reorder", direction, bytes);
            hold = true;
            holdNs = int64_t(s.ms) * 1000000;
            break;
        case TFaultKind::Duplicate:
            Note(f, "duplicate", direction, bytes);
            ++copies;
            break;
        case TFaultKind::Rate: {
            // The slot is sought after the delay gathered so far. With per-s=10 slots are 100 ms
            // apart: three datagrams arriving together at an idle fault leave after 0, 100 and 200
            // ms.
            const int64_t start = std::max(now + delayNs, f.nextFreeNs);
            f.nextFreeNs = start + 1000000000LL / s.perSecond;
            if (start > now + delayNs) {
                Note(f, "rate", direction, bytes);
                delayNs = start - now;
            }
            break;
        }
        case TFaultKind::Truncate: {
            // Without `keep` just the last byte goes; a `keep` above the size changes nothing.
            const size_t keep = s.keep < 0
                                    ? (bytes.empty() ? 0 : bytes.size() - 1)
                                    : std::min<size_t>(static_cast<size_t>(s.keep), bytes.size());
            Note(f, fmt::format("truncate to {} bytes", keep), direction, bytes);
            bytes.resize(keep);
            break;
        }
        case TFaultKind::Extra:
            Note(f, fmt::format("extra {} bytes", s.bytes), direction, bytes);
            bytes.insert(bytes.end(), static_cast<size_t>(s.bytes), static_cast<uint8_t>(s.value));
            break;
        case TFaultKind::BadLength:
            Note(f, "bad-length", direction, bytes);
            // Wraps from 0xFF to 0x00. Datagrams under four bytes stay unchanged, though the fault
            // has still fired.
            if (bytes.size() >= 4) bytes[2] = static_cast<uint8_t>(bytes[2] + 1);
            break;
        case TFaultKind::BadCode:
            Note(f, "bad-code", direction, bytes);
            // Flips the top bit, so 0x12 becomes 0x92.
            if (bytes.size() >= 2) bytes[1] = static_cast<uint8_t>(bytes[1] ^ 0x80);
            break;
        }
    }
    // No address counts as -1, so the sum starts at 0: inbound without an address gives 64,
    // inbound to board 3 gives 68, outbound to board 3 gives 132.
    const int laneKey = direction * 64 + (addressed.count > 0 ? addressed.first : -1) + 1;
    const auto lane = m_Lanes.find(laneKey);
    const bool laneIdle = lane == m_Lanes.end() || lane->second->queue.empty();
    // An untouched datagram still has to queue when its lane is busy, or it would overtake those
    // waiting.
    if (!touched && laneIdle) return pass(bytes); // the common case: straight through
    // Only the first copy is held; the second then passes it and releases it.
    for (int k = 0; k < copies; ++k)
        Enqueue(laneKey, {now + delayNs, bytes, pass}, hold && k == 0, holdNs);
}

void TLinkFaults::Stopped() {
    EndLosses();
}

void TLinkFaults::Enqueue(int laneKey, TQueued item, bool hold, int64_t holdNs) {
    if (!Fits(static_cast<int64_t>(item.bytes.size()))) return Lose();
    ++m_Held.datagrams;
    m_Held.bytes += static_cast<int64_t>(item.bytes.size());
    std::unique_ptr<TLane>& slot = m_Lanes[laneKey];
    if (!slot) slot = std::make_unique<TLane>();
    TLane& lane = *slot;
    // Never due before the one ahead: if that one leaves at 80 ms, a datagram due at 50 moves to
    // 80. Random jitter therefore does not reorder a lane.
    item.dueNs = std::max(item.dueNs, lane.lastDueNs);
    if (lane.holding) {
        // The held one (always the last) lets this one pass first.
        TQueued held = std::move(lane.queue.back());
        lane.queue.pop_back();
        held.dueNs = item.dueNs;
        lane.lastDueNs = item.dueNs;
        lane.queue.push_back(std::move(item));
        lane.queue.push_back(std::move(held));
        lane.holding = false;
    } else if (hold) {
        // `lastDueNs` is left alone so the next datagram need not wait out the hold. With ms=100,
        // A held at 0 and B arriving at 30, both leave at 30, B first.
        item.dueNs += holdNs; // goes alone when nothing follows in time
        lane.queue.push_back(std::move(item));
        lane.holding = true;
    } else {
        lane.lastDueNs = item.dueNs;
        lane.queue.push_back(std::move(item));
    }
    Run(laneKey);
}

void TLinkFaults::Run(int laneKey) {
    // The lane must exist already. The timer carries the key and calls back here.
    TLane& lane = *m_Lanes[laneKey];
    for (;;) {
        if (lane.queue.empty()) return;
        const int64_t now = NowNs();
        if (lane.queue.front().dueNs > now) break;
        TQueued item = std::move(lane.queue.front());
        lane.queue.pop_front();
        // The held datagram is the last in its lane, so an empty queue means it has gone.
        if (lane.queue.empty()) lane.holding = false;
        --m_Held.datagrams;
        m_Held.bytes -= static_cast<int64_t>(item.bytes.size());
        // Waiting until the queues are half empty keeps a load hovering at the limit from logging
        // a start and an end for every few datagrams.
        if (m_nLost && m_Held.datagrams <= m_Limit.datagrams / 2 &&
            m_Held.bytes <= m_Limit.bytes / 2)
            EndLosses();
        try {
            item.pass(item.bytes);
        } catch (const std::exception&) {
            // A send that fails later is lost as one that fails at once.
        }
    }
    const int64_t waitNs = lane.queue.front().dueNs - NowNs();
    // Rounded up to whole milliseconds, so a wait of 0.2 ms becomes 1 and the timer does not come
    // just short of the due time.
    lane.timer = m_Loop.StartTimer(
        static_cast<int>(std::max<int64_t>(0, (waitNs + 999999) / 1000000)),
        [this, laneKey] { Run(laneKey); }, false);
}

bool TLinkFaults::Fits(int64_t bytes) const {
    return m_Held.datagrams < m_Limit.datagrams && m_Held.bytes + bytes <= m_Limit.bytes;
}

void TLinkFaults::Lose() {
    // Only the first loss of a run is logged; EndLosses reports the total.
    if (m_nLost++ == 0 && OnLog)
        OnLog(fmt::format("Faults full ({} datagrams of {}, {} bytes of {} held): "
                          "datagrams that do not fit are lost",
                          m_Held.datagrams, m_Limit.datagrams, m_Held.bytes, m_Limit.bytes));
}

void TLinkFaults::EndLosses() {
    if (!m_nLost) return;
    if (OnLog)
        OnLog(fmt::format("Faults lost {} datagram{} that did not fit", m_nLost,
                          m_nLost == 1 ? "" : "s"));
    m_nLost = 0;
}

// Called only while `f` lives: its end timer is gone with it.
void TLinkFaults::EndSilence(TActive& f) {
    // Cleared before the callback, so a greeting sent from it is not swallowed by the silence that
    // has just ended.
    f.silentUntilNs = 0;
    if (OnLog) OnLog(fmt::format("Fault #{} silence over", f.id));
    if (OnSilenceOver) OnSilenceOver();
}

} // namespace traffic
