#include "ControlSettings.h"

#include <QFile>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

void LoadControlSettings(const QString& path, THeadlessOptions& options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray text = file.readAll();
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (ini.LoadData(text.constData(), static_cast<size_t>(text.size())) < 0) return;
    constexpr const char* kSection = "Control";
    if (const char* v = ini.GetValue(kSection, "Listen"))
        options.sControlListen = QString::fromUtf8(v);
    if (const char* v = ini.GetValue(kSection, "Origins"))
        options.controlOrigins = QString::fromUtf8(v).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (const char* v = ini.GetValue(kSection, "Token"))
        options.sControlToken = QString::fromUtf8(v);
}
