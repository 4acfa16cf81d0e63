// TBitWaits: requests that wait for a DI or DO bit to take a value
// (GET /api/v1/{di|do}/{addr}/{bit}?until=V&timeout_ms=N).
//
// A wait starts from the byte as the board's thread read it and the number of
// the last event then; from there on it follows the journal's "di" or "do"
// events of its byte, so it sees every value the byte took, even one that
// lasted a moment (a pulse the host sent and took back), and never a stale
// one. It is answered by the first event that gives its bit the value (200),
// or when its time runs out (408, with the bit as it stands). A wait whose
// events are no longer held asks the board's thread for the byte again.
//
// Everything here runs on the server's thread; nothing is answered twice.
#pragma once

#include "ControlRequest.h"
#include "EventJournal.h"
#include "HttpServer.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>

namespace control {

class TBitWaits {
public:
    // How an answer is made (status and JSON body into one with the API's
    // headers, and the CORS headers of an allowed cross origin).
    using TAnswerMaker =
        std::function<THttpAnswer(int status, std::string body, const std::string& origin)>;
    // Asks the board's thread for a byte again; `done` gets it (on this thread).
    using TReread = std::function<void(const TRequest& r, std::function<void(int, uint64_t)> done)>;

    TBitWaits(const TEventJournal& journal, TAnswerMaker answer, TReread reread)
        : m_Journal(journal), m_Answer(std::move(answer)), m_Reread(std::move(reread)) {}

    // The byte `value` was read when `seq` was the last event: answers now
    // when it already gives the value (or none is waited for, or no time is
    // given), else waits. Returns the wait's id to time out, or 0.
    uint64_t Begin(const TRequest& r, std::string origin, TReply reply, int value, uint64_t seq);
    // New events: every wait looks at those after its cursor, then asks the
    // journal to call its waker at the next one.
    void Check();
    // The time of wait `id` is up.
    void TimeOut(uint64_t id);
    // Closing: every wait goes unanswered (the server answers 503).
    void Clear() { m_Waits.clear(); }

    // {"addr":A,"bit":B,"value":V}
    static std::string BitJson(int addr, int bit, int value);

private:
    struct TWait {
        uint64_t id;
        TRequest r;
        std::string origin;
        TReply reply;
        int byte;        // the byte as last seen
        uint64_t cursor; // the last event looked at
        bool rereading = false;
    };
    bool Satisfied(const TWait& w) const { return ((w.byte >> w.r.bit) & 1) == w.r.until; }
    void Finish(std::list<TWait>::iterator w, int status);
    bool Follow(TWait& w); // true when the wait is answered
    bool Asked() const;

    const TEventJournal& m_Journal;
    TAnswerMaker m_Answer;
    TReread m_Reread;
    std::list<TWait> m_Waits;
    uint64_t m_nNextId = 1;
};

} // namespace control
