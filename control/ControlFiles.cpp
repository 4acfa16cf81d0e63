#include "ControlFiles.h"

#include "ControlFilesSystem.h"
#include "Utf8Path.h"

#include <algorithm>
#include <vector>

namespace control {

namespace fs = std::filesystem;
using files::TError;
using files::TFault;

namespace {

// The name's parts between separators; empty ones ("a//b") are none.
std::vector<std::string> Parts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !files::IsSeparator(name[end]))
            ++end;
        if (end > start) parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

TFolderFile Refused(int status, std::string text) {
    TFolderFile f;
    f.status = status;
    f.text = std::move(text);
    return f;
}

// Whether the real path `path` is `root` or lies below it, part by part.
bool Inside(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

fs::path Below(const fs::path& folder, const std::string& part) {
    return folder / os::PathFromUtf8(part);
}

struct TFollowed {
    fs::path real;        // where the parts followed so far lead
    bool outside = false; // a part led outside the root
    TError error;         // a part could not be followed
};

// Follows the first `count` parts from `root` (a real path) one at a time;
// each must lead to a place inside root, so nothing is looked at outside it.
TFollowed Follow(const fs::path& root, const std::vector<std::string>& parts, size_t count) {
    TFollowed f;
    f.real = root;
    for (size_t i = 0; i < count; ++i) {
        const auto next = files::RealPath(Below(f.real, parts[i]), f.error);
        if (!next) return f;
        if (!Inside(*next, root)) {
            f.outside = true;
            return f;
        }
        f.real = *next;
    }
    return f;
}

std::string Outside(const std::string& name, const char* folder) {
    return name + " leads outside the " + folder + " folder";
}

std::string CannotMake(const std::string& name, const TError& error) {
    return "cannot make " + name + " in the recordings folder: " + error.text;
}

} // namespace

std::optional<std::string> CheckFileName(std::string_view name, std::string_view folder) {
    const std::string inside = " inside the " + std::string(folder) + " folder";
    if (name.find('\0') != std::string_view::npos) return "file must not hold a NUL character";
    if (!name.empty() && files::IsSeparator(name.front()))
        return "file must be a name" + inside + ", not an absolute path";
    const auto parts = Parts(name);
    for (const std::string& part : parts)
        if (part == "..") return "file must not have a '..' part: it names a file" + inside;
    for (const std::string& part : parts)
        if (!files::IsPlainPart(part))
            return "file must be a name" + inside + ", not a drive or a stream (':')";
    if (parts.empty() || files::IsSeparator(name.back()) || parts.back() == ".")
        return "file must name a file" + inside + ", not a folder";
    return std::nullopt;
}

TFolderFile FindScript(const fs::path& folder, std::string_view name) {
    if (const auto bad = CheckFileName(name, "scripts")) return Refused(422, *bad);
    const std::string shown(name);
    TError error;
    const auto root = files::RealPath(folder, error);
    if (!root)
        return Refused(409,
                       "cannot read the scripts folder " + os::Utf8Of(folder) + ": " + error.text);
    const auto parts = Parts(name);
    const TFollowed f = Follow(*root, parts, parts.size());
    if (f.outside) return Refused(422, Outside(shown, "scripts"));
    if (f.error.fault == TFault::Missing)
        return Refused(422, shown + " is not in the scripts folder");
    if (f.error)
        return Refused(409, "cannot read " + shown + " in the scripts folder: " + f.error.text);
    if (!files::IsFile(f.real)) return Refused(422, shown + " is not a file");
    TFolderFile found;
    found.path = f.real;
    return found;
}

TFolderFile CreateRecording(const fs::path& folder, std::string_view name) {
    if (const auto bad = CheckFileName(name, "recordings")) return Refused(422, *bad);
    const std::string shown(name);
    if (const TError error = files::MakeFolder(folder))
        return Refused(409, "cannot make the recordings folder " + os::Utf8Of(folder) + ": " +
                                error.text);
    TError error;
    const auto root = files::RealPath(folder, error);
    if (!root)
        return Refused(409, "cannot open the recordings folder " + os::Utf8Of(folder) + ": " +
                                error.text);
    const auto parts = Parts(name);
    const TFollowed f = Follow(*root, parts, parts.size() - 1);
    if (f.outside) return Refused(422, Outside(shown, "recordings"));
    if (f.error) return Refused(409, CannotMake(shown, f.error));

    const files::TOpenFolder dir(f.real, error);
    if (!dir.IsOpen()) return Refused(409, CannotMake(shown, error));
    // The folder as it is open now: a part swapped for a link since it was
    // followed shows here, and whatever happens to the names from now on, the
    // file is made in this folder.
    const auto opened = dir.Where(error);
    if (!opened) return Refused(409, CannotMake(shown, error));
    if (!Inside(*opened, *root)) return Refused(422, Outside(shown, "recordings"));
    std::FILE* file = dir.CreateNew(parts.back(), error);
    if (error.fault == TFault::Link)
        return Refused(409, shown + " is a symbolic link: recordings never follow links");
    if (error.fault == TFault::Exists)
        return Refused(409, shown + " already exists: recordings are never replaced");
    if (!file) return Refused(409, CannotMake(shown, error));
    TFolderFile made;
    made.file = file;
    made.path = Below(*opened, parts.back());
    return made;
}

} // namespace control
