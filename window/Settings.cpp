#include "Settings.h"

#include "StrToInt.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// Narrow UTF-8 text only, so no wide-character converter; the class is
// compiled here from its header rather than linked from the library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

constexpr const char* kSection = "CONFIG";

// One row per key, in the order they are read and written.
struct TSettingsKey {
    const char* key;
    QString TPinvaleSettings::*text; // null: the Boolean
};

const TSettingsKey kKeys[] = {
    {"ServerIP", &TPinvaleSettings::sServerIP},
    {"ServerPort", &TPinvaleSettings::sServerPort},
    {"DeviceIP", &TPinvaleSettings::sDevicePort},
    {"DeviceCount", &TPinvaleSettings::sDeviceCount},
    {"UseScript", nullptr},
    {"ScriptFileName", &TPinvaleSettings::sScriptFileName},
};

// A Boolean is read as an integer (decimal, "0x" hexadecimal): non-zero is
// true; a text that is no number gives the default.
bool ReadBool(const char* value, bool fallback) {
    if (!value) return fallback;
    try {
        return StrToInt(QString::fromUtf8(value)) != 0;
    } catch (const EConvertError&) {
        return fallback;
    }
}

ESettingsWriteError WriteError(const QString& path) {
    return ESettingsWriteError(QStringLiteral("Unable to write to %1")
                                   .arg(QFileInfo(path).absoluteFilePath())
                                   .toStdString());
}

} // namespace

QString SettingsFilePath(const QString& programPath) {
    const QFileInfo program(programPath);
    const QString suffix = program.suffix();
    const QString full = program.absoluteFilePath();
    return (suffix.isEmpty() ? full : full.left(full.size() - suffix.size() - 1)) +
           QStringLiteral(".ini");
}

TPinvaleSettings LoadSettingsFile(const QString& path) {
    TPinvaleSettings settings;
    CSimpleIniA ini;
    ini.SetUnicode(true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return settings; // missing: every default
    const QByteArray text = file.readAll();
    if (ini.LoadData(text.constData(), static_cast<size_t>(text.size())) < 0) return settings;
    for (const TSettingsKey& k : kKeys) {
        const char* value = ini.GetValue(kSection, k.key, nullptr);
        if (!k.text)
            settings.bUseScript = ReadBool(value, settings.bUseScript);
        else if (value)
            settings.*k.text = QString::fromUtf8(value);
    }
    return settings;
}

void SaveSettingsFile(const QString& path, const TPinvaleSettings& settings) {
    CSimpleIniA ini;
    ini.SetUnicode(true);
    ini.SetSpaces(false); // "key=value", as INI files are written on Windows
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray text = existing.readAll();
        ini.LoadData(text.constData(), static_cast<size_t>(text.size()));
    }
    for (const TSettingsKey& k : kKeys) {
        const QByteArray value =
            k.text ? (settings.*k.text).toUtf8() : QByteArray(settings.bUseScript ? "1" : "0");
        ini.SetValue(kSection, k.key, value.constData());
    }
    std::string text;
    if (ini.Save(text) < 0) throw WriteError(path);
    // Written to a temporary file and renamed, so a failed save leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        throw WriteError(path);
}
