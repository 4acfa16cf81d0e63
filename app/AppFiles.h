// The file operations the settings file and the crash report need, where the
// standard library has no call for them: one file per system (AppFiles_posix,
// AppFiles_windows) that CMake picks.
//
// "Can write" questions are answered by real attempts (a file opened for
// writing, a new file made), never by a look at modes: they so agree with
// what a save will meet (read-only mounts, access lists, a superuser whom the
// file system refuses).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The kit's folder of per-user settings: $XDG_CONFIG_HOME/benchkit
// (~/.config/benchkit when that is unset, empty or not absolute) on Linux,
// %LOCALAPPDATA%\BenchKit (the home's AppData\Local likewise) on Windows.
std::filesystem::path UserFolder();

// Whether this user may write the existing file `path`: opened for writing at
// its end, so nothing in it changes.
bool FileTakesWrites(const std::filesystem::path& path);

// Whether `folder` takes a new file: one named after `name` is made there and
// removed again.
bool FolderTakesFiles(const std::filesystem::path& folder, const std::string& name);

// Makes one folder, with mode 0700 where the system has modes; true when it
// is there afterwards.
bool MakeFolder(const std::filesystem::path& folder);

// Makes `path` as a new file holding `bytes`. Exists: a file (or anything)
// of that name was there already, and it is left alone.
enum class TNewFile { Made, Exists, Failed };
TNewFile MakeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Replaces the content of `path` (a link: of the file it leads to) with
// `bytes`: written to a temporary file in the same folder and renamed over
// it, so a failed write leaves the old file whole; the old file's
// permissions are kept. In a folder that takes no new file the file itself
// is rewritten in place. False when the file is not written whole; an
// existing file that cannot be written is left alone.
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes, or false when it cannot be read (a folder, no right).
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

} // namespace app
