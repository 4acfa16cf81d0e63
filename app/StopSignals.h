// The system's requests to stop, as a call on the board loop's thread.
//
// A supervisor, Ctrl+C or the console's closing stops the program with
// these; the program must then close exactly as its close button or end of
// input does. One file per system (CMake picks it):
//
//   StopSignals_posix    SIGINT and SIGTERM: the handler only writes a byte
//                        to a socket pair whose other end the loop watches
//   StopSignals_windows  SetConsoleCtrlHandler: Ctrl+C, Ctrl+Break and the
//                        console's closing post the stop to the loop; for a
//                        closing console (the system ends the process once
//                        the handler returns) the handler waits until the
//                        stop has run, five seconds at most
//
// One watcher at a time; the system's previous handling comes back when it
// is destroyed. Created and destroyed on the loop's thread.
#pragma once

#include "BoardLoop.h"

#include <functional>
#include <memory>

class TStopSignals {
public:
    TStopSignals(loop::IBoardLoop& loop, std::function<void()> onStop);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    struct TSystem; // the system's part, in its file
    std::unique_ptr<TSystem> m_System;
};
