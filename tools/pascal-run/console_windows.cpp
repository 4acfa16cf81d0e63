// console.h on Windows: the wide command line, a UTF-8 console, and Ctrl-C or
// Ctrl-Break taken by a console control handler.
#include "console.h"

#include <windows.h>
#undef pascal // <windows.h> defines it as a calling convention

#include <shellapi.h>

#include <cstdio>
#include <mutex>

namespace pascal_run {

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(pascal::ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return args;
}

void PrepareOutput() {
    // The C runtime has no line buffering (_IOLBF buffers fully): every write
    // goes out at once instead.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetConsoleOutputCP(CP_UTF8);
}

namespace {

// The scripter of the run, while it lasts; the handler halts it under the lock.
std::mutex g_Lock;
pascal::TatPascalScripter* g_pScripter = nullptr;

// Runs on a thread the system starts for each event. The first Ctrl-C keeps
// halting the script until the run is over; a second one (or any other event)
// goes on to the default handler, which ends the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_bInterrupted.exchange(true)) return FALSE;
    while (!g_bDone) {
        {
            const std::lock_guard<std::mutex> lock(g_Lock);
            if (!g_pScripter) break;
            g_pScripter->Halt();
        }
        Sleep(10);
    }
    return TRUE;
}

} // namespace

struct TInterruptWatcher::TState {};

TInterruptWatcher::TInterruptWatcher(pascal::TatPascalScripter& scripter) {
    {
        const std::lock_guard<std::mutex> lock(g_Lock);
        g_pScripter = &scripter;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TInterruptWatcher::~TInterruptWatcher() {
    g_bDone = true;
    const std::lock_guard<std::mutex> lock(g_Lock);
    g_pScripter = nullptr;
}

} // namespace pascal_run
