#include "EventScripter.h"

#include "DIOEngine.h"
#include "ScriptFile.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using pascal::Value;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often a waiting worker looks whether it is to end without running.
constexpr milliseconds kWaitSlice{100};

// The engine's own refusal, for a load while a routine holds the engine.
const char* const kSourceLocked = "Cannot change the source code while the script is running";

// Measures one wait for the turn; Overdue() is true once, when the wait
// passes kTurnWaitMs, so the waiter logs its one line.
class TTurnWait {
public:
    bool Overdue() {
        if (m_bLogged || Clock::now() - m_Start < milliseconds(TEventScripter::kTurnWaitMs))
            return false;
        m_bLogged = true;
        return true;
    }
    // The next moment to look up from a wait.
    Clock::time_point Next() const {
        const auto slice = Clock::now() + kWaitSlice;
        return m_bLogged ? slice
                         : std::min(slice, m_Start + milliseconds(TEventScripter::kTurnWaitMs));
    }

private:
    Clock::time_point m_Start = Clock::now();
    bool m_bLogged = false;
};

// Waits on `changed` until `ready` holds, giving `logOverdue` the chance to
// write its one line (with the lock released) when the wait grows long.
template <class Ready, class Log>
void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               TTurnWait& wait, Ready ready, Log logOverdue) {
    while (!ready()) {
        changed.wait_until(lock, wait.Next());
        if (wait.Overdue()) {
            lock.unlock();
            logOverdue();
            lock.lock();
        }
    }
}

std::vector<Value> TextValues(const QStringList& texts) {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(texts.size()));
    for (const QString& t : texts)
        values.emplace_back(t.toStdU16String());
    return values;
}

QString ErrorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The library's view of a check: nothing runs, so nothing is asked.
class TNoRequests : public IScriptRequests {
public:
    void SendGUIMessage(int32_t, int32_t, int32_t, const QString&, const void*) override {}
    int ReadDI_Index(uint8_t) override { return 0; }
    int ReadDO_Index(uint8_t) override { return 0; }
};

} // namespace

std::string TEventScripter::DefaultEventName() {
    const char* name = std::getenv("TESTPINVALE_SCRIPT_EVENT");
    return name && *name ? name : "EventScript";
}

TEventScripter::TEventScripter(IScriptOwner& owner, const std::string& eventName)
    : m_Owner(owner), m_Engine(owner.DIOEngine()), m_hEvent(eventName) {
    if (!m_hEvent.Shared())
        m_Owner.AddLog(QStringLiteral("Script turn event \"%1\" not shared (%2): this copy takes "
                                      "turns on its own")
                           .arg(QString::fromStdString(eventName),
                                QString::fromStdString(m_hEvent.Problem())));
    m_hEvent.SetEvent();
    // ShowMessage and the like log as f_AddLog does.
    m_PasScript.OnLog = [this](const std::string& text) {
        ScriptLog(QString::fromStdString(text));
    };
}

TEventScripter::~TEventScripter() {
    if (ThreadRunning()) WaitForThreads(0); // halts at once
    if (m_PasScript.Compiled()) ExecFunction(QStringLiteral("Event_OnDestroy"));
    try {
        m_PasScript.Clear();
    } catch (const std::exception&) {}
}

// Logging and requests ----------------------------------------------------------------

void TEventScripter::SendGUIMessage(int32_t Command, int32_t Param, int32_t Param2,
                                    const QString& Msg, const void* pData) {
    const TGUIMessage msg{gui::kMsgType, Command, Param, Param2, Msg, pData};
    m_MainThread.Send([&] { m_Owner.WMCopyData(msg); });
}

void TEventScripter::ScriptLog(const QString& text) {
    if (m_MainThread.OnMainThread())
        m_Owner.AddLog(text);
    else
        SendGUIMessage(gui::cmdAddLog, 0, 0, text);
}

int TEventScripter::ReadDI_Index(uint8_t nIndex) {
    return m_Engine.ReadDI_Index(nIndex);
}

int TEventScripter::ReadDO_Index(uint8_t nIndex) {
    return m_Engine.ReadDO_Index(nIndex);
}

void TEventScripter::LogStillWaiting(const QString& sFuncName) {
    ScriptLog(QStringLiteral("Script Thread is still waiting for its turn after %1 ms: %2")
                  .arg(kTurnWaitMs)
                  .arg(sFuncName));
}

// Loading -----------------------------------------------------------------------------

void TEventScripter::RegisterScriptLibrary() {
    ::RegisterScriptLibrary(m_PasScript, *this);
}

bool TEventScripter::InitScript(const QString& sFileName) {
    if (!QFileInfo(sFileName).isFile()) return false;
    bool bFree = false;
    {
        // A load never waits: while a routine holds the engine it is refused,
        // as the engine refuses a change of its source while it runs.
        std::lock_guard lock(m_CriticalSection);
        bFree = !m_bEngineBusy;
        if (bFree) {
            m_bEngineBusy = true;
            m_EngineHolder = std::this_thread::get_id();
        }
    }
    if (!bFree) {
        ScriptLog(QStringLiteral("SCRIPT LOAD NG: ") + QLatin1String(kSourceLocked));
        return false;
    }
    bool ok = false;
    try {
        const std::string text = ReadScriptText(sFileName);
        m_PasScript.SourceCode().SetText(text);
        RegisterScriptLibrary();
        m_PasScript.Compile();
        ok = true;
    } catch (const std::exception& e) {
        ScriptLog(QStringLiteral("SCRIPT LOAD NG: ") + ErrorText(e));
    }
    ReleaseEngine();
    if (ok) {
        ScriptLog(QStringLiteral("SCRIPT LOAD OK"));
        m_hEvent.SetEvent();
    }
    return ok;
}

QString TEventScripter::CheckScript(const QString& sFileName) {
    if (!QFileInfo(sFileName).isFile())
        throw std::runtime_error(
            QStringLiteral("Script File not found: %1").arg(sFileName).toStdString());
    const std::string text = ReadScriptText(sFileName);
    pascal::TatPascalScripter engine;
    TNoRequests none;
    try {
        engine.SourceCode().SetText(text);
        ::RegisterScriptLibrary(engine, none);
        engine.Compile();
    } catch (const std::exception& e) {
        return ErrorText(e);
    }
    return {};
}

// The engine guard --------------------------------------------------------------------

// Takes the engine for a synchronous routine of the calling thread. On the
// main thread the wait serves the workers' requests and end handlers, so the
// worker that holds the engine can finish. False when the caller holds the
// engine already (a routine that calls back into the host): the run is then
// refused by the engine itself, which is already running.
bool TEventScripter::TakeEngine(const QString& sFuncName) {
    const auto me = std::this_thread::get_id();
    const auto take = [&] {
        if (m_bEngineBusy) return false;
        m_bEngineBusy = true;
        m_EngineHolder = me;
        m_sRunningFunc = sFuncName;
        return true;
    };
    TTurnWait wait;
    if (m_MainThread.OnMainThread()) {
        const auto tryTake = [&] {
            std::lock_guard lock(m_CriticalSection);
            return take();
        };
        {
            std::lock_guard lock(m_CriticalSection);
            if (m_bEngineBusy && m_EngineHolder == me) return false;
        }
        for (;;) {
            if (m_MainThread.ServeUntil(
                    tryTake, std::chrono::duration_cast<milliseconds>(wait.Next() - Clock::now())))
                return true;
            if (wait.Overdue()) LogStillWaiting(sFuncName);
        }
    }
    std::unique_lock lock(m_CriticalSection);
    if (m_bEngineBusy && m_EngineHolder == me) return false;
    WaitUntil(m_TurnChanged, lock, wait, take, [&] { LogStillWaiting(sFuncName); });
    return true;
}

void TEventScripter::ReleaseEngine() {
    {
        std::lock_guard lock(m_CriticalSection);
        m_bEngineBusy = false;
        m_EngineHolder = {};
        m_sRunningFunc.clear();
    }
    m_TurnChanged.notify_all();
    m_MainThread.Notify();
}

// Synchronous routines ----------------------------------------------------------------

QString TEventScripter::ExecFunction(const QString& sScriptFunc) {
    if (!m_PasScript.Compiled()) return {};
    const TCallString call = SplitCallString(sScriptFunc);
    const bool bTook = TakeEngine(call.sFuncName);
    QString result;
    try {
        const std::string name = call.sFuncName.toStdString();
        const Value v = call.vaParams.isEmpty()
                            ? m_PasScript.ExecuteSubroutine(name)
                            : m_PasScript.ExecuteSubroutine(name, TextValues(call.vaParams));
        if (!v.isEmpty() && !v.isNull()) result = QString::fromStdU16String(v.AsString());
    } catch (const std::exception& e) {
        // Called without arguments a failure stays silent, as the simulator's
        // own calls (a script without Event_OnInit) must.
        if (!call.vaParams.isEmpty())
            ScriptLog(QStringLiteral("except ExecFunction: ") + ErrorText(e));
        result.clear();
    }
    if (bTook) ReleaseEngine();
    return result;
}

// Workers -----------------------------------------------------------------------------

void TEventScripter::ExecThreadFunction(const QString& sScriptFunc) {
    if (!m_PasScript.Compiled()) return;
    const TCallString split = SplitCallString(sScriptFunc);
    TCallString call;
    call.sFuncName = split.sFuncName;
    try {
        for (const QString& piece : split.vaParams) {
            if (piece.isEmpty()) {
                ScriptLog(QStringLiteral("param is null"));
                return;
            }
            call.vaParams << piece;
        }
    } catch (const std::exception& e) {
        ScriptLog(QStringLiteral("except ExecThreadFunction: ") + ErrorText(e));
    }

    QString failure;
    {
        std::lock_guard lock(m_CriticalSection);
        const uint64_t ticket = m_nNextTicket;
        try {
            auto slot = m_Workers.try_emplace(ticket).first;
            try {
                slot->second = std::thread([this, ticket, call] { WorkerMain(ticket, call); });
            } catch (...) {
                m_Workers.erase(slot);
                throw;
            }
            ++m_nNextTicket;
            ++m_nThreadCount;
            m_bThreadRunning.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            failure = ErrorText(e);
        }
    }
    if (!failure.isEmpty()) ScriptLog(QStringLiteral("except ExecThreadFunction: ") + failure);
}

// Waits, in the order the workers were started, for the shared turn event and
// then for the engine. False when the worker is to end without running.
bool TEventScripter::TakeTurn(uint64_t nTicket, const QString& sFuncName) {
    TTurnWait wait;
    const auto logOverdue = [&] { LogStillWaiting(sFuncName); };
    std::unique_lock lock(m_CriticalSection);
    WaitUntil(
        m_TurnChanged, lock, wait, [&] { return m_nHead == nTicket || Abandoned(nTicket); },
        logOverdue);
    if (Abandoned(nTicket)) return false;
    lock.unlock();

    while (!m_hEvent.WaitFor(static_cast<uint32_t>(kWaitSlice.count()))) {
        {
            std::lock_guard guard(m_CriticalSection);
            if (Abandoned(nTicket)) return false;
        }
        if (wait.Overdue()) logOverdue();
    }
    m_hEvent.ResetEvent(); // the turn is taken

    lock.lock();
    m_nHead = std::max(m_nHead, nTicket + 1);
    m_TurnChanged.notify_all();
    // Another copy of the simulator, or a fresh compile, may have signalled
    // the event while a routine of ours still runs: the engine decides.
    WaitUntil(
        m_TurnChanged, lock, wait, [&] { return !m_bEngineBusy || Abandoned(nTicket); },
        logOverdue);
    if (Abandoned(nTicket)) return false;
    m_bEngineBusy = true;
    m_EngineHolder = std::this_thread::get_id();
    m_sRunningFunc = sFuncName;
    return true;
}

void TEventScripter::WorkerMain(uint64_t nTicket, const TCallString& call) {
    if (TakeTurn(nTicket, call.sFuncName)) {
        try {
            m_PasScript.ExecuteSubroutine(call.sFuncName.toStdString(), TextValues(call.vaParams));
        } catch (const std::exception& e) {
            ScriptLog(QStringLiteral("except ExecThreadFunction: ") + ErrorText(e));
        }
        ReleaseEngine();
    }
    m_MainThread.Post([this, nTicket] { OnScriptThreadTerminate(nTicket); });
}

// The end handler, on the main thread: the count, the flag, then the turn for the next.
void TEventScripter::OnScriptThreadTerminate(uint64_t nTicket) {
    std::thread worker;
    {
        std::lock_guard lock(m_CriticalSection);
        --m_nThreadCount;
        m_bThreadRunning.store(m_nThreadCount > 0, std::memory_order_release);
        const auto it = m_Workers.find(nTicket);
        if (it != m_Workers.end()) {
            worker = std::move(it->second);
            m_Workers.erase(it);
        }
    }
    // The worker posted this as its last act: the join only waits for it to return.
    if (worker.joinable()) worker.join();
    m_hEvent.SetEvent();
}

// Closing -----------------------------------------------------------------------------

void TEventScripter::WaitForThreads(uint32_t haltAfterMs) {
    const auto noWorkers = [this] { return !ThreadRunning(); };
    if (m_MainThread.ServeUntil(noWorkers, milliseconds(haltAfterMs))) return;
    StopWorkers();
    // Halt again on every look: a worker may have taken the engine just
    // before the first halt and started its routine just after it.
    do
        m_PasScript.Halt();
    while (!m_MainThread.ServeUntil(noWorkers, kWaitSlice));
}

// Halts the routine that runs and has every worker started so far end
// without running once it gets to look.
void TEventScripter::StopWorkers() {
    QString running;
    int32_t waiting = 0;
    {
        std::lock_guard lock(m_CriticalSection);
        m_nAbandonBelow = m_nNextTicket;
        m_nHead = std::max(m_nHead, m_nAbandonBelow);
        running = m_sRunningFunc;
        waiting = m_nThreadCount - (running.isEmpty() ? 0 : 1);
    }
    m_TurnChanged.notify_all();
    m_PasScript.Halt();
    if (!running.isEmpty())
        ScriptLog(QStringLiteral("Halt Script Thread: %1 is still running").arg(running));
    if (waiting > 0)
        ScriptLog(QStringLiteral("Script Threads waiting for their turn end without running: %1")
                      .arg(waiting));
}
