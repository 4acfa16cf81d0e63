/*
 * Builds an event on a POSIX semaphore whose count is the signal: a post sets it and a successful
 * decrement takes it. The constructor settles on a named semaphore or a private one, and setting,
 * clearing and waiting then go through the same pointer. A signal set before a wait begins is kept
 * in the count and found by it.
 */
#include "NamedEvent.h"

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
    // Summed before splitting so that nanoseconds carry: 1.9 s plus 200 ms gives 2 and 100000000.
    // sem_timedwait refuses a tv_nsec of a full second or more.
    const auto total = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec) + wait;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(total);
    t.tv_sec = static_cast<time_t>(secs.count());
    t.tv_nsec = static_cast<long>((total - secs).count());
    return t;
}

} // namespace

TNamedEvent::TNamedEvent(const std::string& name) : m_sName(name) {
    // Without O_EXCL an existing semaphore is opened with its count as it stands; the 0 applies to
    // a new one only.
    sem_t* sem = sem_open(SemName(name).c_str(), O_CREAT, 0666, 0);
    if (sem != SEM_FAILED) {
        m_pSem = sem;
    } else {
        m_sProblem = std::strerror(errno);
        sem_init(&m_Private, 0, 0);
        m_pSem = &m_Private;
    }
}

TNamedEvent::~TNamedEvent() {
    if (Shared())
        sem_close(m_pSem);
    else
        sem_destroy(&m_Private);
}

void TNamedEvent::SetEvent() {
    int value = 0;
    if (sem_getvalue(m_pSem, &value) == 0 && value > 0) return;
    sem_post(m_pSem);
}

void TNamedEvent::ResetEvent() {
    while (sem_trywait(m_pSem) == 0) {}
}

bool TNamedEvent::WaitFor(uint32_t ms) {
    // The semaphore times out against the wall clock; the wait is measured on
    // the monotonic one, so a change of the system time neither ends it early
    // nor stretches it beyond one slice.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (sem_trywait(m_pSem) == 0) return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const timespec until = RealtimeAfter(left);
        if (sem_timedwait(m_pSem, &until) == 0) return true;
        // A timeout goes round again too, as the monotonic deadline decides whether time is really
        // up.
        if (errno != EINTR && errno != ETIMEDOUT) return false;
    }
}

void TNamedEvent::Remove(const std::string& name) {
    sem_unlink(SemName(name).c_str());
}

} // namespace os
