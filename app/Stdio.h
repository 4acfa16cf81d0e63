// The headless board's standard input and output. One file per system
// (CMake picks it):
//
//   Stdio_posix    the loop watches descriptor 0 and reads it when readable,
//                  so nothing is left blocked in a read; output by write(2)
//   Stdio_windows  a thread reads the console (or the pipe or file standard
//                  input is) and posts what each read gave (from a console,
//                  one line, as UTF-8) to the loop
//
// TStandardInput hands what arrives to the loop's thread in the order read,
// and its end once. Created, stopped and destroyed on the loop's thread;
// after Stop (or its destruction) nothing more is handed over.
#pragma once

#include "BoardLoop.h"

#include <functional>
#include <memory>
#include <string_view>

class TStandardInput {
public:
    using TOnText = std::function<void(std::string_view)>;
    using TOnEnd = std::function<void()>;

    // `onText` with each piece read, `onEnd` once when input ends (or cannot be read).
    TStandardInput(loop::IBoardLoop& loop, TOnText onText, TOnEnd onEnd);
    ~TStandardInput();
    TStandardInput(const TStandardInput&) = delete;
    TStandardInput& operator=(const TStandardInput&) = delete;

    void Stop();

private:
    struct TSystem; // the system's part, in its file
    std::unique_ptr<TSystem> m_System;
};

// Writes all of `text` to standard output at once (a rig follows the log
// live); a reader that has gone is no failure: the board goes on.
void WriteStandardOutput(std::string_view text);

// From now on a reader of the output that has gone (POSIX: SIGPIPE), or a
// file grown to its size limit (SIGXFSZ), makes a write fail instead of
// ending the program.
void KeepRunningOnBrokenOutput();
