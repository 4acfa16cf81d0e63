#include "EventScripter.h"

#include "DIOEngine.h"
#include "ScriptFile.h"
#include "ScriptLibrary.h"
#include "host_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

using pascal::Value;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often a waiting worker looks whether it is to end without running.
constexpr milliseconds kWaitSlice{100};
// How long the head looks for the turn awake before it sleeps: a routine of
// this copy gives it back within microseconds as a rule, and taking a free
// turn then needs no system call, where a sleeping head is woken by one.
constexpr std::chrono::microseconds kTurnSpin{200};

// The engine's own refusal, for a load while a routine holds the engine.
const char* const kSourceLocked = "Cannot change the source code while the script is running";

std::vector<Value> TextValues(const std::vector<std::string>& texts) {
    std::vector<Value> values;
    values.reserve(texts.size());
    for (const std::string& t : texts)
        values.emplace_back(t);
    return values;
}

std::string ErrorText(const std::exception& e) {
    return e.what();
}

// The library's view of a check: nothing runs, so nothing is asked.
class TNoRequests : public IScriptRequests {
public:
    void SendGUIMessage(int32_t, int32_t, int32_t, const std::string&, const void*) override {}
    int ReadDI_Index(uint8_t) override { return 0; }
    int ReadDO_Index(uint8_t) override { return 0; }
};

} // namespace

class TEventScripter::TScriptEngine : public pascal::TatPascalScripter {};

// Measures one wait, from the worker's start (or the main thread's first
// look at the engine): Expired() once kTurnWaitMs have passed; Overdue() is
// true once, the first time it is asked after that, so the waiter logs one line.
class TEventScripter::TTurnWait {
public:
    explicit TTurnWait(Clock::time_point start = Clock::now()) : m_Start(start) {}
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
    Clock::time_point m_Start;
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
      m_hEvent(eventName), m_PasScript(std::make_unique<TScriptEngine>()) {
    if (!m_hEvent.Shared())
        m_Owner.AddLog(fmt::format("Script turn event \"{}\" not shared ({}): this copy takes "
                                   "turns on its own",
                                   eventName, m_hEvent.Problem()));
    m_hEvent.SetEvent();
    // ShowMessage and the like log as f_AddLog does.
    m_PasScript->OnLog = [this](const std::string& text) { ScriptLog(text); };
}

TEventScripter::~TEventScripter() {
    if (ThreadRunning()) WaitForThreads(0); // halts at once
    if (m_PasScript->Compiled()) ExecFunction("Event_OnDestroy");
    try {
        m_PasScript->Clear();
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
                                    const std::string& Msg, const void* pData) {
    const TGUIMessage msg{gui::kMsgType, Command, Param, Param2, Msg, pData};
    m_Loop.Call([&] { m_Owner.WMCopyData(msg); });
}

void TEventScripter::ScriptLog(const std::string& text) {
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

void TEventScripter::LogStillWaiting(const std::string& sFuncName) {
    ScriptLog(fmt::format("Script Thread is still waiting for its turn after {} ms: {}",
                          kTurnWaitMs, sFuncName));
}

void TEventScripter::LogHalt(const std::string& sRunning) {
    if (!sRunning.empty())
        ScriptLog(fmt::format("Halt Script Thread: {} is still running", sRunning));
}

// Loading -----------------------------------------------------------------------------

void TEventScripter::RegisterScriptLibrary() {
    ::RegisterScriptLibrary(*m_PasScript, *this);
}

// Logs the load's failure and keeps its line for LastLoadFailure.
void TEventScripter::LoadFailed(const std::string& line) {
    m_LoadFailure.text = line;
    ScriptLog(line);
}

bool TEventScripter::InitScript(const std::filesystem::path& fileName) {
    m_LoadFailure = {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    TEngineGuard guard(*this);
    {
        // A load never waits: while a routine holds the engine it is refused,
        // as the engine refuses a change of its source while it runs.
        std::lock_guard lock(m_CriticalSection);
        if (!m_bEngineBusy) guard.Take({});
    }
    if (!guard.Held()) {
        LoadFailed(std::string("SCRIPT LOAD NG: ") + kSourceLocked);
        return false;
    }
    bool ok = false;
    bool compiling = false;
    try {
        const std::string text = ReadScriptText(fileName);
        m_PasScript->SourceCode().SetText(text);
        RegisterScriptLibrary();
        compiling = true;
        m_PasScript->Compile();
        ok = true;
    } catch (const std::exception& e) {
        // The position alone is kept apart: the log line quotes what was read,
        // which a caller over the network must not get back.
        if (compiling) {
            m_LoadFailure.compile = true;
            if (const auto* error = dynamic_cast<const pascal::ScriptError*>(&e)) {
                m_LoadFailure.line = error->Line();
                m_LoadFailure.col = error->Col();
            }
        }
        LoadFailed("SCRIPT LOAD NG: " + ErrorText(e));
    }
    guard.Release();
    if (ok) {
        ScriptLog("SCRIPT LOAD OK");
        m_hEvent.SetEvent();
    }
    return ok;
}

std::string TEventScripter::CheckScript(const std::filesystem::path& sFileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sFileName, ec))
        throw std::runtime_error(ScriptNotFoundText(sFileName));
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

// Under m_CriticalSection, with the engine free: the calling thread holds it
// for `sFuncName` until Release (or the guard's end).
void TEventScripter::TEngineGuard::Take(const std::string& sFuncName) {
    m_Host.m_bEngineBusy = true;
    m_Host.m_EngineHolder = std::this_thread::get_id();
    m_Host.m_sRunningFunc = sFuncName;
    m_bHeld = true;
}

// Frees the engine for the next routine and wakes whoever waits for it.
void TEventScripter::TEngineGuard::Release() {
    if (!std::exchange(m_bHeld, false)) return;
    {
        std::lock_guard lock(m_Host.m_CriticalSection);
        m_Host.m_bEngineBusy = false;
        m_Host.m_EngineHolder = {};
        m_Host.m_sRunningFunc.clear();
    }
    m_Host.m_EngineFree.notify_all();
    m_Host.m_Loop.Notify();
}

// Under m_CriticalSection: whether the calling thread holds the engine already
// (a routine that calls back into the host; the engine itself then refuses
// the run, as it is already running).
bool TEventScripter::HeldByCaller() const {
    return m_bEngineBusy && m_EngineHolder == std::this_thread::get_id();
}

// Takes the engine for a synchronous routine of the calling thread; `guard`
// stays empty when the caller holds it already.
void TEventScripter::TakeEngine(TEngineGuard& guard, const std::string& sFuncName) {
    if (m_Loop.OnLoopThread()) return TakeEngineOnMainThread(guard, sFuncName);
    TTurnWait wait;
    std::unique_lock lock(m_CriticalSection);
    if (HeldByCaller()) return;
    WaitUntil(
        m_EngineFree, lock, wait, [&] { return !m_bEngineBusy && !m_bMainWaiting; },
        [&] { LogStillWaiting(sFuncName); });
    guard.Take(sFuncName);
}

// The main thread goes before every waiting worker, and serves the workers'
// requests and end handlers while it waits, so the routine that holds the
// engine can finish. A routine that still holds it after kTurnWaitMs (one
// that loops, left over from before Stop) is halted, as the close does, so
// Start's Event_OnInit never keeps the window from answering.
void TEventScripter::TakeEngineOnMainThread(TEngineGuard& guard, const std::string& sFuncName) {
    {
        std::lock_guard lock(m_CriticalSection);
        if (HeldByCaller()) return;
        m_bMainWaiting = true;
    }
    const auto tryTake = [&] {
        std::lock_guard lock(m_CriticalSection);
        if (m_bEngineBusy) return false;
        m_bMainWaiting = false;
        guard.Take(sFuncName);
        return true;
    };
    TTurnWait wait;
    bool bHalting = false;
    while (!m_Loop.ServeUntil(
        tryTake, std::chrono::duration_cast<milliseconds>(
                     (bHalting ? Clock::now() + kWaitSlice : wait.NextSlice()) - Clock::now()))) {
        if (wait.Overdue()) {
            std::string running;
            {
                std::lock_guard lock(m_CriticalSection);
                running = m_sRunningFunc;
            }
            ScriptLog(fmt::format("{} is still waiting for the script engine after {} ms",
                                  sFuncName, kTurnWaitMs));
            LogHalt(running);
            bHalting = true;
        }
        // Again on every look: the routine may have been about to start.
        if (bHalting) m_PasScript->Halt();
    }
}

// Synchronous routines ----------------------------------------------------------------

std::string TEventScripter::ExecFunction(const std::string& callText) {
    if (!m_PasScript->Compiled()) return {};
    const TCallString call = SplitCallString(callText);
    TEngineGuard guard(*this);
    TakeEngine(guard, call.sFuncName);
    std::string result;
    try {
        const std::string& name = call.sFuncName;
        const Value v = call.vaParams.empty()
                            ? m_PasScript->ExecuteSubroutine(name)
                            : m_PasScript->ExecuteSubroutine(name, TextValues(call.vaParams));
        if (!v.isEmpty() && !v.isNull()) result = HostText(v.AsString());
    } catch (const std::exception& e) {
        // Called without arguments a failure stays silent, as the simulator's
        // own calls (a script without Event_OnInit) must.
        if (!call.vaParams.empty()) ScriptLog("except ExecFunction: " + ErrorText(e));
        result.clear();
    }
    return result;
}

// Workers -----------------------------------------------------------------------------

void TEventScripter::ExecThreadFunction(const std::string& callText) {
    if (!m_PasScript->Compiled()) return;
    const TCallString split = SplitCallString(callText);
    TCallString call;
    call.sFuncName = split.sFuncName;
    try {
        for (const std::string& piece : split.vaParams) {
            if (piece.empty()) {
                ScriptLog("param is null");
                return;
            }
            call.vaParams.push_back(piece);
        }
    } catch (const std::exception& e) {
        ScriptLog("except ExecThreadFunction: " + ErrorText(e));
    }

    std::string failure;
    bool bWake = false;
    {
        std::lock_guard lock(m_CriticalSection);
        m_Jobs.push_back({m_nNextTicket, std::move(call), {}, Clock::now()});
        fegetenv(&m_Jobs.back().fenv);
        try {
            bWake = EnsureThreads(true);
            ++m_nNextTicket;
            ++m_nThreadCount;
            ++m_nWaiting;
            m_bThreadRunning.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            m_Jobs.pop_back();
            failure = ErrorText(e);
        }
    }
    if (bWake) m_JobReady.notify_one();
    if (!failure.empty())
        ScriptLog("except ExecThreadFunction: " + failure);
    else
        m_Loop.ExpectHandOver(); // the worker's first request or its end
}

// Waits, in the order the workers were started, for the shared turn event and
// then for the engine. False when the worker is to end without running.
bool TEventScripter::TakeTurn(TEngineGuard& guard, const TJob& job) {
    const uint64_t nTicket = job.nTicket;
    const std::string& sFuncName = job.call.sFuncName;
    TTurnWait wait(job.started);
    const auto logOverdue = [&] { LogStillWaiting(sFuncName); };
    std::unique_lock lock(m_CriticalSection);
    {
        // Each waiter is woken alone when it becomes the next in line and
        // when the head place reaches it.
        const auto turn = std::make_shared<std::condition_variable>();
        std::condition_variable& myTurn = *turn;
        m_HeadWaiters[nTicket] = turn;
        // Behind a head that waits for another copy there is nothing to
        // say: the head says it, and goes on.
        const auto logBehind = [&] {
            if (OwnTurnHeld()) logOverdue();
        };
        const auto isHead = [&] { return m_nHead == nTicket || Abandoned(nTicket); };
        WaitUntil(
            myTurn, lock, wait, [&] { return m_nHead + 1 >= nTicket || Abandoned(nTicket); },
            logBehind);
        if (!isHead()) {
            // The next in line looks for the head place awake for a while:
            // it comes as the head takes the engine, and a sleeping waiter
            // woken only then would often be late for the turn.
            lock.unlock();
            loop::SpinUntil(
                [&] { return m_nHead.load(std::memory_order_acquire) >= nTicket; }, kTurnSpin);
            lock.lock();
            WaitUntil(myTurn, lock, wait, isHead, logBehind);
        }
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
    guard.Take(sFuncName);
    ++m_nOwnTurns;
    const TWaiters woken = PassHead(nTicket + 1);
    const bool bWake = EnsureThreads();
    lock.unlock();
    for (const auto& turn : woken)
        turn->notify_one();
    if (bWake) m_JobReady.notify_one();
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
bool TEventScripter::WaitForTurnEvent(uint64_t nTicket, const std::string& sFuncName,
                                      TTurnWait& wait) {
    if (loop::SpinUntil([this] { return m_hEvent.WaitFor(0); }, kTurnSpin)) {
        m_hEvent.ResetEvent();
        return true;
    }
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
        ScriptLog(fmt::format("Script Thread got no turn after {} ms, runs without it: {}",
                              kTurnWaitMs, sFuncName));
        return true;
    }
}

// One worker: its turn, its routine, then its end handler on the main thread.
void TEventScripter::RunWorker(const TJob& job) {
    const TCallString& call = job.call;
    TEngineGuard guard(*this);
    const bool bRan = TakeTurn(guard, job);
    if (bRan) {
        try {
            m_PasScript->ExecuteSubroutine(call.sFuncName, TextValues(call.vaParams));
        } catch (const std::exception& e) {
            ScriptLog("except ExecThreadFunction: " + ErrorText(e));
        }
        guard.Release();
    }
    m_Posts.Post([this, bRan] { OnScriptThreadTerminate(bRan); });
}

// Under m_CriticalSection: whether the first job waiting for a thread is to
// get one now. A job gets its thread once it is the head or the next in line
// (or is to end without running); those behind wait as a place in the line,
// in ticket order, and cost nothing meanwhile.
bool TEventScripter::JobDue() const {
    if (m_Jobs.empty()) return false;
    const uint64_t ticket = m_Jobs.front().nTicket;
    return ticket <= m_nHead + 1 || Abandoned(ticket);
}

// Under m_CriticalSection, when a job was started or the head place moved:
// sees that every job due has a thread of the pool, one that looks for it
// awake, a parked one (true: wake one once the lock is let go, so the woken
// one does not wait for it), or one started. Also tells those looking. A
// thread the system refuses throws only `bMayThrow`: otherwise the job waits
// for a thread of the pool to come back (the caller's own, after its routine).
bool TEventScripter::EnsureThreads(bool bMayThrow) {
    m_nPoolChanges.fetch_add(1, std::memory_order_release);
    int due = 0;
    for (const TJob& job : m_Jobs) {
        if (due == 2 || !(job.nTicket <= m_nHead + 1 || Abandoned(job.nTicket))) break;
        ++due;
    }
    if (due <= m_nLookingThreads) return false;
    if (due <= m_nLookingThreads + m_nIdleThreads) return true;
    try {
        m_Threads.emplace_back([this] { PoolThread(); });
    } catch (const std::exception&) {
        if (bMayThrow) throw;
    }
    return false;
}

// A thread of the pool: runs workers' jobs as they fall due and parks in
// between. A thread that finds enough others parked leaves; the main thread
// joins it.
void TEventScripter::PoolThread() {
    std::unique_lock lock(m_CriticalSection);
    for (;;) {
        if (JobDue()) {
            TJob job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            lock.unlock();
            m_WorkerStart.Apply(job.fenv);
            RunWorker(job);
            job = {};
            lock.lock();
            continue;
        }
        if (m_bPoolClosing) return;
        if (m_nIdleThreads + m_nLookingThreads >= kMaxIdleThreads) {
            m_LeftThreads.push_back(std::this_thread::get_id());
            lock.unlock();
            m_Posts.Post([this] { JoinLeftThreads(); });
            return;
        }
        // The next job often falls due within microseconds: one thread
        // looks for it awake a while and is not woken for it. One at most:
        // more would only take CPU time from the threads that work.
        if (m_nLookingThreads == 0) {
            ++m_nLookingThreads;
            const uint64_t seen = m_nPoolChanges.load(std::memory_order_relaxed);
            lock.unlock();
            loop::SpinUntil(
                [&] { return m_nPoolChanges.load(std::memory_order_acquire) != seen; }, kTurnSpin);
            lock.lock();
            --m_nLookingThreads;
            if (JobDue() || m_bPoolClosing) continue;
        }
        ++m_nIdleThreads;
        m_JobReady.wait(lock, [this] { return JobDue() || m_bPoolClosing; });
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

// Under m_CriticalSection: moves the head place on to `nTicket` (never back).
// Gives the waits of the workers that hold that ticket and the next, if they
// wait already (the head, and the next in line, who waits awake from now),
// for the caller to wake once it let go of the lock, so neither wakes only to
// wait for the lock.
TEventScripter::TWaiters TEventScripter::PassHead(uint64_t nTicket) {
    TWaiters woken;
    if (nTicket <= m_nHead) return woken;
    m_nHead.store(nTicket, std::memory_order_release);
    for (const uint64_t ticket : {nTicket, nTicket + 1}) {
        const auto it = m_HeadWaiters.find(ticket);
        if (it != m_HeadWaiters.end()) woken.push_back(it->second);
    }
    return woken;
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
        m_PasScript->Halt();
    while (!m_Loop.ServeUntil(noWorkers, kWaitSlice));
}

// Halts the routine that runs and has every worker started so far end
// without running once it gets to look.
void TEventScripter::StopWorkers() {
    std::string running;
    int32_t waiting = 0;
    {
        std::lock_guard lock(m_CriticalSection);
        m_nAbandonBelow = m_nNextTicket;
        PassHead(m_nAbandonBelow);
        for (const auto& [ticket, turn] : m_HeadWaiters)
            turn->notify_one();
        if (EnsureThreads()) m_JobReady.notify_all();
        running = m_sRunningFunc;
        waiting = m_nWaiting; // not those that ended, whether or not their end handler ran
    }
    m_EngineFree.notify_all();
    m_PasScript->Halt();
    LogHalt(running);
    if (waiting > 0)
        ScriptLog(fmt::format("Script Threads waiting for their turn end without running: {}",
                              waiting));
}
