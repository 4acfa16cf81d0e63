// Windows: a thread has no signal mask; it uses the process's locale until
// _configthreadlocale gives it one of its own.
#include "WorkerStart.h"

#include <cerrno>
#include <locale.h>

struct TWorkerStart::TInherited {};

TWorkerStart::TWorkerStart() = default;

TWorkerStart::~TWorkerStart() = default;

void TWorkerStart::Apply(const fenv_t& fenv) const {
    fesetenv(&fenv);
    _configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
    errno = 0;
}
