// TControlServer: the remote-control HTTP API and the live page of one board.
//
// The HTTP side (cpp-httplib) runs on threads of its own: a listening thread
// and a pool of connection threads. Each request is checked there (Host,
// Origin, token: TAccessPolicy; method, path, body: ParseRequest) and then
// handed to the board's (main) thread, where TControlApi carries it out; the
// connection thread waits for the answer. Events are streamed from the
// journal, which the main thread fills (TBoardEvents) and any number of
// connection threads read, so a slow subscriber never holds up the board.
//
// Created and destroyed on the main thread, after and before the board's
// owner. Closing wakes every waiting stream and request and joins the threads.
#pragma once

#include "BoardEvents.h"
#include "ControlApi.h"
#include "ControlSecurity.h"
#include "ControlledBoard.h"
#include "EventJournal.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace control {

// Work for the thread this object lives on (the main thread), posted from any
// thread, run in the order posted. A queue of its own behind one plain event,
// rather than a functor handed to the toolkit: the toolkit counts a functor's
// references inside its library, where a race detector cannot see them, so
// every request would read as a race. Work still waiting when it goes is
// dropped unrun.
class TMainThreadWork : public QObject {
public:
    void Post(std::function<void()> work);

protected:
    bool event(QEvent* e) override;

private:
    std::mutex m_Lock;
    std::deque<std::function<void()>> m_Work; // under m_Lock
};

class TControlServer {
public:
    static constexpr size_t kConnectionThreads = 32; // streams and requests at once
    TControlServer(IControlledBoard& board, TControlOptions options);
    ~TControlServer();

    // Binds and starts serving; an error text when it cannot (nothing runs then).
    std::optional<std::string> Start();
    int Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    TEventJournal& Journal() { return m_Journal; }

private:
    void Handle(const httplib::Request& req, httplib::Response& res);
    void Stream(const httplib::Request& req, httplib::Response& res, uint64_t after);
    TResponse RunOnBoard(const TRequest& r);

    TControlOptions m_Options;
    TEventJournal m_Journal;
    TBoardEvents m_Events;
    TControlApi m_Api;
    std::map<std::string, std::pair<std::string, std::string>> m_Assets; // name: type, bytes
    std::unique_ptr<TAccessPolicy> m_Policy;
    std::unique_ptr<httplib::Server> m_Server;
    std::thread m_Listener;
    std::atomic<bool> m_bClosing{false};
    std::atomic<bool> m_bListenEnded{false};
    int m_nPort = 0;
    TMainThreadWork m_Context; // lives on the main thread: requests are queued to it
};

} // namespace control
