/*
 * Copies the keys found in the [Control] section into the options; a missing key leaves its option
 * unchanged.
 */
#include "ControlSettings.h"

#include "Settings.h"

void LoadControlSettings(const QString& path, THeadlessOptions& options) {
    const auto values =
        ReadSettingsSection(path, QLatin1StringView("Control"),
                            {QLatin1StringView("Listen"), QLatin1StringView("Origins"),
                             QLatin1StringView("Token"), QLatin1StringView("Recordings"),
                             QLatin1StringView("Scripts")});
    // The indexes follow the order of the keys requested above.
    if (values[0]) options.sControlListen = *values[0];
    // "x,,y" gives two origins; spaces beside a comma stay.
    if (values[1]) options.controlOrigins = values[1]->split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (values[2]) options.sControlToken = *values[2];
    if (values[3]) options.sControlRecordings = *values[3];
    if (values[4]) options.sControlScripts = *values[4];
}
