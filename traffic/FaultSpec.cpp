#include "FaultSpec.h"

#include "BoardProtocol.h"

#include <QRegularExpression>

#include <stdexcept>

namespace traffic {

namespace {

[[noreturn]] void Refuse(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}

int Whole(const QString& key, const QString& text, int low, int high) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < low || v > high)
        Refuse(QStringLiteral("%1=%2: must be a whole number from %3 to %4")
                   .arg(key, text)
                   .arg(low)
                   .arg(high));
    return v;
}

double Probability(const QString& key, const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v >= 0 && v <= 1))
        Refuse(QStringLiteral("%1=%2: must be a probability from 0 to 1").arg(key, text));
    return v;
}

constexpr int kMaxMs = 3600000;

// The kind a message belongs to: a request's own code, a reply's request code;
// the greeting is a kind of its own.
uint16_t KindOf(uint16_t code) {
    return code == board::code::FirstConnection ? code : static_cast<uint16_t>(code & ~1u);
}

QList<uint16_t> Commands(const QString& key, const QString& text) {
    QList<uint16_t> codes;
    for (const QString& name : text.split(QLatin1Char('+'))) {
        const board::TMessageEntry* e = board::FindMessage(name.toStdString());
        if (!e) Refuse(QStringLiteral("%1=%2: no message is called '%3'").arg(key, text, name));
        codes << KindOf(e->code);
    }
    return codes;
}

QString CommandNames(const QList<uint16_t>& codes) {
    QStringList names;
    for (uint16_t c : codes)
        names << QLatin1String(board::FindMessage(c)->name);
    return names.join(QLatin1Char('+'));
}

// One row per key: how it is set from its text, and how it reads back
// (nothing when it has its default).
struct TKey {
    const char* name;
    void (*set)(TFaultSpec& f, const QString& key, const QString& text);
    QString (*show)(const TFaultSpec& f);
};

const TKey kKeys[] = {
    {"dir",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         if (t == QLatin1String("in")) f.direction = kIn;
         else if (t == QLatin1String("out")) f.direction = kOut;
         else if (t == QLatin1String("both")) f.direction = kBoth;
         else Refuse(QStringLiteral("%1=%2: must be in, out or both").arg(key, t));
     },
     [](const TFaultSpec& f) {
         return QString::fromLatin1(f.direction == kIn ? "in" : f.direction == kOut ? "out" : "both");
     }},
    {"cmd", [](TFaultSpec& f, const QString& key, const QString& t) { f.codes = Commands(key, t); },
     [](const TFaultSpec& f) { return f.codes.isEmpty() ? QString() : CommandNames(f.codes); }},
    {"board",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         f.board = Whole(key, t, 0, board::kImageSize - 1);
     },
     [](const TFaultSpec& f) { return f.board < 0 ? QString() : QString::number(f.board); }},
    {"p", [](TFaultSpec& f, const QString& key, const QString& t) { f.probability = Probability(key, t); },
     [](const TFaultSpec& f) { return QString::number(f.probability); }},
    {"count",
     [](TFaultSpec& f, const QString& key, const QString& t) { f.count = Whole(key, t, 1, 1 << 30); },
     [](const TFaultSpec& f) { return f.count < 0 ? QString() : QString::number(f.count); }},
    {"seed",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         bool ok = false;
         f.seed = t.toULongLong(&ok, 10);
         if (!ok) Refuse(QStringLiteral("%1=%2: must be a whole number").arg(key, t));
         f.seedGiven = true;
     },
     [](const TFaultSpec& f) { return f.seedGiven ? QString::number(f.seed) : QString(); }},
    {"ms", [](TFaultSpec& f, const QString& key, const QString& t) { f.ms = Whole(key, t, 0, kMaxMs); },
     [](const TFaultSpec& f) { return QString::number(f.ms); }},
    {"min", [](TFaultSpec& f, const QString& key, const QString& t) { f.minMs = Whole(key, t, 0, kMaxMs); },
     [](const TFaultSpec& f) { return QString::number(f.minMs); }},
    {"max", [](TFaultSpec& f, const QString& key, const QString& t) { f.maxMs = Whole(key, t, 0, kMaxMs); },
     [](const TFaultSpec& f) { return QString::number(f.maxMs); }},
    {"dist",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         if (t == QLatin1String("uniform")) f.distribution = TJitterDistribution::Uniform;
         else if (t == QLatin1String("normal")) f.distribution = TJitterDistribution::Normal;
         else Refuse(QStringLiteral("%1=%2: must be uniform or normal").arg(key, t));
     },
     [](const TFaultSpec& f) {
         return QString::fromLatin1(f.distribution == TJitterDistribution::Normal ? "normal" : "uniform");
     }},
    {"enter", [](TFaultSpec& f, const QString& key, const QString& t) { f.enter = Probability(key, t); },
     [](const TFaultSpec& f) { return QString::number(f.enter); }},
    {"leave", [](TFaultSpec& f, const QString& key, const QString& t) { f.leave = Probability(key, t); },
     [](const TFaultSpec& f) { return QString::number(f.leave); }},
    {"per-s",
     [](TFaultSpec& f, const QString& key, const QString& t) { f.perSecond = Whole(key, t, 1, 1000000); },
     [](const TFaultSpec& f) { return QString::number(f.perSecond); }},
    {"keep",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         f.keep = Whole(key, t, 0, board::kReceiveBuffer);
     },
     [](const TFaultSpec& f) { return f.keep < 0 ? QString() : QString::number(f.keep); }},
    {"bytes", [](TFaultSpec& f, const QString& key, const QString& t) { f.bytes = Whole(key, t, 1, 1024); },
     [](const TFaultSpec& f) { return QString::number(f.bytes); }},
    {"value",
     [](TFaultSpec& f, const QString& key, const QString& t) {
         bool ok = false;
         f.value = static_cast<int>(t.toUInt(&ok, 16));
         if (!ok || f.value > 0xFF || t.size() > 2)
             Refuse(QStringLiteral("%1=%2: must be one byte in hex (00 to FF)").arg(key, t));
     },
     [](const TFaultSpec& f) { return QString::asprintf("%02X", f.value); }},
};

const char* const kCommonKeys = "dir cmd board p count seed";

// One row per kind: its name, its own keys (the common ones apply to all)
// and those of them it cannot do without.
struct TKind {
    TFaultKind kind;
    const char* name;
    const char* keys;
    const char* required;
};

const TKind kKinds[] = {
    {TFaultKind::Drop, "drop", "", ""},
    {TFaultKind::Burst, "burst", "enter leave", ""},
    {TFaultKind::Delay, "delay", "ms", "ms"},
    {TFaultKind::Jitter, "jitter", "min max dist", "max"},
    {TFaultKind::Reorder, "reorder", "ms", ""},
    {TFaultKind::Duplicate, "duplicate", "", ""},
    {TFaultKind::Rate, "rate", "per-s", "per-s"},
    {TFaultKind::Truncate, "truncate", "keep", ""},
    {TFaultKind::Extra, "extra", "bytes value", ""},
    {TFaultKind::BadLength, "bad-length", "", ""},
    {TFaultKind::BadCode, "bad-code", "", ""},
    {TFaultKind::Silence, "silence", "ms", "ms"},
};

const TKind& KindRow(TFaultKind kind) {
    for (const TKind& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

const TKey* FindKey(const QString& name) {
    for (const TKey& k : kKeys)
        if (name == QLatin1String(k.name)) return &k;
    return nullptr;
}

QStringList Words(const char* list) {
    return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TFaultSpec ParseFault(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList items = text.split(separators, Qt::SkipEmptyParts);
    if (items.isEmpty()) Refuse(QStringLiteral("empty fault: give a kind (%1)").arg(FaultKindsUsage().join(", ")));
    TFaultSpec f;
    const TKind* kind = nullptr;
    for (const TKind& k : kKinds)
        if (items[0] == QLatin1String(k.name)) kind = &k;
    if (!kind)
        Refuse(QStringLiteral("unknown fault kind '%1'; kinds: %2")
                   .arg(items[0], FaultKindsUsage().join(QStringLiteral(", "))));
    f.kind = kind->kind;
    if (f.kind == TFaultKind::Reorder) f.ms = 100;
    const QStringList allowed = Words(kCommonKeys) + Words(kind->keys);
    QStringList given;
    for (const QString& item : items.mid(1)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? item.left(eq) : item;
        if (eq <= 0 || eq == item.size() - 1)
            Refuse(QStringLiteral("'%1': give KEY=VALUE").arg(item));
        if (!allowed.contains(key))
            Refuse(QStringLiteral("'%1': %2 takes %3").arg(item, QLatin1String(kind->name), allowed.join(QLatin1Char(' '))));
        if (given.contains(key)) Refuse(QStringLiteral("'%1': %2 given twice").arg(item, key));
        given << key;
        FindKey(key)->set(f, key, item.mid(eq + 1));
    }
    for (const QString& key : Words(kind->required))
        if (!given.contains(key))
            Refuse(QStringLiteral("%1 needs %2=").arg(QLatin1String(kind->name), key));
    if (f.kind == TFaultKind::Jitter && f.minMs > f.maxMs)
        Refuse(QStringLiteral("jitter: min=%1 is above max=%2").arg(f.minMs).arg(f.maxMs));
    return f;
}

QString DescribeFault(const TFaultSpec& f) {
    const TKind& kind = KindRow(f.kind);
    QStringList parts{QLatin1String(kind.name)};
    for (const QString& key : Words(kind.keys) + Words(kCommonKeys)) {
        const QString value = FindKey(key)->show(f);
        if (!value.isEmpty()) parts << key + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' '));
}

QStringList FaultKindsUsage() {
    QStringList kinds;
    for (const TKind& k : kKinds)
        kinds << QLatin1String(k.name);
    return kinds;
}

} // namespace traffic
