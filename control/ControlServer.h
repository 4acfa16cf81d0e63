// TControlServer: the remote-control HTTP API and the live page of one board.
//
// The HTTP side (THttpServer) runs on a thread of its own. Each request is
// checked there (Host, Origin, token: TAccessPolicy, before its body is read;
// method, path, body: ParseRequest), and what reads no board state is
// answered there too: the page's files, the log's pages and the event
// streams, all read from the journal, which the main thread fills
// (TBoardEvents). Everything else is handed to the board's (main) thread,
// where TControlApi carries it out: posted to the board's loop, one at a
// time in arrival order, never inside a wait of the board's thread (the
// script host's, which would run a request in the middle of a Start); its
// answer goes back to the connection. So a reader of the log or a stream
// never holds up the board, and the board never waits for a client.
//
// Created and destroyed on the main thread, after and before the board's
// owner. Closing answers a request still waiting for the board with 503,
// ends every stream and joins the thread.
#pragma once

#include "BitWaits.h"
#include "BoardEvents.h"
#include "BoardLoop.h"
#include "ControlApi.h"
#include "ControlSecurity.h"
#include "ControlledBoard.h"
#include "EventJournal.h"
#include "HttpServer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace control {

class TControlServer : private IHttpHandler {
public:
    TControlServer(IControlledBoard& board, TControlOptions options);
    ~TControlServer() override;

    // Binds and starts serving; an error text when it cannot (nothing runs then).
    std::optional<std::string> Start();
    int Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    TEventJournal& Journal() { return m_Journal; }

private:
    // IHttpHandler, on the server's thread
    std::optional<THttpAnswer> Admit(const THttpRequest& head) override;
    void Handle(THttpRequest request, TReply reply) override;
    THttpAnswer Refusal(int status, const std::string& text) override;

    THttpAnswer Answer(const TResponse& r) const;
    void RunOnBoard(const TRequest& r, const std::string& origin, TReply reply);
    void ReadImage(const TRequest& r, const std::string& origin, TReply reply);

    TControlOptions m_Options;
    TEventJournal m_Journal;
    TBoardEvents m_Events;
    TControlApi m_Api;
    std::map<std::string, std::pair<std::string, std::string>> m_Assets; // name: type, bytes
    std::unique_ptr<TAccessPolicy> m_Policy;
    loop::TPostScope m_Context; // requests for the board's loop (held while it waits in the
                                // script host); closing drops those not run
    std::unique_ptr<THttpServer> m_Http;
    std::unique_ptr<TBitWaits> m_Waits; // the server's thread's
    int m_nPort = 0;
};

} // namespace control
