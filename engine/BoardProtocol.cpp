#include "BoardProtocol.h"

#include <QStringList>

#include <string_view>

namespace board {

namespace {

uint16_t ReadU16(QByteArrayView d, qsizetype at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) |
                                 (static_cast<uint8_t>(d[at + 1]) << 8));
}

void AppendU16(QByteArray& d, uint16_t v) {
    d.append(static_cast<char>(v & 0xFF));
    d.append(static_cast<char>(v >> 8));
}

uint8_t ByteAt(QByteArrayView d, qsizetype at) {
    return static_cast<uint8_t>(d[at]);
}

bool IsRequest(const TMessageEntry& entry) {
    return entry.label[0] == '\0';
}

int TokenSize(std::string_view token) {
    if (token == "r16") return 2;
    if (token == "z16") return 16;
    if (token == "data") return 0;
    return 1;
}

QStringList Tokens(const TMessageEntry& entry) {
    return QString::fromLatin1(entry.layout).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TBoardRequest Refuse(TBoardRequest r, QString problem) {
    r.status = TBoardRequest::TStatus::Bad;
    r.problem = std::move(problem);
    return r;
}

QString BeyondImage(const char* what) {
    return QStringLiteral("%1 beyond the %2-byte image").arg(QLatin1String(what)).arg(kImageSize);
}

// Refuses what would reach outside the images; the payload is long enough here.
TBoardRequest CheckRanges(TBoardRequest r, int payload) {
    const int first = r.a, count = r.b;
    switch (r.code) {
    case code::WriteDO:
        if (payload < 2 + count)
            return Refuse(r, QStringLiteral("Count=%1 but the payload holds %2 data bytes")
                                 .arg(count)
                                 .arg(payload - 2));
        [[fallthrough]];
    case code::ReadDI:
    case code::ReadDO:
        if (first + count > kImageSize)
            return Refuse(r, QStringLiteral("First=%1, Count=%2 ").arg(first).arg(count) +
                                 BeyondImage("reach"));
        break;
    case code::ClearDO: // clearing starts at byte 0 whatever the first address
        if (count > kImageSize)
            return Refuse(r, QStringLiteral("Count=%1 ").arg(count) + BeyondImage("reach"));
        break;
    case code::WriteDOBit:
        if (first >= kImageSize)
            return Refuse(r, QStringLiteral("Addr=%1 ").arg(first) + BeyondImage("lies"));
        if (r.b > 7) return Refuse(r, QStringLiteral("Bit=%1 beyond bit 7").arg(r.b));
        break;
    default:
        break;
    }
    return r;
}

} // namespace

const TMessageEntry* FindMessage(uint16_t code) {
    for (const auto& m : kMessages)
        if (m.code == code) return &m;
    return nullptr;
}

const TMessageEntry* FindMessage(const QString& name) {
    for (const auto& m : kMessages)
        if (name == QLatin1String(m.name)) return &m;
    return nullptr;
}

// Scans the layout in place: the decoder calls this for every datagram.
int FixedPayloadSize(const TMessageEntry& entry) {
    int size = 0;
    for (std::string_view rest = entry.layout; !rest.empty();) {
        const size_t blank = rest.find(' ');
        size += TokenSize(rest.substr(0, blank));
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
    }
    return size;
}

QString HexText(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString s(bytes.size() * 3, QLatin1Char(' '));
    QChar* out = s.data();
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        out[0] = QLatin1Char(digits[b >> 4]);
        out[1] = QLatin1Char(digits[b & 0xF]);
        out += 3;
    }
    return s;
}

TBoardRequest DecodeRequest(QByteArrayView d) {
    TBoardRequest r;
    if (d.size() >= 2) r.code = ReadU16(d, 0);
    if (d.size() < kHeaderSize) return r;
    r.claimedSize = ReadU16(d, 2) + kHeaderSize;
    if (d.size() != r.claimedSize) {
        r.status = TBoardRequest::TStatus::SizeMismatch;
        return r;
    }
    r.entry = FindMessage(r.code);
    if (r.entry == nullptr || !IsRequest(*r.entry)) {
        r.status = TBoardRequest::TStatus::Unknown;
        return r;
    }
    r.status = TBoardRequest::TStatus::Ok;
    const int payload = static_cast<int>(d.size()) - kHeaderSize;
    const int need = FixedPayloadSize(*r.entry);
    if (payload < need)
        return Refuse(r, QStringLiteral("payload of %1 bytes, needs %2").arg(payload).arg(need));
    uint8_t* fields[] = {&r.a, &r.b, &r.c};
    for (int i = 0; i < need && i < 3; ++i)
        *fields[i] = ByteAt(d, kHeaderSize + i);
    r = CheckRanges(std::move(r), payload);
    if (r.status == TBoardRequest::TStatus::Ok && r.code == code::WriteDO)
        r.data = d.sliced(kHeaderSize + 2, r.b).toByteArray();
    return r;
}

QByteArray BuildDatagram(uint16_t code, const QByteArray& payload) {
    QByteArray d;
    d.reserve(kHeaderSize + payload.size());
    AppendU16(d, code);
    AppendU16(d, static_cast<uint16_t>(payload.size()));
    d.append(payload);
    return d;
}

QByteArray BuildMessage(uint16_t code) {
    const TMessageEntry* entry = FindMessage(code);
    const bool reserved = entry && QByteArray(entry->layout).startsWith("r16");
    return BuildDatagram(code, reserved ? QByteArray(2, '\0') : QByteArray());
}

QByteArray BuildEchoReply(uint16_t code, uint8_t a, uint8_t b) {
    QByteArray p(2, '\0');
    p.append(static_cast<char>(a));
    p.append(static_cast<char>(b));
    return BuildDatagram(code, p);
}

QByteArray BuildDataReply(uint16_t code, uint8_t first, std::span<const uint8_t> bytes) {
    QByteArray p(2, '\0');
    p.append(static_cast<char>(first));
    p.append(static_cast<char>(bytes.size()));
    p.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return BuildDatagram(code, p);
}

QByteArray BuildVersionInfoReply(int boards) {
    static const char version[] = {0x12, 0x34, 0x56, 0x78};
    QByteArray p(2 + 16, '\0');
    p.append(static_cast<char>(boards));
    for (int k = 0; k < boards; ++k)
        p.append(version, 4);
    return BuildDatagram(code::VersionInfoReply, p);
}

QString DescribeDatagram(const QByteArray& d) {
    if (d.size() < kHeaderSize)
        return QStringLiteral("short datagram (%1 bytes, no header)").arg(d.size());
    const uint16_t c = ReadU16(d, 0);
    const int claimed = ReadU16(d, 2) + kHeaderSize;
    const TMessageEntry* entry = FindMessage(c);
    QString s = entry ? QString::fromLatin1(entry->name)
                      : QStringLiteral("unknown code 0x%1").arg(c, 4, 16, QLatin1Char('0'));
    if (d.size() != claimed)
        s += QStringLiteral(" (size %1, header says %2)").arg(d.size()).arg(claimed);
    int pos = kHeaderSize;
    for (const auto& token : entry ? Tokens(*entry) : QStringList{QStringLiteral("data")}) {
        const int size = TokenSize(token.toStdString());
        if (pos + size > d.size()) {
            s += QStringLiteral(" (short)");
            return s;
        }
        if (token == QLatin1String("r16"))
            s += QStringLiteral(" reserved=%1").arg(ReadU16(d, pos));
        else if (token == QLatin1String("z16"))
            s += QStringLiteral(" pad=") + HexText(d.mid(pos, size)).trimmed();
        else if (token == QLatin1String("data")) {
            s += QStringLiteral(" data=") + HexText(d.mid(pos)).trimmed();
            pos = d.size();
        } else
            s += QStringLiteral(" %1=%2").arg(token).arg(ByteAt(d, pos));
        pos += size;
    }
    if (pos < d.size()) s += QStringLiteral(" extra=") + HexText(d.mid(pos)).trimmed();
    return s;
}

} // namespace board
