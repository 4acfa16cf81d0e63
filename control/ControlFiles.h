// Files named over the control API: only inside the folders the operator
// chose, recordings in one (--control-recordings), scripts in the other
// (--control-scripts). A page or a local process that reaches the port must
// not write a file elsewhere, nor read or run a script from elsewhere.
//
// A name is a relative path below its folder: no absolute path, no ".." part,
// on Windows no drive or stream (':') and '\' a separator too
// (CheckFileName, at routing, before the board is touched). What the name
// leads to is then followed one part at a time from the folder's real path;
// a symbolic link is followed only while it leads to a place inside the
// folder, so no answer tells anything about a place outside (not even that
// something is missing there).
//
// A recording is always a new file: created exclusively and never through a
// symbolic link (O_CREAT|O_EXCL|O_NOFOLLOW; on Windows CREATE_NEW with
// FILE_FLAG_OPEN_REPARSE_POINT, a reparse point a link), in a folder that is opened first
// and checked once open, so a folder swapped for a link meanwhile cannot send
// it elsewhere. Only the recordings folder itself is made when missing, not
// its parents nor a subfolder below it: a mistyped setting fails instead of
// making a tree in the wrong place.
//
// Plain C++ over the system's calls, a file each (ControlFilesSystem.h), no
// board: the unit tests take it as it is, and the name's rule runs in the
// routing's fuzz target.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace control {

// Nothing, or the 422 text when `name` cannot be a file below the folder
// called `folder` ("recordings", "scripts"): an absolute path, a ".." part,
// a name that ends in '/' (or names a folder: "."), a NUL, which would cut
// the name short where the system reads it.
std::optional<std::string> CheckFileName(std::string_view name, std::string_view folder);

struct TFolderFile {
    int status = 0;             // 0: found or made; else the API's status (409, 422)
    std::string text;           // what is wrong, when status is not 0
    std::filesystem::path path; // the file's real path inside the folder
    std::FILE* file = nullptr;  // CreateRecording: the new file, open for writing ("wb");
                                // the caller owns it
};

// The existing script `name` below `folder` (an absolute path). 422 when the
// name leads outside the folder, is not there or is no file.
TFolderFile FindScript(const std::filesystem::path& folder, std::string_view name);

// A new capture file `name` below `folder` (an absolute path; made when
// missing). 422 when the name leads outside the folder; 409 when the name is
// taken (a file, a symbolic link, anything) or the file cannot be made.
TFolderFile CreateRecording(const std::filesystem::path& folder, std::string_view name);

} // namespace control
