#include "Settings.h"

#include "StrToInt.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <vector>

// The file is edited as text, line by line, never parsed into a table and
// written out again: a save replaces the values of the six keys and inserts
// the missing ones, and every other byte stays where it was. Reading follows
// the platform's profile functions: the first section named "CONFIG" counts
// (later ones are ignored), and in it the first line of each key.

namespace {

constexpr QLatin1StringView kSection("CONFIG");

// One row per key, in the order they are read and written.
struct TSettingsKey {
    QLatin1StringView key;
    QString TPinvaleSettings::*text; // null: the Boolean
};

const std::array<TSettingsKey, 6> kKeys = {{
    {QLatin1StringView("ServerIP"), &TPinvaleSettings::sServerIP},
    {QLatin1StringView("ServerPort"), &TPinvaleSettings::sServerPort},
    {QLatin1StringView("DeviceIP"), &TPinvaleSettings::sDevicePort},
    {QLatin1StringView("DeviceCount"), &TPinvaleSettings::sDeviceCount},
    {QLatin1StringView("UseScript"), nullptr},
    {QLatin1StringView("ScriptFileName"), &TPinvaleSettings::sScriptFileName},
}};

// The file's content as characters. An 8-bit file holds one character per
// byte (Latin-1, so every byte comes back as it was, NUL and invalid UTF-8
// included); a file that opens with a UTF-16 byte-order mark holds one
// character per code unit, as the profile functions read it.
struct TIniText {
    enum TEncoding { Bytes, Utf16LE, Utf16BE } encoding = Bytes;
    QString text;
    QByteArray oddByte; // a UTF-16 file of odd length: its last byte, kept

    static TIniText Decode(const QByteArray& raw);
    QByteArray Encode() const;
    // The first character of the content (after a byte-order mark).
    qsizetype ContentStart() const;
    // A value as the operator sees it, and back: an 8-bit file's values are
    // UTF-8 where they are valid UTF-8, else one character per byte.
    QString ValueText(QStringView raw) const;
    QString RawValue(const QString& value) const;
    QString LineEnd() const; // the file's own, "\n" for a file without one
};

TIniText TIniText::Decode(const QByteArray& raw) {
    TIniText t;
    const bool le = raw.startsWith("\xFF\xFE"), be = raw.startsWith("\xFE\xFF");
    if (!le && !be) {
        t.text = QString::fromLatin1(raw);
        return t;
    }
    t.encoding = le ? Utf16LE : Utf16BE;
    const qsizetype units = raw.size() / 2;
    t.text.resize(units);
    const auto* bytes = reinterpret_cast<const uchar*>(raw.constData());
    for (qsizetype i = 0; i < units; ++i) {
        const uchar a = bytes[2 * i], b = bytes[2 * i + 1];
        t.text[i] = QChar(le ? char16_t(a | b << 8) : char16_t(b | a << 8));
    }
    if (raw.size() % 2) t.oddByte = raw.right(1);
    return t;
}

QByteArray TIniText::Encode() const {
    if (encoding == Bytes) return text.toLatin1();
    QByteArray raw;
    raw.reserve(text.size() * 2 + oddByte.size());
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (encoding == Utf16LE)
            raw.append(lo).append(hi);
        else
            raw.append(hi).append(lo);
    }
    return raw + oddByte;
}

qsizetype TIniText::ContentStart() const {
    if (encoding != Bytes) return text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    return text.startsWith(QLatin1StringView("\xEF\xBB\xBF")) ? 3 : 0; // UTF-8 mark
}

QString TIniText::ValueText(QStringView raw) const {
    if (encoding != Bytes) return raw.toString();
    const QByteArray bytes = raw.toLatin1();
    const QString decoded = QString::fromUtf8(bytes);
    return decoded.toUtf8() == bytes ? decoded : raw.toString(); // invalid UTF-8 does not come back
}

QString TIniText::RawValue(const QString& value) const {
    if (encoding != Bytes) return value;
    // Kept as it is when it came from the file that way (see ValueText).
    return QString::fromLatin1(value.toUtf8());
}

QString TIniText::LineEnd() const {
    const qsizetype lf = text.indexOf(QLatin1Char('\n'));
    return lf > 0 && text[lf - 1] == QLatin1Char('\r') ? QStringLiteral("\r\n")
                                                       : QStringLiteral("\n");
}

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Where the keys asked for stand in the first section of a name, by character position.
struct TConfigPlaces {
    struct TValue {
        qsizetype begin = -1, end = -1; // the value without surrounding blanks
        qsizetype lineContentEnd = -1;  // before the line end
    };
    bool hasSection = false;
    qsizetype insertAt = -1;         // after the section's last key line (or its header)
    bool insertNeedsLineEnd = false; // that line is the file's last and has no end
    std::vector<TValue> values; // one per key asked for
};

TConfigPlaces FindSection(const TIniText& ini, QLatin1StringView section,
                          const std::vector<QLatin1StringView>& keys) {
    TConfigPlaces places;
    places.values.resize(keys.size());
    const QString& t = ini.text;
    bool inConfig = false;
    for (qsizetype begin = ini.ContentStart(); begin < t.size();) {
        const qsizetype lf = t.indexOf(QLatin1Char('\n'), begin);
        const qsizetype end = lf < 0 ? t.size() : lf + 1;
        qsizetype contentEnd = lf < 0 ? t.size() : lf;
        if (contentEnd > begin && t[contentEnd - 1] == QLatin1Char('\r')) --contentEnd;
        const QStringView line = QStringView(t).mid(begin, contentEnd - begin);
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (places.hasSection) break; // the first section of the name ends here
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            const QStringView name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inConfig = name.compare(section, Qt::CaseInsensitive) == 0;
            if (inConfig) {
                places.hasSection = true;
                places.insertAt = end;
                places.insertNeedsLineEnd = lf < 0;
            }
        } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); inConfig && eq >= 0) {
            places.insertAt = end;
            places.insertNeedsLineEnd = lf < 0;
            const QStringView key = line.left(eq).trimmed();
            for (size_t k = 0; k < keys.size(); ++k) {
                TConfigPlaces::TValue& v = places.values[k];
                if (v.begin >= 0 || key.compare(keys[k], Qt::CaseInsensitive) != 0) continue;
                v.begin = begin + eq + 1;
                v.end = contentEnd;
                while (v.begin < v.end && IsBlank(t[v.begin]))
                    ++v.begin;
                while (v.end > v.begin && IsBlank(t[v.end - 1]))
                    --v.end;
                v.lineContentEnd = contentEnd;
            }
        }
        begin = end;
    }
    return places;
}

TConfigPlaces FindConfig(const TIniText& ini) {
    std::vector<QLatin1StringView> keys;
    for (const TSettingsKey& k : kKeys)
        keys.push_back(k.key);
    return FindSection(ini, kSection, keys);
}

// A Boolean is read as an integer (decimal, "0x" hexadecimal): non-zero is
// true; a text that is no number gives the default.
bool ReadBool(const QString& value, bool fallback) {
    try {
        return StrToInt(value.toStdString()) != 0;
    } catch (const EConvertError&) {
        return fallback;
    }
}

QString StoredText(const TPinvaleSettings& s, const TSettingsKey& k) {
    return k.text ? s.*k.text : QString::fromLatin1(s.bUseScript ? "1" : "0");
}

// The file as it is now, empty when missing; false when it exists but cannot
// be read (a save must then not replace it).
bool ReadFile(const QString& path, QByteArray& raw) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        raw = file.readAll();
        return true;
    }
    raw.clear();
    return !QFileInfo::exists(path);
}

// The file's text with the six keys set to `settings`: changed values
// replaced in place, missing keys after the section's last key, a missing
// section at the end.
QString EditedText(const TIniText& ini, const TPinvaleSettings& settings) {
    const TConfigPlaces places = FindConfig(ini);
    const QString eol = ini.LineEnd();
    struct TEdit {
        qsizetype at, removed;
        QString inserted;
    };
    std::vector<TEdit> edits;
    QString missing;
    for (size_t k = 0; k < kKeys.size(); ++k) {
        const QString value = StoredText(settings, kKeys[k]);
        const TConfigPlaces::TValue& v = places.values[k];
        if (v.begin < 0) {
            missing += QString(kKeys[k].key) + QLatin1Char('=') + ini.RawValue(value) + eol;
        } else if (ini.ValueText(QStringView(ini.text).mid(v.begin, v.end - v.begin)) != value) {
            edits.push_back({v.begin, v.lineContentEnd - v.begin, ini.RawValue(value)});
        }
    }
    if (!missing.isEmpty()) {
        if (places.hasSection) {
            edits.push_back(
                {places.insertAt, 0, (places.insertNeedsLineEnd ? eol : QString()) + missing});
        } else {
            const bool open =
                ini.text.size() > ini.ContentStart() && !ini.text.endsWith(QLatin1Char('\n'));
            edits.push_back({ini.text.size(), 0,
                             (open ? eol : QString()) + QLatin1Char('[') + QString(kSection) +
                                 QLatin1Char(']') + eol + missing});
        }
    }
    std::sort(edits.begin(), edits.end(),
              [](const TEdit& a, const TEdit& b) { return a.at > b.at; });
    QString text = ini.text;
    for (const TEdit& e : edits)
        text.replace(e.at, e.removed, e.inserted);
    return text;
}

} // namespace

ESettingsWriteError SettingsWriteError(const QString& path) {
    return ESettingsWriteError(QStringLiteral("Unable to write to %1")
                                   .arg(QFileInfo(path).absoluteFilePath())
                                   .toStdString());
}

QString SettingsFilePath(const QString& programPath) {
    const QFileInfo program(programPath);
    const QString suffix = program.suffix();
    const QString full = program.absoluteFilePath();
    return (suffix.isEmpty() ? full : full.left(full.size() - suffix.size() - 1)) +
           QStringLiteral(".ini");
}

TPinvaleSettings LoadSettingsFile(const QString& path) {
    TPinvaleSettings settings;
    QByteArray raw;
    ReadFile(path, raw); // missing or unreadable: every default
    const TIniText ini = TIniText::Decode(raw);
    const TConfigPlaces places = FindConfig(ini);
    for (size_t k = 0; k < kKeys.size(); ++k) {
        const TConfigPlaces::TValue& v = places.values[k];
        if (v.begin < 0) continue;
        const QString value = ini.ValueText(QStringView(ini.text).mid(v.begin, v.end - v.begin));
        if (!kKeys[k].text)
            settings.bUseScript = ReadBool(value, settings.bUseScript);
        else
            settings.*kKeys[k].text = value;
    }
    return settings;
}

std::vector<std::optional<QString>> ReadSettingsSection(
    const QString& path, QLatin1StringView section, const std::vector<QLatin1StringView>& keys) {
    QByteArray raw;
    ReadFile(path, raw); // missing or unreadable: nothing found
    const TIniText ini = TIniText::Decode(raw);
    const TConfigPlaces places = FindSection(ini, section, keys);
    std::vector<std::optional<QString>> values(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        const TConfigPlaces::TValue& v = places.values[k];
        if (v.begin >= 0)
            values[k] = ini.ValueText(QStringView(ini.text).mid(v.begin, v.end - v.begin));
    }
    return values;
}

void SaveSettingsFile(const QString& path, const TPinvaleSettings& settings) {
    QByteArray raw;
    if (!ReadFile(path, raw))
        throw SettingsWriteError(path); // never replace what could not be read
    TIniText ini = TIniText::Decode(raw);
    const QString edited = EditedText(ini, settings);
    if (edited == ini.text) return; // nothing changed: nothing to write
    ini.text = edited;
    const QByteArray text = ini.Encode();
    // Written to a temporary file and renamed, so a failed save leaves the old
    // file whole; in a folder that takes no new file, the file itself is
    // rewritten in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw SettingsWriteError(path);
}
