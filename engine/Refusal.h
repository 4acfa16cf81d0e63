// Why the board turns a call down, as a value.
//
// Start, the image changes and a key return a TRefusal instead of a text;
// each face says it its own way: the engine's log line, the window's error
// box, the console's error line, the control API's 409 and message. The
// texts are the system's own (spelled as it always spelled them) and live
// in one table (Refusal.cpp), so no face spells one and no face reads one
// back out of a log line.
#pragma once

#include <string_view>

enum class TRefusal {
    None,               // not refused: the call went through
    NotStarted,         // an image change while the board is stopped
    AlreadyStarted,     // a Start while the board runs
    NoScript,           // a key while the last Start had no script in use
    ScriptRunning,      // a key (or a reset) while a script routine runs or waits
    ScriptFileNotFound, // Start: Use Script is ticked and the file is missing
    ScriptLoadFailed,   // Start: the script did not load (the script host logged why)
};

// The refusal's text as every face shows it ("" for None). The engine's
// log line of ScriptRunning adds a blank; ScriptFileNotFound's adds ": " and
// the file.
std::string_view RefusalText(TRefusal refusal);
