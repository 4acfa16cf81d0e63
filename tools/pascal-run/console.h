// What pascal-run needs from the system's console, one file per system
// (console_posix.cpp, console_windows.cpp; CMake picks the file).
#pragma once

#include "host_api.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace pascal_run {

// Set when Ctrl-C (on Windows also Ctrl-Break) came during the run.
inline std::atomic<bool> g_bInterrupted{false};
// Set when the run is over: the watcher stops halting the script.
inline std::atomic<bool> g_bDone{false};

// The command line as UTF-8 texts, the program's name first.
std::vector<std::string> Arguments(int argc, char** argv);

// Standard output shows each line as it is written, also into a pipe or file,
// and UTF-8 as UTF-8.
void PrepareOutput();

// The watcher of one run: Ctrl-C halts the script instead of killing the
// process, and keeps asking the scripter to halt until the run ends (a Halt
// that lands just before the run starts would be lost). A second Ctrl-C ends
// the process the usual way. Started with the run, ended before the scripter
// it halts is freed (also by an error).
class TInterruptWatcher {
public:
    explicit TInterruptWatcher(pascal::TatPascalScripter& scripter);
    ~TInterruptWatcher();
    TInterruptWatcher(const TInterruptWatcher&) = delete;
    TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> m_pState;
};

} // namespace pascal_run
