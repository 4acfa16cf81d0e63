// TQtBoardLoop: the board loop on Qt's event loop (the Linux window and the
// headless program). No Qt header comes through this one.
//
//   [X] Post, Call: the shared queue, woken through an eventfd watched by a
//       QSocketNotifier that is never paused (a modal loop inside posted work
//       goes on with the rest)
//   [X] Timers: QObject::startTimer with Qt::PreciseTimer, one receiver
//       object for all; single-shot and repeating
//   [X] Socket watches: a QSocketNotifier each (level-triggered), paused
//       while its work runs; WatchedReadable by poll() on those not paused
//   [ ] Running the loop: the owner's QApplication/QCoreApplication::exec;
//       for owners without a Qt application of their own (the core's
//       tests), TQtApplication and ServeQtEvents below
//
// Create it on the thread that runs the Qt event loop, once the application
// object exists. Throws std::runtime_error when the eventfd cannot be made.
#pragma once

#include "BoardLoop.h"

#include <memory>

namespace loop {

class TQtBoardLoop final : public IBoardLoop {
public:
    TQtBoardLoop();
    ~TQtBoardLoop() override;

    TTimer StartTimer(int ms, TWork work, bool repeat) override;
    TWatch WatchReadable(TSocket socket, TWork work) override;

private:
    bool Wake() override;
    void End(uint64_t id) override;
    bool WatchedReadable() override;

    class TImpl;
    std::unique_ptr<TImpl> m;
};

// A Qt core application object for the life of this one, for a program
// that has none of its own (the core's tests, which include no Qt header).
class TQtApplication {
public:
    TQtApplication(int& argc, char** argv);
    ~TQtApplication();
    TQtApplication(const TQtApplication&) = delete;
    TQtApplication& operator=(const TQtApplication&) = delete;

private:
    class TImpl;
    std::unique_ptr<TImpl> m;
};

// Runs what is due on this thread's Qt event loop (posted work, timers,
// readable sockets) and returns once nothing more is, after `ms` at most.
void ServeQtEvents(int ms);

} // namespace loop
