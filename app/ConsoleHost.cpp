/*
 * Runs the board without a window: commands come in as lines on standard input, and results go out
 * as log lines or error lines. Begin connects signals, input and link; text that arrives gathers
 * in m_Pending, RunPending cuts it into lines, and Execute looks each one up in the command table
 * and runs it under Guarded. A `wait` command holds back the lines after it until EndWait has run,
 * by way of an image change or the timer. The `quit` command, a stop signal and the end of input
 * all lead to Close, which works only once.
 */
#include "ConsoleHost.h"

#include "LinkOptions.h"
#include "ScriptFile.h"
#include "StrToInt.h"

#include <climits>
#include <cstdio>
#include <string_view>

// Operator commands ---------------------------------------------------------------

namespace {

// A decimal (or "$" hex) number within [low, high]; throws with a clear text.
int Number(const char* what, const std::string& text, int low, int high) {
    int value = 0;
    try {
        value = StrToInt(text);
    } catch (const EConvertError&) {
        // Text that is no number becomes a value just out of range, so both mistakes get the same
        // message. `low` must therefore be above INT_MIN.
        value = low - 1;
    }
    if (value < low || value > high)
        throw std::invalid_argument(std::string(what) + " must be " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", got '" + text + "'");
    return value;
}

bool OnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw std::invalid_argument("the value must be on or off, got '" + text + "'");
}

const char* OnOffText(bool on) {
    return on ? "on" : "off";
}

// The words of `text` between blanks.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    for (size_t begin = 0; begin < text.size();) {
        // Without another blank, find returns npos and the min makes that the end of the text.
        // Blanks in a row give empty pieces, which the next line skips.
        const size_t end = std::min(text.find(' ', begin), text.size());
        if (end > begin) words.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return words;
}

// The words come back with a single `between` each, so runs of blanks in the typed line are not
// restored.
std::string Joined(const std::vector<std::string>& words, size_t from, const char* between) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i)
        text += (i > from ? between : "") + words[i];
    return text;
}

using TArgs = std::vector<std::string>;

} // namespace

// One row per command; the parser and the usage text are derived from it.
struct TConsoleCommand {
    const char* name;
    // More than help: Execute counts the words in it and checks the arguments against that number.
    // This is what lets the functions below index `a` without a check, so the text and the indexes
    // must change together.
    const char* args;
    void (*run)(TConsoleHost& h, const TArgs& a);

    static const TConsoleCommand kCommands[];
    static std::string Usage();
};

const TConsoleCommand TConsoleCommand::kCommands[] = {
    {"start", "", [](TConsoleHost& h, const TArgs&) { h.m_Engine.StartDIO(); }},
    {"stop", "", [](TConsoleHost& h, const TArgs&) { h.m_Engine.StopDIO(); }},
    {"di", "ADDR BIT",
     [](TConsoleHost& h, const TArgs& a) {
         const int addr = Number("ADDR", a[0], 0, 15);
         const int bit = Number("BIT", a[1], 0, 7);
         // A flip: the new value is the opposite of the bit as it stands.
         h.m_Engine.ChangeDI(addr, bit, ((h.m_Engine.DIByte(addr) >> bit) & 1) ^ 1);
     }},
    {"do", "ADDR BIT",
     [](TConsoleHost& h, const TArgs& a) {
         const int addr = Number("ADDR", a[0], 0, 15);
         const int bit = Number("BIT", a[1], 0, 7);
         // With DO=05 and BIT 2, 05 >> 2 is 1, and 1 ^ 1 gives 0: the output goes off.
         h.m_Engine.ChangeDO(addr, bit, ((h.m_Engine.DOByte(addr) >> bit) & 1) ^ 1);
     }},
    {"set-di", "ADDR BIT 0|1",
     [](TConsoleHost& h, const TArgs& a) {
         const int addr = Number("ADDR", a[0], 0, 15);
         const int bit = Number("BIT", a[1], 0, 7);
         // Unlike `di`, this sets the value given, whatever the bit was before.
         h.m_Engine.ChangeDI(addr, bit, Number("VALUE", a[2], 0, 1));
     }},
    {"write-byte", "ADDR HEX",
     [](TConsoleHost& h, const TArgs& a) { h.m_Engine.WriteByte(a[0], a[1]); }},
    {"read-di-log", "on|off",
     [](TConsoleHost& h, const TArgs& a) { h.m_Options.bReadDILog = OnOff(a[0]); }},
    {"record", "FILE|off",
     [](TConsoleHost& h, const TArgs& a) {
         // The word is taken before any file name; a file called "off" can be given as "./off".
         if (a[0] == "off")
             h.m_Link.StopRecording();
         else
             h.m_Link.StartRecording(os::PathFromUtf8(a[0]));
     }},
    {"fault", "add|list|remove|clear ID|SPEC...",
     [](TConsoleHost& h, const TArgs& a) {
         // The table ensures only that a[0] is there. Each form checks its own count, and whatever
         // fits none of them ends at the usage text.
         if (a[0] == "add" && a.size() > 1) {
             h.m_Link.AddFault(Joined(a, 1, " "));
         } else if (a[0] == "list" && a.size() == 1) {
             for (const std::string& f : h.m_Link.Faults())
                 h.WriteLog("Fault " + f);
         } else if (a[0] == "remove" && a.size() == 2) {
             const int id = Number("ID", a[1], 1, INT_MAX);
             if (!h.m_Link.RemoveFault(id))
                 throw std::invalid_argument("no fault #" + std::to_string(id));
         } else if (a[0] == "clear" && a.size() == 1) {
             h.m_Link.ClearFaults();
         } else {
             throw std::invalid_argument(
                 "usage: fault add SPEC | fault list | fault remove ID | fault clear");
         }
     }},
    {"reset", "",
     [](TConsoleHost& h, const TArgs&) {
         // The exception ends the command before StartDIO, and Guarded prints the refusal as an
         // error line.
         if (const TRefusal refusal = ResetBoard(h); refusal != TRefusal::None)
             throw std::runtime_error(std::string(RefusalText(refusal)));
         h.m_Engine.StartDIO();
     }},
    {"status", "", [](TConsoleHost& h, const TArgs&) { h.PrintStatus(); }},
    {"wait", "di|do ADDR BIT 0|1 MS",
     [](TConsoleHost& h, const TArgs& a) {
         // Needed because BeginWait is told only whether the word was "do"; any other word would
         // pass for "di".
         if (a[0] != "di" && a[0] != "do")
             throw std::invalid_argument("usage: wait di|do ADDR BIT 0|1 MS");
         h.BeginWait(a[0] == "do", Number("ADDR", a[1], 0, 15), Number("BIT", a[2], 0, 7),
                     Number("VALUE", a[3], 0, 1), Number("MS", a[4], 0, 600000));
     }},
    {"key", "N",
     [](TConsoleHost& h, const TArgs& a) { h.m_Engine.RunKey(Number("N", a[0], 1, 9)); }},
    {"quit", "", [](TConsoleHost& h, const TArgs&) { h.Close(); }},
};

std::string TConsoleCommand::Usage() {
    std::string forms;
    for (const auto& c : kCommands)
        forms += std::string(forms.empty() ? "" : ", ") + c.name + (c.args[0] ? " " : "") + c.args;
    return "commands: " + forms;
}

// TConsoleHost -----------------------------------------------------------------------

TConsoleHost::TConsoleHost(loop::IBoardLoop& loop, const TProgramOptions& options,
                           std::function<void()> quit)
    : m_Options(options), m_Loop(loop), m_Quit(std::move(quit)), m_Engine(*this, loop),
      m_Link(m_Engine, [this](const std::string& text) { WriteLog(text); }) {
    // The engine reports back through these callbacks. Either image may hold the bit being waited
    // for, so a change of inputs and a change of outputs both go to CheckWait.
    m_Engine.OnLog = [this](const std::string& text) { WriteLog(text); };
    m_Engine.OnLinkState = [this](TLinkState state) { m_LinkState = state; };
    m_Engine.OnDIChanged = [this] { CheckWait(); };
    m_Engine.OnDOChanged = [this] { CheckWait(); };
    m_EventScript = std::make_unique<TEventScripter>(*this);
    // The engine gets a bare pointer while this object keeps ownership; CloseScript takes the
    // pointer back before freeing the script.
    m_Engine.SetEventScript(m_EventScript.get());
}

TConsoleHost::~TConsoleHost() {
    // Does nothing if Close has already freed the script.
    CloseScript();          // while the log it may still write to exists
    m_Link.StopRecording(); // its last line, too
}

void TConsoleHost::WriteLog(const std::string& text) {
    // One buffer serves every line. The stamp goes into it and to the output, but the observer
    // below gets the bare text.
    m_Line.clear();
    m_Stamp.AppendTo(m_Line);
    m_Line += text;
    m_Line += '\n';
    WriteStandardOutput(m_Line);
    if (m_LogObserver) m_LogObserver(text);
}

void TConsoleHost::Error(const std::string& text) {
    // Errors go to standard error and not through WriteLog, so neither the log nor its observer
    // sees them.
    std::fprintf(stderr, "error: %s\n", text.c_str());
    std::fflush(stderr);
}

// A box is one error line. The box of a missing script names the file and the
// folder it was looked for in, which a box beside the log need not.
void TConsoleHost::ShowRefusal(TRefusal refusal) {
    if (refusal == TRefusal::ScriptFileNotFound)
        Error(ScriptNotFoundText(ScriptFileName()));
    else
        Error(std::string(RefusalText(refusal)));
}

template <class F> void TConsoleHost::Guarded(F&& f) {
    // A command that throws costs one error line and the board runs on. Only exceptions derived
    // from std::exception are caught.
    try {
        f();
    } catch (const std::exception& e) {
        Error(e.what());
    }
}

// The `status` command: what the window shows, as lines on the log's own
// output, each starting with "status ".
void TConsoleHost::PrintStatus() {
    char line[96];
    for (int addr = 0; addr < m_Engine.DeviceCount(); ++addr) {
        std::snprintf(line, sizeof line, "status board %d DI=%02X DO=%02X", addr,
                      m_Engine.DIByte(addr), m_Engine.DOByte(addr));
        WriteLog(line);
    }
    // Indexed by m_LinkState, so the order of these texts must follow the values of TLinkState.
    static const char* const kLamp[] = {"stopped", "disconnected", "connected"};
    std::snprintf(line, sizeof line, "status link=%s EventNotify=%s timeout=%d read-di-log=%s",
                  kLamp[m_LinkState], OnOffText(m_Engine.EventNotify()), m_Engine.Timeout(),
                  OnOffText(m_Options.bReadDILog));
    WriteLog(line);
    WriteLog("status settings " +
             os::Utf8Of(std::filesystem::path(m_Options.settings.read).make_preferred()));
}

void TConsoleHost::Execute(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return;
    for (const auto& c : TConsoleCommand::kCommands) {
        if (words[0] != c.name) continue;
        const TArgs args(words.begin() + 1, words.end());
        // "ADDR BIT" asks for exactly two arguments. The form of `fault` is two words ending in
        // "...", so one argument is enough: "fault list" passes and "fault" alone gets the usage
        // line.
        const size_t want = Words(c.args).size();
        // "..." at the end: the last word may be none or several
        const bool variadic = std::string_view(c.args).ends_with("...");
        if (variadic ? args.size() + 1 < want : args.size() != want) {
            Error(std::string("usage: ") + c.name + (c.args[0] ? " " : "") + c.args);
            return;
        }
        // The name has matched, so the search ends here whether or not the command threw.
        Guarded([&] { c.run(*this, args); });
        return;
    }
    Error("unknown command '" + words[0] + "'; " + TConsoleCommand::Usage());
}

void TConsoleHost::RunPending() {
    size_t end;
    // Checked again before each line, since the command just run may have begun a wait or closed
    // the board. The lines not yet run stay in m_Pending.
    while (!m_bClosing && !m_Wait && (end = m_Pending.find('\n')) != std::string::npos) {
        std::string line = m_Pending.substr(0, end);
        m_Pending.erase(0, end + 1);
        // Input with CR LF line ends would otherwise leave a '\r' on the last word, and the
        // command would not be recognised.
        std::erase(line, '\r');
        Execute(line);
    }
    // Until the input ends, a piece without its '\n' stays in m_Pending, as the rest of the line
    // may still come.
    if (!m_bInputEnded || m_bClosing || m_Wait) return;
    if (!m_Pending.empty()) {
        // The input has ended, so a last line without '\n' is complete after all. Emptying
        // m_Pending keeps it from running again when RunPending is called after a wait.
        std::string line = std::exchange(m_Pending, {});
        std::erase(line, '\r');
        Execute(line);
        if (m_Wait) return; // a last line that waits: the board closes after it
    }
    Close();
}

// Waiting --------------------------------------------------------------------------------

void TConsoleHost::BeginWait(bool outputs, int addr, int bit, int value, int ms) {
    // Set before the timer and the check, because CheckWait and EndWait do nothing while m_Wait is
    // empty.
    m_Wait = TBitWait{outputs,
                      addr,
                      bit,
                      value,
                      ms,
                      std::string("wait ") + (outputs ? "do" : "di") + ' ' + std::to_string(addr) +
                          ' ' + std::to_string(bit) + ' ' + std::to_string(value)};
    m_WaitStart = std::chrono::steady_clock::now();
    m_WaitTimer = m_Loop.StartTimer(
        ms, [this] { EndWait(false); }, false);
    // The bit may already have its value, and then no change would come to report it. The timer is
    // already running at this point, so EndWait can stop it.
    CheckWait();
}

// On every change of an image (and at the start): whether the bit has its value.
void TConsoleHost::CheckWait() {
    if (!m_Wait) return;
    const uint8_t byte =
        m_Wait->outputs ? m_Engine.DOByte(m_Wait->addr) : m_Engine.DIByte(m_Wait->addr);
    // With a byte of 0x24 and bit 5, 0x24 >> 5 is 1, so a wait for 1 is over and a wait for 0 goes
    // on.
    if (((byte >> m_Wait->bit) & 1) == m_Wait->value) EndWait(true);
}

void TConsoleHost::EndWait(bool met) {
    // The time-out and an image change can both lead here; whichever comes second finds no wait
    // and leaves.
    if (!m_Wait) return;
    // Taken out before anything else is done, so RunPending is no longer held back and a change
    // reported meanwhile cannot end the same wait twice.
    const TBitWait w = *std::exchange(m_Wait, std::nullopt);
    m_WaitTimer.Reset();
    if (met) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_WaitStart);
        WriteLog(w.text + ": done after " + std::to_string(elapsed.count()) + " ms");
    } else {
        // Read afresh, so the error line shows the bit as it stands at the time-out.
        const uint8_t byte = w.outputs ? m_Engine.DOByte(w.addr) : m_Engine.DIByte(w.addr);
        Error(w.text + ": still " + std::to_string((byte >> w.bit) & 1) + " after " +
              std::to_string(w.ms) + " ms");
    }
    // The commands after it run now, but not inside the engine's notification.
    m_ResumeTimer = m_Loop.StartTimer(
        0, [this] { RunPending(); }, false);
}

void TConsoleHost::Close() {
    if (m_bClosing) return;
    // Set before the steps below, so that a call of Close from within one of them returns at once
    // and RunPending starts no further command.
    m_bClosing = true;
    // The wait is dropped before the engine stops; an image change on the way down would otherwise
    // report it as met.
    m_Wait.reset();
    m_WaitTimer.Reset();
    m_Engine.StopDIO();
    // The script goes while the loop has not yet been told to quit, as its workers still have to
    // be served.
    CloseScript();
    if (m_Quit) m_Quit();
}

// Script host ---------------------------------------------------------------------------

void TConsoleHost::WMCopyData(const TGUIMessage& msg) {
    // Guarded here too, so a failing script request becomes an error line and does not reach the
    // loop.
    Guarded([&] { gui::WMCopyData(msg, *this); });
}

// As the window closes: wait for the workers while serving them, then free
// the host, which runs the script's Event_OnDestroy.
void TConsoleHost::CloseScript() {
    // Both Close and the destructor come here; the second call finds nothing to do.
    if (!m_EventScript) return;
    m_EventScript->WaitForThreads();
    // The engine must let go of its pointer before the script is freed, or it would be left with a
    // dangling one.
    m_Engine.SetEventScript(nullptr);
    m_EventScript.reset();
}

// Remote control ------------------------------------------------------------------------

bool TConsoleHost::ScriptRoutineRunning() const {
    // False as well once CloseScript has freed the script.
    return m_EventScript && m_EventScript->ThreadRunning();
}

void TConsoleHost::SetScriptChoice(bool use, const std::filesystem::path* file) {
    m_Options.board.bUseScript = use;
    // A null `file` changes only whether a script is used and leaves the chosen name as it was.
    if (file) m_Options.board.sScriptFileName = os::Utf8Of(*file);
}

void TConsoleHost::SetLogObserver(std::function<void(const std::string&)> observer) {
    // There is one observer at a time: a new one replaces the old, and an empty one ends the
    // reports.
    m_LogObserver = std::move(observer);
}

std::optional<int> TConsoleHost::Begin() {
    KeepRunningOnBrokenOutput(); // a closed log reader must not end the board
    m_Signals = std::make_unique<TStopSignals>(m_Loop, [this] { Close(); });
    m_Stdin = std::make_unique<TStandardInput>(
        m_Loop,
        [this](std::string_view text) {
            // Text can arrive cut anywhere, even inside a word; m_Pending joins the pieces until
            // RunPending finds a whole line.
            m_Pending.append(text);
            RunPending();
        },
        [this] {
            m_bInputEnded = true;
            RunPending();
        });
    // The result is an exit code when the start has failed and nothing when the loop may run. Bad
    // link options end it here, before the engine is started.
    if (const std::string error = StartLinkOptions(m_Link, m_Options); !error.empty()) {
        Error(error);
        return 1;
    }
    // A failed start is not fatal: it prints an error line, and the operator can try again with
    // `start`.
    Guarded([this] { m_Engine.StartDIO(); });
    return std::nullopt;
}
