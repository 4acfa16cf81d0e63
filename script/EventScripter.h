// TEventScripter: the script host, which runs the operator's event script.
//
// It owns one script engine. It loads and compiles the script file, runs a
// routine named by a call string either at once on the calling (main) thread
// or on a worker of its own (a job, run on a pool of reused threads once it
// is the head or the next in line, each starting as a new thread would), and carries
// what script code asks of the owner (log lines, DI and DO bit writes) to the
// main thread as TGUIMessage requests, waiting until each has been carried out.
//
// Turns. Workers take turns on the engine: each waits for the machine-wide
// auto-reset event "EventScript" (shared with every copy of the simulator on
// the machine), resets it, runs its routine, and its end handler, on the main
// thread, signals the event again for the next one. Inside the process the
// workers queue in the order they were started, and one guard admits one
// routine at a time whatever the shared event does, so a routine never runs
// beside another on the same engine. The head of the line keeps its place
// until it holds the engine, so an extra signal of the event never lets two
// workers race for it. A worker waits for the event at most 10000 ms (longer
// only while a routine of this copy holds the turn); then it logs one line and
// goes on to this copy's engine without it, so a copy that died holding the
// turn does not stop this one. A synchronous routine of the main thread waits
// for the guard before any worker, serving the workers' requests while it
// waits; after 10000 ms it halts the routine that holds the engine.
//
// Threads. Create, InitScript, ExecFunction, ExecThreadFunction and
// WaitForThreads belong to the main thread (the thread of the engine's loop,
// which created the host). Workers reach the owner only through
// SendGUIMessage, a synchronous call of the loop (IBoardLoop::Call); they read
// image bits straight from the engine. The worker count and ThreadRunning
// change under m_CriticalSection.
//
// The header names no script engine and no system type (the engine and
// what a worker's thread starts with are defined in the .cpp files), so a
// file that includes <windows.h>, whose macro `pascal` breaks the engine's
// namespace, can include it.
#pragma once

#include "BoardLoop.h"
#include "CallString.h"
#include "EngineInterfaces.h"
#include "GUIMessage.h"
#include "NamedEvent.h"
#include "ScriptRequests.h"
#include "WorkerStart.h"

#include <atomic>
#include <chrono>
#include <cfenv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TEventScripter final : public IEventScript, private IScriptRequests {
public:
    static constexpr uint32_t kTurnWaitMs = 10000;       // a worker's wait for its turn
    static constexpr uint32_t kCloseHaltAfterMs = 10000; // WaitForThreads halts after this

    // The name of the turn event: "EventScript", unless the environment
    // variable TESTPINVALE_SCRIPT_EVENT names another (for rigs that run
    // independent simulators side by side on one machine).
    static std::string DefaultEventName();

    // On the main thread, after the engine (its loop carries the requests).
    // Signals the turn event at once.
    explicit TEventScripter(IScriptOwner& owner, const std::string& eventName = DefaultEventName());
    // Halts a routine that still runs, lets waiting workers end without
    // running, then runs "Event_OnDestroy" when a script is compiled.
    ~TEventScripter() override;
    TEventScripter(const TEventScripter&) = delete;
    TEventScripter& operator=(const TEventScripter&) = delete;

    // IEventScript
    bool InitScript(const std::filesystem::path& fileName) override;
    std::string ExecFunction(const std::string& call) override;
    void ExecThreadFunction(const std::string& call) override;
    bool ThreadRunning() const override { return m_bThreadRunning.load(std::memory_order_acquire); }
    // Main thread: how the last InitScript failed (its log line, where it did not compile).
    TScriptLoadFailure LastLoadFailure() const override { return m_LoadFailure; }

    // Closing: waits until ThreadRunning clears, carrying the workers'
    // requests and end handlers out meanwhile. A routine still running after
    // `haltAfterMs` (kCloseHaltAfterMs for the owner's close) is halted, and
    // workers still waiting for their turn end without running.
    void WaitForThreads() override { WaitForThreads(kCloseHaltAfterMs); }
    void WaitForThreads(uint32_t haltAfterMs);

    // Hands a request to the main thread and waits until it was carried out
    // (at once when called there). The owner's answer is not looked at.
    void SendGUIMessage(int32_t Command, int32_t Param, int32_t Param2, const std::string& Msg,
                        const void* pData = nullptr) override;
    // One log line: AddLog on the main thread, command 101 from a worker.
    void ScriptLog(const std::string& text);
    void LoadFailed(const std::string& line);
    // The standard library and the simulator's thirteen names (ScriptLibrary.h).
    void RegisterScriptLibrary();

    // Compiles a script file against the simulator's library without a host:
    // "" when it compiles and its event routines take the arguments the
    // simulator passes, else the error text ("[Error] (line:col): ...", or one
    // line per event routine of the wrong form). Throws std::runtime_error
    // when the file is missing (ScriptNotFoundText) or unreadable.
    static std::string CheckScript(const std::filesystem::path& sFileName);

    const os::TNamedEvent& TurnEvent() const { return m_hEvent; }

private:
    class TTurnWait; // one wait's clock: its 10000 ms and its one line

    // The engine guard: the one way a load or a routine holds m_PasScript
    // (m_bEngineBusy, its holder and routine); the engine is freed at the
    // guard's end at the latest.
    class TEngineGuard {
    public:
        explicit TEngineGuard(TEventScripter& host) : m_Host(host) {}
        ~TEngineGuard() { Release(); }
        TEngineGuard(const TEngineGuard&) = delete;
        TEngineGuard& operator=(const TEngineGuard&) = delete;
        void Take(const std::string& sFuncName);
        void Release();
        bool Held() const { return m_bHeld; }

    private:
        TEventScripter& m_Host;
        bool m_bHeld = false;
    };

    // IScriptRequests (the bit reads; SendGUIMessage is public above)
    int ReadDI_Index(uint8_t nIndex) override;
    int ReadDO_Index(uint8_t nIndex) override;

    void OnScriptThreadTerminate(bool bRan);
    struct TJob;
    void RunWorker(const TJob& job);
    bool JobDue() const;
    bool EnsureThreads(bool bMayThrow = false);
    void PoolThread();
    void JoinLeftThreads();
    bool TakeTurn(TEngineGuard& guard, const TJob& job);
    bool WaitForTurnEvent(uint64_t nTicket, const std::string& sFuncName, TTurnWait& wait);
    bool OwnTurnHeld();
    bool HeldByCaller() const;
    void TakeEngine(TEngineGuard& guard, const std::string& sFuncName);
    void TakeEngineOnMainThread(TEngineGuard& guard, const std::string& sFuncName);
    using TWaiters = std::vector<std::shared_ptr<std::condition_variable>>;
    TWaiters PassHead(uint64_t nTicket);
    void StopWorkers();
    bool Abandoned(uint64_t nTicket) const { return nTicket < m_nAbandonBelow; }
    void LogStillWaiting(const std::string& sFuncName);
    void LogHalt(const std::string& sRunning);

    IScriptOwner& m_Owner;        // stands for the main window's handle
    TDIOEngine& m_Engine;         // the owner's; workers read its images
    loop::IBoardLoop& m_Loop;     // the engine's: requests and end handlers go to its thread
    loop::TPostScope m_Posts;     // the end handlers (served while the host waits), dropped
                                  // unrun once the host has gone
    os::TNamedEvent m_hEvent;     // the turn
    class TScriptEngine;          // the script engine (EventScripter.cpp)
    std::unique_ptr<TScriptEngine> m_PasScript;
    TScriptLoadFailure m_LoadFailure; // the last InitScript's; main thread only
    std::mutex m_CriticalSection;
    int32_t m_nThreadCount = 0;
    std::atomic<bool> m_bThreadRunning{false};

    // Under m_CriticalSection: the workers' jobs and the threads that run them.
    // A worker is a job; the threads are kept for the next jobs, since
    // starting a thread per worker cost more than the rest of an event.
    struct TJob {
        uint64_t nTicket = 0;
        TCallString call;
        fenv_t fenv{}; // the main thread's as the worker was started
        std::chrono::steady_clock::time_point started; // its 10000 ms count from here
    };
    static constexpr int kMaxIdleThreads = 16;
    std::deque<TJob> m_Jobs;                    // started workers no thread has taken yet
    std::list<std::thread> m_Threads;           // every thread of the pool not yet joined
    std::vector<std::thread::id> m_LeftThreads; // threads that left, to be joined
    int m_nIdleThreads = 0;                     // parked
    int m_nLookingThreads = 0;                  // looking for the next job awake
    std::atomic<uint64_t> m_nPoolChanges{0};    // a job started or the head moved: for those looking
    TWorkerStart m_WorkerStart;                 // a new thread's start, as from the main thread
    bool m_bPoolClosing = false;
    std::condition_variable m_JobReady;

    // Under m_CriticalSection: the in-process order of turns and the guard.
    std::map<uint64_t, std::shared_ptr<std::condition_variable>> m_HeadWaiters; // waiting for the head
    std::condition_variable m_EngineFree; // the guard was released (or workers are to end)
    uint64_t m_nNextTicket = 0;           // the ticket the next worker gets
    // The worker that may wait for the shared event now; read without the
    // lock by the next in line, who waits for it awake.
    std::atomic<uint64_t> m_nHead{0};
    uint64_t m_nAbandonBelow = 0;         // workers with a lower ticket end without running
    int32_t m_nWaiting = 0;  // workers started that neither took the engine nor ended yet
    int32_t m_nOwnTurns = 0; // workers that took the engine and whose end handler has not run
    bool m_bMainWaiting = false;          // the main thread waits for the engine: it goes first
    bool m_bEngineBusy = false;           // a routine runs (or is about to) on m_PasScript
    std::thread::id m_EngineHolder;
    std::string m_sRunningFunc; // the routine that holds the engine, for the close log
};
