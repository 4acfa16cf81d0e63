// The datagram codec: decoding requests, building messages, hex text.
#include "BoardProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace board;
using TStatus = TBoardRequest::TStatus;

namespace {
using TBytes = std::vector<uint8_t>;

// Takes ints and casts each one, so only the low eight bits survive. A 16-bit code or size must
// therefore be spelled as two bytes, low byte first.
TBytes Bytes(std::initializer_list<int> v) {
    TBytes d;
    for (int b : v)
        d.push_back(static_cast<uint8_t>(b));
    return d;
}

// `n` bytes of `d` from `at` on (to its end when n is -1).
TBytes Slice(const TBytes& d, size_t at, int n = -1) {
    // The default n of -1 stands for the rest of d. Otherwise at + n must stay within d, because
    // the iterators are formed without a bounds check.
    return TBytes(d.begin() + static_cast<ptrdiff_t>(at),
                  n < 0 ? d.end() : d.begin() + static_cast<ptrdiff_t>(at) + n);
}
} // namespace

// The blank follows the last byte too, so expected log lines end in a blank, while an empty
// datagram gives an empty string.
TEST(Protocol, HexTextIsTwoUpperCaseDigitsAndABlankPerByte) {
    EXPECT_EQ(HexText(Bytes({0x10, 0x00, 0x02, 0x00, 0x00, 0x02})), "10 00 02 00 00 02 ");
    EXPECT_EQ(HexText(Bytes({0xAB, 0xff})), "AB FF ");
    EXPECT_EQ(HexText({}), "");
}

// Each row is a whole datagram: code and payload size as two little-endian bytes each, then the
// payload. The range rows sit on both sides of the limit: First=14 with Count=2 ends exactly at 16
// and passes, while Count=3 reaches 17 and is Bad. First=255 with Count=1 guards against adding in
// eight bits, where the sum would wrap to 0 and look valid.
TEST(Protocol, DecodesRequests) {
    struct {
        const char* what;
        TBytes datagram;
        TStatus status;
        // The payload's leading bytes in order, as far as the request uses them: SetTimeout takes
        // one byte, so its second byte 1 does not show up in b. A payload that is too short leaves
        // all three at 0, even where some bytes came, as in the WriteDOBit row with payload 1, 1.
        // A range error keeps the decoded values.
        int a, b, c;
        std::string problem;
    } cases[] = {
        {"keep, header only", Bytes({0x02, 0, 0, 0}), TStatus::Ok, 0, 0, 0, ""},
        {"version, header only", Bytes({0xA0, 0, 0, 0}), TStatus::Ok, 0, 0, 0, ""},
        {"event notify 0x02", Bytes({0x04, 0, 1, 0, 2}), TStatus::Ok, 2, 0, 0, ""},
        {"read DI count 0", Bytes({0x10, 0, 2, 0, 3, 0}), TStatus::Ok, 3, 0, 0, ""},
        {"read DI up to the last byte", Bytes({0x10, 0, 2, 0, 14, 2}), TStatus::Ok, 14, 2, 0, ""},
        {"set timeout reads one byte", Bytes({0x30, 0, 2, 0, 0, 1}), TStatus::Ok, 0, 0, 0, ""},
        {"longer payload accepted", Bytes({0x24, 0, 5, 0, 3, 1, 1, 9, 9}), TStatus::Ok, 3, 1, 1,
         ""},
        {"code 0x0110 is not ReadDI", Bytes({0x10, 1, 2, 0, 0, 1}), TStatus::Unknown, 0, 0, 0, ""},
        {"a reply code is no request", Bytes({0x11, 0, 0, 0}), TStatus::Unknown, 0, 0, 0, ""},
        {"header cut short", Bytes({0x02, 0}), TStatus::ShortHeader, 0, 0, 0, ""},
        {"size contradicts length", Bytes({0x10, 0, 2, 0, 0, 2, 0}), TStatus::SizeMismatch, 0, 0, 0,
         ""},
        {"read DI without payload", Bytes({0x10, 0, 0, 0}), TStatus::Bad, 0, 0, 0,
         "payload of 0 bytes, needs 2"},
        {"write DO bit short", Bytes({0x24, 0, 2, 0, 1, 1}), TStatus::Bad, 0, 0, 0,
         "payload of 2 bytes, needs 3"},
        {"event notify without switch", Bytes({0x04, 0, 0, 0}), TStatus::Bad, 0, 0, 0,
         "payload of 0 bytes, needs 1"},
        {"read DI past the image", Bytes({0x10, 0, 2, 0, 14, 3}), TStatus::Bad, 14, 3, 0,
         "First=14, Count=3 reach beyond the 16-byte image"},
        {"read DO first 255", Bytes({0x12, 0, 2, 0, 255, 1}), TStatus::Bad, 255, 1, 0,
         "First=255, Count=1 reach beyond the 16-byte image"},
        {"write DO fewer bytes than count", Bytes({0x22, 0, 4, 0, 0, 3, 1, 2}), TStatus::Bad, 0, 3,
         0, "Count=3 but the payload holds 2 data bytes"},
        {"write DO past the image", Bytes({0x22, 0, 4, 0, 15, 2, 1, 2}), TStatus::Bad, 15, 2, 0,
         "First=15, Count=2 reach beyond the 16-byte image"},
        {"clear DO count 17", Bytes({0x20, 0, 2, 0, 0, 17}), TStatus::Bad, 0, 17, 0,
         "Count=17 reach beyond the 16-byte image"},
        {"clear DO first is only echoed", Bytes({0x20, 0, 2, 0, 200, 16}), TStatus::Ok, 200, 16, 0,
         ""},
        {"write DO bit addr 16", Bytes({0x24, 0, 3, 0, 16, 0, 1}), TStatus::Bad, 16, 0, 1,
         "Addr=16 lies beyond the 16-byte image"},
        {"write DO bit 8", Bytes({0x24, 0, 3, 0, 2, 8, 1}), TStatus::Bad, 2, 8, 1,
         "Bit=8 beyond bit 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TBoardRequest r = DecodeRequest(c.datagram);
        EXPECT_EQ(r.status, c.status);
        // For the other statuses no fields are promised, so the zeros in those rows are not
        // compared.
        if (c.status == TStatus::Ok || c.status == TStatus::Bad) {
            EXPECT_EQ(r.a, c.a);
            EXPECT_EQ(r.b, c.b);
            EXPECT_EQ(r.c, c.c);
        }
        // Compared for every status: anything but Bad must leave the text empty.
        EXPECT_EQ(r.problem, c.problem);
    }
}

TEST(Protocol, SizeMismatchCarriesTheClaimedSize) {
    // A 7-byte datagram whose header claims a payload of 2 bytes.
    const TBoardRequest r = DecodeRequest(Bytes({0x02, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(r.status, TStatus::SizeMismatch);
    // The claimed size counts the header as well: 4 header bytes plus the 2 claimed payload bytes
    // make 6, against 7 received.
    EXPECT_EQ(r.claimedSize, 6);
}

TEST(Protocol, WriteDOCarriesACopyOfItsNewBytes) {
    // Decoded from a view of a receive buffer that the next datagram overwrites.
    TBytes buffer = Bytes({0x22, 0, 5, 0, 2, 2, 0x81, 0x7E, 0x55});
    const TBoardRequest r = DecodeRequest(buffer);
    // Overwriting the source before looking at the result exposes a request that merely points
    // into the buffer: its data would now read EE EE.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(r.status, TStatus::Ok);
    EXPECT_EQ(r.data, Bytes({0x81, 0x7E})); // the surplus byte is ignored
}

// Replies open their payload with a zero reserved word, which the size field counts; the greeting
// has no payload at all. BuildDataReply gets no count argument: it follows from the span, so the
// two bytes of di give count 2 and size 2 + 2 + 2 = 6, and an empty span gives count 0 and size 4.
TEST(Protocol, BuildsBoardMessages) {
    const uint8_t di[] = {0xAA, 0x01};
    struct {
        const char* what;
        TBytes built, expected;
    } cases[] = {
        {"greeting", BuildMessage(code::FirstConnection), Bytes({1, 0, 0, 0})},
        {"keep reply", BuildMessage(code::KeepConnectionReply), Bytes({3, 0, 2, 0, 0, 0})},
        {"timeout reply", BuildMessage(code::TimeoutReply), Bytes({0x31, 0, 2, 0, 0, 0})},
        {"read DI reply", BuildDataReply(code::ReadDIReply, 3, di),
         Bytes({0x11, 0, 6, 0, 0, 0, 3, 2, 0xAA, 0x01})},
        {"read DI reply, count 0", BuildDataReply(code::ReadDIReply, 5, {}),
         Bytes({0x11, 0, 4, 0, 0, 0, 5, 0})},
        {"echo reply", BuildEchoReply(code::ClearDOReply, 4, 2),
         Bytes({0x21, 0, 4, 0, 0, 0, 4, 2})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.what;
}

// The payload is the reserved word, 16 zero bytes, the board count and four bytes per board. For 8
// boards that is 2 + 16 + 1 + 32 = 51, or 0x33, and 55 bytes with the header. For 16 boards it is
// 83, or 0x53, and 87 bytes.
TEST(Protocol, VersionInfoReplyGrowsWithTheBoards) {
    const TBytes eight = BuildVersionInfoReply(8);
    EXPECT_EQ(eight.size(), 55u);
    EXPECT_EQ(Slice(eight, 0, 6), Bytes({0xA1, 0, 0x33, 0, 0, 0}));
    EXPECT_EQ(eight[22], 8);
    EXPECT_EQ(Slice(eight, 23, 4), Bytes({0x12, 0x34, 0x56, 0x78}));
    // The last four bytes are checked as well as the first group, so a loop that stops one board
    // early would fail here.
    EXPECT_EQ(Slice(eight, eight.size() - 4), Bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(Slice(eight, 6, 16), TBytes(16, 0));
    const TBytes sixteen = BuildVersionInfoReply(16);
    EXPECT_EQ(sixteen.size(), 87u);
    EXPECT_EQ(sixteen[2], 0x53);
}

// Walks the whole table, so a newly added row is held to the same pairing without a change here.
TEST(Protocol, EveryRequestsReplyIsItsCodePlusOne) {
    for (const auto& m : kMessages) {
        if (!m.IsRequest()) {
            // A reply code of 0 marks a row that expects no answer.
            EXPECT_EQ(m.reply, 0) << m.name;
            continue;
        }
        EXPECT_EQ(m.reply, m.code + 1) << m.name;
        const TMessageEntry* reply = FindMessage(m.reply);
        // Asserted because the next line dereferences the row.
        ASSERT_NE(reply, nullptr) << m.name;
        EXPECT_FALSE(reply->IsRequest()) << m.name;
        // A reply and its request share one kind, the request's code: 0x11 maps back to 0x10, and
        // 0x10 to itself.
        EXPECT_EQ(KindOf(m.reply), m.code) << m.name;
        EXPECT_EQ(KindOf(m.code), m.code) << m.name;
    }
    EXPECT_EQ(KindOf(code::FirstConnection), code::FirstConnection); // the greeting answers nothing
    EXPECT_EQ(KindOf(0x0077), 0x0077);                               // not in the table
}

// The code word and the table's row of a datagram, as every reader takes them.
TEST(Protocol, CodeOfReadsTheFirstTwoBytesLittleEndian) {
    EXPECT_EQ(CodeOf(Bytes({0xA0, 0, 0, 0})), 0xA0);
    EXPECT_EQ(CodeOf(Bytes({0x10, 1})), 0x0110);
    EXPECT_EQ(CodeOf(Bytes({0xFF, 0xFF, 9})), 0xFFFF);
    // Fewer than two bytes hold no code. The result must be wider than 16 bits, or this -1 could
    // not be told from the valid code 0xFFFF above.
    EXPECT_EQ(CodeOf(Bytes({0x10})), -1);
    EXPECT_EQ(CodeOf({}), -1);
    // Compares pointers: MessageOf must return the table's own row, not an equal copy.
    EXPECT_EQ(MessageOf(Bytes({0x24, 0, 3, 0, 1, 2, 1})), FindMessage(code::WriteDOBit));
    EXPECT_EQ(MessageOf(Bytes({0x10, 1, 0, 0})), nullptr);
    EXPECT_EQ(MessageOf(Bytes({0x10})), nullptr);
}

// Where each row's first addressed byte lies, after the header and a reply's reserved word.
TEST(Protocol, TheTableKnowsWhereEachMessageAddressesTheImages) {
    struct {
        uint16_t code;
        TRange range;
        // The offset addressAt counts from the start of the datagram, whereas fixedSize counts
        // payload bytes only, including a reply's reserved word but not the variable data.
        // VersionInfoReply shows both: 4 + 2 + 16 = 22 and 2 + 16 + 1 = 19.
        int addressAt, fixedSize;
    } cases[] = {
        {code::ReadDI, TRange::FirstCount, 4, 2},       {code::ReadDIReply, TRange::FirstCount, 6, 4},
        {code::ClearDO, TRange::Count, 4, 2},           {code::WriteDO, TRange::Data, 4, 2},
        {code::WriteDOBit, TRange::AddrBit, 4, 3},      {code::WriteDOBitReply, TRange::AddrBit, 6, 4},
        {code::EventNotify, TRange::None, 4, 1},        {code::VersionInfoReply, TRange::None, 22, 19},
        {code::KeepConnectionReply, TRange::None, 0, 2}, {code::FirstConnection, TRange::None, 0, 0},
    };
    for (const auto& c : cases) {
        const TMessageEntry* m = FindMessage(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(m->range, c.range) << m->name;
        EXPECT_EQ(m->addressAt, c.addressAt) << m->name;
        EXPECT_EQ(m->fixedSize, c.fixedSize) << m->name;
    }
}

// Malformed datagrams must still yield a text. The WriteDOBitReply row has 7 bytes where the
// header claims 4 + 4 = 8, so the fields that did arrive are printed and "(short)" replaces the
// missing bit. Bytes beyond a message without variable data appear as "extra", those of an unknown
// code as "data". Unlike HexText, the text ends without a blank.
TEST(Protocol, DescribesDatagramsFromTheTable) {
    struct {
        TBytes datagram;
        std::string text;
    } cases[] = {
        {Bytes({0x11, 0, 6, 0, 0, 0, 3, 2, 0xAA, 0x01}),
         "ReadDIReply reserved=0 first=3 count=2 data=AA 01"},
        {Bytes({0x24, 0, 3, 0, 4, 1, 1}), "WriteDOBit addr=4 bit=1 value=1"},
        {Bytes({0x01, 0, 0, 0}), "FirstConnection"},
        {Bytes({0x25, 0, 4, 0, 0, 0, 4}),
         "WriteDOBitReply (size 7, header says 8) reserved=0 addr=4 (short)"},
        {Bytes({0x99, 0, 1, 0, 7}), "unknown code 0x0099 data=07"},
        {Bytes({0x03, 0, 3, 0, 0, 0, 9}), "KeepConnectionReply reserved=0 extra=09"},
        {Bytes({0x03}), "short datagram (1 bytes, no header)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeDatagram(c.datagram), c.text);
}
