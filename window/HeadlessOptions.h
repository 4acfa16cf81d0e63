// Command-line options of TestPinvale.
//
// They stand in for the window's edits for one run and are never saved: the
// settings file gives the defaults, the options override them. Each value
// given as an option is checked here, before the board starts, so that a
// typing mistake ends the program with a clear message instead of a
// half-started board; a value from the settings file is checked when Start
// uses it, as the window does.
#pragma once

#include "ControlSecurity.h"
#include "SettingsPlace.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace traffic {
class TLinkControl;
}

struct THeadlessOptions {
    bool bHeadless = false; // --headless given
    QString sServerIP = QStringLiteral("127.0.0.1");
    QString sServerPort = QStringLiteral("6989");
    QString sDevicePort = QStringLiteral("6988");
    QString sDeviceCount = QStringLiteral("8");
    bool bReadDILog = false;
    // "Use Script" and the script file: the settings file's, or --script FILE
    // (on, with that file) and --no-script (off).
    bool bUseScript = false;
    QString sScriptFileName = QStringLiteral("Event_Default.psu");
    bool bStart = false;  // --start: the window presses Start DIO when it opens
    QString sBoardOption; // the first option given that only the headless board takes
    // --check-script FILE: compile the file and exit, without starting a board.
    QString sCheckScript;
    // The remote-control API: --control [ADDR:]PORT, --control-origin ORIGIN
    // (repeatable), --control-token TOKEN, --control-recordings DIR,
    // --control-scripts DIR; the settings file's section "Control" (Listen,
    // Origins: comma-separated, Token, Recordings, Scripts) gives the
    // defaults. Window and headless alike.
    QString sControlListen; // empty: off
    QStringList controlOrigins;
    QString sControlToken;
    QString sControlRecordings; // empty: "recordings" in the working folder
    QString sControlScripts;    // empty: the working folder
    control::TControlOptions control; // the checked form of the five (folders made absolute)
    // --record FILE: record the link into this capture file from the start.
    QString sRecordFile;
    // --fault SPEC, repeatable: faults on the link from the start (docs/faults.md).
    QStringList sFaults;
    // Where the settings file is (--help names it; `status` and the API the one read).
    TSettingsPlace settings;
};

// Parses the arguments (argv[0] first). On a bad option or value returns
// nothing and sets `error`; with --help or --version sets `message`, the
// text to print (--help's last line names the settings file of `defaults`).
struct TOptionsResult {
    std::optional<THeadlessOptions> options;
    QString error;
    QString message; // --help / --version text
};
TOptionsResult ParseHeadlessOptions(const QStringList& arguments,
                                    const THeadlessOptions& defaults = {});

// --record and --fault on `link`, as the board is about to start (the window
// and the console alike): "cannot record: <why>" when the capture file cannot
// be made (no fault is added then), else empty.
QString StartLinkOptions(traffic::TLinkControl& link, const THeadlessOptions& options);
