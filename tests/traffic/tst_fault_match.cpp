// Which datagrams a fault applies to, from the board protocol's table: the
// command kind (a reply counts as its request's, the greeting as its own),
// the image byte a datagram addresses (its board) and the direction. Each
// case adds one drop fault and passes one datagram: dropped or through.
#include "LinkFaults.h"

#include "BoardLoop_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct TCase {
    const char* fault;
    bool inbound; // to the board, else from it
    Bytes datagram;
    bool dropped;
};

const TCase kCases[] = {
    // Kinds.
    {"drop cmd=ReadDI", true, {0x10, 0, 2, 0, 0, 1}, true},
    {"drop cmd=ReadDI", false, {0x11, 0, 5, 0, 0, 0, 0, 1, 9}, true}, // its reply
    {"drop cmd=ReadDI", true, {0x12, 0, 2, 0, 0, 1}, false},          // ReadDO
    {"drop cmd=ReadDIReply", true, {0x10, 0, 2, 0, 0, 1}, true},      // a reply names its kind
    {"drop cmd=FirstConnection", false, {1, 0, 0, 0}, true},
    {"drop cmd=KeepConnection", false, {1, 0, 0, 0}, false}, // the greeting is no reply
    {"drop cmd=KeepConnection", false, {3, 0, 2, 0, 0, 0}, true},
    {"drop cmd=VersionInfo", false, {0xA1, 0, 2, 0, 0, 0}, true},
    {"drop cmd=WriteDO+ClearDO", true, {0x20, 0, 2, 0, 0, 1}, true},
    {"drop cmd=WriteDO+ClearDO", true, {0x24, 0, 3, 0, 0, 1, 1}, false},
    {"drop cmd=ReadDI", true, {0x10}, false},          // no code word
    {"drop cmd=ReadDI", true, {0x77, 0, 0, 0}, false}, // no such code
    {"drop", true, {0x77}, true},                      // no filter: everything
    // Boards: a request's first and count, a reply's after its reserved word.
    {"drop board=3", true, {0x10, 0, 2, 0, 2, 2}, true},  // bytes 2 and 3
    {"drop board=3", true, {0x10, 0, 2, 0, 4, 2}, false}, // 4 and 5
    {"drop board=3", true, {0x10, 0, 2, 0, 3, 0}, false}, // none
    {"drop board=3", false, {0x13, 0, 6, 0, 0, 0, 3, 2, 0, 0}, true},
    {"drop board=3", false, {0x13, 0, 6, 0, 3, 0, 1, 2, 0, 0}, false}, // reserved word skipped
    {"drop board=3", true, {0x20, 0, 2, 0, 3, 1}, true},               // ClearDO: as its fields say
    {"drop board=3", true, {0x22, 0, 3, 0, 3, 1, 7}, true},
    {"drop board=3", true, {0x24, 0, 3, 0, 3, 7, 1}, true},  // WriteDOBit: its addr
    {"drop board=3", true, {0x24, 0, 3, 0, 2, 3, 1}, false}, // bit 3 is no board
    {"drop board=3", false, {0x25, 0, 4, 0, 0, 0, 3, 7}, true},
    {"drop board=3", true, {0x10, 0, 1, 0, 3}, true}, // count cut off: one byte
    {"drop board=3", true, {0x10, 0, 0, 0}, false},   // no first
    {"drop board=0", true, {2, 0, 0, 0}, false},      // keep: no board
    {"drop board=0", true, {4, 0, 1, 0, 0}, false},   // EventNotify's switch is no board
    {"drop board=0", true, {0x30, 0, 2, 0, 0, 1}, false},
    {"drop board=0", false, {0xA1, 0, 3, 0, 0, 0, 0}, false},
    {"drop board=0", false, {1, 0, 0, 0}, false},
    // Directions.
    {"drop dir=in", false, {3, 0, 2, 0, 0, 0}, false},
    {"drop dir=out", false, {3, 0, 2, 0, 0, 0}, true},
    {"drop dir=out", true, {2, 0, 0, 0}, false},
};

} // namespace

TEST(FaultMatch, DropsWhatTheFaultNames) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(std::string(c.fault) + (c.inbound ? " in " : " out ") +
                     std::to_string(c.datagram.size()) + " bytes, code " +
                     std::to_string(c.datagram.empty() ? -1 : c.datagram[0]));
        loop::TFakeLoop loop;
        traffic::TLinkFaults faults(loop);
        faults.Add(traffic::ParseFault(c.fault));
        int passed = 0;
        const auto pass = [&](std::span<const uint8_t>) { ++passed; };
        if (c.inbound)
            faults.Inbound(c.datagram, pass);
        else
            faults.Outbound(c.datagram, pass);
        EXPECT_EQ(passed, c.dropped ? 0 : 1);
    }
}
