#include "AppVersion.h"

#include "FileVersion.h"
#include "Utf8Path.h"

std::string GetAppVersion(const std::filesystem::path& path) {
    const auto v = os::ReadFileVersion(os::Utf8Of(path));
    if (!v) return {};
    return std::to_string(v->major) + '.' + std::to_string(v->minor) + '.' +
           std::to_string(v->release) + '.' + std::to_string(v->build);
}
