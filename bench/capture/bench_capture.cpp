// Datagrams per second of TPcapWriter::Write as the recorder uses it (a board
// link's requests and replies in turn, one flush at the end of each round),
// against libpcap writing the same records as the recorder once did through
// it: one reused packet buffer and pcap_dump into a dumper of the same handle. The
// baseline copies a header made once instead of making one per datagram, so it
// does less than the writer. Rounds alternate between the two, each into a
// fresh file in one folder; the median round of each is reported with the
// ratio (target: at least 1.0, never slower than libpcap).
//
//   bench_capture [datagrams per round] [rounds]
#include "PcapFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pcap/pcap.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const traffic::TEnds kHostToBoard{0x7F000001, 40001, 0x7F000001, 6988};
const traffic::TEnds kBoardToHost{0x7F000001, 6989, 0x7F000001, 40001};
const QByteArray kRequest("\x10\x00\x02\x00\x00\x02", 6);
const QByteArray kReply("\x11\x00\x06\x00\x00\x00\x00\x02\x5A\xA5", 10);

const traffic::TEnds& EndsOf(int i) { return i % 2 ? kBoardToHost : kHostToBoard; }
const QByteArray& DatagramOf(int i) { return i % 2 ? kReply : kRequest; }

timespec Stamp(int i) { return {1700000000 + i / 100000, (i % 100000) * 10000L}; }

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_capture: %s\n", what);
    std::exit(1);
}

double WriterRound(const QString& path, int datagrams) {
    traffic::TPcapWriter w;
    const auto start = Clock::now();
    w.Open(path.toStdString());
    for (int i = 0; i < datagrams; ++i) {
        const QByteArray& d = DatagramOf(i);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(d.constData()),
                                             static_cast<size_t>(d.size()));
        if (!w.Write(EndsOf(i), bytes, Stamp(i))) Fail("the writer failed");
    }
    if (!w.Flush()) Fail("the writer's flush failed");
    w.Close();
    return datagrams / Seconds(start);
}

double LibpcapRound(const QString& path, int datagrams) {
    const std::vector<uint8_t> headers[2] = {
        traffic::MadeUpHeaders(kHostToBoard, static_cast<size_t>(kRequest.size()), 0),
        traffic::MadeUpHeaders(kBoardToHost, static_cast<size_t>(kReply.size()), 0)};
    QByteArray packet;
    packet.reserve(28 + 8192);
    const auto start = Clock::now();
    pcap_t* p = pcap_open_dead_with_tstamp_precision(DLT_IPV4, 65535, PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* dumper = p ? pcap_dump_open(p, QFile::encodeName(path).constData()) : nullptr;
    if (!dumper) Fail("libpcap cannot write");
    for (int i = 0; i < datagrams; ++i) {
        const QByteArray& datagram = DatagramOf(i);
        packet.resize(28 + datagram.size());
        std::memcpy(packet.data(), headers[i % 2].data(), 28);
        std::memcpy(packet.data() + 28, datagram.constData(), static_cast<size_t>(datagram.size()));
        const timespec at = Stamp(i);
        pcap_pkthdr h{};
        h.ts.tv_sec = at.tv_sec;
        h.ts.tv_usec = at.tv_nsec;
        h.caplen = h.len = static_cast<bpf_u_int32>(packet.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &h,
                  reinterpret_cast<const u_char*>(packet.constData()));
    }
    if (pcap_dump_flush(dumper) != 0) Fail("libpcap's flush failed");
    pcap_dump_close(dumper);
    pcap_close(p);
    return datagrams / Seconds(start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int datagrams = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (datagrams <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_capture [datagrams per round] [rounds]\n");
        return 2;
    }
    QTemporaryDir dir(QDir::tempPath() + "/bench_captureXXXXXX");
    if (!dir.isValid()) Fail("no scratch folder");
    const QString writerFile = dir.filePath("writer.pcap"), libpcapFile = dir.filePath("libpcap.pcap");
    std::vector<double> writer, libpcap;
    for (int r = 0; r < rounds; ++r) {
        writer.push_back(WriterRound(writerFile, datagrams));
        libpcap.push_back(LibpcapRound(libpcapFile, datagrams));
    }
    const double w = Median(writer), b = Median(libpcap);
    std::printf("capture writer: %d datagrams x %d rounds into %s, median of each\n", datagrams,
                rounds, qPrintable(dir.path()));
    std::printf("  TPcapWriter            %12.0f datagrams/s\n", w);
    std::printf("  libpcap pcap_dump      %12.0f datagrams/s\n", b);
    std::printf("  ratio                  %12.2f   (target >= 1.00: %s)\n", w / b,
                w / b >= 1.0 ? "met" : "NOT met");
    return 0;
}
