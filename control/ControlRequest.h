// The remote-control API's requests as the router understands them.
//
// ParseRequest turns a method, a path, its query and a JSON body into one
// operation with checked arguments, or into the error the client gets:
// 404 unknown path, 405 known path with another method (with the methods it
// takes), 400 a body that is no JSON object or lacks a field, 422 an address,
// bit, key or value out of range, a field of the wrong type, or a file name
// that is no name inside its folder (ControlFiles: absolute, a ".." part; a
// fault's spec is only taken as a text here: the link's own parser judges it,
// before it changes anything). Nothing here touches the board, so every error is
// found before anything changes. Plain standard C++ and the JSON
// library only: the fuzz target runs it as it is.
//
// A new operation is one row of the route table (ControlRequest.cpp) and a
// value of TOperation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

enum class TOperation {
    Page,        // GET / and the page's files
    OpenApi,     // GET /api/v1/openapi.json
    State,       // GET /api/v1/state
    Log,         // GET /api/v1/log?since=SEQ&limit=N
    Events,      // GET /api/v1/events
    ReadBit,     // GET /api/v1/{di|do}/{addr}/{bit}[?until=0|1&timeout_ms=N]
    ReadByte,    // GET /api/v1/{di|do}/{addr}
    SetDIBit,    // PUT /api/v1/di/{addr}/{bit} {"value":0|1}
    SetDOBit,    // PUT /api/v1/do/{addr}/{bit} {"value":0|1}
    SetDIByte,   // PUT /api/v1/di/{addr} {"value":BYTE}
    Start,       // POST /api/v1/start
    Stop,        // POST /api/v1/stop
    Key,         // POST /api/v1/key/{n}
    Script,      // PUT /api/v1/script {"use":bool,"file":"..."}: a name in the scripts folder
    Record,      // GET /api/v1/record
    RecordOn,    // PUT /api/v1/record {"file":"..."}: a name in the recordings folder
    RecordOff,   // DELETE /api/v1/record
    Faults,      // GET /api/v1/faults
    FaultAdd,    // POST /api/v1/faults {"spec":"..."}
    FaultsClear, // DELETE /api/v1/faults
    FaultRemove, // DELETE /api/v1/faults/{id}
    Reset,       // POST /api/v1/reset: stop, power-on state, no faults, no recording, start
};

struct TRequest {
    TOperation op = TOperation::State;
    bool changes = false; // an operation that changes the board (needs a JSON body type)
    int addr = 0;
    int bit = 0;
    int value = 0;
    int key = 0;
    bool use = false;
    std::optional<std::string> file;
    std::string spec; // FaultAdd: one fault in the fault language, unchecked here
    int fault = 0;    // FaultRemove: the fault's number, 1 or more (whether it exists is the board's)
    uint64_t since = 0;
    bool sinceGiven = false;
    int limit = 0; // Log: lines at most on the page (kLogPage when not given)
    bool outputs = false; // ReadBit, ReadByte: the DO image, else the DI image
    int until = -1;       // ReadBit: the value waited for; -1: none, answer at once
    int timeoutMs = 0;    // ReadBit with `until`: how long to wait
    std::string asset; // Page: the file name ("index.html" for "/")
};

struct TError {
    int status = 0;
    std::string text;
    std::vector<std::string> allow; // 405: the methods the path takes
};

struct TParsed {
    std::optional<TRequest> request;
    TError error; // when there is no request
};

constexpr int kImageBytes = 16; // DI/DO bytes per image: addresses 0-15
constexpr int kKeys = 9;        // key buttons 1-9
constexpr int kLogPage = 1000;  // log lines on a page unless `limit` says otherwise
constexpr int kLogPageMax = 10000;
constexpr int kWaitDefaultMs = 10000; // a wait for a bit without timeout_ms
constexpr int kWaitMaxMs = 600000;

// Only the route is looked up from method and path; a change needs a JSON
// Content-Type (`jsonBody`; 415 otherwise), and `body` is read for the
// operations that take one.
TParsed ParseRequest(std::string_view method, std::string_view path, std::string_view query,
                     std::string_view body, bool jsonBody);

// A sequence number ("since", Last-Event-ID): decimal digits only.
std::optional<uint64_t> ParseSequence(std::string_view text);

// Whether a Content-Type value names JSON ("application/json", any case,
// parameters allowed).
bool IsJsonContentType(std::string_view contentType);

} // namespace control
