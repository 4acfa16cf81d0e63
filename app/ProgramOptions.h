// TestPinvale's command line and the settings it starts from.
//
// One type holds what a run is configured with: the settings file's values
// (the six of the window's edits and the API's section), read once, then
// the command-line options over them for this run. Options are never saved.
// Each value given as an option is checked here, before the board starts,
// so that a typing mistake ends the program with a clear message instead of
// a half-started board; a value from the settings file is checked when Start
// uses it, as the window does. The window takes its six from its edits (and
// refuses the options that set them); the headless board from here.
#pragma once

#include "ControlSecurity.h"
#include "Settings.h"
#include "SettingsPlace.h"

#include <optional>
#include <string>
#include <vector>

struct TProgramOptions {
    bool bHeadless = false; // --headless given
    // The six settings: the file's, then --server-ip, --server-port,
    // --device-port, --device-count, --script FILE (Use Script on, with that
    // file) and --no-script (off).
    TPinvaleSettings board;
    bool bReadDILog = false;
    bool bStart = false;      // --start: the window presses Start DIO when it opens
    std::string sBoardOption; // the first option given that only the headless board takes
    // --check-script FILE: compile the file and exit, without starting a board.
    std::string sCheckScript;
    // The remote-control API: --control [ADDR:]PORT, --control-origin ORIGIN
    // (repeatable), --control-token TOKEN, --control-recordings DIR,
    // --control-scripts DIR; the settings file's section "Control" (Listen,
    // Origins: comma-separated, Token, Recordings, Scripts) gives the
    // defaults (ControlSettings.h). Window and headless alike.
    std::string sControlListen; // empty: off
    std::vector<std::string> controlOrigins;
    std::string sControlToken;
    std::string sControlRecordings;   // empty: "recordings" in the working folder
    std::string sControlScripts;      // empty: the working folder
    control::TControlOptions control; // the checked form of the five (folders made absolute)
    // --record FILE: record the link into this capture file from the start.
    std::string sRecordFile;
    // --fault SPEC, repeatable: faults on the link from the start (docs/faults.md).
    std::vector<std::string> faults;
    // Where the settings file is (--help names it; `status` and the API the one read).
    TSettingsPlace settings;
};

// A run's defaults: the settings file of `place` (the one it reads: a
// per-user file not made yet reads as the file it would start as), read
// once, for its six and its [Control] section.
TProgramOptions ProgramDefaults(const TSettingsPlace& place);

// Parses the arguments (UTF-8, the program's name first). On a bad option or
// value returns nothing and sets `error`; with --help or --version sets
// `message`, the text to print (--help's last line names the settings file
// of `defaults`).
struct TOptionsResult {
    std::optional<TProgramOptions> options;
    std::string error;
    std::string message; // --help / --version text
};
TOptionsResult ParseProgramOptions(const std::vector<std::string>& arguments,
                                   const TProgramOptions& defaults = {});
