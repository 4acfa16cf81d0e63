// Where the settings file lives.
//
// Beside the program (TestPinvale -> TestPinvale.ini, Settings.h) wherever
// that file can be kept: it exists and this user can write it, or it does
// not exist and the program's folder takes a new file. Otherwise (an
// installed program in /usr/bin) a file of the user's own with the same
// name: $XDG_CONFIG_HOME/benchkit/ (~/.config/benchkit/ when that is unset,
// empty or not absolute) on Linux, %LOCALAPPDATA%\BenchKit\ on Windows.
// A per-user file not made yet starts, at the window's first save, as a copy
// of the file beside the program when there is one, so an administrator's
// file gives every user's defaults; until then that file is what is read.
//
// "Can write" is a real attempt, not a look at modes: the file is opened for
// writing (nothing is written), a new file is made in the folder and removed.
// It so agrees with what the save itself will meet: read-only mounts, access
// lists, a superuser whom the file system refuses.
#pragma once

#include <filesystem>
#include <string>

struct TSettingsPlace {
    std::filesystem::path path; // the file the window saves into, read once it exists
    std::filesystem::path
        read;             // the file read at start: `path`, or the one a per-user file starts as
    bool perUser = false; // `path` is the user's own, not the one beside the program
};

// The folder of the per-user settings files (the platform's rule above).
std::filesystem::path UserSettingsFolder();

// The place of the settings of the program file at `programPath`; the
// per-user file, where needed, is in `userFolder`.
TSettingsPlace ChooseSettingsPlace(const std::filesystem::path& programPath,
                                   const std::filesystem::path& userFolder);
inline TSettingsPlace ChooseSettingsPlace(const std::filesystem::path& programPath) {
    return ChooseSettingsPlace(programPath, UserSettingsFolder());
}

// "FILE", or "FILE (made from SEED at the window's first save)" for a
// per-user file that is not made yet: the line --help shows (UTF-8, the
// system's separators).
std::string SettingsPlaceText(const TSettingsPlace& place);

// Before the window's save: a per-user file that does not exist yet is made,
// its missing folders with mode 0700, as a byte-for-byte copy of the file it
// starts as (empty when there is none or it cannot be read); `read` is then
// `path`. Throws ESettingsWriteError naming `path` when that fails.
void MakeUserSettingsFile(TSettingsPlace& place);
