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

// Called with the lock held, after something was queued.
void TMainThreadCall::Wake(std::unique_lock<std::mutex>&) {
    m_MainWake.notify_all();
    if (m_bWakePending) return; // the loop has yet to read the last wake: it drains all
    m_bWakePending = true;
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
        m_Done.notify_all();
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
    for (;;) {
        while (!m_Queue.empty())
            RunFront(lock);
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_MainWake.wait_until(lock, deadline);
    }
}

void TMainThreadCall::Notify() {
    std::lock_guard lock(m_Lock);
    m_MainWake.notify_all();
}
