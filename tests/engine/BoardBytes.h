// Board messages written out byte for byte, for tests to compare the board's
// own with (never the codec's builders, which would then check themselves).
// Shared by BoardFixture.h and the Qt side, EngineFixture.h; also how a
// refusal is printed in a failure's message.
#pragma once

#include "Refusal.h"

#include <cstdint>
#include <ostream>

// A refusal in a failure's message: its number and text.
inline void PrintTo(TRefusal refusal, std::ostream* os) {
    *os << "TRefusal " << static_cast<int>(refusal) << " \"" << RefusalText(refusal) << '"';
}

// The board's VersionInfoReply for 4 boards: the header (code A1, 35 bytes
// follow), 2 reserved and 16 zero bytes, the board count, then each board's
// version 12 34 56 78.
// clang-format off
inline constexpr uint8_t kVersionInfoReply4Bytes[] = {
    0xA1, 0, 0x23, 0,                               // header
    0, 0,                                           // reserved
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // zeros
    4,                                              // boards
    0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, // their versions
    0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78};
// clang-format on
