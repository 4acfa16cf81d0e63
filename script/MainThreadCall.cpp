#include "MainThreadCall.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

TMainThreadCall::TMainThreadCall() : m_MainThread(std::this_thread::get_id()) {
    m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_WakeFd < 0) throw std::runtime_error("eventfd: " + std::to_string(errno));
    m_Notifier = std::make_unique<QSocketNotifier>(m_WakeFd, QSocketNotifier::Read);
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, [this] { OnWakeFd(); });
}

TMainThreadCall::~TMainThreadCall() {
    m_Notifier.reset();
    ::close(m_WakeFd);
}

// Called with the lock held, after something was queued; releases it. The
// eventfd is written outside the lock, so the woken main thread does not
// find it taken.
void TMainThreadCall::Wake(std::unique_lock<std::mutex>& lock) {
    m_MainWake.notify_all();
    const bool write = !m_bWakePending; // else the loop has yet to read the last wake
    m_bWakePending = true;
    lock.unlock();
    if (!write) return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_WakeFd, &one, sizeof one);
}

// Runs the oldest queued call with the lock released; the lock is held again on return.
void TMainThreadCall::RunFront(std::unique_lock<std::mutex>& lock) {
    TItem item = std::move(m_Queue.front());
    m_Queue.pop_front();
    lock.unlock();
    try {
        if (item.sent)
            (*item.sent)();
        else
            item.owned();
    } catch (...) {
        // Nothing to hand it to: the caller waits only for the call to be done.
    }
    item.owned = nullptr; // drop what the call captured outside the lock
    lock.lock();
    if (item.done) {
        *item.done = true;
        lock.unlock(); // the woken sender needs the lock at once
        m_Done.notify_all();
        lock.lock();
    }
}

void TMainThreadCall::OnWakeFd() {
    uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(m_WakeFd, &count, sizeof count);
    std::unique_lock lock(m_Lock);
    m_bWakePending = false;
    while (!m_Queue.empty())
        RunFront(lock);
}

void TMainThreadCall::Send(const std::function<void()>& call) {
    if (OnMainThread()) {
        try {
            call();
        } catch (...) {}
        return;
    }
    bool done = false;
    std::unique_lock lock(m_Lock);
    m_Queue.push_back({nullptr, &call, &done});
    Wake(lock);
    lock.lock();
    m_Done.wait(lock, [&] { return done; });
}

void TMainThreadCall::Post(std::function<void()> call) {
    std::unique_lock lock(m_Lock);
    m_Queue.push_back({std::move(call), nullptr, nullptr});
    Wake(lock);
}

bool TMainThreadCall::ServeUntil(const std::function<bool()>& ready,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_Lock);
    ++m_nServing; // counted: a call served here may wait in turn (nested)
    struct TDone {
        std::atomic<int>& serving;
        ~TDone() { --serving; }
    } done{m_nServing};
    for (;;) {
        while (!m_Queue.empty())
            RunFront(lock);
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_MainWake.wait_until(lock, deadline);
    }
}

void TMainThreadCall::Notify() {
    // Nobody serves: nobody to wake. The flag is set before the condition is
    // first looked at, and a state change is made before this load, so one
    // of the two sides always sees the other.
    if (m_nServing.load() == 0) return;
    std::lock_guard lock(m_Lock);
    m_MainWake.notify_all();
}
