// POSIX: a new thread inherits its creator's signal mask and runs in the
// global locale until it calls uselocale.
#include "WorkerStart.h"

#include <cerrno>
#include <csignal>
#include <locale.h>
#include <pthread.h>

struct TWorkerStart::TInherited {
    sigset_t signalMask{};
};

TWorkerStart::TWorkerStart() : m_pInherited(std::make_unique<TInherited>()) {
    pthread_sigmask(SIG_BLOCK, nullptr, &m_pInherited->signalMask);
}

TWorkerStart::~TWorkerStart() = default;

void TWorkerStart::Apply(const fenv_t& fenv) const {
    fesetenv(&fenv);
    pthread_sigmask(SIG_SETMASK, &m_pInherited->signalMask, nullptr);
    uselocale(LC_GLOBAL_LOCALE);
    errno = 0;
}
