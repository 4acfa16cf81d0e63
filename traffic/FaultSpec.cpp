/*
 * Turns one line of text into a TFaultSpec and back, with both directions driven by the same two
 * tables. ParseFault takes the first word as the kind, checks each further KEY=VALUE against the
 * keys that kind allows, and lets the key's own setter convert the value. DescribeFault walks the
 * same kind row and asks each key for its text. The tables refer to each other by key name, so a
 * key listed for a kind needs its own row. Bad input leaves as an exception before a spec is
 * returned.
 */
#include "FaultSpec.h"

#include "BoardProtocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace traffic {

namespace {

[[noreturn]] void Refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

// The words of `text` between any of `separators`, empty ones left out.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    // The words are views into `text`, which must outlive them. A run of separators counts as one,
    // so "delay, ms=300" gives two words.
    std::vector<std::string_view> words;
    for (size_t at = 0; at < text.size();) {
        // After the last separator find_first_of gives npos; the min turns that into the end of
        // the text, and `end + 1` then stops the loop.
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string Join(const std::vector<std::string>& parts, std::string_view glue) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += glue;
        joined += part;
    }
    return joined;
}

// A number that fills the whole text, an optional "+" before it; false for
// anything else (a blank, a second sign, a value out of the type's range).
template <class T> bool ReadNumber(std::string_view text, T& value, int base = 10) {
    // from_chars takes no leading "+", so one is dropped here. The look at the second character
    // keeps "+-5" from being read as -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    const char* end = text.data() + text.size();
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(text.data(), end, value);
    else
        r = std::from_chars(text.data(), end, value, base);
    // from_chars stops at the first character it cannot use, so "12ms" would read as 12; comparing
    // the end pointer refuses it.
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

int Whole(std::string_view key, std::string_view text, int low, int high) {
    int v = 0;
    if (!ReadNumber(text, v) || v < low || v > high)
        Refuse(fmt::format("{}={}: must be a whole number from {} to {}", key, text, low, high));
    return v;
}

double Probability(std::string_view key, std::string_view text) {
    double v = 0;
    // Written as a negated range so that NaN, which from_chars can read and which fails both
    // comparisons, is refused too.
    if (!ReadNumber(text, v) || !(v >= 0 && v <= 1))
        Refuse(fmt::format("{}={}: must be a probability from 0 to 1", key, text));
    return v;
}

// A probability as the description spells it: six significant digits at most.
std::string ProbabilityText(double v) {
    return fmt::format("{:g}", v);
}

// One hour. LinkFaults multiplies such times by 1,000,000 into 64-bit nanoseconds, so one value
// comes to 3.6e12 at most.
constexpr int kMaxMs = 3600000;

// Unlike Split this keeps empty names, so "A++B" looks up an empty name instead of skipping it.
// Codes go through board::KindOf, as a datagram's code does when a fault is matched, so both sides
// compare in the same form.
std::vector<uint16_t> Commands(std::string_view key, std::string_view text) {
    std::vector<uint16_t> codes;
    for (size_t at = 0;;) {
        const size_t end = std::min(text.find('+', at), text.size());
        const std::string_view name = text.substr(at, end - at);
        const board::TMessageEntry* e = board::FindMessage(name);
        if (!e) Refuse(fmt::format("{}={}: no message is called '{}'", key, text, name));
        codes.push_back(board::KindOf(e->code));
        if (end == text.size()) return codes;
        at = end + 1;
    }
}

// Each code must be one the message table knows, because the lookup result is used without a null
// check.
std::string CommandNames(const std::vector<uint16_t>& codes) {
    std::vector<std::string> names;
    for (uint16_t c : codes)
        names.push_back(board::FindMessage(c)->name);
    return Join(names, "+");
}

// One row per key: how it is set from its text, and how it reads back
// (nothing when it has its default).
struct TKey {
    const char* name;
    // `key` serves only the wording of a refusal.
    void (*set)(TFaultSpec& f, std::string_view key, std::string_view text);
    std::string (*show)(const TFaultSpec& f);
};

// Row order is free: rows are found by name, and a description takes its order from the kind's key
// list.
const TKey kKeys[] = {
    {"dir",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         if (t == "in")
             f.direction = kIn;
         else if (t == "out")
             f.direction = kOut;
         else if (t == "both")
             f.direction = kBoth;
         else
             Refuse(fmt::format("{}={}: must be in, out or both", key, t));
     },
     [](const TFaultSpec& f) {
         return std::string(f.direction == kIn ? "in" : f.direction == kOut ? "out" : "both");
     }},
    {"cmd",
     [](TFaultSpec& f, std::string_view key, std::string_view t) { f.codes = Commands(key, t); },
     [](const TFaultSpec& f) { return f.codes.empty() ? std::string() : CommandNames(f.codes); }},
    {"board",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.board = Whole(key, t, 0, board::kImageSize - 1);
     },
     [](const TFaultSpec& f) { return f.board < 0 ? std::string() : std::to_string(f.board); }},
    {"p",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.probability = Probability(key, t);
     },
     [](const TFaultSpec& f) { return ProbabilityText(f.probability); }},
    {"count",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         // Starting at 1 leaves 0 to mean "worn off" in a running fault and -1 to mean "no limit".
         f.count = Whole(key, t, 1, 1 << 30);
     },
     [](const TFaultSpec& f) { return f.count < 0 ? std::string() : std::to_string(f.count); }},
    {"seed",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         if (!ReadNumber(t, f.seed)) Refuse(fmt::format("{}={}: must be a whole number", key, t));
         // Zero is a valid seed, so this flag and not the value tells whether one was given.
         f.seedGiven = true;
     },
     [](const TFaultSpec& f) { return f.seedGiven ? std::to_string(f.seed) : std::string(); }},
    {"ms",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.ms = Whole(key, t, 0, kMaxMs);
     },
     [](const TFaultSpec& f) { return std::to_string(f.ms); }},
    {"min",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.minMs = Whole(key, t, 0, kMaxMs);
     },
     [](const TFaultSpec& f) { return std::to_string(f.minMs); }},
    {"max",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.maxMs = Whole(key, t, 0, kMaxMs);
     },
     [](const TFaultSpec& f) { return std::to_string(f.maxMs); }},
    {"dist",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         if (t == "uniform")
             f.distribution = TJitterDistribution::Uniform;
         else if (t == "normal")
             f.distribution = TJitterDistribution::Normal;
         else
             Refuse(fmt::format("{}={}: must be uniform or normal", key, t));
     },
     [](const TFaultSpec& f) {
         return std::string(f.distribution == TJitterDistribution::Normal ? "normal" : "uniform");
     }},
    {"enter",
     [](TFaultSpec& f, std::string_view key, std::string_view t) { f.enter = Probability(key, t); },
     [](const TFaultSpec& f) { return ProbabilityText(f.enter); }},
    {"leave",
     [](TFaultSpec& f, std::string_view key, std::string_view t) { f.leave = Probability(key, t); },
     [](const TFaultSpec& f) { return ProbabilityText(f.leave); }},
    {"per-s",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         // The lower bound matters to the rate fault, which divides a second by this number.
         f.perSecond = Whole(key, t, 1, 1000000);
     },
     [](const TFaultSpec& f) { return std::to_string(f.perSecond); }},
    {"keep",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.keep = Whole(key, t, 0, board::kReceiveBuffer);
     },
     [](const TFaultSpec& f) { return f.keep < 0 ? std::string() : std::to_string(f.keep); }},
    {"bytes",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         f.bytes = Whole(key, t, 1, 1024);
     },
     [](const TFaultSpec& f) { return std::to_string(f.bytes); }},
    {"value",
     [](TFaultSpec& f, std::string_view key, std::string_view t) {
         unsigned value = 0;
         // The length check refuses "0FF", which at 255 would pass the range check alone. "F"
         // gives 15 and reads back as "0F".
         if (!ReadNumber(t, value, 16) || value > 0xFF || t.size() > 2)
             Refuse(fmt::format("{}={}: must be one byte in hex (00 to FF)", key, t));
         f.value = static_cast<int>(value);
     },
     [](const TFaultSpec& f) { return fmt::format("{:02X}", f.value); }},
};

const char* const kCommonKeys = "dir cmd board p count seed";

// One row per kind: its name, its own keys (the common ones apply to all)
// and those of them it cannot do without.
struct TKind {
    TFaultKind kind;
    const char* name;
    // Separated by spaces, in the order DescribeFault prints them. Each name needs a row in kKeys,
    // since the result of FindKey is used unchecked.
    const char* keys;
    // Must also be among `keys` or the common ones; otherwise the parser would demand a key that
    // it refuses.
    const char* required;
};

const TKind kKinds[] = {
    {TFaultKind::Drop, "drop", "", ""},
    {TFaultKind::Burst, "burst", "enter leave", ""},
    {TFaultKind::Delay, "delay", "ms", "ms"},
    {TFaultKind::Jitter, "jitter", "min max dist", "max"},
    {TFaultKind::Reorder, "reorder", "ms", ""},
    {TFaultKind::Duplicate, "duplicate", "", ""},
    {TFaultKind::Rate, "rate", "per-s", "per-s"},
    {TFaultKind::Truncate, "truncate", "keep", ""},
    {TFaultKind::Extra, "extra", "bytes value", ""},
    {TFaultKind::BadLength, "bad-length", "", ""},
    {TFaultKind::BadCode, "bad-code", "", ""},
    {TFaultKind::Silence, "silence", "ms", "ms"},
};

// A kind without a row reads as the first one, drop, so a new kind needs its row before it can be
// described.
const TKind& KindRow(TFaultKind kind) {
    for (const TKind& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

const TKey* FindKey(std::string_view name) {
    for (const TKey& k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

// The words point into `list`. The lists used here are string literals, so the views may be kept.
std::vector<std::string_view> Words(const char* list) {
    return Split(list, " ");
}

bool Contains(const std::vector<std::string_view>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string JoinWords(const std::vector<std::string_view>& words) {
    return Join(std::vector<std::string>(words.begin(), words.end()), " ");
}

} // namespace

TFaultSpec ParseFault(std::string_view text) {
    const std::vector<std::string_view> items = Split(text, ", \t\n\r\f\v");
    if (items.empty())
        Refuse(fmt::format("empty fault: give a kind ({})", Join(FaultKindsUsage(), ", ")));
    TFaultSpec f;
    const TKind* kind = nullptr;
    for (const TKind& k : kKinds)
        if (items[0] == k.name) kind = &k;
    if (!kind)
        Refuse(fmt::format("unknown fault kind '{}'; kinds: {}", items[0],
                           Join(FaultKindsUsage(), ", ")));
    f.kind = kind->kind;
    // Set before the keys are read, so "reorder" holds for 100 ms while "reorder ms=20" holds for
    // 20.
    if (f.kind == TFaultKind::Reorder) f.ms = 100;
    std::vector<std::string_view> allowed = Words(kCommonKeys);
    for (std::string_view key : Words(kind->keys))
        allowed.push_back(key);
    std::vector<std::string_view> given;
    for (size_t i = 1; i < items.size(); ++i) {
        const std::string_view item = items[i];
        const size_t eq = item.find('=');
        // "=5" has no key and "p=" has no value; both are refused. "p=1=2" splits at the first "="
        // and then fails as a number.
        const bool hasEq = eq != std::string_view::npos && eq > 0;
        const std::string_view key = hasEq ? item.substr(0, eq) : item;
        if (!hasEq || eq == item.size() - 1) Refuse(fmt::format("'{}': give KEY=VALUE", item));
        if (!Contains(allowed, key))
            Refuse(fmt::format("'{}': {} takes {}", item, kind->name, JoinWords(allowed)));
        if (Contains(given, key)) Refuse(fmt::format("'{}': {} given twice", item, key));
        given.push_back(key);
        FindKey(key)->set(f, key, item.substr(eq + 1));
    }
    for (std::string_view key : Words(kind->required))
        if (!Contains(given, key)) Refuse(fmt::format("{} needs {}=", kind->name, key));
    // Checked after the loop because keys may come in any order. `minMs` starts at 0, so "jitter
    // max=50" passes.
    if (f.kind == TFaultKind::Jitter && f.minMs > f.maxMs)
        Refuse(fmt::format("jitter: min={} is above max={}", f.minMs, f.maxMs));
    return f;
}

// The kind's own keys come first, then the common ones, and a key whose text is empty is left out.
// "delay,ms=300,board=3" becomes "delay ms=300 dir=both board=3 p=1"; once the fault is added, its
// seed follows at the end.
std::string DescribeFault(const TFaultSpec& f) {
    const TKind& kind = KindRow(f.kind);
    std::vector<std::string> parts{kind.name};
    std::vector<std::string_view> keys = Words(kind.keys);
    for (std::string_view key : Words(kCommonKeys))
        keys.push_back(key);
    for (std::string_view key : keys) {
        const std::string value = FindKey(key)->show(f);
        if (!value.empty()) parts.push_back(fmt::format("{}={}", key, value));
    }
    return Join(parts, " ");
}

std::vector<std::string> FaultKindsUsage() {
    std::vector<std::string> kinds;
    for (const TKind& k : kKinds)
        kinds.push_back(k.name);
    return kinds;
}

} // namespace traffic
