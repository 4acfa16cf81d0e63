// The fault language: each kind read and spelled back with every value, and
// what it refuses, with the reason.
#include "FaultSpec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>

using traffic::DescribeFault;
using traffic::ParseFault;

// The description has a fixed order whatever order was typed: the kind, its own values, then dir,
// cmd, board, p, count and seed. Defaults such as dir=both and p=1 are spelled out, while count
// and seed appear only if given. Reply names turn into their request's, hex into capitals, and
// empty parts between separators are skipped.
TEST(FaultSpec, ReadsBackEveryKindWithItsValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"drop", "drop dir=both p=1"},
        {"drop,p=0.25,dir=out,cmd=ReadDI", "drop dir=out cmd=ReadDI p=0.25"},
        {"burst enter=0.1 leave=0.4 seed=3", "burst enter=0.1 leave=0.4 dir=both p=1 seed=3"},
        {"delay ms=300 board=3", "delay ms=300 dir=both board=3 p=1"},
        {"jitter max=80 dist=normal", "jitter min=0 max=80 dist=normal dir=both p=1"},
        {"reorder cmd=ReadDIReply+WriteDOBit", "reorder ms=100 dir=both cmd=ReadDI+WriteDOBit p=1"},
        {"duplicate count=2 dir=in", "duplicate dir=in p=1 count=2"},
        {"rate per-s=20", "rate per-s=20 dir=both p=1"},
        {"truncate keep=5", "truncate keep=5 dir=both p=1"},
        {"extra bytes=3 value=ff", "extra bytes=3 value=FF dir=both p=1"},
        {"bad-length cmd=FirstConnection", "bad-length dir=both cmd=FirstConnection p=1"},
        {"  bad-code ,, count=1 ", "bad-code dir=both p=1 count=1"},
        {"silence ms=5000 board=15", "silence ms=5000 dir=both board=15 p=1"},
    };
    for (const auto& [text, described] : cases)
        EXPECT_EQ(DescribeFault(ParseFault(text)), described) << text;
}

TEST(FaultSpec, RefusesWithTheReason) {
    // The second text is only a part of the message. A value is refused for its form, its range or
    // its key: 1FF does not fit one byte, ms is no key of drop, and min=50 above max=10 fails
    // although each is valid alone.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty fault"},
        {"explode", "unknown fault kind 'explode'; kinds: drop, burst, delay"},
        {"drop p=1.5", "p=1.5: must be a probability from 0 to 1"},
        {"drop p=", "'p=': give KEY=VALUE"},
        {"drop 0.5", "'0.5': give KEY=VALUE"},
        {"drop ms=5", "'ms=5': drop takes dir cmd board p count seed"},
        {"drop p=0.1 p=0.2", "'p=0.2': p given twice"},
        {"delay", "delay needs ms="},
        {"delay ms=-1", "ms=-1: must be a whole number from 0 to 3600000"},
        {"jitter min=50 max=10", "jitter: min=50 is above max=10"},
        {"drop dir=sideways", "dir=sideways: must be in, out or both"},
        {"drop cmd=ReadDI+Nothing", "cmd=ReadDI+Nothing: no message is called 'Nothing'"},
        {"drop board=16", "board=16: must be a whole number from 0 to 15"},
        {"rate per-s=0", "per-s=0: must be a whole number from 1 to 1000000"},
        {"extra value=1FF", "value=1FF: must be one byte in hex"},
        {"drop seed=x", "seed=x: must be a whole number"},
        {"jitter max=5 dist=pareto", "dist=pareto: must be uniform or normal"},
    };
    for (const auto& [text, says] : cases) {
        try {
            ParseFault(text);
            // Reached only if ParseFault did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            // A search and not an equality, so a message may say more around the expected words,
            // such as the rest of the list of kinds.
            EXPECT_NE(std::strstr(e.what(), says), nullptr) << text << " -> " << e.what();
        }
    }
}
