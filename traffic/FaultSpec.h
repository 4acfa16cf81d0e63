// The fault specification language: one fault per text.
//
//   KIND {KEY=VALUE}     items separated by blanks or commas
//
// e.g. "drop p=0.2 dir=out cmd=ReadDI" or "delay,ms=300,board=3". Every
// kind and key is one row of a table (FaultSpec.cpp); the parser, the
// checks and the description in the log are derived from it, and
// docs/faults.md lists the same. A text that does not parse is refused with
// one line saying which item is wrong and why; nothing is half-applied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace traffic {

enum class TFaultKind {
    Drop,      // lose the datagram
    Burst,     // lose it in the bad state of a two-state (Gilbert) model
    Delay,     // hold it back a fixed time
    Jitter,    // hold it back a random time between bounds
    Reorder,   // hold it back until the next one has passed
    Duplicate, // send it twice
    Rate,      // at most so many datagrams a second; the rest wait their turn
    Truncate,  // cut it short
    Extra,     // append bytes
    BadLength, // damage the payload length field
    BadCode,   // damage the command code
    Silence,   // the board falls silent (as if powered off), then greets again
};

enum TFaultDirection { kIn = 1, kOut = 2, kBoth = 3 };
enum class TJitterDistribution { Uniform, Normal };

struct TFaultSpec {
    TFaultKind kind = TFaultKind::Drop;
    int direction = kBoth;
    std::vector<uint16_t> codes; // the request codes it applies to (replies: code - 1); empty: all
    int board = -1;              // the image byte (board) a datagram must address; -1: any
    double probability = 1;
    int count = -1; // applications before it wears off; -1: never
    uint64_t seed = 0;
    bool seedGiven = false;
    // Kind-specific values; which apply is in the kind's row.
    int ms = 0, minMs = 0, maxMs = 0, perSecond = 0, keep = -1, bytes = 1, value = 0;
    double enter = 0.05, leave = 0.5;
    TJitterDistribution distribution = TJitterDistribution::Uniform;
};

// Parses one fault; throws std::invalid_argument with the reason.
TFaultSpec ParseFault(std::string_view text);
// The fault as the parser reads it back, every value spelled out (the seed too).
std::string DescribeFault(const TFaultSpec& fault);
// The kinds and their keys, for usage texts: "drop [p= count= ...]".
std::vector<std::string> FaultKindsUsage();

} // namespace traffic
