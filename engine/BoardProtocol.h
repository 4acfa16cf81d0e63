// The board datagram format, in both directions, as one table.
//
// Every datagram is a 4-byte header (16-bit little-endian command code,
// 16-bit little-endian payload length) and a payload of unsigned bytes. The
// table kMessages names each code once, with its payload layout and, for the
// board's own messages, the label the engine logs before sending it; request
// decoding, message building and the human-readable description used by
// pinvale-host are all derived from it.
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

// Payload layout tokens, in order: "r16" a reserved 16-bit word (0), "z16"
// sixteen zero bytes, "data" the rest of the payload, any other word one
// named byte.
struct TMessageEntry {
    uint16_t code;
    const char* name;
    const char* layout;
    const char* label; // logged before the board sends it; "" for requests
};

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

inline constexpr TMessageEntry kMessages[] = {
    {code::FirstConnection, "FirstConnection", "", "Send First Connection"},
    {code::KeepConnection, "KeepConnection", "", ""},
    {code::KeepConnectionReply, "KeepConnectionReply", "r16", "Send Keep Connection"},
    {code::EventNotify, "EventNotify", "switch", ""},
    {code::EventNotifyReply, "EventNotifyReply", "r16", "SendReply_EventNotify"},
    {code::ReadDI, "ReadDI", "first count", ""},
    {code::ReadDIReply, "ReadDIReply", "r16 first count data", "SendDI"},
    {code::ReadDO, "ReadDO", "first count", ""},
    {code::ReadDOReply, "ReadDOReply", "r16 first count data", "SendDO"},
    {code::ClearDO, "ClearDO", "first count", ""},
    {code::ClearDOReply, "ClearDOReply", "r16 first count", "SendReply_ClearDO"},
    {code::WriteDO, "WriteDO", "first count data", ""},
    {code::WriteDOReply, "WriteDOReply", "r16 first count", "Send Reply Write DO"},
    {code::WriteDOBit, "WriteDOBit", "addr bit value", ""},
    {code::WriteDOBitReply, "WriteDOBitReply", "r16 addr bit", "Send Reply Write DO Bit"},
    {code::SetTimeout, "SetTimeout", "timeout", ""},
    {code::TimeoutReply, "TimeoutReply", "r16", "SendReply_Timeout"},
    {code::VersionInfo, "VersionInfo", "", ""},
    {code::VersionInfoReply, "VersionInfoReply", "r16 z16 boards data", "SendVersionInfo"},
};

// The entry for a code, or nullptr.
const TMessageEntry* FindMessage(uint16_t code);
// The entry for a name (as in kMessages), or nullptr.
const TMessageEntry* FindMessage(std::string_view name);
// Number of payload bytes the fixed fields of a layout take.
int FixedPayloadSize(const TMessageEntry& entry);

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
