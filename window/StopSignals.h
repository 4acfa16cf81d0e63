// SIGINT and SIGTERM as a call on the main thread.
//
// A supervisor (or Ctrl+C) stops the program with these; the program must
// then close exactly as its close button or end of input does. A signal
// handler may only write to a pipe; a notifier on the other end runs the
// callback from the event loop. One watcher at a time; the previous handlers
// come back when it is destroyed.
#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

class TStopSignals {
public:
    explicit TStopSignals(std::function<void()> onStop);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    std::function<void()> m_OnStop;
    std::unique_ptr<QSocketNotifier> m_Notifier;
    struct sigaction m_OldInt = {}, m_OldTerm = {};
};
