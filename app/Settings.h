// The settings file: six operator settings in section "CONFIG" of an INI file
// named after the program, beside it (TestPinvale -> TestPinvale.ini; a
// renamed copy Bench2 uses Bench2.ini), or a file of the user's own where the
// program's place cannot keep it (SettingsPlace.h).
//
// Values are texts as the operator typed them; nothing is checked here (Start
// checks them when it uses them). Reading follows the platform's profile
// functions: section and key names in any case, the first "CONFIG" section
// and in it the first line of a key count; blanks around a value are not
// part of it, quotes are. A save changes only the lines of the six keys
// (a value that did not change keeps its line as it was) and adds the
// missing keys after the section's last key; every other byte of the file
// stays. Values are UTF-8; one that is not valid UTF-8 reads one character
// per byte and is kept byte for byte while unchanged. A file that opens with
// a UTF-16 byte-order mark is read and written in UTF-16.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The six settings, as the window's edits and the headless board's options
// hold them; the defaults are a missing file's.
struct TPinvaleSettings {
    std::string sServerIP = "127.0.0.1";
    std::string sServerPort = "6989";
    std::string sDevicePort = "6988"; // key "DeviceIP": it holds the device port
    std::string sDeviceCount = "8";
    bool bUseScript = false;
    std::string sScriptFileName = "Event_Default.psu";

    bool operator==(const TPinvaleSettings&) const = default;
};

// A save that could not write the file: "Unable to write to <full path>".
class ESettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// That error for the file at `path`.
ESettingsWriteError SettingsWriteError(const std::filesystem::path& path);

// The settings file beside the program file at `programPath`: its absolute
// path with the extension (what follows the name's last dot, if any)
// replaced by ".ini".
std::filesystem::path SettingsFilePath(const std::filesystem::path& programPath);

// The file read once, for its sections: a missing or unreadable file reads
// as an empty one.
class TSettingsFile {
public:
    explicit TSettingsFile(const std::filesystem::path& path);
    // The six; a missing section or key gives that key's default.
    TPinvaleSettings Config() const;
    // The values of `keys` in the first section named `section`, read by the
    // same rules as the six (any case, first line of a key, blanks trimmed);
    // an empty entry where a key is missing.
    std::vector<std::optional<std::string>>
    Section(std::string_view section, const std::vector<std::string_view>& keys) const;

private:
    std::string m_Raw;
};

// Reads the file; a missing file, section or key gives that key's default.
TPinvaleSettings LoadSettingsFile(const std::filesystem::path& path);

// Writes the six keys, creating the file and the section when missing; an
// unchanged file is not written. Throws ESettingsWriteError when the file
// cannot be written, or exists but cannot be read (it is then left alone).
void SaveSettingsFile(const std::filesystem::path& path, const TPinvaleSettings& settings);
