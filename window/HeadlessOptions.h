// Command-line options of TestPinvale.
//
// They stand in for the window's edits for one run and are never saved. Each
// value is checked here, before the board starts, so that a typing mistake
// ends the program with a clear message instead of a half-started board.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct THeadlessOptions {
    bool bHeadless = false; // --headless given (the program runs headless either way for now)
    QString sServerIP = QStringLiteral("127.0.0.1");
    QString sServerPort = QStringLiteral("6989");
    QString sDevicePort = QStringLiteral("6988");
    QString sDeviceCount = QStringLiteral("8");
    bool bReadDILog = false;
    // Script: "Use Script" and the script file (--script FILE, --no-script).
    bool bUseScript = false;
    QString sScriptFileName = QStringLiteral("Event_Default.psu");
    // --check-script FILE: compile the file and exit, without starting a board.
    QString sCheckScript;
};

// Parses the arguments (argv[0] first). On a bad option or value returns
// nothing and sets `error`; with --help or --version sets `exitNow` and the
// text to print.
struct TOptionsResult {
    std::optional<THeadlessOptions> options;
    QString error;
    QString message; // --help / --version text
};
TOptionsResult ParseHeadlessOptions(const QStringList& arguments);
