// console.h on POSIX systems: SIGINT taken by a thread of its own.
#include "console.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace pascal_run {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareOutput() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

namespace {

// SIGINT is blocked in every thread and taken by this one. SIGUSR1, blocked as
// well, only ends the watcher: the run sends it when it is over.
void WatchInterrupt(pascal::TatPascalScripter* scripter, sigset_t set) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal != SIGINT) return;
    g_bInterrupted = true;
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    while (!g_bDone) {
        scripter->Halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

struct TInterruptWatcher::TState {
    std::thread Thread;
};

TInterruptWatcher::TInterruptWatcher(pascal::TatPascalScripter& scripter)
    : m_pState(std::make_unique<TState>()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_pState->Thread = std::thread(WatchInterrupt, &scripter, set);
}

TInterruptWatcher::~TInterruptWatcher() {
    g_bDone = true;
    pthread_kill(m_pState->Thread.native_handle(), SIGUSR1);
    m_pState->Thread.join();
}

} // namespace pascal_run
