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

// Measures one wait, from the worker's start (or the main thread's first
// look at the engine): Expired() once kTurnWaitMs have passed; Overdue() is
// true once, the first time it is asked after that, so the waiter logs one line.
class TEventScripter::TTurnWait {
public:
    bool Expired() const { return Clock::now() >= m_Start + milliseconds(kTurnWaitMs); }
    bool Overdue() {
        if (m_bLogged || !Expired()) return false;
        m_bLogged = true;
        return true;
    }
    void MarkLogged() { m_bLogged = true; }
    // When the one line is due (an hour on, once it was written: the waits
    // that use it are woken by whoever ends them).
    Clock::time_point LogDue() const {
        return m_bLogged ? Clock::now() + std::chrono::hours(1)
                         : m_Start + milliseconds(kTurnWaitMs);
    }
    // The next moment to look up from a wait that nothing can cut short.
    Clock::time_point NextSlice() const { return std::min(Clock::now() + kWaitSlice, LogDue()); }

private:
    Clock::time_point m_Start = Clock::now();
    bool m_bLogged = false;
};

namespace {

// Waits on `changed` until `ready` holds, giving `logOverdue` the chance to
// write its one line (with the lock released) when the wait grows long.
// Whoever makes `ready` true notifies `changed`.
template <class Wait, class Ready, class Log>
void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Wait& wait,
               Ready ready, Log logOverdue) {
    while (!ready()) {
        changed.wait_until(lock, wait.LogDue());
        if (wait.Overdue()) {
            lock.unlock();
            logOverdue();
            lock.lock();
        }
    }
}

} // namespace

std::string TEventScripter::DefaultEventName() {
    const char* name = std::getenv("TESTPINVALE_SCRIPT_EVENT");
    return name && *name ? name : "EventScript";
}

TEventScripter::TEventScripter(IScriptOwner& owner, const std::string& eventName)
    : m_Owner(owner), m_Engine(owner.DIOEngine()), m_Loop(m_Engine.Loop()), m_Posts(m_Loop, loop::TWhileWaiting::Served),
      m_hEvent(eventName) {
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
    if (m_PasScript.Compiled()) ExecFunction("Event_OnDestroy");
    try {
        m_PasScript.Clear();
    } catch (const std::exception&) {}
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_CriticalSection);
        m_bPoolClosing = true;
        threads.swap(m_Threads);
    }
    m_JobReady.notify_all();
    for (std::thread& t : threads)
        t.join();
    m_Posts.Close(); // what the threads posted last refers to this host
}

// Logging and requests ----------------------------------------------------------------

void TEventScripter::SendGUIMessage(int32_t Command, int32_t Param, int32_t Param2,
                                    const QString& Msg, const void* pData) {
    const TGUIMessage msg{gui::kMsgType, Command, Param, Param2, Msg, pData};
    m_Loop.Call([&] { m_Owner.WMCopyData(msg); });
}

void TEventScripter::ScriptLog(const QString& text) {
    if (m_Loop.OnLoopThread())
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

void TEventScripter::LogHalt(const QString& sRunning) {
    if (!sRunning.isEmpty())
        ScriptLog(QStringLiteral("Halt Script Thread: %1 is still running").arg(sRunning));
}

// Loading -----------------------------------------------------------------------------

void TEventScripter::RegisterScriptLibrary() {
    ::RegisterScriptLibrary(m_PasScript, *this);
}

bool TEventScripter::InitScript(const std::filesystem::path& fileName) {
    const QString sFileName = QString::fromStdU16String(fileName.u16string());
    m_CompileFailure = {};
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
    bool compiling = false;
    try {
        const std::string text = ReadScriptText(sFileName);
        m_PasScript.SourceCode().SetText(text);
        RegisterScriptLibrary();
        compiling = true;
        m_PasScript.Compile();
        ok = true;
    } catch (const std::exception& e) {
        // The position alone is kept apart: the log line quotes what was read,
        // which a caller over the network must not get back.
        if (compiling) {
            m_CompileFailure.failed = true;
            if (const auto* error = dynamic_cast<const pascal::ScriptError*>(&e)) {
                m_CompileFailure.line = error->Line();
                m_CompileFailure.col = error->Col();
            }
        }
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
        throw std::runtime_error(ScriptNotFoundText(sFileName).toStdString());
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
    return CheckEventRoutines(engine);
}

// The engine guard --------------------------------------------------------------------

// Takes the engine for a synchronous routine of the calling thread. False
// when the caller holds the engine already (a routine that calls back into
// the host): the run is then refused by the engine itself, which is already
// running.
bool TEventScripter::TakeEngine(const QString& sFuncName) {
    if (m_Loop.OnLoopThread()) return TakeEngineOnMainThread(sFuncName);
    const auto me = std::this_thread::get_id();
    TTurnWait wait;
    std::unique_lock lock(m_CriticalSection);
    if (m_bEngineBusy && m_EngineHolder == me) return false;
    WaitUntil(
        m_EngineFree, lock, wait, [&] { return !m_bEngineBusy && !m_bMainWaiting; },
        [&] { LogStillWaiting(sFuncName); });
    m_bEngineBusy = true;
    m_EngineHolder = me;
    m_sRunningFunc = sFuncName;
    return true;
}

// The main thread goes before every waiting worker, and serves the workers'
// requests and end handlers while it waits, so the routine that holds the
// engine can finish. A routine that still holds it after kTurnWaitMs (one
// that loops, left over from before Stop) is halted, as the close does, so
// Start's Event_OnInit never keeps the window from answering.
bool TEventScripter::TakeEngineOnMainThread(const QString& sFuncName) {
    const auto me = std::this_thread::get_id();
    {
        std::lock_guard lock(m_CriticalSection);
        if (m_bEngineBusy && m_EngineHolder == me) return false;
        m_bMainWaiting = true;
    }
    const auto tryTake = [&] {
        std::lock_guard lock(m_CriticalSection);
        if (m_bEngineBusy) return false;
        m_bEngineBusy = true;
        m_bMainWaiting = false;
        m_EngineHolder = me;
        m_sRunningFunc = sFuncName;
        return true;
    };
    TTurnWait wait;
    bool bHalting = false;
    while (!m_Loop.ServeUntil(
        tryTake, std::chrono::duration_cast<milliseconds>(
                     (bHalting ? Clock::now() + kWaitSlice : wait.NextSlice()) - Clock::now()))) {
        if (wait.Overdue()) {
            QString running;
            {
                std::lock_guard lock(m_CriticalSection);
                running = m_sRunningFunc;
            }
            ScriptLog(QStringLiteral("%1 is still waiting for the script engine after %2 ms")
                          .arg(sFuncName)
                          .arg(kTurnWaitMs));
            LogHalt(running);
            bHalting = true;
        }
        // Again on every look: the routine may have been about to start.
        if (bHalting) m_PasScript.Halt();
    }
    return true;
}

void TEventScripter::ReleaseEngine() {
    {
        std::lock_guard lock(m_CriticalSection);
        m_bEngineBusy = false;
        m_EngineHolder = {};
        m_sRunningFunc.clear();
    }
    m_EngineFree.notify_all();
    m_Loop.Notify();
}

// Synchronous routines ----------------------------------------------------------------

std::string TEventScripter::ExecFunction(const std::string& callText) {
    const QString sScriptFunc = QString::fromStdString(callText);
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
    return result.toStdString();
}

// Workers -----------------------------------------------------------------------------

void TEventScripter::ExecThreadFunction(const std::string& callText) {
    const QString sScriptFunc = QString::fromStdString(callText);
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
        m_Jobs.push_back({m_nNextTicket, std::move(call)});
        try {
            // Every waiting job needs a thread of its own (it may wait long
            // for its turn): wake a parked one, or start one more.
            if (m_nIdleThreads >= static_cast<int>(m_Jobs.size()))
                m_JobReady.notify_one();
            else
                m_Threads.emplace_back([this] { PoolThread(); });
            ++m_nNextTicket;
            ++m_nThreadCount;
            ++m_nWaiting;
            m_bThreadRunning.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            m_Jobs.pop_back();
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
    {
        // Each waiter is woken alone when the head place reaches it.
        std::condition_variable myTurn;
        m_HeadWaiters[nTicket] = &myTurn;
        // Behind a head that waits for another copy there is nothing to
        // say: the head says it, and goes on.
        WaitUntil(
            myTurn, lock, wait, [&] { return m_nHead == nTicket || Abandoned(nTicket); },
            [&] {
                if (OwnTurnHeld()) logOverdue();
            });
        m_HeadWaiters.erase(nTicket);
    }
    bool bGoOn = !Abandoned(nTicket);
    lock.unlock();
    bGoOn = bGoOn && WaitForTurnEvent(nTicket, sFuncName, wait);
    lock.lock();
    // The head keeps its place until it holds the engine: no other worker
    // waits for the engine meanwhile, so the next routine is always the next
    // in line, whatever extra signals the shared event got.
    if (bGoOn)
        WaitUntil(
            m_EngineFree, lock, wait,
            [&] { return (!m_bEngineBusy && !m_bMainWaiting) || Abandoned(nTicket); }, logOverdue);
    --m_nWaiting;
    if (!bGoOn || Abandoned(nTicket)) return false;
    m_bEngineBusy = true;
    m_EngineHolder = std::this_thread::get_id();
    m_sRunningFunc = sFuncName;
    ++m_nOwnTurns;
    PassHead(nTicket + 1);
    return true;
}

// Whether a routine of this copy holds the turn (runs, or has run and its end
// handler has yet to give the turn back).
bool TEventScripter::OwnTurnHeld() {
    std::lock_guard lock(m_CriticalSection);
    return m_bEngineBusy || m_nOwnTurns > 0;
}

// The head's wait for the machine-wide turn: at most kTurnWaitMs from the
// worker's start, longer only while a routine of this copy holds the turn
// (its end handler signals the event). Then the worker goes on without the
// event, so a copy that died or loops while holding it cannot stop this one.
// False when the worker is to end without running.
bool TEventScripter::WaitForTurnEvent(uint64_t nTicket, const QString& sFuncName,
                                      TTurnWait& wait) {
    for (;;) {
        if (m_hEvent.WaitFor(static_cast<uint32_t>(kWaitSlice.count()))) {
            m_hEvent.ResetEvent(); // the turn is taken
            return true;
        }
        {
            std::lock_guard lock(m_CriticalSection);
            if (Abandoned(nTicket)) return false;
        }
        if (!wait.Expired()) continue;
        if (OwnTurnHeld()) {
            if (wait.Overdue()) LogStillWaiting(sFuncName);
            continue;
        }
        // The end handler signals before it counts the turn as given back.
        if (m_hEvent.WaitFor(0)) {
            m_hEvent.ResetEvent();
            return true;
        }
        wait.MarkLogged();
        ScriptLog(QStringLiteral("Script Thread got no turn after %1 ms, runs without it: %2")
                      .arg(kTurnWaitMs)
                      .arg(sFuncName));
        return true;
    }
}

// One worker: its turn, its routine, then its end handler on the main thread.
void TEventScripter::RunWorker(uint64_t nTicket, const TCallString& call) {
    const bool bRan = TakeTurn(nTicket, call.sFuncName);
    if (bRan) {
        try {
            m_PasScript.ExecuteSubroutine(call.sFuncName.toStdString(), TextValues(call.vaParams));
        } catch (const std::exception& e) {
            ScriptLog(QStringLiteral("except ExecThreadFunction: ") + ErrorText(e));
        }
        ReleaseEngine();
    }
    m_Posts.Post([this, bRan] { OnScriptThreadTerminate(bRan); });
}

// A thread of the pool: runs workers' jobs in turn and parks in between. A
// thread that finds enough others parked leaves; the main thread joins it.
void TEventScripter::PoolThread() {
    std::unique_lock lock(m_CriticalSection);
    for (;;) {
        if (!m_Jobs.empty()) {
            TJob job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            lock.unlock();
            RunWorker(job.nTicket, job.call);
            job = {};
            lock.lock();
            continue;
        }
        if (m_bPoolClosing) return;
        if (m_nIdleThreads >= kMaxIdleThreads) {
            m_LeftThreads.push_back(std::this_thread::get_id());
            lock.unlock();
            m_Posts.Post([this] { JoinLeftThreads(); });
            return;
        }
        ++m_nIdleThreads;
        m_JobReady.wait(lock, [this] { return !m_Jobs.empty() || m_bPoolClosing; });
        --m_nIdleThreads;
    }
}

void TEventScripter::JoinLeftThreads() {
    std::list<std::thread> left;
    {
        std::lock_guard lock(m_CriticalSection);
        for (const std::thread::id id : m_LeftThreads)
            for (auto it = m_Threads.begin(); it != m_Threads.end(); ++it)
                if (it->get_id() == id) {
                    left.splice(left.end(), m_Threads, it);
                    break;
                }
        m_LeftThreads.clear();
    }
    for (std::thread& t : left)
        t.join(); // each posted this as its last act
}

// Under m_CriticalSection: moves the head place on to `nTicket` (never back)
// and wakes the worker that holds that ticket, if it waits already.
void TEventScripter::PassHead(uint64_t nTicket) {
    if (nTicket <= m_nHead) return;
    m_nHead = nTicket;
    const auto it = m_HeadWaiters.find(nTicket);
    if (it != m_HeadWaiters.end()) it->second->notify_one();
}

// The end handler, on the main thread: the count, the flag, then the turn for
// the next. The event is signalled before the turn counts as given back, so a
// head that finds no turn of this copy held finds the signal.
void TEventScripter::OnScriptThreadTerminate(bool bRan) {
    std::lock_guard lock(m_CriticalSection);
    --m_nThreadCount;
    m_bThreadRunning.store(m_nThreadCount > 0, std::memory_order_release);
    m_hEvent.SetEvent();
    if (bRan) --m_nOwnTurns;
}

// Closing -----------------------------------------------------------------------------

void TEventScripter::WaitForThreads(uint32_t haltAfterMs) {
    const auto noWorkers = [this] { return !ThreadRunning(); };
    if (m_Loop.ServeUntil(noWorkers, milliseconds(haltAfterMs))) return;
    StopWorkers();
    // Halt again on every look: a worker may have taken the engine just
    // before the first halt and started its routine just after it.
    do
        m_PasScript.Halt();
    while (!m_Loop.ServeUntil(noWorkers, kWaitSlice));
}

// Halts the routine that runs and has every worker started so far end
// without running once it gets to look.
void TEventScripter::StopWorkers() {
    QString running;
    int32_t waiting = 0;
    {
        std::lock_guard lock(m_CriticalSection);
        m_nAbandonBelow = m_nNextTicket;
        PassHead(m_nAbandonBelow);
        for (const auto& [ticket, turn] : m_HeadWaiters)
            turn->notify_one();
        running = m_sRunningFunc;
        waiting = m_nWaiting; // not those that ended, whether or not their end handler ran
    }
    m_EngineFree.notify_all();
    m_PasScript.Halt();
    LogHalt(running);
    if (waiting > 0)
        ScriptLog(QStringLiteral("Script Threads waiting for their turn end without running: %1")
                      .arg(waiting));
}
