// Capture files of the board link: the kit's own writer and reader.
//
// Every datagram is stored as an IPv4 packet (link type IPv4) with an IPv4
// and a UDP header made up from its real addresses and ports, so a packet
// analyser's UDP ports and decoding rules apply as to a live capture. Time
// stamps have nanosecond precision.
//
// The writer puts down the classic format as libpcap writes it, byte for byte
// (the nanosecond magic, version 2.4, snapshot length 65535, the writing
// machine's byte order), through stdio with a buffer of its own: one call per
// datagram, the system's write only when the buffer is full or at Flush. It
// needs nothing beside the C library, so the programs need no libpcap.
//
// The reader is the kit's own, not libpcap's: it parses untrusted bytes (a
// file someone hands to `pinvale-host replay`) and is fuzzed as a whole. It
// takes the four classic capture formats (either byte order, micro- or
// nanosecond stamps) with link type IPv4, raw IP, Ethernet or Linux cooked,
// keeps the IPv4 UDP datagrams and skips everything else.
#pragma once

#include "EngineInterfaces.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

namespace traffic {

using TEnds = TDatagramEnds;

// "a.b.c.d:port"
std::string EndText(uint32_t address, uint16_t port);

// The 28 bytes of IPv4 and UDP header put before a datagram of `size` bytes.
std::vector<uint8_t> MadeUpHeaders(const TEnds& ends, size_t size, uint16_t id);

// A file the caller opened (fdopen of its own descriptor), closed with it.
struct TFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using TOpenFile = std::unique_ptr<FILE, TFileCloser>;

class TPcapWriter {
public:
    TPcapWriter() = default;
    ~TPcapWriter() { Close(); }
    TPcapWriter(const TPcapWriter&) = delete;
    TPcapWriter& operator=(const TPcapWriter&) = delete;

    // Creates (or truncates) the file and writes its header; throws
    // std::runtime_error with the system's message when it cannot.
    void Open(const std::filesystem::path& path);
    // The same into a file the caller made, open for writing (a new file
    // made exclusively: its name is the caller's business). Taken over:
    // closed with the writer, or at once when the header cannot be written.
    void Open(TOpenFile file);
    bool IsOpen() const { return m_File != nullptr; }
    // Appends one datagram; false (and Error() says why) when the file
    // could not take it. Written bytes reach the file when the buffer is
    // full, and at the latest at the next Flush.
    bool Write(const TEnds& ends, std::span<const uint8_t> datagram, const timespec& at);
    bool Flush();
    void Close();
    const std::string& Error() const { return m_Error; }

private:
    // Takes over `file` and writes the file's header.
    void Begin(TOpenFile file);
    bool Failed();

    std::unique_ptr<char[]> m_Buffer; // stdio's buffer for m_File, which it outlives
    TOpenFile m_File;
    uint16_t m_Id = 0;
    std::vector<char> m_Record; // a record's header and packet, reused for each datagram
    std::string m_Error;
};

struct TCapturedDatagram {
    int64_t timeNs = 0; // since the epoch
    TEnds ends;
    std::vector<uint8_t> payload;
};

struct TCapture {
    std::vector<TCapturedDatagram> datagrams;
    int skipped = 0; // packets that are not whole IPv4 UDP datagrams
};

// Parses a capture file's bytes; throws std::runtime_error saying what is wrong
// when they are not a pcap capture file this reader takes ("not a pcap capture
// file", "a pcapng file, ..."; a truncated last packet is skipped).
TCapture ParseCapture(std::span<const uint8_t> file);
// Reads and parses a file; every failure says "cannot read PATH: why".
TCapture ReadCapture(const std::filesystem::path& path);

} // namespace traffic
