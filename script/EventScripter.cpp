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
        if (m_bLogged || Clock::now() < LogDue()) return false;
        m_bLogged = true;
        return true;
    }
    // When the one line is due (an hour on, once it was written: the waits
    // that use it are woken by whoever ends them).
    Clock::time_point LogDue() const {
        return m_bLogged ? Clock::now() + std::chrono::hours(1)
                         : m_Start + milliseconds(TEventScripter::kTurnWaitMs);
    }
    // The next moment to look up from a wait that nothing can cut short.
    Clock::time_point NextSlice() const { return std::min(Clock::now() + kWaitSlice, LogDue()); }

private:
    Clock::time_point m_Start = Clock::now();
    bool m_bLogged = false;
};

// Waits on `changed` until `ready` holds, giving `logOverdue` the chance to
// write its one line (with the lock released) when the wait grows long.
// Whoever makes `ready` true notifies `changed`.
template <class Ready, class Log>
void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               TTurnWait& wait, Ready ready, Log logOverdue) {
    while (!ready()) {
        changed.wait_until(lock, wait.LogDue());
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
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_CriticalSection);
        m_bPoolClosing = true;
        threads.swap(m_Threads);
    }
    m_JobReady.notify_all();
    for (std::thread& t : threads)
        t.join();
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
            if (m_MainThread.ServeUntil(tryTake, std::chrono::duration_cast<milliseconds>(
                                                     wait.NextSlice() - Clock::now())))
                return true;
            if (wait.Overdue()) LogStillWaiting(sFuncName);
        }
    }
    std::unique_lock lock(m_CriticalSection);
    if (m_bEngineBusy && m_EngineHolder == me) return false;
    WaitUntil(m_EngineFree, lock, wait, take, [&] { LogStillWaiting(sFuncName); });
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
        WaitUntil(
            myTurn, lock, wait, [&] { return m_nHead == nTicket || Abandoned(nTicket); },
            logOverdue);
        m_HeadWaiters.erase(nTicket);
    }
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
    PassHead(nTicket + 1);
    // Another copy of the simulator, or a fresh compile, may have signalled
    // the event while a routine of ours still runs: the engine decides.
    WaitUntil(
        m_EngineFree, lock, wait, [&] { return !m_bEngineBusy || Abandoned(nTicket); }, logOverdue);
    if (Abandoned(nTicket)) return false;
    m_bEngineBusy = true;
    m_EngineHolder = std::this_thread::get_id();
    m_sRunningFunc = sFuncName;
    return true;
}

// One worker: its turn, its routine, then its end handler on the main thread.
void TEventScripter::RunWorker(uint64_t nTicket, const TCallString& call) {
    if (TakeTurn(nTicket, call.sFuncName)) {
        try {
            m_PasScript.ExecuteSubroutine(call.sFuncName.toStdString(), TextValues(call.vaParams));
        } catch (const std::exception& e) {
            ScriptLog(QStringLiteral("except ExecThreadFunction: ") + ErrorText(e));
        }
        ReleaseEngine();
    }
    m_MainThread.Post([this] { OnScriptThreadTerminate(); });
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
            m_MainThread.Post([this] { JoinLeftThreads(); });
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

// The end handler, on the main thread: the count, the flag, then the turn for the next.
void TEventScripter::OnScriptThreadTerminate() {
    {
        std::lock_guard lock(m_CriticalSection);
        --m_nThreadCount;
        m_bThreadRunning.store(m_nThreadCount > 0, std::memory_order_release);
    }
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
        PassHead(m_nAbandonBelow);
        for (const auto& [ticket, turn] : m_HeadWaiters)
            turn->notify_one();
        running = m_sRunningFunc;
        waiting = m_nThreadCount - (running.isEmpty() ? 0 : 1);
    }
    m_EngineFree.notify_all();
    m_PasScript.Halt();
    if (!running.isEmpty())
        ScriptLog(QStringLiteral("Halt Script Thread: %1 is still running").arg(running));
    if (waiting > 0)
        ScriptLog(QStringLiteral("Script Threads waiting for their turn end without running: %1")
                      .arg(waiting));
}
