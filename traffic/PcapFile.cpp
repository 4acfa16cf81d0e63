#include "PcapFile.h"

#include "BoardProtocol.h"
#include "Utf8Path.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace traffic {

std::string EndText(uint32_t address, uint16_t port) {
    return fmt::format("{}.{}.{}.{}:{}", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                       address & 0xFF, port);
}

// Writing -----------------------------------------------------------------------

namespace {

void Put16(char* p, uint32_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void Put32(char* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

uint16_t HeaderChecksum(const char* header, int size) {
    uint32_t sum = 0;
    for (int i = 0; i < size; i += 2)
        sum += static_cast<uint32_t>(static_cast<uint8_t>(header[i]) << 8 |
                                     static_cast<uint8_t>(header[i + 1]));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

constexpr int kIpHeader = 20, kUdpHeader = 8;

// Writes the 28 header bytes at p.
void PutHeaders(char* p, const TEnds& ends, size_t size, uint16_t id) {
    std::memset(p, 0, kIpHeader + kUdpHeader);
    p[0] = 0x45; // IPv4, 20-byte header
    Put16(p + 2, static_cast<uint32_t>(kIpHeader + kUdpHeader + size));
    Put16(p + 4, id);
    p[6] = 0x40; // don't fragment
    p[8] = 64;   // time to live
    p[9] = 17;   // UDP
    Put32(p + 12, ends.fromAddress);
    Put32(p + 16, ends.toAddress);
    Put16(p + 10, HeaderChecksum(p, kIpHeader));
    Put16(p + 20, ends.fromPort);
    Put16(p + 22, ends.toPort);
    Put16(p + 24, static_cast<uint32_t>(kUdpHeader + size));
    // UDP checksum 0: none, as IPv4 allows.
}

} // namespace

std::vector<uint8_t> MadeUpHeaders(const TEnds& ends, size_t size, uint16_t id) {
    std::vector<char> h(kIpHeader + kUdpHeader);
    PutHeaders(h.data(), ends, size, id);
    return std::vector<uint8_t>(h.begin(), h.end());
}

namespace {

// The classic capture format as libpcap writes it: every field in the writing
// machine's byte order (a reader tells the order by the magic number).
constexpr uint32_t kMagicNano = 0xA1B23C4D; // nanosecond time stamps
constexpr uint16_t kVersionMajor = 2, kVersionMinor = 4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeIPv4 = 228;
constexpr int kFileHeader = 24, kRecordHeader = 16;
constexpr size_t kBufferSize = 64 * 1024; // the system's write once per 64 KiB

void PutHost16(char* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

void PutHost32(char* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

FILE* OpenToRead(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

FILE* CreateFile(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

void TPcapWriter::Open(const std::filesystem::path& path) {
    Close();
    // "-" names a file like any other (never standard output, where the
    // headless log goes); the message calls it "./-" as it always has.
    const std::filesystem::path name = path == "-" ? std::filesystem::path("./-") : path;
    TOpenFile file(CreateFile(name));
    if (!file) throw std::runtime_error(os::Utf8Of(name) + ": " + std::strerror(errno));
    Begin(std::move(file));
}

void TPcapWriter::Open(TOpenFile file) {
    Close();
    Begin(std::move(file));
}

void TPcapWriter::Begin(TOpenFile file) {
    m_Error.clear();
    m_Record.reserve(kRecordHeader + kIpHeader + kUdpHeader + board::kReceiveBuffer);
    if (!m_Buffer) m_Buffer = std::make_unique<char[]>(kBufferSize);
    // Nothing was written to the file yet, so stdio still takes a buffer.
    std::setvbuf(file.get(), m_Buffer.get(), _IOFBF, kBufferSize);
    m_File = std::move(file);
    char header[kFileHeader];
    PutHost32(header, kMagicNano);
    PutHost16(header + 4, kVersionMajor);
    PutHost16(header + 6, kVersionMinor);
    PutHost32(header + 8, 0);  // time zone: always 0
    PutHost32(header + 12, 0); // time stamps' accuracy: always 0
    PutHost32(header + 16, kSnapLength);
    PutHost32(header + 20, kLinkTypeIPv4);
    std::fwrite(header, sizeof header, 1, m_File.get());
    // The header reaches the file at once: an empty recording is readable too.
    if (!Flush()) {
        const std::string why = m_Error;
        Close();
        throw std::runtime_error(why);
    }
}

bool TPcapWriter::Write(const TEnds& ends, std::span<const uint8_t> datagram, const timespec& at) {
    // Nothing more after a failed write: a record behind a lost one would mislead.
    if (!m_File || Failed()) return false;
    // Record header, IPv4 and UDP headers and the datagram in place, in one
    // buffer kept from datagram to datagram and handed to stdio in one call:
    // recording allocates nothing per datagram.
    const size_t size = datagram.size();
    const size_t packet = kIpHeader + kUdpHeader + size;
    m_Record.resize(kRecordHeader + packet);
    char* p = m_Record.data();
    // Seconds cut to 32 bits, as the format (and libpcap) has them.
    PutHost32(p, static_cast<uint32_t>(at.tv_sec));
    PutHost32(p + 4, static_cast<uint32_t>(at.tv_nsec));
    PutHost32(p + 8, static_cast<uint32_t>(packet)); // all of it captured
    PutHost32(p + 12, static_cast<uint32_t>(packet));
    PutHeaders(p + kRecordHeader, ends, size, m_Id++);
    if (!datagram.empty())
        std::memcpy(p + kRecordHeader + kIpHeader + kUdpHeader, datagram.data(), datagram.size());
    std::fwrite(p, m_Record.size(), 1, m_File.get());
    return !Failed();
}

bool TPcapWriter::Flush() {
    if (!m_File) return false;
    std::fflush(m_File.get()); // a failure sets the stream's error flag, and errno
    return !Failed();
}

bool TPcapWriter::Failed() {
    if (!std::ferror(m_File.get())) return false;
    m_Error = std::strerror(errno ? errno : EIO);
    return true;
}

void TPcapWriter::Close() {
    // fclose flushes; a failure there is as final as any other.
    m_File.reset();
}

// Reading -----------------------------------------------------------------------

namespace {

// Reads the capture's numbers in its own byte order.
class TCursor {
public:
    TCursor(std::span<const uint8_t> bytes, bool swapped) : m_Bytes(bytes), m_bSwapped(swapped) {}
    bool Has(size_t n) const { return m_At + n <= m_Bytes.size(); }
    uint32_t U32() {
        const uint8_t* p = m_Bytes.data() + m_At;
        m_At += 4;
        return m_bSwapped
                   ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    std::span<const uint8_t> Take(size_t n) {
        const std::span<const uint8_t> v = m_Bytes.subspan(m_At, n);
        m_At += n;
        return v;
    }
    void Skip(size_t n) { m_At += n; }

private:
    std::span<const uint8_t> m_Bytes;
    size_t m_At = 0;
    bool m_bSwapped;
};

uint32_t Be16(std::span<const uint8_t> p, size_t at) {
    return uint32_t(p[at]) << 8 | p[at + 1];
}

uint32_t Be32(std::span<const uint8_t> p, size_t at) {
    return Be16(p, at) << 16 | Be16(p, at + 2);
}

constexpr uint32_t kLinkEthernet = 1, kLinkRaw = 101, kLinkCooked = 113, kLinkIPv4 = 228;

// The IPv4 packet inside a frame of the file's link type; empty when it holds none.
std::span<const uint8_t> IPv4Packet(std::span<const uint8_t> frame, uint32_t link) {
    size_t typeAt = 0, start = 0;
    bool typed = false;
    if (link == kLinkEthernet) typeAt = 12, start = 14, typed = true;
    if (link == kLinkCooked) typeAt = 14, start = 16, typed = true;
    if (typed) {
        if (frame.size() < start || Be16(frame, typeAt) != 0x0800) return {};
        return frame.subspan(start);
    }
    return frame;
}

// Fills `d` from an IPv4 packet; false when it is not one whole, unfragmented UDP datagram.
bool ReadUdp(std::span<const uint8_t> ip, TCapturedDatagram& d) {
    if (ip.size() < kIpHeader || ip[0] >> 4 != 4) return false;
    const size_t ihl = (ip[0] & 0x0F) * 4u;
    const size_t total = Be16(ip, 2);
    if (ihl < kIpHeader || total < ihl + kUdpHeader || total > ip.size()) return false;
    if (ip[9] != 17 || (Be16(ip, 6) & 0x3FFF) != 0) return false;
    const std::span<const uint8_t> udp = ip.subspan(ihl, total - ihl);
    const size_t udpSize = Be16(udp, 4);
    if (udpSize < kUdpHeader || udpSize > udp.size()) return false;
    d.ends = {Be32(ip, 12), static_cast<uint16_t>(Be16(udp, 0)), Be32(ip, 16),
              static_cast<uint16_t>(Be16(udp, 2))};
    const std::span<const uint8_t> payload = udp.subspan(kUdpHeader, udpSize - kUdpHeader);
    d.payload.assign(payload.begin(), payload.end());
    return true;
}

} // namespace

TCapture ParseCapture(std::span<const uint8_t> file) {
    if (file.size() < 24)
        throw std::runtime_error("not a pcap capture file: shorter than its header");
    bool swapped = false, nano = false;
    switch (Be32(file, 0)) {
    case 0xD4C3B2A1:
        break;
    case 0x4D3CB2A1:
        nano = true;
        break;
    case 0xA1B2C3D4:
        swapped = true;
        break;
    case 0xA1B23C4D:
        swapped = nano = true;
        break;
    case 0x0A0D0D0A: // a pcapng section header block, the same in either byte order
        if (Be32(file, 8) == 0x1A2B3C4D || Be32(file, 8) == 0x4D3C2B1A)
            throw std::runtime_error("a pcapng file, which is not read: save it as pcap "
                                     "(editcap -F pcap)");
        [[fallthrough]];
    default:
        throw std::runtime_error("not a pcap capture file");
    }
    TCursor c(file, swapped);
    c.Skip(20);
    const uint32_t link = c.U32() & 0x0FFFFFFF;
    if (link != kLinkEthernet && link != kLinkRaw && link != kLinkCooked && link != kLinkIPv4)
        throw std::runtime_error("capture link type " + std::to_string(link) +
                                 " holds no IPv4 packets this reader knows");
    TCapture capture;
    while (c.Has(16)) {
        const int64_t seconds = c.U32();
        const int64_t fraction = c.U32();
        const uint32_t captured = c.U32();
        c.U32(); // the length on the wire
        if (!c.Has(captured)) {
            ++capture.skipped; // cut off by a crash or a full disk
            break;
        }
        TCapturedDatagram d;
        d.timeNs = seconds * 1000000000 + fraction * (nano ? 1 : 1000);
        if (ReadUdp(IPv4Packet(c.Take(captured), link), d))
            capture.datagrams.push_back(std::move(d));
        else
            ++capture.skipped;
    }
    return capture;
}

TCapture ReadCapture(const std::filesystem::path& path) {
    const std::string name = os::Utf8Of(path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw std::runtime_error("cannot read " + name + ": file to open is a directory");
    const TOpenFile f(OpenToRead(path));
    if (!f) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[64 * 1024];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (std::ferror(f.get()))
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    try {
        return ParseCapture(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot read " + name + ": " + e.what());
    }
}

} // namespace traffic
