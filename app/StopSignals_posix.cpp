// StopSignals.h on POSIX systems: SIGINT and SIGTERM through a socket pair.
#include "StopSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// File-wide because a signal handler is passed no context; -1 marks that no pair is open.
int g_SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    // write() is async-signal-safe; onStop may lock or allocate, so it is left to the loop.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_SignalPipe[1], &c, 1);
}
} // namespace

struct TStopSignals::TSystem {
    std::function<void()> onStop;
    loop::TWatch watch;
    struct sigaction oldInt = {}, oldTerm = {};
};

TStopSignals::TStopSignals(loop::IBoardLoop& loop, std::function<void()> onStop)
    : m_System(std::make_unique<TSystem>()) {
    m_System->onStop = std::move(onStop);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_SignalPipe) != 0) return;
    m_System->watch = loop.WatchReadable(g_SignalPipe[0], [system = m_System.get()] {
        // Three signals before this runs leave three bytes; one read takes them all and onStop
        // runs once.
        char drained[16];
        [[maybe_unused]] const auto n = ::read(g_SignalPipe[0], drained, sizeof drained);
        system->onStop();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Installed last, when the pair is already open and watched.
    sigaction(SIGINT, &sa, &m_System->oldInt);
    sigaction(SIGTERM, &sa, &m_System->oldTerm);
}

TStopSignals::~TStopSignals() {
    // Still -1 when socketpair failed: no old handling was saved to restore.
    if (g_SignalPipe[0] < 0) return;
    // Old handling returns before the descriptors OnSignal uses are closed.
    sigaction(SIGINT, &m_System->oldInt, nullptr);
    sigaction(SIGTERM, &m_System->oldTerm, nullptr);
    m_System->watch.Reset();
    ::close(g_SignalPipe[0]);
    ::close(g_SignalPipe[1]);
    g_SignalPipe[0] = g_SignalPipe[1] = -1;
}
