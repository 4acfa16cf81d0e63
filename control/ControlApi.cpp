/*
 * Carries out one routed request on the board and builds the JSON answer. Execute is the way in:
 * it hands the request to Carry, which picks the operation and either answers at once or passes on
 * to the method for it. Those that change the image, start or run a key ask RefusedNow first, then
 * make the engine call, then read the board again for the body. ScriptJson, RecordJson and
 * FaultsJson serve both their own answers and the whole state. LogPage stands apart: it needs the
 * journal alone, not the board.
 */
#include "ControlApi.h"

#include "ControlFiles.h"
#include "LinkControl.h"
#include "StrToInt.h"
#include "Utf8Path.h"

#include <fmt/format.h>

#include <optional>

namespace control {

namespace {

const char* Bool(bool b) {
    return b ? "true" : "false";
}

TResponse Refused(TRefusal refusal) {
    return ErrorResponse(409, std::string(RefusalText(refusal)));
}

// 409 with the engine's refusal of `call` as the board stands, asked before
// anything is called (so nothing is logged); nothing when it would go through.
std::optional<TResponse> RefusedNow(const TDIOEngine& e, TDIOEngine::TCall call) {
    const TRefusal refusal = e.RefusalOf(call);
    if (refusal == TRefusal::None) return std::nullopt;
    return Refused(refusal);
}

// A failed load as the API tells it: the script host's log line, but for a
// failed compile where it failed, never the compiler's text, which quotes
// what it read.
std::string LoadFailureText(const TScriptLoadFailure& f) {
    // Any failure other than a compile keeps its own text; an empty one falls back to the general
    // refusal text, so the answer always says something.
    if (!f.compile)
        return f.text.empty() ? std::string(RefusalText(TRefusal::ScriptLoadFailed)) : f.text;
    std::string s = "the script did not compile";
    if (f.line > 0) s += ": line " + std::to_string(f.line) + ", column " + std::to_string(f.col);
    return s;
}

} // namespace

TResponse ErrorResponse(int status, const std::string& text) {
    // No quotes are written around the text here, so JsonString has to bring them.
    return {status, "{\"error\":" + JsonString(text) + "}"};
}

// "use" and "file" come from the owner's choice, "inUse" from the engine. They are separate
// sources and may differ, so neither can stand in for the other.
std::string TControlApi::ScriptJson() const {
    const IBoardOwner& owner = m_Board.DIOEngine().Owner();
    return std::string("{\"use\":") + Bool(owner.UseScriptChecked()) +
           ",\"file\":" + JsonString(os::Utf8Of(owner.ScriptFileName())) +
           ",\"inUse\":" + Bool(m_Board.DIOEngine().UseScript()) +
           ",\"routineRunning\":" + Bool(m_Board.ScriptRoutineRunning()) + "}";
}

std::string TControlApi::RecordJson() const {
    const std::filesystem::path file = m_Board.LinkControl().RecordingFile();
    // There is no flag of its own for recording: an empty path means that none runs.
    return std::string("{\"recording\":") + Bool(!file.empty()) +
           ",\"file\":" + JsonString(os::Utf8Of(file)) + "}";
}

namespace {
std::string FaultJson(const traffic::TLinkFaults::TState& f) {
    return "{\"id\":" + std::to_string(f.id) + ",\"spec\":" + JsonString(f.spec) +
           ",\"fired\":" + std::to_string(f.fired) + ",\"active\":" + Bool(f.active) + "}";
}
} // namespace

std::string TControlApi::FaultsJson() const {
    std::string s = "[";
    for (const auto& f : m_Board.LinkControl().FaultStates()) {
        // The opening bracket alone makes the size 1, so the first fault gets no comma before it
        // and each later one does.
        if (s.size() > 1) s += ',';
        s += FaultJson(f);
    }
    return s + "]";
}

std::string TControlApi::StateJson() const {
    const TDIOEngine& e = m_Board.DIOEngine();
    // The link's text goes between handwritten quotes without JsonString, so LinkText must give
    // text that needs no escaping.
    std::string s =
        std::string("{\"seq\":") + std::to_string(m_Journal.Last()) +
        ",\"running\":" + Bool(e.Started()) + ",\"link\":\"" + LinkText(m_Events.LinkState()) +
        "\",\"boardCount\":" + std::to_string(e.DeviceCount()) +
        ",\"eventNotify\":" + Bool(e.EventNotify()) +
        ",\"timeout\":" + std::to_string(e.Timeout()) +
        ",\"readDILog\":" + Bool(e.Owner().ReadDILogChecked()) + ",\"script\":" + ScriptJson() +
        ",\"record\":" + RecordJson() + ",\"faults\":" + FaultsJson() +
        ",\"folders\":{\"recordings\":" + JsonString(os::Utf8Of(m_Board.RecordingsFolder())) +
        ",\"scripts\":" + JsonString(os::Utf8Of(m_Board.ScriptsFolder())) +
        "},\"settings\":" + JsonString(os::Utf8Of(m_Board.SettingsFile())) + ",\"boards\":[";
    // One entry for each byte of the image, whatever "boardCount" says: the loop runs to
    // kImageBytes, not to DeviceCount.
    for (int addr = 0; addr < kImageBytes; ++addr) {
        if (addr) s += ',';
        s += "{\"addr\":" + std::to_string(addr) + ",\"di\":" + std::to_string(e.DIByte(addr)) +
             ",\"do\":" + std::to_string(e.DOByte(addr)) + "}";
    }
    return s + "]}";
}

TControlApi::TImageRead TControlApi::ReadImage(bool outputs, int addr) const {
    const TDIOEngine& e = m_Board.DIOEngine();
    // Braces evaluate from left to right: the byte is read first, the journal's number second. The
    // two belong together only if no change comes in between.
    return {outputs ? e.DOByte(addr) : e.DIByte(addr), m_Journal.Last()};
}

TResponse TControlApi::Execute(const TRequest& r) {
    try {
        // Methods that know a better status for a throw (409 in Start and RecordOn, 422 in
        // AddFault) catch it themselves, so it does not get here as a 500.
        return Carry(r);
    } catch (const std::exception& ex) { // what no refusal foresaw: the board's own fault
        return ErrorResponse(500, ex.what());
    }
}

TResponse TControlApi::Carry(const TRequest& r) {
    TDIOEngine& e = m_Board.DIOEngine();
    switch (r.op) {
    case TOperation::State:
        return {200, StateJson()};
    case TOperation::SetDIBit:
    case TOperation::SetDIByte:
        return SetDI(r);
    case TOperation::SetDOBit:
        return SetDO(r);
    case TOperation::Start:
        return Start();
    case TOperation::Stop:
        // Stop does not ask RefusalOf first, so it gives no 409, whether the engine runs or not.
        e.StopDIO();
        return {200, StateJson()};
    case TOperation::Key:
        return Key(r.key);
    case TOperation::Script:
        return Script(r);
    case TOperation::Record:
        return {200, RecordJson()};
    case TOperation::RecordOn:
        // A request without a file passes an empty name, which CheckFileName turns down with 422
        // because it has no parts.
        return RecordOn(r.file.value_or(std::string()));
    case TOperation::RecordOff:
        m_Board.LinkControl().StopRecording();
        return {200, RecordJson()};
    case TOperation::Faults:
        return {200, "{\"faults\":" + FaultsJson() + "}"};
    case TOperation::FaultAdd:
        return AddFault(r.spec);
    case TOperation::FaultsClear:
        m_Board.LinkControl().ClearFaults();
        return {200, "{\"faults\":" + FaultsJson() + "}"};
    case TOperation::FaultRemove:
        return RemoveFault(r.fault);
    case TOperation::Reset:
        if (const TRefusal refusal = ResetBoard(m_Board); refusal != TRefusal::None)
            return Refused(refusal);
        // Start can still refuse here, and by then the reset has been made.
        return Start();
    case TOperation::Page:
    case TOperation::OpenApi:
    case TOperation::Log:
    case TOperation::Events:
    case TOperation::ReadBit:
    case TOperation::ReadByte:
        break; // the server's own
    }
    return ErrorResponse(500, "not an operation of the board");
}

TResponse TControlApi::SetDI(const TRequest& r) {
    TDIOEngine& e = m_Board.DIOEngine();
    if (auto refused = RefusedNow(e, TDIOEngine::TCall::ImageChange)) return *refused;
    if (r.op == TOperation::SetDIBit)
        e.ChangeDI(r.addr, r.bit, r.value); // the double-click's call
    else // Write Byte's call, with its texts: the address, the value in hex
        e.WriteByte(std::to_string(r.addr), fmt::format("{:x}", r.value));
    // The answer is the whole byte read back from the engine, also after a change of one bit, not
    // the value that was asked for.
    return {200, "{\"addr\":" + std::to_string(r.addr) +
                     ",\"di\":" + std::to_string(e.DIByte(r.addr)) + "}"};
}

// The output grid's double-click: the script's change event runs, nothing is
// sent (the host reads outputs when it asks).
TResponse TControlApi::SetDO(const TRequest& r) {
    TDIOEngine& e = m_Board.DIOEngine();
    if (auto refused = RefusedNow(e, TDIOEngine::TCall::ImageChange)) return *refused;
    e.ChangeDO(r.addr, r.bit, r.value);
    return {200, "{\"addr\":" + std::to_string(r.addr) +
                     ",\"do\":" + std::to_string(e.DOByte(r.addr)) + "}"};
}

// A bad edit's text (EConvertError) is Start's refusal too, with its text.
TResponse TControlApi::Start() {
    TDIOEngine& e = m_Board.DIOEngine();
    // This catches what the engine can tell beforehand. What shows only in starting, such as a
    // missing script file, comes from StartDIO below.
    if (auto refused = RefusedNow(e, TDIOEngine::TCall::Start)) return *refused;
    TRefusal refusal = TRefusal::None;
    try {
        refusal = e.StartDIO();
    } catch (const EConvertError& ex) {
        return ErrorResponse(409, ex.what());
    }
    switch (refusal) {
    case TRefusal::None:
        return {200, StateJson()};
    case TRefusal::ScriptFileNotFound: // as the log line says it, with the file
        return ErrorResponse(409, fmt::format("{}: {}", RefusalText(refusal),
                                              os::Utf8Of(e.Owner().ScriptFileName())));
    case TRefusal::ScriptLoadFailed:
        // EventScript may be null; a default TScriptLoadFailure then takes its place, so
        // LoadFailureText has an object to read either way.
        return ErrorResponse(409,
                             LoadFailureText(e.EventScript() ? e.EventScript()->LastLoadFailure()
                                                             : TScriptLoadFailure{}));
    default:
        return Refused(refusal);
    }
}

TResponse TControlApi::Key(int n) {
    TDIOEngine& e = m_Board.DIOEngine();
    if (auto refused = RefusedNow(e, TDIOEngine::TCall::Key)) return *refused;
    e.RunKey(n);
    // 202, not 200: the key is accepted, and the body says nothing of how its routine ends.
    return {202, "{\"key\":" + std::to_string(n) + "}"};
}

TResponse TControlApi::Script(const TRequest& r) {
    if (m_Board.DIOEngine().Started())
        return ErrorResponse(409, "the script is chosen while stopped: stop first");
    std::filesystem::path file;
    if (r.file) { // the board's file becomes the script's real path in the folder
        TFolderFile found = FindScript(m_Board.ScriptsFolder(), *r.file);
        // A bad file returns before SetScriptChoice, so the request's "use" is not applied either.
        if (found.status) return ErrorResponse(found.status, found.text);
        file = std::move(found.path);
    }
    // Null says that the request named no file. Otherwise the pointer is to a local, good only
    // during this call.
    m_Board.SetScriptChoice(r.use, r.file ? &file : nullptr);
    return {200, ScriptJson()};
}

// A new file in the recordings folder, asked for only once no recording runs.
TResponse TControlApi::RecordOn(const std::string& name) {
    traffic::TLinkControl& link = m_Board.LinkControl();
    try {
        // Asked before CreateRecording, since that makes the file on disk: the other order would
        // leave an empty file behind each refused start.
        link.CheckNotRecording();
    } catch (const std::exception& ex) {
        return ErrorResponse(409, ex.what());
    }
    const TFolderFile made = CreateRecording(m_Board.RecordingsFolder(), name);
    if (made.status) return ErrorResponse(made.status, made.text);
    try {
        // CreateRecording leaves the open FILE* to its caller; it is handed on to TOpenFile here,
        // with the file's real path beside it.
        link.StartRecording(traffic::TOpenFile(made.file), made.path);
    } catch (const std::exception& ex) {
        return ErrorResponse(409, ex.what());
    }
    return {200, RecordJson()};
}

TResponse TControlApi::AddFault(const std::string& spec) {
    traffic::TLinkControl& link = m_Board.LinkControl();
    try {
        link.AddFault(spec);
    } catch (const std::exception& ex) {
        return ErrorResponse(422, ex.what());
    }
    // back() relies on AddFault putting the new fault last in FaultStates.
    return {200, "{\"added\":" + FaultJson(link.FaultStates().back()) +
                     ",\"faults\":" + FaultsJson() + "}"};
}

TResponse TControlApi::RemoveFault(int id) {
    traffic::TLinkControl& link = m_Board.LinkControl();
    for (const auto& f : link.FaultStates()) {
        if (f.id != id) continue;
        link.RemoveFault(id);
        // "removed" shows the fault as it was before the removal, "faults" the list after it.
        // Since f is read after RemoveFault, the loop must walk a list that the removal does not
        // touch.
        return {200, "{\"removed\":" + FaultJson(f) + ",\"faults\":" + FaultsJson() + "}"};
    }
    return ErrorResponse(404, "no fault #" + std::to_string(id));
}

TResponse LogPage(const TEventJournal& journal, uint64_t since, int limit) {
    // limit must not be negative: the cast would make it a huge count.
    const auto read =
        journal.After(since, static_cast<size_t>(limit), "log", kLogPageBytes);
    // The fixed text takes 49 characters when "more" is false, which leaves 47 for the digits of
    // three numbers. This only reserves room; a longer page still grows. Each line adds 1 for its
    // comma.
    size_t size = 96;
    for (const auto& e : read.events)
        size += e->data.size() + 1;
    std::string s;
    s.reserve(size);
    s += "{\"lines\":[";
    for (size_t i = 0; i < read.events.size(); ++i) {
        if (i) s += ',';
        // The data goes in as it is, so it must already be valid JSON.
        s += read.events[i]->data;
    }
    // Last() is asked after the read, so it may count events that came meanwhile and are not in
    // "lines". The following page starts from "next", not from "last".
    s += "],\"last\":" + std::to_string(journal.Last()) +
         ",\"lost\":" + std::to_string(read.lost) + ",\"next\":" + std::to_string(read.next) +
         ",\"more\":" + Bool(read.more) + "}";
    return {200, std::move(s)};
}

} // namespace control
