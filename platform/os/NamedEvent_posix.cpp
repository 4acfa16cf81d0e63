#include "NamedEvent.h"

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace os {

namespace {

std::string SemName(const std::string& name) {
    return "/" + name;
}

timespec RealtimeAfter(std::chrono::nanoseconds wait) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    const auto total = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec) + wait;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(total);
    t.tv_sec = static_cast<time_t>(secs.count());
    t.tv_nsec = static_cast<long>((total - secs).count());
    return t;
}

} // namespace

// The named semaphore, or the private one that stands in for it.
struct TNamedEvent::TSystem {
    sem_t* sem = nullptr;
    sem_t own{};
};

TNamedEvent::TNamedEvent(const std::string& name)
    : m_sName(name), m_pSystem(std::make_unique<TSystem>()) {
    sem_t* sem = sem_open(SemName(name).c_str(), O_CREAT, 0666, 0);
    if (sem != SEM_FAILED) {
        m_pSystem->sem = sem;
        m_bShared = true;
    } else {
        m_sProblem = std::strerror(errno);
        sem_init(&m_pSystem->own, 0, 0);
        m_pSystem->sem = &m_pSystem->own;
    }
}

TNamedEvent::~TNamedEvent() {
    if (Shared())
        sem_close(m_pSystem->sem);
    else
        sem_destroy(&m_pSystem->own);
}

void TNamedEvent::SetEvent() {
    int value = 0;
    if (sem_getvalue(m_pSystem->sem, &value) == 0 && value > 0) return;
    sem_post(m_pSystem->sem);
}

void TNamedEvent::ResetEvent() {
    while (sem_trywait(m_pSystem->sem) == 0) {}
}

bool TNamedEvent::WaitFor(uint32_t ms) {
    // The semaphore times out against the wall clock; the wait is measured on
    // the monotonic one, so a change of the system time neither ends it early
    // nor stretches it beyond one slice.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (sem_trywait(m_pSystem->sem) == 0) return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const timespec until = RealtimeAfter(left);
        if (sem_timedwait(m_pSystem->sem, &until) == 0) return true;
        if (errno != EINTR && errno != ETIMEDOUT) return false;
    }
}

void TNamedEvent::Remove(const std::string& name) {
    sem_unlink(SemName(name).c_str());
}

} // namespace os
