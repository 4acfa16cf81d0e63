#include "ControlSettings.h"

#include "Settings.h"

void LoadControlSettings(const QString& path, THeadlessOptions& options) {
    const auto values =
        ReadSettingsSection(path, QLatin1StringView("Control"),
                            {QLatin1StringView("Listen"), QLatin1StringView("Origins"),
                             QLatin1StringView("Token")});
    if (values[0]) options.sControlListen = *values[0];
    if (values[1]) options.controlOrigins = values[1]->split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (values[2]) options.sControlToken = *values[2];
}
