#include "ControlSettings.h"

#include "ProgramOptions.h"

#include <algorithm>

void LoadControlSettings(const TSettingsFile& file, TProgramOptions& options) {
    const auto values =
        file.Section("Control", {"Listen", "Origins", "Token", "Recordings", "Scripts"});
    if (values[0]) options.sControlListen = *values[0];
    if (values[1]) {
        options.controlOrigins.clear();
        for (size_t begin = 0; begin <= values[1]->size();) {
            const size_t comma = std::min(values[1]->find(',', begin), values[1]->size());
            if (comma > begin)
                options.controlOrigins.push_back(values[1]->substr(begin, comma - begin));
            begin = comma + 1;
        }
    }
    if (values[2]) options.sControlToken = *values[2];
    if (values[3]) options.sControlRecordings = *values[3];
    if (values[4]) options.sControlScripts = *values[4];
}
