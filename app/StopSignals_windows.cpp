// StopSignals.h on Windows: SetConsoleCtrlHandler. The handler runs on a
// thread the system starts for it; it posts the stop to the board loop.
#include "StopSignals.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The one watcher's state, shared with the handler's thread.
struct TWatcher {
    std::mutex lock;
    std::condition_variable stopped;
    loop::IBoardLoop* loop = nullptr; // null: no watcher (the handler lets the system act)
    std::function<void()> onStop;
    bool stopRan = false;
};
TWatcher g_Watcher;

// The console's closing gives the handler five seconds before the process ends.
constexpr auto kCloseWait = std::chrono::milliseconds(4500);

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    std::unique_lock lock(g_Watcher.lock);
    if (!g_Watcher.loop) return FALSE;
    g_Watcher.stopRan = false;
    g_Watcher.loop->Post([] {
        std::function<void()> onStop;
        {
            std::lock_guard held(g_Watcher.lock);
            onStop = g_Watcher.onStop;
        }
        if (onStop) onStop();
        std::lock_guard held(g_Watcher.lock);
        g_Watcher.stopRan = true;
        g_Watcher.stopped.notify_all();
    });
    // Returning from a closing console's event ends the process: the stop runs first.
    if (event == CTRL_CLOSE_EVENT)
        g_Watcher.stopped.wait_for(lock, kCloseWait, [] { return g_Watcher.stopRan; });
    return TRUE;
}

} // namespace

struct TStopSignals::TSystem {
    bool installed = false;
};

TStopSignals::TStopSignals(loop::IBoardLoop& loop, std::function<void()> onStop)
    : m_System(std::make_unique<TSystem>()) {
    {
        std::lock_guard lock(g_Watcher.lock);
        g_Watcher.loop = &loop;
        g_Watcher.onStop = std::move(onStop);
        g_Watcher.stopRan = false;
    }
    m_System->installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

TStopSignals::~TStopSignals() {
    if (m_System->installed) SetConsoleCtrlHandler(OnControl, FALSE);
    std::lock_guard lock(g_Watcher.lock);
    g_Watcher.loop = nullptr;
    g_Watcher.onStop = nullptr;
    // A closing console's handler waiting still: the owner is gone, the stop is done.
    g_Watcher.stopRan = true;
    g_Watcher.stopped.notify_all();
}
