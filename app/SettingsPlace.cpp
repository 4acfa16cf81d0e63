#include "SettingsPlace.h"

#include "AppFiles.h"
#include "Settings.h"
#include "Utf8Path.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path without "." and ".." steps or a trailing separator.
fs::path Clean(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return clean;
}

bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Makes `folder` and each missing folder above it with mode 0700.
bool MakeFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path f = Clean(folder); !IsFolder(f);) {
        missing.push_back(f);
        const fs::path up = f.parent_path();
        if (up == f || up.empty()) break;
        f = up;
    }
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (!app::MakeFolder(*f)) return false;
    return true;
}

std::string Shown(const fs::path& path) {
    return os::Utf8Of(fs::path(path).make_preferred());
}

} // namespace

fs::path UserSettingsFolder() {
    return Clean(app::UserFolder());
}

TSettingsPlace ChooseSettingsPlace(const fs::path& programPath, const fs::path& userFolder) {
    const fs::path beside = SettingsFilePath(programPath);
    std::error_code error;
    const bool isFile = fs::is_regular_file(beside, error);
    const bool exists = fs::exists(beside, error);
    // (A folder of that name is no settings file: the save fails on it as it always did.)
    if (isFile
            ? app::FileTakesWrites(beside)
            : exists || app::FolderTakesFiles(beside.parent_path(), os::Utf8Of(beside.filename())))
        return {beside, beside, false};
    const fs::path own = Clean(userFolder / beside.filename());
    return {own, fs::exists(own, error) || !isFile ? own : beside, true};
}

std::string SettingsPlaceText(const TSettingsPlace& place) {
    if (place.read == place.path) return Shown(place.path);
    return Shown(place.path) + " (made from " + Shown(place.read) + " at the window's first save)";
}

void MakeUserSettingsFile(TSettingsPlace& place) {
    std::error_code error;
    if (!place.perUser || fs::exists(place.path, error)) {
        place.read = place.path;
        return;
    }
    if (!MakeFolders(place.path.parent_path())) throw SettingsWriteError(place.path);
    std::string seed;
    if (place.read != place.path) app::ReadWholeFile(place.read, seed);
    // A new file with this user's own permissions (a copy's would be the
    // administrator's file's, perhaps read-only); one another copy of the
    // program made meanwhile stays.
    switch (app::MakeNewFile(place.path, seed)) {
    case app::TNewFile::Made:
        break;
    case app::TNewFile::Exists:
        if (!fs::is_regular_file(place.path, error)) throw SettingsWriteError(place.path);
        break;
    case app::TNewFile::Failed:
        throw SettingsWriteError(place.path);
    }
    place.read = place.path;
}
