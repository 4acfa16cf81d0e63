// The board datagram format, in both directions, as one table.
//
// Every datagram is a 4-byte header (16-bit little-endian command code,
// 16-bit little-endian payload length) and a payload of unsigned bytes. The
// table kMessages names each code once, with its payload layout, the image
// bytes its fields address (the range rule a request must keep) and, for the
// board's own messages, the label the engine logs before sending it; a
// request's reply code (code + 1), the fixed payload size and where the
// addressed byte lies follow from the row at compile time. Request decoding,
// message building, the engine's dispatch and labels, the faults' matching,
// the replay's plan and the human-readable description used by pinvale-host
// are all derived from it, and CodeOf is the one reading of a code word.
//
// Decoding is pure (no engine state) so that tests and the fuzzer can drive
// it directly. It never reads past the datagram: a request whose payload is
// shorter than the fields its command reads, or whose addresses would reach
// beyond the 16-byte images, comes back as TStatus::Bad with a one-line
// description of what is wrong; the engine logs it and does not answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board {

inline constexpr int kImageSize = 16; // bytes per image: one byte per board
inline constexpr int kHeaderSize = 4;
inline constexpr int kReceiveBuffer = 8192; // larger datagrams arrive cut to this

// What a message's fields address in the 16-byte images and, for a request,
// the rule they must keep to be served.
enum class TRange : uint8_t {
    None,       // no image byte
    FirstCount, // bytes first .. first+count-1, all inside the image
    Data,       // as FirstCount, and the payload holds the count data bytes (WriteDO)
    Count,      // first is only echoed: count bytes from byte 0 (ClearDO)
    AddrBit,    // byte addr inside the image and its bit, 0-7 (WriteDOBit)
};

namespace detail {
// Payload layout tokens, in order: "r16" a reserved 16-bit word (0), "z16"
// sixteen zero bytes, "data" the rest of the payload, any other word one
// named byte.
constexpr int TokenSize(std::string_view token) {
    if (token == "r16") return 2;
    if (token == "z16") return 16;
    if (token == "data") return 0;
    return 1;
}
constexpr bool IsByteField(std::string_view token) {
    return token != "r16" && token != "z16" && token != "data";
}
// Calls `each` with every blank-separated token of a layout, in order.
template <class F> constexpr void ForEachToken(std::string_view layout, F each) {
    while (!layout.empty()) {
        const size_t blank = layout.find(' ');
        if (blank != 0) each(layout.substr(0, blank));
        layout.remove_prefix(blank == std::string_view::npos ? layout.size() : blank + 1);
    }
}
} // namespace detail

// One row of the table: what is written once, and what follows from it.
struct TMessageEntry {
    uint16_t code;
    const char* name;
    const char* layout; // the payload's fields, in order (tokens above)
    const char* label;  // logged before the board sends it; "" for requests
    TRange range;
    // Derived from the above (Row):
    uint16_t reply; // a request's reply code, code + 1; 0 for the board's own messages
    int fixedSize;  // payload bytes the layout's fixed fields take
    int addressAt;  // datagram offset of the first named byte (first, addr, ...)

    constexpr bool IsRequest() const { return label[0] == '\0'; }
};

// A row with its derived fields.
constexpr TMessageEntry Row(uint16_t code, const char* name, const char* layout, const char* label,
                            TRange range = TRange::None) {
    TMessageEntry e{code, name, layout, label, range, 0, 0, 0};
    if (e.IsRequest()) e.reply = static_cast<uint16_t>(code + 1);
    int at = 0;
    bool named = false;
    detail::ForEachToken(layout, [&](std::string_view token) {
        if (!named && detail::IsByteField(token)) {
            named = true;
            e.addressAt = kHeaderSize + at;
        }
        at += detail::TokenSize(token);
    });
    e.fixedSize = at;
    return e;
}

namespace code {
inline constexpr uint16_t FirstConnection = 0x0001;
inline constexpr uint16_t KeepConnection = 0x0002;
inline constexpr uint16_t KeepConnectionReply = 0x0003;
inline constexpr uint16_t EventNotify = 0x0004;
inline constexpr uint16_t EventNotifyReply = 0x0005;
inline constexpr uint16_t ReadDI = 0x0010;
inline constexpr uint16_t ReadDIReply = 0x0011;
inline constexpr uint16_t ReadDO = 0x0012;
inline constexpr uint16_t ReadDOReply = 0x0013;
inline constexpr uint16_t ClearDO = 0x0020;
inline constexpr uint16_t ClearDOReply = 0x0021;
inline constexpr uint16_t WriteDO = 0x0022;
inline constexpr uint16_t WriteDOReply = 0x0023;
inline constexpr uint16_t WriteDOBit = 0x0024;
inline constexpr uint16_t WriteDOBitReply = 0x0025;
inline constexpr uint16_t SetTimeout = 0x0030;
inline constexpr uint16_t TimeoutReply = 0x0031;
inline constexpr uint16_t VersionInfo = 0x00A0;
inline constexpr uint16_t VersionInfoReply = 0x00A1;
} // namespace code

// clang-format off
inline constexpr TMessageEntry kMessages[] = {
    Row(code::FirstConnection, "FirstConnection", "", "Send First Connection"),
    Row(code::KeepConnection, "KeepConnection", "", ""),
    Row(code::KeepConnectionReply, "KeepConnectionReply", "r16", "Send Keep Connection"),
    Row(code::EventNotify, "EventNotify", "switch", ""),
    Row(code::EventNotifyReply, "EventNotifyReply", "r16", "SendReply_EventNotify"),
    Row(code::ReadDI, "ReadDI", "first count", "", TRange::FirstCount),
    Row(code::ReadDIReply, "ReadDIReply", "r16 first count data", "SendDI", TRange::FirstCount),
    Row(code::ReadDO, "ReadDO", "first count", "", TRange::FirstCount),
    Row(code::ReadDOReply, "ReadDOReply", "r16 first count data", "SendDO", TRange::FirstCount),
    Row(code::ClearDO, "ClearDO", "first count", "", TRange::Count),
    Row(code::ClearDOReply, "ClearDOReply", "r16 first count", "SendReply_ClearDO", TRange::Count),
    Row(code::WriteDO, "WriteDO", "first count data", "", TRange::Data),
    Row(code::WriteDOReply, "WriteDOReply", "r16 first count", "Send Reply Write DO", TRange::FirstCount),
    Row(code::WriteDOBit, "WriteDOBit", "addr bit value", "", TRange::AddrBit),
    Row(code::WriteDOBitReply, "WriteDOBitReply", "r16 addr bit", "Send Reply Write DO Bit", TRange::AddrBit),
    Row(code::SetTimeout, "SetTimeout", "timeout", ""),
    Row(code::TimeoutReply, "TimeoutReply", "r16", "SendReply_Timeout"),
    Row(code::VersionInfo, "VersionInfo", "", ""),
    Row(code::VersionInfoReply, "VersionInfoReply", "r16 z16 boards data", "SendVersionInfo"),
};
// clang-format on

// The entry for a code, or nullptr.
constexpr const TMessageEntry* FindMessage(uint16_t code) {
    for (const auto& m : kMessages)
        if (m.code == code) return &m;
    return nullptr;
}

// Every request's reply is in the table, as one of the board's own messages.
static_assert([] {
    for (const auto& m : kMessages) {
        int replies = 0;
        for (const auto& r : kMessages)
            replies += m.IsRequest() && r.code == m.reply && !r.IsRequest();
        if (m.IsRequest() && replies != 1) return false;
    }
    return true;
}());

// The code word of a datagram (its first two bytes, little-endian); -1 when
// it is shorter.
constexpr int CodeOf(std::span<const uint8_t> d) {
    return d.size() < 2 ? -1 : d[0] | d[1] << 8;
}

// The entry for a datagram's code word, or nullptr (none, or not in the table).
constexpr const TMessageEntry* MessageOf(std::span<const uint8_t> d) {
    const int code = CodeOf(d);
    return code < 0 ? nullptr : FindMessage(static_cast<uint16_t>(code));
}

// The kind a message belongs to: a reply's request code; any other code
// (a request's, the greeting's, one not in the table) is its own kind.
uint16_t KindOf(uint16_t code);

// The entry for a name (as in kMessages), or nullptr.
const TMessageEntry* FindMessage(std::string_view name);

// Each byte as two upper-case hex digits and a blank: "10 00 02 00 00 02 ".
std::string HexText(std::span<const uint8_t> bytes);

// One received request, decoded. Fields a, b, c are payload bytes 4, 5, 6 of
// the datagram as far as the command reads them; data is WriteDO's new bytes,
// copied: the request keeps nothing of the datagram it was decoded from.
struct TBoardRequest {
    enum class TStatus {
        Ok,           // a known request, every field inside the datagram and images
        ShortHeader,  // fewer than 4 bytes: no header to read
        SizeMismatch, // size differs from payload length + 4
        Unknown,      // well-formed, but not a request code the board answers
        Bad,          // well-formed known request that cannot be served (problem says why)
    };
    TStatus status = TStatus::ShortHeader;
    uint16_t code = 0;
    int claimedSize = 0; // payload length + 4, from the header
    const TMessageEntry* entry = nullptr;
    uint8_t a = 0, b = 0, c = 0;
    std::vector<uint8_t> data;
    std::string problem;
};

TBoardRequest DecodeRequest(std::span<const uint8_t> datagram);

// Board messages, each of its exact size.
std::vector<uint8_t> BuildMessage(uint16_t code); // header (+ reserved word for replies)
std::vector<uint8_t> BuildEchoReply(uint16_t code, uint8_t a,
                                    uint8_t b); // ClearDO/WriteDO/WriteDOBit replies
std::vector<uint8_t> BuildDataReply(uint16_t code, uint8_t first, std::span<const uint8_t> bytes);
std::vector<uint8_t> BuildVersionInfoReply(int boards);
// Any datagram from a code and a payload (the host's requests, in pinvale-host).
std::vector<uint8_t> BuildDatagram(uint16_t code, std::span<const uint8_t> payload);

// A one-line description from the table: "ReadDIReply reserved=0 first=0
// count=2 data=00 01"; unknown codes and short or long datagrams say so.
std::string DescribeDatagram(std::span<const uint8_t> datagram);

} // namespace board
