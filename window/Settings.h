// The settings file: six operator settings in section "CONFIG" of an INI file
// named after the program, beside it (TestPinvale -> TestPinvale.ini; a
// renamed copy Bench2 uses Bench2.ini).
//
// Values are texts as the operator typed them; nothing is checked here (Start
// checks them when it uses them). A save rewrites only the six keys, in table
// order, and keeps every other section, key and comment of the file. The file
// is UTF-8; blanks around a value are not part of it, quotes are.
#pragma once

#include <QString>

#include <stdexcept>

struct TPinvaleSettings {
    QString sServerIP = QStringLiteral("127.0.0.1");
    QString sServerPort = QStringLiteral("6989");
    QString sDevicePort = QStringLiteral("6988"); // key "DeviceIP": it holds the device port
    QString sDeviceCount = QStringLiteral("8");
    bool bUseScript = false;
    QString sScriptFileName = QStringLiteral("Event_Default.psu");
};

// A save that could not write the file: "Unable to write to <full path>".
class ESettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings file of the program file at `programPath`: its path with the
// extension (if any) replaced by ".ini".
QString SettingsFilePath(const QString& programPath);

// Reads the file; a missing file, section or key gives that key's default.
TPinvaleSettings LoadSettingsFile(const QString& path);

// Writes the six keys, creating the file and the section when missing.
// Throws ESettingsWriteError when the file cannot be written.
void SaveSettingsFile(const QString& path, const TPinvaleSettings& settings);
