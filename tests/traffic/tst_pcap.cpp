// Capture files: what the writer puts down, byte for byte as libpcap writes
// it, the reader gets back; what the reader makes of files it did not write;
// the recorder's end on a full disk.
#include "LinkRecorder.h"
#include "PcapFile.h"

#include "BoardFixture.h"

#include <csignal>
#include <cstring>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

using traffic::ParseCapture;
using traffic::TEnds;

namespace {

const TEnds kHostToBoard{0x7F000001, 40001, 0x7F000001, 6988};
const TEnds kBoardToHost{0x0A000002, 51234, 0xC0A80105, 6989};

// A capture file built by hand: header fields and packets as the test wants them.
struct THandMadeFile {
    TBytes bytes;
    bool bigEndian = false;

    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    THandMadeFile(uint32_t magic, uint32_t link, bool big = false) : bigEndian(big) {
        U32(magic);
        U32(0x00040002); // version 2.4, as two 16-bit words in file order (not read)
        U32(0);
        U32(0);
        U32(65535);
        U32(link);
    }
    void Packet(uint32_t seconds, uint32_t fraction, const TBytes& frame, long claimed = -1) {
        U32(seconds);
        U32(fraction);
        U32(static_cast<uint32_t>(claimed < 0 ? static_cast<long>(frame.size()) : claimed));
        U32(static_cast<uint32_t>(frame.size()));
        bytes = Cat(std::move(bytes), frame);
    }
};

TBytes IPv4Udp(const TEnds& ends, const TBytes& payload) {
    return Cat(traffic::MadeUpHeaders(ends, payload.size(), 7), payload);
}

// The first `n` bytes of `d`.
TBytes Left(const TBytes& d, size_t n) {
    return Slice(d, 0, std::min(n, d.size()));
}

struct TStamped {
    const char* name;
    TEnds ends;
    TBytes payload;
    timespec at;
};

// What libpcap makes of the datagrams: a capture handle as the writer's
// (IPv4, snapshot length 65535, nanosecond stamps), each datagram behind its
// made-up headers with the writer's numbering.
TBytes LibpcapFile(const std::filesystem::path& path, const std::vector<TStamped>& datagrams) {
    pcap_t* p = pcap_open_dead_with_tstamp_precision(DLT_IPV4, 65535, PCAP_TSTAMP_PRECISION_NANO);
    if (!p) return Text("(no capture handle)");
    pcap_dumper_t* dumper = pcap_dump_open(p, path.c_str());
    if (!dumper) {
        pcap_close(p);
        return Text("(libpcap cannot write)");
    }
    uint16_t id = 0;
    for (const TStamped& d : datagrams) {
        const TBytes packet = Cat(traffic::MadeUpHeaders(d.ends, d.payload.size(), id++), d.payload);
        pcap_pkthdr h{};
        h.ts.tv_sec = d.at.tv_sec;
        h.ts.tv_usec = d.at.tv_nsec;
        h.caplen = h.len = static_cast<bpf_u_int32>(packet.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &h,
                  reinterpret_cast<const u_char*>(packet.data()));
    }
    pcap_dump_close(dumper);
    pcap_close(p);
    return FileBytes(path);
}

// Where two files part, for a failure that points at the field.
std::string FirstDifference(const TBytes& a, const TBytes& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    if (at == a.size() && at == b.size()) return "identical";
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(at);
}

// Holds files to `bytes` while it lives, as a disk that fills up; writing past
// it fails with "File too large" instead of ending the process.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) : m_OldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_Old);
        rlimit small = m_Old;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_OldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int);
};

} // namespace

// The files are libpcap's to the byte, so every tool that read them before reads them
// alike: through a path and through a file the caller opened, complete after Flush.
TEST(PcapFile, WritesTheBytesLibpcapWrites) {
    TBytes ramp(65535 - 28, 0); // as large as the snapshot length takes
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i * 7);
    const std::vector<TStamped> datagrams{
        {"a request, host to board", kHostToBoard, Bytes({0x10, 0, 2, 0, 0, 2}), {1700000000, 123456789}},
        {"its reply, board to host", kBoardToHost, kVersionInfoReply4, {1700000000, 999999999}},
        {"empty", kBoardToHost, TBytes(), {1700000001, 0}},
        {"one byte, the highest ends", {0xFFFFFFFF, 65535, 0xFFFFFFFE, 65534}, TBytes(1, 0xFF),
         {1700000001, 1}},
        {"the lowest ends", {0, 0, 0, 0}, Bytes({0xA0, 0, 0, 0}), {1700000002, 500000000}},
        {"the whole receive buffer", {0xC0A80105, 6989, 0x0A000002, 6988},
         Left(ramp, board::kReceiveBuffer), {1700000003, 7}},
        {"up to the snapshot length", kHostToBoard, ramp, {1700000004, 42}},
        {"at the epoch", kBoardToHost, Bytes({1}), {0, 0}},
        {"after 2038: seconds cut to 32 bits", kHostToBoard, Bytes({2}), {4102444800, 999999999}},
    };
    TTempDir dir;
    const TBytes expected = LibpcapFile(dir.FilePath("libpcap.pcap"), datagrams);
    const TBytes expectedEmpty = LibpcapFile(dir.FilePath("libpcap-empty.pcap"), {});
    ASSERT_EQ(expectedEmpty.size(), 24u);
    const auto openFile = [](const std::filesystem::path& path) {
        return traffic::TOpenFile(std::fopen(path.c_str(), "wb"));
    };
    for (const bool byPath : {true, false}) {
        SCOPED_TRACE(byPath ? "Open(path)" : "Open(file)");
        const std::filesystem::path path = dir.FilePath(byPath ? "path.pcap" : "file.pcap");
        const std::filesystem::path emptyPath =
            dir.FilePath(byPath ? "path-empty.pcap" : "file-empty.pcap");
        traffic::TPcapWriter w, empty;
        if (byPath) {
            w.Open(path);
            empty.Open(emptyPath);
        } else {
            w.Open(openFile(path));
            empty.Open(openFile(emptyPath));
        }
        EXPECT_EQ(FileBytes(emptyPath), expectedEmpty) << FirstDifference(FileBytes(emptyPath), expectedEmpty);
        for (const TStamped& d : datagrams)
            ASSERT_TRUE(w.Write(d.ends, d.payload, d.at)) << d.name;
        ASSERT_TRUE(w.Flush());
        const TBytes flushed = FileBytes(path);
        EXPECT_EQ(flushed, expected) << FirstDifference(flushed, expected);
        w.Close();
        EXPECT_EQ(FileBytes(path), expected);
    }
    const traffic::TCapture c = ParseCapture(expected);
    ASSERT_EQ(c.datagrams.size(), datagrams.size());
    for (size_t i = 0; i < datagrams.size(); ++i)
        EXPECT_EQ(c.datagrams[i].payload, datagrams[i].payload) << datagrams[i].name;
}

TEST(PcapFile, WrittenDatagramsReadBackWithEndsAndNanoseconds) {
    TTempDir dir;
    const std::filesystem::path path = dir.FilePath("link.pcap");
    traffic::TPcapWriter w;
    w.Open(path);
    const TBytes request = Bytes({0x10, 0, 2, 0, 0, 2});
    const TBytes reply = kVersionInfoReply4;
    ASSERT_TRUE(w.Write(kHostToBoard, request, timespec{1700000000, 123456789}));
    ASSERT_TRUE(w.Write(kBoardToHost, reply, timespec{1700000001, 999999999}));
    ASSERT_TRUE(w.Write(kBoardToHost, TBytes(), timespec{1700000002, 0}));
    ASSERT_TRUE(w.Flush());
    // Readable before the writer is closed: what a crash would leave.
    const traffic::TCapture c = traffic::ReadCapture(path);
    ASSERT_EQ(c.datagrams.size(), 3u);
    EXPECT_EQ(c.skipped, 0);
    EXPECT_EQ(c.datagrams[0].timeNs, 1700000000123456789);
    EXPECT_EQ(c.datagrams[1].timeNs, 1700000001999999999);
    EXPECT_EQ(c.datagrams[0].payload, request);
    EXPECT_EQ(c.datagrams[1].payload, reply);
    EXPECT_TRUE(c.datagrams[2].payload.empty());
    const TEnds e = c.datagrams[1].ends;
    EXPECT_EQ(traffic::EndText(e.fromAddress, e.fromPort), "10.0.0.2:51234");
    EXPECT_EQ(traffic::EndText(e.toAddress, e.toPort), "192.168.1.5:6989");
}

// "-" is a file in the working folder: the headless log on standard output stays clean.
TEST(PcapFile, ADashIsAFileNotStandardOutput) {
    TTempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    traffic::TPcapWriter w;
    w.Open("-");
    EXPECT_TRUE(w.Write(kHostToBoard, Bytes({0xA0, 0, 0, 0}), timespec{1, 0}));
    w.Close();
    std::filesystem::current_path(before);
    EXPECT_EQ(traffic::ReadCapture(dir.FilePath("-")).datagrams.size(), 1u);
}

TEST(PcapFile, MadeUpIPv4HeaderHasAValidChecksum) {
    const TBytes h = traffic::MadeUpHeaders(kBoardToHost, 6, 0x1234);
    ASSERT_EQ(h.size(), 28u);
    uint32_t sum = 0; // the one's-complement sum over a correct header is 0xFFFF
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<uint8_t>(h[i]) << 8 | static_cast<uint8_t>(h[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(static_cast<uint8_t>(h[3]), 34); // total length 20 + 8 + 6
    EXPECT_EQ(static_cast<uint8_t>(h[25]), 14); // UDP length 8 + 6
}

TEST(PcapFile, ReadsEveryClassicFormatAndLinkType) {
    const TBytes payload = Bytes({2, 0, 0, 0});
    const TBytes ip = IPv4Udp(kHostToBoard, payload);
    const TBytes ethernet = Cat(Cat(TBytes(12, 0), Bytes({0x08, 0x00})), ip);
    const TBytes cooked = Cat(Cat(TBytes(14, 0), Bytes({0x08, 0x00})), ip);
    struct {
        uint32_t magic;
        bool big;
        uint32_t link;
        TBytes frame;
        int64_t fractionNs; // what a fraction of 5 means
    } cases[] = {
        {0xA1B2C3D4, false, 228, ip, 5000},  {0xA1B23C4D, false, 228, ip, 5},
        {0xA1B2C3D4, true, 101, ip, 5000},   {0xA1B23C4D, true, 1, ethernet, 5},
        {0xA1B2C3D4, false, 113, cooked, 5000},
    };
    for (const auto& k : cases) {
        THandMadeFile f(k.magic, k.link, k.big);
        f.Packet(10, 5, k.frame);
        const traffic::TCapture c = ParseCapture(f.bytes);
        ASSERT_EQ(c.datagrams.size(), 1u) << std::hex << k.magic << " link " << std::dec << k.link;
        EXPECT_EQ(c.datagrams[0].payload, payload);
        EXPECT_EQ(c.datagrams[0].timeNs, 10 * 1000000000LL + k.fractionNs);
        EXPECT_EQ(c.datagrams[0].ends.toPort, 6988);
    }
}

TEST(PcapFile, SkipsWhatIsNotAWholeUdpDatagram) {
    const TBytes good = IPv4Udp(kHostToBoard, Bytes({2, 0, 0, 0}));
    TBytes tcp = good;
    tcp[9] = 6;
    TBytes fragment = good;
    fragment[6] = 0x20; // more fragments follow
    TBytes ipv6 = good;
    ipv6[0] = 0x60;
    TBytes udpTooLong = good;
    udpTooLong[25] = 40;
    TBytes ipTooLong = good;
    ipTooLong[3] = 60;
    const TBytes arp = Cat(Cat(TBytes(12, 0), Bytes({0x08, 0x06})), good);
    THandMadeFile f(0xA1B2C3D4, 228);
    for (const TBytes& frame : {tcp, fragment, ipv6, udpTooLong, ipTooLong, Left(good, 27), good})
        f.Packet(1, 0, frame);
    THandMadeFile eth(0xA1B2C3D4, 1);
    eth.Packet(1, 0, arp);
    eth.Packet(1, 0, Left(good, 10)); // shorter than an Ethernet header
    f.Packet(2, 0, good, 500);       // cut off by a crash: the file ends inside it
    const traffic::TCapture c = ParseCapture(f.bytes);
    EXPECT_EQ(c.datagrams.size(), 1u);
    EXPECT_EQ(c.skipped, 7);
    const traffic::TCapture e = ParseCapture(eth.bytes);
    EXPECT_EQ(e.datagrams.size(), 0u);
    EXPECT_EQ(e.skipped, 2);
}

// What the first four bytes make of a file, read as `pinvale-host replay` reads it.
TEST(PcapFile, TheMagicNumberSaysWhatTheFileIs) {
    const TBytes payload = Bytes({2, 0, 0, 0});
    const auto withPacket = [&](uint32_t magic, bool big) {
        THandMadeFile f(magic, 228, big);
        f.Packet(10, 5, IPv4Udp(kHostToBoard, payload));
        return f.bytes;
    };
    // A pcapng section header block (28 bytes) in each byte order.
    const TBytes pcapngLittle =
        Cat(Cat(Bytes({0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0}),
                TBytes(8, 0xFF)),
            Bytes({28, 0, 0, 0}));
    const TBytes pcapngBig =
        Cat(Cat(Bytes({0x0A, 0x0D, 0x0D, 0x0A, 0, 0, 0, 28, 0x1A, 0x2B, 0x3C, 0x4D, 0, 1, 0, 0}),
                TBytes(8, 0xFF)),
            Bytes({0, 0, 0, 28}));
    const TBytes gzip = Cat(Bytes({0x1F, 0x8B, 0x08, 0x00}), TBytes(40, 0));
    const char* const notPcap = "not a pcap capture file";
    const char* const tooShort = "not a pcap capture file: shorter than its header";
    const char* const pcapng = "a pcapng file, which is not read: save it as pcap (editcap -F pcap)";
    struct {
        const char* name;
        TBytes bytes;
        const char* says;   // nullptr: read
        int64_t fractionNs; // what a fraction of 5 means
    } cases[] = {
        {"pcap, little-endian, microseconds", withPacket(0xA1B2C3D4, false), nullptr, 5000},
        {"pcap, big-endian, microseconds", withPacket(0xA1B2C3D4, true), nullptr, 5000},
        {"pcap, little-endian, nanoseconds", withPacket(0xA1B23C4D, false), nullptr, 5},
        {"pcap, big-endian, nanoseconds", withPacket(0xA1B23C4D, true), nullptr, 5},
        {"pcapng, little-endian", pcapngLittle, pcapng, 0},
        {"pcapng, big-endian", pcapngBig, pcapng, 0},
        {"pcapng's block type without its byte-order magic", THandMadeFile(0x0A0D0D0A, 1).bytes, notPcap, 0},
        {"text", Text("not a capture at all, but long enough"), notPcap, 0},
        {"gzip", gzip, notPcap, 0},
        {"a pcap magic one bit off", withPacket(0xA1B2C3D5, false), notPcap, 0},
        {"a pcap magic with its halves swapped", withPacket(0xC3D4A1B2, false), notPcap, 0},
        {"zeros", TBytes(64, 0), notPcap, 0},
        {"empty", TBytes(), tooShort, 0},
        {"a pcap header one byte short", Left(withPacket(0xA1B2C3D4, false), 23), tooShort, 0},
    };
    TTempDir dir;
    const std::filesystem::path path = dir.FilePath("capture.pcap");
    for (const auto& k : cases) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(f) << path;
            f.write(reinterpret_cast<const char*>(k.bytes.data()),
                    static_cast<std::streamsize>(k.bytes.size()));
        }
        try {
            const traffic::TCapture c = traffic::ReadCapture(path);
            EXPECT_EQ(k.says, nullptr) << k.name << ": read";
            ASSERT_EQ(c.datagrams.size(), 1u) << k.name;
            EXPECT_EQ(c.datagrams[0].payload, payload) << k.name;
            EXPECT_EQ(c.datagrams[0].timeNs, 10 * 1000000000LL + k.fractionNs) << k.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), k.says ? "cannot read " + path.string() + ": " + k.says
                                       : std::string("(read)"))
                << k.name;
        }
    }
}

TEST(PcapFile, RefusesWhatIsNotACaptureFile) {
    struct {
        TBytes bytes;
        const char* says;
    } cases[] = {
        {Text("hello"), "shorter than its header"},
        {THandMadeFile(0xA1B2C3D4, 105).bytes, "link type 105"},
    };
    for (const auto& k : cases) {
        try {
            ParseCapture(k.bytes);
            ADD_FAILURE() << "accepted: " << k.says;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::strstr(e.what(), k.says), nullptr) << e.what();
        }
    }
    EXPECT_THROW(traffic::ReadCapture("/nonexistent/x.pcap"), std::runtime_error);
}

// The file reaches its size limit, as a disk that fills up: while datagrams
// come (a full buffer's write fails), or only at the end (Stop's flush of the
// datagrams that wait in the buffer).
TEST(LinkRecorder, AFileThatStopsTakingDataEndsTheRecordingWithOneLine) {
    const TBytes reply = kVersionInfoReply4; // 83 bytes as a record
    struct {
        const char* name;
        rlim_t limit;
        int datagrams;
        bool endsWhileSending;
    } cases[] = {
        {"full while recording", 20000, 2000, true},
        {"full at the end", 200, 3, false}, // the header and two datagrams fit
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TTempDir dir;
        const std::filesystem::path path = dir.FilePath("full.pcap");
        loop::TFakeLoop loop; // no timer runs here
        traffic::TLinkRecorder r{loop};
        TLines log;
        r.OnLog = [&](const std::string& l) { log.push_back(l); };
        r.Start(path);
        {
            const TFileSizeLimit limit(k.limit);
            for (int i = 0; i < k.datagrams && r.Recording(); ++i)
                r.Sent(reply, kBoardToHost);
            EXPECT_EQ(r.Recording(), !k.endsWhileSending);
            r.Stop();
        }
        EXPECT_FALSE(r.Recording());
        r.Sent(reply, kBoardToHost); // after the failure: neither written nor logged
        EXPECT_EQ(log, (TLines{"Record: " + path.string(),
                               "Record stopped: cannot write " + path.string() + ": File too large"}));
        // What reached the file before is intact.
        const traffic::TCapture c = traffic::ReadCapture(path);
        EXPECT_GT(c.datagrams.size(), 0u);
        for (const auto& d : c.datagrams)
            EXPECT_EQ(d.payload, reply);
    }
}

// A quiet link: the one-second timer puts what was recorded on disk, no later.
TEST(LinkRecorder, AQuietLinkIsOnDiskOnTheSecond) {
    TTempDir dir;
    const std::filesystem::path path = dir.FilePath("quiet.pcap");
    loop::TFakeLoop loop;
    traffic::TLinkRecorder r{loop};
    r.Start(path);
    const TBytes reply = kVersionInfoReply4;
    r.Sent(reply, kBoardToHost);
    loop.Advance(999);
    EXPECT_EQ(std::filesystem::file_size(path), 24u) << "only the header before the second is over";
    loop.Advance(1);
    EXPECT_EQ(std::filesystem::file_size(path), 24 + 16 + 28 + reply.size());
    r.Stop();
    EXPECT_EQ(loop.PendingTimers(), 0u);
}

TEST(LinkRecorder, AFileThatCannotBeMadeIsRefusedAtStart) {
    struct {
        const char* path;
        const char* says;
    } cases[] = {
        {"/nonexistent-folder/x.pcap", "/nonexistent-folder/x.pcap: No such file or directory"},
        {"/dev/full", "No space left on device"}, // made, but its header cannot be written
    };
    for (const auto& k : cases) {
        loop::TFakeLoop loop; // no timer runs here
        traffic::TLinkRecorder r{loop};
        TLines log;
        r.OnLog = [&](const std::string& l) { log.push_back(l); };
        try {
            r.Start(k.path);
            ADD_FAILURE() << k.path << ": started";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), k.says);
        }
        EXPECT_FALSE(r.Recording());
        EXPECT_TRUE(log.empty());
    }
}

namespace {
long ResidentKiB() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = -1;
    if (!(f >> size >> resident)) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
} // namespace

// An hour of a busy link: a million datagrams, and the recorder holds none of them.
TEST(LinkRecorder, AMillionDatagramsKeepMemoryFlat) {
    TTempDir dir;
    const std::filesystem::path path = dir.FilePath("hour.pcap");
    loop::TFakeLoop loop; // no timer runs here
    traffic::TLinkRecorder r{loop};
    r.Start(path);
    const TBytes request = Bytes({0x10, 0, 2, 0, 0, 2});
    const TBytes reply = Bytes({0x11, 0, 6, 0, 0, 0, 0, 2, 0x5A, 0xA5});
    long afterWarmUp = 0;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 2)
            r.Sent(reply, kBoardToHost);
        else
            r.Received(request, kHostToBoard);
        if (i == 100000) afterWarmUp = ResidentKiB();
    }
    const long atEnd = ResidentKiB();
    ASSERT_TRUE(r.Recording());
    r.Stop();
    EXPECT_EQ(r.Count(), 1000000);
    EXPECT_LT(atEnd - afterWarmUp, 1024) << "KiB grown over 900000 datagrams";
    EXPECT_EQ(std::filesystem::file_size(path), 24u + 500000 * (16 + 28 + 6) + 500000 * (16 + 28 + 10));
}
