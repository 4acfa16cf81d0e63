#include "Settings.h"

#include "AppFiles.h"
#include "AppText.h"
#include "StrToInt.h"
#include "Utf8Path.h"

#include <algorithm>
#include <array>

// The file is edited as text, line by line, never parsed into a table and
// written out again: a save replaces the values of the six keys and inserts
// the missing ones, and every other byte stays where it was. Reading follows
// the platform's profile functions: the first section named "CONFIG" counts
// (later ones are ignored), and in it the first line of each key.

namespace {

constexpr std::string_view kSection = "CONFIG";

// One row per key, in the order they are read and written.
struct TSettingsKey {
    std::string_view key;
    std::string TPinvaleSettings::*text; // null: the Boolean
};

constexpr std::array<TSettingsKey, 6> kKeys = {{
    {"ServerIP", &TPinvaleSettings::sServerIP},
    {"ServerPort", &TPinvaleSettings::sServerPort},
    {"DeviceIP", &TPinvaleSettings::sDevicePort},
    {"DeviceCount", &TPinvaleSettings::sDeviceCount},
    {"UseScript", nullptr},
    {"ScriptFileName", &TPinvaleSettings::sScriptFileName},
}};

// Characters ----------------------------------------------------------------------

using app::AppendUtf8;

// Around a value only blanks and tabs are trimmed.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && app::IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && app::IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Simple case folding of the characters that may meet an ASCII name: ASCII
// letters, and the two that fold to one (long s, Kelvin sign).
char16_t Folded(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A' + u'a';
    if (c == 0x017F) return u's';
    if (c == 0x212A) return u'k';
    return c;
}

// A name of the file against one of ours (ASCII), in any case.
bool SameName(std::u16string_view name, std::string_view ours) {
    return name.size() == ours.size() &&
           std::equal(name.begin(), name.end(), ours.begin(), [](char16_t a, char b) {
               return Folded(a) == Folded(static_cast<unsigned char>(b));
           });
}

std::u16string Ascii(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

// The file's text ------------------------------------------------------------------

// The file's content as characters. An 8-bit file holds one character per
// byte (so every byte comes back as it was, NUL and invalid UTF-8 included);
// a file that opens with a UTF-16 byte-order mark holds one character per
// code unit, as the profile functions read it.
struct TIniText {
    enum TEncoding { Bytes, Utf16LE, Utf16BE } encoding = Bytes;
    std::u16string text;
    std::string oddByte; // a UTF-16 file of odd length: its last byte, kept

    static TIniText Decode(std::string_view raw);
    std::string Encode() const;
    // The first character of the content (after a byte-order mark).
    size_t ContentStart() const;
    // A value as the operator sees it (UTF-8), and back: an 8-bit file's
    // values are UTF-8 where they are valid UTF-8, else one character per byte.
    std::string ValueText(std::u16string_view raw) const;
    std::u16string RawValue(std::string_view value) const;
    std::u16string LineEnd() const; // the file's own, "\n" for a file without one
};

TIniText TIniText::Decode(std::string_view raw) {
    TIniText t;
    const bool le = raw.starts_with("\xFF\xFE"), be = raw.starts_with("\xFE\xFF");
    if (!le && !be) {
        t.text.assign(raw.size(), u'\0');
        std::transform(raw.begin(), raw.end(), t.text.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        return t;
    }
    t.encoding = le ? Utf16LE : Utf16BE;
    const size_t units = raw.size() / 2;
    t.text.resize(units);
    for (size_t i = 0; i < units; ++i) {
        const auto a = static_cast<unsigned char>(raw[2 * i]),
                   b = static_cast<unsigned char>(raw[2 * i + 1]);
        t.text[i] = le ? char16_t(a | b << 8) : char16_t(b | a << 8);
    }
    if (raw.size() % 2) t.oddByte = raw.substr(raw.size() - 1);
    return t;
}

std::string TIniText::Encode() const {
    std::string raw;
    if (encoding == Bytes) {
        raw.reserve(text.size());
        for (const char16_t c : text)
            raw += static_cast<char>(c); // every character of an 8-bit file is one byte
        return raw;
    }
    raw.reserve(text.size() * 2 + oddByte.size());
    for (const char16_t c : text) {
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        if (encoding == Utf16LE)
            raw.append({lo, hi});
        else
            raw.append({hi, lo});
    }
    return raw + oddByte;
}

size_t TIniText::ContentStart() const {
    if (encoding != Bytes) return text.starts_with(u'\uFEFF') ? 1 : 0;
    return text.starts_with(u"\u00EF\u00BB\u00BF") ? 3 : 0; // UTF-8 mark
}

std::string TIniText::ValueText(std::u16string_view raw) const {
    if (encoding != Bytes) return app::Utf8Of(raw);
    const std::string bytes(raw.begin(), raw.end());
    if (app::IsUtf8(bytes)) return bytes;
    std::string latin1; // invalid UTF-8: one character per byte
    for (const char16_t c : raw)
        AppendUtf8(latin1, c);
    return latin1;
}

std::u16string TIniText::RawValue(std::string_view value) const {
    if (encoding != Bytes) return app::Utf16Of(value);
    // Kept as it is when it came from the file that way (see ValueText).
    std::u16string units;
    for (const char c : value)
        units += static_cast<char16_t>(static_cast<unsigned char>(c));
    return units;
}

std::u16string TIniText::LineEnd() const {
    const size_t lf = text.find(u'\n');
    return lf != std::u16string::npos && lf > 0 && text[lf - 1] == u'\r' ? u"\r\n" : u"\n";
}

// Where the keys asked for stand in the first section of a name, by character position.
struct TConfigPlaces {
    struct TValue {
        size_t begin = npos, end = npos; // the value without surrounding blanks
        size_t lineContentEnd = npos;    // before the line end
        bool Found() const { return begin != npos; }
    };
    static constexpr size_t npos = std::u16string::npos;
    bool hasSection = false;
    size_t insertAt = npos;          // after the section's last key line (or its header)
    bool insertNeedsLineEnd = false; // that line is the file's last and has no end
    std::vector<TValue> values;      // one per key asked for
};

TConfigPlaces FindSection(const TIniText& ini, std::string_view section,
                          const std::vector<std::string_view>& keys) {
    TConfigPlaces places;
    places.values.resize(keys.size());
    const std::u16string_view t = ini.text;
    bool inConfig = false;
    for (size_t begin = ini.ContentStart(); begin < t.size();) {
        const size_t lf = t.find(u'\n', begin);
        const bool last = lf == std::u16string_view::npos;
        const size_t end = last ? t.size() : lf + 1;
        size_t contentEnd = last ? t.size() : lf;
        if (contentEnd > begin && t[contentEnd - 1] == u'\r') --contentEnd;
        const std::u16string_view line = t.substr(begin, contentEnd - begin);
        const std::u16string_view trimmed = Trimmed(line);
        const size_t eq = line.find(u'=');
        if (trimmed.starts_with(u'[')) {
            if (places.hasSection) break; // the first section of the name ends here
            const size_t close = trimmed.find(u']');
            const std::u16string_view name =
                Trimmed(trimmed.substr(1, close == std::u16string_view::npos ? close : close - 1));
            inConfig = SameName(name, section);
            if (inConfig) {
                places.hasSection = true;
                places.insertAt = end;
                places.insertNeedsLineEnd = last;
            }
        } else if (inConfig && eq != std::u16string_view::npos) {
            places.insertAt = end;
            places.insertNeedsLineEnd = last;
            const std::u16string_view key = Trimmed(line.substr(0, eq));
            for (size_t k = 0; k < keys.size(); ++k) {
                TConfigPlaces::TValue& v = places.values[k];
                if (v.Found() || !SameName(key, keys[k])) continue;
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
    std::vector<std::string_view> keys;
    for (const TSettingsKey& k : kKeys)
        keys.push_back(k.key);
    return FindSection(ini, kSection, keys);
}

std::string ValueAt(const TIniText& ini, const TConfigPlaces::TValue& v) {
    return ini.ValueText(std::u16string_view(ini.text).substr(v.begin, v.end - v.begin));
}

// A Boolean is read as an integer (decimal, "0x" hexadecimal): non-zero is
// true; a text that is no number gives the default.
bool ReadBool(const std::string& value, bool fallback) {
    try {
        return StrToInt(value) != 0;
    } catch (const EConvertError&) {
        return fallback;
    }
}

std::string StoredText(const TPinvaleSettings& s, const TSettingsKey& k) {
    return k.text ? s.*k.text : (s.bUseScript ? "1" : "0");
}

// The file as it is now, empty when missing; false when it exists but cannot
// be read (a save must then not replace it).
bool ReadFile(const std::filesystem::path& path, std::string& raw) {
    if (app::ReadWholeFile(path, raw)) return true;
    std::error_code error;
    return !std::filesystem::exists(path, error) && !error;
}

// The file's text with the six keys set to `settings`: changed values
// replaced in place, missing keys after the section's last key, a missing
// section at the end.
std::u16string EditedText(const TIniText& ini, const TPinvaleSettings& settings) {
    const TConfigPlaces places = FindConfig(ini);
    const std::u16string eol = ini.LineEnd();
    struct TEdit {
        size_t at, removed;
        std::u16string inserted;
    };
    std::vector<TEdit> edits;
    std::u16string missing;
    for (size_t k = 0; k < kKeys.size(); ++k) {
        const std::string value = StoredText(settings, kKeys[k]);
        const TConfigPlaces::TValue& v = places.values[k];
        if (!v.Found())
            missing += Ascii(kKeys[k].key) + u'=' + ini.RawValue(value) + eol;
        else if (ValueAt(ini, v) != value)
            edits.push_back({v.begin, v.lineContentEnd - v.begin, ini.RawValue(value)});
    }
    if (!missing.empty()) {
        if (places.hasSection) {
            edits.push_back(
                {places.insertAt, 0, (places.insertNeedsLineEnd ? eol : u"") + missing});
        } else {
            const bool open = ini.text.size() > ini.ContentStart() && !ini.text.ends_with(u'\n');
            edits.push_back({ini.text.size(), 0,
                             (open ? eol : u"") + u'[' + Ascii(kSection) + u']' + eol + missing});
        }
    }
    std::sort(edits.begin(), edits.end(),
              [](const TEdit& a, const TEdit& b) { return a.at > b.at; });
    std::u16string text = ini.text;
    for (const TEdit& e : edits)
        text.replace(e.at, e.removed, e.inserted);
    return text;
}

} // namespace

ESettingsWriteError SettingsWriteError(const std::filesystem::path& path) {
    return ESettingsWriteError("Unable to write to " +
                               os::Utf8Of(std::filesystem::absolute(path).lexically_normal()));
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& programPath) {
    const std::string full = os::Utf8Of(std::filesystem::absolute(programPath).lexically_normal());
    const std::string name = os::Utf8Of(std::filesystem::path(os::PathFromUtf8(full)).filename());
    const size_t dot = name.rfind('.');
    // The name's last dot (a leading one too) starts the extension; "Bench." has an empty one.
    const bool hasExtension = dot != std::string::npos && dot + 1 < name.size();
    return os::PathFromUtf8(
        (hasExtension ? full.substr(0, full.size() - (name.size() - dot)) : full) + ".ini");
}

TSettingsFile::TSettingsFile(const std::filesystem::path& path) {
    ReadFile(path, m_Raw); // missing or unreadable: nothing found
}

TPinvaleSettings TSettingsFile::Config() const {
    TPinvaleSettings settings;
    const TIniText ini = TIniText::Decode(m_Raw);
    const TConfigPlaces places = FindConfig(ini);
    for (size_t k = 0; k < kKeys.size(); ++k) {
        const TConfigPlaces::TValue& v = places.values[k];
        if (!v.Found()) continue;
        const std::string value = ValueAt(ini, v);
        if (!kKeys[k].text)
            settings.bUseScript = ReadBool(value, settings.bUseScript);
        else
            settings.*kKeys[k].text = value;
    }
    return settings;
}

std::vector<std::optional<std::string>>
TSettingsFile::Section(std::string_view section, const std::vector<std::string_view>& keys) const {
    const TIniText ini = TIniText::Decode(m_Raw);
    const TConfigPlaces places = FindSection(ini, section, keys);
    std::vector<std::optional<std::string>> values(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        if (places.values[k].Found()) values[k] = ValueAt(ini, places.values[k]);
    return values;
}

TPinvaleSettings LoadSettingsFile(const std::filesystem::path& path) {
    return TSettingsFile(path).Config();
}

void SaveSettingsFile(const std::filesystem::path& path, const TPinvaleSettings& settings) {
    std::string raw;
    if (!ReadFile(path, raw))
        throw SettingsWriteError(path); // never replace what could not be read
    TIniText ini = TIniText::Decode(raw);
    std::u16string edited = EditedText(ini, settings);
    if (edited == ini.text) return; // nothing changed: nothing to write
    ini.text = std::move(edited);
    if (!app::ReplaceFile(path, ini.Encode())) throw SettingsWriteError(path);
}
