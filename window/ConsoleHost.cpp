/*
 * Runs the board from text commands. Bytes from standard input collect in m_Pending, RunPending
 * cuts them into lines, and Execute looks up the row in kCommands and calls it under Guarded,
 * which turns an exception into an error line. A `wait` holds back further lines through m_Wait
 * until CheckWait sees the bit or the timer fires; EndWait then queues RunPending again. Close,
 * reached from `quit`, a stop signal or the end of input, stops the engine, closes the script host
 * and ends the event loop that Run entered.
 */
#include "ConsoleHost.h"

#include "ScriptFile.h"
#include "StrToInt.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <unistd.h>

// Operator commands ---------------------------------------------------------------

namespace {

// A decimal (or "$" hex) number within [low, high]; throws with a clear text.
int Number(const QString& what, const QString& text, int low, int high) {
    int value = 0;
    try {
        value = StrToInt(text.toStdString());
    } catch (const EConvertError&) {
        // Text that is no number becomes a value just below the range, so it fails the test below
        // with the same message. This needs `low` above INT_MIN.
        value = low - 1;
    }
    if (value < low || value > high)
        throw std::invalid_argument(QStringLiteral("%1 must be %2 to %3, got '%4'")
                                        .arg(what)
                                        .arg(low)
                                        .arg(high)
                                        .arg(text)
                                        .toStdString());
    return value;
}

bool OnOff(const QString& text) {
    if (text == QLatin1String("on")) return true;
    if (text == QLatin1String("off")) return false;
    throw std::invalid_argument(
        QStringLiteral("the value must be on or off, got '%1'").arg(text).toStdString());
}

const char* OnOffText(bool on) {
    return on ? "on" : "off";
}

} // namespace

// One row per command; the parser and the usage text are derived from it.
struct TConsoleCommand {
    const char* name;
    // Split at spaces, this also gives the number of arguments Execute demands: "ADDR BIT" means
    // two. A form must therefore use one word per argument.
    const char* args;
    // Called after Execute has checked the argument count, so a row may index `a` up to the words
    // of its form without testing the size.
    void (*run)(TConsoleHost& h, const QStringList& a);

    static const TConsoleCommand kCommands[];
    static QString Usage();
};

// The rows can use the host's private members because the table belongs to the struct that
// TConsoleHost names as a friend.
const TConsoleCommand TConsoleCommand::kCommands[] = {
    {"start", "", [](TConsoleHost& h, const QStringList&) { h.m_Engine.StartDIO(); }},
    {"stop", "", [](TConsoleHost& h, const QStringList&) { h.m_Engine.StopDIO(); }},
    {"di", "ADDR BIT",
     [](TConsoleHost& h, const QStringList& a) {
         const int addr = Number(QStringLiteral("ADDR"), a[0], 0, 15);
         const int bit = Number(QStringLiteral("BIT"), a[1], 0, 7);
         // A flip: the new value is the opposite of the bit as it stands.
         h.m_Engine.ChangeDI(addr, bit, ((h.m_Engine.DIByte(addr) >> bit) & 1) ^ 1);
     }},
    {"do", "ADDR BIT",
     [](TConsoleHost& h, const QStringList& a) {
         const int addr = Number(QStringLiteral("ADDR"), a[0], 0, 15);
         const int bit = Number(QStringLiteral("BIT"), a[1], 0, 7);
         // With the byte at 05 and BIT 2, (05 >> 2) & 1 is 1 and the xor makes it 0, so the bit is
         // cleared.
         h.m_Engine.ChangeDO(addr, bit, ((h.m_Engine.DOByte(addr) >> bit) & 1) ^ 1);
     }},
    {"set-di", "ADDR BIT 0|1",
     [](TConsoleHost& h, const QStringList& a) {
         const int addr = Number(QStringLiteral("ADDR"), a[0], 0, 15);
         const int bit = Number(QStringLiteral("BIT"), a[1], 0, 7);
         // The value is given, not derived from the present bit, so repeating the command does not
         // flip it back.
         h.m_Engine.ChangeDI(addr, bit, Number(QStringLiteral("VALUE"), a[2], 0, 1));
     }},
    {"write-byte", "ADDR HEX",
     [](TConsoleHost& h, const QStringList& a) {
         // Both words go to the engine as text, without the range checks of Number.
         h.m_Engine.WriteByte(a[0].toStdString(), a[1].toStdString());
     }},
    {"read-di-log", "on|off",
     [](TConsoleHost& h, const QStringList& a) { h.m_Options.bReadDILog = OnOff(a[0]); }},
    {"record", "FILE|off",
     [](TConsoleHost& h, const QStringList& a) {
         // "off" is taken as the keyword before any file name; a file of that name needs a path
         // such as ./off.
         if (a[0] == QLatin1String("off"))
             h.m_Link.StopRecording();
         else
             h.m_Link.StartRecording(os::PathFromUtf8(a[0].toStdString()));
     }},
    {"fault", "add|list|remove|clear ID|SPEC...",
     [](TConsoleHost& h, const QStringList& a) {
         // A SPEC may have several words. Execute has split them, so they are joined again with
         // one space each, whatever spacing was typed.
         if (a[0] == QLatin1String("add") && a.size() > 1) {
             h.m_Link.AddFault(a.mid(1).join(QLatin1Char(' ')).toStdString());
         } else if (a[0] == QLatin1String("list") && a.size() == 1) {
             for (const std::string& f : h.m_Link.Faults())
                 h.WriteLog("Fault " + f);
         } else if (a[0] == QLatin1String("remove") && a.size() == 2) {
             const int id = Number(QStringLiteral("ID"), a[1], 1, INT_MAX);
             if (!h.m_Link.RemoveFault(id))
                 throw std::invalid_argument(QStringLiteral("no fault #%1").arg(id).toStdString());
         } else if (a[0] == QLatin1String("clear") && a.size() == 1) {
             h.m_Link.ClearFaults();
         } else {
             throw std::invalid_argument(
                 "usage: fault add SPEC | fault list | fault remove ID | fault clear");
         }
     }},
    {"reset", "",
     [](TConsoleHost& h, const QStringList&) {
         // When the reset is refused, the throw also skips the start below.
         if (!ResetBoard(h)) throw std::runtime_error(kScriptRunning);
         h.m_Engine.StartDIO();
     }},
    {"status", "", [](TConsoleHost& h, const QStringList&) { h.PrintStatus(); }},
    {"wait", "di|do ADDR BIT 0|1 MS",
     [](TConsoleHost& h, const QStringList& a) {
         // Tested here because the call below treats every word other than "do" as "di".
         if (a[0] != QLatin1String("di") && a[0] != QLatin1String("do"))
             throw std::invalid_argument("usage: wait di|do ADDR BIT 0|1 MS");
         // All numbers are converted before BeginWait is entered, so a bad one leaves no wait
         // behind. The longest wait is 600000 ms, ten minutes.
         h.BeginWait(a[0] == QLatin1String("do"), Number(QStringLiteral("ADDR"), a[1], 0, 15),
                     Number(QStringLiteral("BIT"), a[2], 0, 7),
                     Number(QStringLiteral("VALUE"), a[3], 0, 1),
                     Number(QStringLiteral("MS"), a[4], 0, 600000));
     }},
    {"key", "N",
     [](TConsoleHost& h, const QStringList& a) {
         h.m_Engine.RunKey(Number(QStringLiteral("N"), a[0], 1, 9));
     }},
    {"quit", "", [](TConsoleHost& h, const QStringList&) { h.Close(); }},
};

QString TConsoleCommand::Usage() {
    QStringList forms;
    for (const auto& c : kCommands)
        forms << (QLatin1String(c.name) +
                  (c.args[0] ? QLatin1String(" ") + QLatin1String(c.args) : QString()));
    return QStringLiteral("commands: ") + forms.join(QStringLiteral(", "));
}

// TConsoleHost -----------------------------------------------------------------------

TConsoleHost::TConsoleHost(const THeadlessOptions& options)
    : m_Options(options), m_Engine(*this, m_Loop),
      m_Link(m_Engine, [this](const std::string& text) { WriteLog(text); }) {
    m_Engine.OnLog = [this](const std::string& text) { WriteLog(text); };
    m_Engine.OnLinkState = [this](TLinkState state) { m_LinkState = state; };
    // Both image callbacks lead to CheckWait, so a wait can end in the middle of an engine
    // notification; EndWait defers the next commands for that reason.
    m_Engine.OnDIChanged = [this] { CheckWait(); };
    m_Engine.OnDOChanged = [this] { CheckWait(); };
    m_WaitTimer.setSingleShot(true);
    QObject::connect(&m_WaitTimer, &QTimer::timeout, [this] { EndWait(false); });
    // By now the members exist and the engine's callbacks are set, so the script host can use its
    // owner from the start.
    m_EventScript = std::make_unique<TEventScripter>(*this);
    m_Engine.SetEventScript(m_EventScript.get());
}

TConsoleHost::~TConsoleHost() {
    // Does nothing when Close has already freed the script host.
    CloseScript(); // while the log it may still write to exists
    m_Link.StopRecording(); // its last line, too
}

// One line, written at once (flushed per line) so a rig can follow the log live.
void TConsoleHost::AddLog(const QString& text) {
    WriteLog(text.toStdString());
}

void TConsoleHost::WriteLog(const std::string& text) {
    m_Line.clear();
    m_Stamp.AppendTo(m_Line);
    m_Line.append(text.data(), static_cast<qsizetype>(text.size()));
    m_Line += '\n';
    // write may take part of the line: if 50 of 80 bytes go out, the next turn sends the remaining
    // 30 from offset 50.
    for (qsizetype done = 0; done < m_Line.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, m_Line.constData() + done,
                                  static_cast<size_t>(m_Line.size() - done));
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // nobody reads the log any more: the board goes on
        done += n;
    }
    // The observer gets the bare text, without stamp or newline, even when standard output failed.
    if (m_LogObserver) m_LogObserver(QString::fromStdString(text));
}

// Goes to standard error alone; neither the log nor the log observer receives it.
void TConsoleHost::Error(const QString& text) {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// A box is one error line. The box of a missing script names the file and the
// folder it was looked for in, which a box beside the log need not.
void TConsoleHost::ShowErrorBox(const std::string& text, const std::string& caption) {
    // The box is recognised by its exact text, so a different wording would fall through to the
    // plain branch.
    if (text == "Script File not found")
        Error(QString::fromStdString(ScriptNotFoundText(ScriptFileName())));
    else
        Error(QString::fromStdString(caption == "Error" ? text : caption + ": " + text));
}

// Handles std::exception and what derives from it; other thrown types pass through. What `f` did
// before it threw is not undone.
template <class F> void TConsoleHost::Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Error(QString::fromStdString(e.what()));
    }
}

// The `status` command: what the window shows, as lines on the log's own
// output, each starting with "status ".
void TConsoleHost::PrintStatus() {
    for (int addr = 0; addr < m_Engine.DeviceCount(); ++addr)
        AddLog(QString::asprintf("status board %d DI=%02X DO=%02X", addr, m_Engine.DIByte(addr),
                                 m_Engine.DOByte(addr)));
    // Indexed by the TLinkState value, so the order of the texts must follow that enum.
    static const char* const kLamp[] = {"stopped", "disconnected", "connected"};
    AddLog(QString::asprintf("status link=%s EventNotify=%s timeout=%d read-di-log=%s",
                             kLamp[m_LinkState], OnOffText(m_Engine.EventNotify()),
                             m_Engine.Timeout(), OnOffText(m_Options.bReadDILog)));
    AddLog(QStringLiteral("status settings ") + QDir::toNativeSeparators(SettingsFile()));
}

void TConsoleHost::Execute(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    for (const auto& c : TConsoleCommand::kCommands) {
        if (words[0] != QLatin1String(c.name)) continue;
        const QStringList args = words.mid(1);
        const auto want =
            QString::fromLatin1(c.args).split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
        // "..." at the end: the last word may be none or several
        const bool variadic = QByteArrayView(c.args).endsWith("...");
        // The form of `fault` splits into two words and ends in "...", so one argument is enough
        // and `fault list` passes; its row then checks the exact shape. Other commands need the
        // exact count.
        if (variadic ? args.size() < want - 1 : args.size() != want) {
            Error(QStringLiteral("usage: %1 %2")
                      .arg(QLatin1String(c.name), QLatin1String(c.args))
                      .trimmed());
            return;
        }
        Guarded([&] { c.run(*this, args); });
        return;
    }
    Error(QStringLiteral("unknown command '%1'; %2").arg(words[0], TConsoleCommand::Usage()));
}

void TConsoleHost::ReadInput() {
    char buffer[4096];
    // One read per notification; what is left on the descriptor raises the next one. A line cut by
    // the buffer's end waits in m_Pending for its rest.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) { // end of input (or a broken stdin): close as the window does
        // At end of input the descriptor stays readable, so an enabled notifier would fire again
        // and again.
        m_Stdin->setEnabled(false);
        m_bInputEnded = true;
    } else {
        m_Pending.append(buffer, n);
    }
    RunPending();
}

void TConsoleHost::RunPending() {
    qsizetype end;
    // The conditions are tested anew before each line, because the line just run may have started
    // a wait or closed the board. Cutting at the newline byte before decoding cannot split a UTF-8
    // character.
    while (!m_bClosing && !m_Wait && (end = m_Pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_Pending.left(end);
        m_Pending.remove(0, end + 1);
        // Lines ending in CR LF would otherwise leave a CR on the last argument.
        Execute(QString::fromUtf8(line).remove(QLatin1Char('\r')));
    }
    if (!m_bInputEnded || m_bClosing || m_Wait) return;
    if (!m_Pending.isEmpty()) {
        // A last line without a newline still runs. m_Pending is emptied first, so if the line
        // waits, the RunPending after the wait finds nothing left and closes.
        Execute(QString::fromUtf8(std::exchange(m_Pending, {})));
        if (m_Wait) return; // a last line that waits: the board closes after it
    }
    Close();
}

// Waiting --------------------------------------------------------------------------------

void TConsoleHost::BeginWait(bool outputs, int addr, int bit, int value, int ms) {
    // The text is rebuilt from the parsed numbers and leaves out the time: `wait di $A 3 1 500` is
    // reported as "wait di 10 3 1".
    m_Wait = TBitWait{outputs, addr, bit, value, ms,
                      QStringLiteral("wait %1 %2 %3 %4")
                          .arg(QLatin1String(outputs ? "do" : "di"))
                          .arg(addr)
                          .arg(bit)
                          .arg(value)};
    // Clock and timer start before the first check, so a bit that already has its value ends the
    // wait with a valid elapsed time and a stopped timer.
    m_WaitClock.start();
    m_WaitTimer.start(ms);
    CheckWait();
}

// On every change of an image (and at the start): whether the bit has its value.
void TConsoleHost::CheckWait() {
    if (!m_Wait) return;
    const uint8_t byte = m_Wait->outputs ? m_Engine.DOByte(m_Wait->addr)
                                         : m_Engine.DIByte(m_Wait->addr);
    // With the byte at 08 and bit 3, (08 >> 3) & 1 is 1, which meets a wait for 1.
    if (((byte >> m_Wait->bit) & 1) == m_Wait->value) EndWait(true);
}

void TConsoleHost::EndWait(bool met) {
    if (!m_Wait) return;
    // Taken out before anything is logged, so a further call during the report finds no wait and
    // returns.
    const TBitWait w = *std::exchange(m_Wait, std::nullopt);
    m_WaitTimer.stop();
    if (met) {
        AddLog(QStringLiteral("%1: done after %2 ms").arg(w.text).arg(m_WaitClock.elapsed()));
    } else {
        const uint8_t byte = w.outputs ? m_Engine.DOByte(w.addr) : m_Engine.DIByte(w.addr);
        Error(QStringLiteral("%1: still %2 after %3 ms")
                  .arg(w.text)
                  .arg((byte >> w.bit) & 1)
                  .arg(w.ms));
    }
    // The commands after it run now, but not inside the engine's notification.
    QTimer::singleShot(0, &m_WaitTimer, [this] { RunPending(); });
}

void TConsoleHost::Close() {
    if (m_bClosing) return;
    // Set before the steps below, so a Close that arrives while they run returns at once, and
    // RunPending takes no more lines.
    m_bClosing = true;
    // A wait still open is dropped without a result line.
    m_Wait.reset();
    m_WaitTimer.stop();
    m_Engine.StopDIO();
    CloseScript();
    // Makes the exec in Run return 0, which becomes the exit code.
    QCoreApplication::exit(0);
}

// Script host ---------------------------------------------------------------------------

void TConsoleHost::WMCopyData(const TGUIMessage& msg) {
    Guarded([&] { gui::WMCopyData(msg, *this); });
}

// As the window closes: wait for the workers while serving them, then free
// the host, which runs the script's Event_OnDestroy.
void TConsoleHost::CloseScript() {
    if (!m_EventScript) return;
    m_EventScript->WaitForThreads();
    // The engine must let go of the pointer before the object behind it is freed.
    m_Engine.SetEventScript(nullptr);
    m_EventScript.reset();
}

// Remote control ------------------------------------------------------------------------

bool TConsoleHost::ScriptRoutineRunning() const {
    return m_EventScript && m_EventScript->ThreadRunning();
}

void TConsoleHost::SetScriptChoice(bool use, const QString* file) {
    // The options are what UseScriptChecked and ScriptFileName answer from, so the choice shows at
    // their next call. A null `file` keeps the present name.
    m_Options.bUseScript = use;
    if (file) m_Options.sScriptFileName = *file;
}

void TConsoleHost::SetLogObserver(std::function<void(const QString&)> observer) {
    // There is one observer: a new one replaces it, and an empty function ends the observing.
    m_LogObserver = std::move(observer);
}

int TConsoleHost::Run() {
    std::signal(SIGPIPE, SIG_IGN); // a closed log reader must not kill the board
    // Nor a recording that reaches the file size limit: the write fails, the
    // recording ends with its log line.
    std::signal(SIGXFSZ, SIG_IGN);
    m_Signals = std::make_unique<TStopSignals>([this] { Close(); });
    // The notifier delivers once the event loop runs, so commands already waiting on standard
    // input are executed after the start below.
    m_Stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(m_Stdin.get(), &QSocketNotifier::activated, [this] { ReadInput(); });

    // Applied ahead of StartDIO, so the link options are in place when the board starts. A failure
    // here ends the program with 1 before the loop is entered.
    if (const QString error = StartLinkOptions(m_Link, m_Options); !error.isEmpty()) {
        Error(error);
        return 1;
    }
    // A failed start is reported but does not end the program; the operator can still send `start`
    // or other commands.
    Guarded([this] { m_Engine.StartDIO(); });
    return QCoreApplication::exec();
}
