// What a thread of the worker pool puts back before each worker, so that
// every worker starts as on a thread of its own, though the pool reuses its
// threads: what a routine may have changed in its thread through a
// shared-library call (fesetround, uselocale, sigprocmask) is gone for the
// next one. What a thread has differs per system: one file each
// (WorkerStart_posix.cpp, WorkerStart_windows.cpp; CMake picks the file).
#pragma once

#include <cfenv>
#include <memory>

class TWorkerStart {
public:
    // On the main thread: what a thread it starts inherits (on POSIX its
    // signal mask).
    TWorkerStart();
    ~TWorkerStart();
    TWorkerStart(const TWorkerStart&) = delete;
    TWorkerStart& operator=(const TWorkerStart&) = delete;

    // On a pool thread, before a worker: the floating-point environment
    // `fenv` (the main thread's as the worker was started: a new thread
    // inherits its creator's), what the constructor took, the global locale
    // and a clear errno.
    void Apply(const fenv_t& fenv) const;

private:
    struct TInherited;
    std::unique_ptr<TInherited> m_pInherited;
};
