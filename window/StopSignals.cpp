/*
 * Carries a stop signal from the handler to the event loop over a socket pair. Both ends are file
 * globals because a signal handler is given no object to find them through.
 */
#include "StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_SignalPipe[1], &c, 1);
}
} // namespace

TStopSignals::TStopSignals(std::function<void()> onStop) : m_OnStop(std::move(onStop)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_SignalPipe) != 0) return;
    m_Notifier = std::make_unique<QSocketNotifier>(g_SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, [this] {
        // Signals that arrive close together merge: up to 16 waiting bytes go in one read and give
        // one call.
        char drained[16];
        [[maybe_unused]] const auto n = ::read(g_SignalPipe[0], drained, sizeof drained);
        m_OnStop();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &m_OldInt);
    sigaction(SIGTERM, &sa, &m_OldTerm);
}

TStopSignals::~TStopSignals() {
    // Without a notifier the constructor returned before it installed any handler.
    if (!m_Notifier) return;
    // The handlers go back before the descriptors they write to are closed.
    sigaction(SIGINT, &m_OldInt, nullptr);
    sigaction(SIGTERM, &m_OldTerm, nullptr);
    m_Notifier.reset();
    ::close(g_SignalPipe[0]);
    ::close(g_SignalPipe[1]);
    g_SignalPipe[0] = g_SignalPipe[1] = -1;
}
