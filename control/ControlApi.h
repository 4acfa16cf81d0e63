// TControlApi: carries out one routed request on the board, on the board's
// own (main) thread, through the same engine calls the window's buttons and
// grids and the console's commands make.
//
// A request the board's state forbids is refused with 409 before anything
// is called, so nothing changes and nothing is logged: the engine's refusal
// (TRefusal: "Not Start" for a DI change while stopped, "Aleady Started", a
// key while no script is in use or one is running), a script change while
// started. The answer to a change is the part of the state it changed. An
// exception no refusal foresaw (a failed send, say) is 500 with its text.
//
// Recording and faults go through the owner's TLinkControl, as its commands
// and dialog do, with their log lines and their errors: a fault spec the
// parser refuses is 422 with the parser's text, a fault number that names
// none 404. A fault is answered as an object (its number, its description,
// how often it fired, whether it may fire again). A recording is started only
// while none runs (as the window's button), so a refused start leaves the
// running one alone.
//
// A reset (ResetBoard, ControlledBoard.h) is refused with 409 while a script
// routine runs or waits, before anything changes; otherwise it ends in a
// Start and answers as POST /start does, the state or Start's failure.
//
// Files named over the API stay inside the operator's folders
// (ControlFiles.h): a recording is a new file in the recordings folder (409
// when the name is taken or the file cannot be made, with the reason), a
// script file is one of the scripts folder, and the board's script file
// becomes its real path there. A Start whose script does not compile is 409
// with the line and column only: the compiler's text, which the log keeps,
// quotes what it read.
#pragma once

#include "BoardEvents.h"
#include "ControlRequest.h"
#include "ControlledBoard.h"
#include "EventJournal.h"

#include <string>

namespace control {

struct TResponse {
    int status = 200;
    std::string body; // JSON
};

TResponse ErrorResponse(int status, const std::string& text);

// GET /api/v1/log's page: up to `limit` log lines after `since` (and no more
// than kLogPageBytes of them beyond the first), read from the journal on any
// thread. `next` is where the following page starts, `more` whether one waits.
constexpr size_t kLogPageBytes = size_t(4) << 20;
TResponse LogPage(const TEventJournal& journal, uint64_t since, int limit);

class TControlApi {
public:
    TControlApi(IControlledBoard& board, TEventJournal& journal, const TBoardEvents& events)
        : m_Board(board), m_Journal(journal), m_Events(events) {}

    TResponse Execute(const TRequest& r);
    // GET /api/v1/state's body.
    std::string StateJson() const;
    // One byte of an image and the last event's number as it is read: every
    // change after it is an event after that number.
    struct TImageRead {
        int value = 0;
        uint64_t seq = 0;
    };
    TImageRead ReadImage(bool outputs, int addr) const;

private:
    TResponse Carry(const TRequest& r);
    TResponse SetDI(const TRequest& r);
    TResponse SetDO(const TRequest& r);
    TResponse Start();
    TResponse Key(int n);
    TResponse Script(const TRequest& r);
    TResponse RecordOn(const std::string& file);
    TResponse AddFault(const std::string& spec);
    TResponse RemoveFault(int id);
    std::string ScriptJson() const;
    std::string RecordJson() const;
    std::string FaultsJson() const; // the list only: [{"id":1,"spec":"...",...},...]

    IControlledBoard& m_Board;
    TEventJournal& m_Journal;
    const TBoardEvents& m_Events;
};

} // namespace control
