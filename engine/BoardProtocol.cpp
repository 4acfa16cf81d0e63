/*
 * Turns datagrams into requests, replies into datagrams and either into a line of text, all by
 * looking up rows of kMessages. DecodeRequest checks size, code and payload length in that order,
 * copies the named bytes, and lets CheckRanges have the last word before any data is copied. The
 * reply builders lay out a payload and leave the header to BuildDatagram. Nothing here keeps state
 * between calls.
 */
#include "BoardProtocol.h"

#include <fmt/format.h>

namespace board {

using detail::ForEachToken;
using detail::TokenSize;

namespace {

// The caller makes sure that at + 1 is inside the datagram; the span's index is not checked.
uint16_t ReadU16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

void AppendU16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

// HexText without its trailing blank.
std::string HexWords(std::span<const uint8_t> bytes) {
    std::string s = HexText(bytes);
    if (!s.empty()) s.pop_back();
    return s;
}

// Works on the request it is given, so the code, entry and fields decoded so far stay readable
// beside the problem.
TBoardRequest Refuse(TBoardRequest r, std::string problem) {
    r.status = TBoardRequest::TStatus::Bad;
    r.problem = std::move(problem);
    return r;
}

std::string BeyondImage(const char* what) {
    return fmt::format("{} beyond the {}-byte image", what, kImageSize);
}

// Refuses what would reach outside the images; the payload is long enough here.
TBoardRequest CheckRanges(TBoardRequest r, int payload) {
    const int first = r.a, count = r.b;
    switch (r.entry->range) {
    // The payload also holds the first and count bytes, hence 2 + count: a payload of 5 with
    // Count=4 needs 6 and is refused as holding 3 data bytes. Spare bytes after the data are
    // accepted.
    case TRange::Data:
        if (payload < 2 + count)
            return Refuse(
                r, fmt::format("Count={} but the payload holds {} data bytes", count, payload - 2));
        [[fallthrough]];
    case TRange::FirstCount:
        // First=10, Count=6 ends exactly at 16 and passes; Count=7 gives 17 and is refused.
        if (first + count > kImageSize)
            return Refuse(r,
                          fmt::format("First={}, Count={} ", first, count) + BeyondImage("reach"));
        break;
    case TRange::Count:
        // First is left unchecked, since it addresses nothing here: First=200, Count=16 passes.
        if (count > kImageSize)
            return Refuse(r, fmt::format("Count={} ", count) + BeyondImage("reach"));
        break;
    case TRange::AddrBit:
        if (first >= kImageSize)
            return Refuse(r, fmt::format("Addr={} ", first) + BeyondImage("lies"));
        if (r.b > 7) return Refuse(r, fmt::format("Bit={} beyond bit 7", r.b));
        break;
    case TRange::None:
        break;
    }
    return r;
}

} // namespace

// 0x0011 gives 0x0010. The IsRequest test matters for code 0: the board's own rows hold reply 0
// and would otherwise match it.
uint16_t KindOf(uint16_t code) {
    for (const auto& m : kMessages)
        if (m.reply == code && m.IsRequest()) return m.code;
    return code;
}

const TMessageEntry* FindMessage(std::string_view name) {
    for (const auto& m : kMessages)
        if (name == m.name) return &m;
    return nullptr;
}

std::string HexText(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    // Prefilled with blanks, so the loop writes two digits and steps over the third character.
    std::string s(bytes.size() * 3, ' ');
    char* out = s.data();
    for (const uint8_t b : bytes) {
        out[0] = digits[b >> 4];
        out[1] = digits[b & 0xF];
        out += 3;
    }
    return s;
}

TBoardRequest DecodeRequest(std::span<const uint8_t> d) {
    TBoardRequest r;
    // Set before the header check, so a datagram of 2 or 3 bytes still reports its code while the
    // status stays ShortHeader.
    if (const int c = CodeOf(d); c >= 0) r.code = static_cast<uint16_t>(c);
    if (d.size() < kHeaderSize) return r;
    r.claimedSize = ReadU16(d, 2) + kHeaderSize;
    if (d.size() != static_cast<size_t>(r.claimedSize)) {
        r.status = TBoardRequest::TStatus::SizeMismatch;
        return r;
    }
    r.entry = FindMessage(r.code);
    // A reply code is in the table too, but counts as Unknown when received.
    if (r.entry == nullptr || !r.entry->IsRequest()) {
        r.status = TBoardRequest::TStatus::Unknown;
        return r;
    }
    r.status = TBoardRequest::TStatus::Ok;
    const int payload = static_cast<int>(d.size()) - kHeaderSize;
    const int need = r.entry->fixedSize;
    if (payload < need)
        return Refuse(r, fmt::format("payload of {} bytes, needs {}", payload, need));
    // Request layouts start with one-byte fields, so payload byte i is field i: WriteDOBit's addr,
    // bit and value land in a, b and c. The bound of 3 keeps the index inside this array.
    uint8_t* fields[] = {&r.a, &r.b, &r.c};
    for (int i = 0; i < need && i < 3; ++i)
        *fields[i] = d[kHeaderSize + i];
    r = CheckRanges(std::move(r), payload);
    if (r.status == TBoardRequest::TStatus::Ok && r.entry->range == TRange::Data) {
        // CheckRanges has shown that the payload holds 2 + b bytes, which subspan relies on.
        const auto data = d.subspan(kHeaderSize + 2, r.b);
        r.data.assign(data.begin(), data.end());
    }
    return r;
}

// The payload must fit the 16-bit length field, at most 65535 bytes.
std::vector<uint8_t> BuildDatagram(uint16_t code, std::span<const uint8_t> payload) {
    std::vector<uint8_t> d;
    d.reserve(kHeaderSize + payload.size());
    AppendU16(d, code);
    AppendU16(d, static_cast<uint16_t>(payload.size()));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Suits messages with no fields beyond the reserved word: KeepConnectionReply becomes 03 00 02 00
// 00 00.
std::vector<uint8_t> BuildMessage(uint16_t code) {
    const TMessageEntry* entry = FindMessage(code);
    const bool reserved = entry && std::string_view(entry->layout).starts_with("r16");
    return BuildDatagram(code, std::vector<uint8_t>(reserved ? 2 : 0, 0));
}

std::vector<uint8_t> BuildEchoReply(uint16_t code, uint8_t a, uint8_t b) {
    const uint8_t p[] = {0, 0, a, b};
    return BuildDatagram(code, p);
}

std::vector<uint8_t> BuildDataReply(uint16_t code, uint8_t first, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> p{0, 0, first, static_cast<uint8_t>(bytes.size())};
    p.insert(p.end(), bytes.begin(), bytes.end());
    return BuildDatagram(code, p);
}

std::vector<uint8_t> BuildVersionInfoReply(int boards) {
    static const uint8_t version[] = {0x12, 0x34, 0x56, 0x78};
    // The zeros are the r16 and z16 fields. With 2 boards the payload is 18 + 1 + 8 = 27 bytes.
    std::vector<uint8_t> p(2 + 16, 0);
    p.push_back(static_cast<uint8_t>(boards));
    for (int k = 0; k < boards; ++k)
        p.insert(p.end(), std::begin(version), std::end(version));
    return BuildDatagram(code::VersionInfoReply, p);
}

std::string DescribeDatagram(std::span<const uint8_t> d) {
    if (d.size() < kHeaderSize)
        return fmt::format("short datagram ({} bytes, no header)", d.size());
    const auto c = static_cast<uint16_t>(CodeOf(d));
    const size_t claimed = ReadU16(d, 2) + kHeaderSize;
    const TMessageEntry* entry = FindMessage(c);
    std::string s = entry ? std::string(entry->name) : fmt::format("unknown code 0x{:04x}", c);
    if (d.size() != claimed) s += fmt::format(" (size {}, header says {})", d.size(), claimed);
    size_t pos = kHeaderSize;
    // ForEachToken cannot be stopped early, so this flag makes the remaining tokens do nothing.
    bool shortOne = false;
    ForEachToken(entry ? entry->layout : "data", [&](std::string_view token) {
        // "data" has size 0 and so never counts as short, even with no bytes left.
        const size_t size = static_cast<size_t>(TokenSize(token));
        if (shortOne) return;
        if (pos + size > d.size()) {
            shortOne = true;
            return;
        }
        if (token == "r16")
            s += fmt::format(" reserved={}", ReadU16(d, pos));
        else if (token == "z16")
            s += " pad=" + HexWords(d.subspan(pos, size));
        else if (token == "data") {
            s += " data=" + HexWords(d.subspan(pos));
            pos = d.size();
        } else
            s += fmt::format(" {}={}", token, d[pos]);
        pos += size;
    });
    if (shortOne) return s + " (short)";
    // Reached only by layouts without "data", which would have taken the rest.
    if (pos < d.size()) s += " extra=" + HexWords(d.subspan(pos));
    return s;
}

} // namespace board
