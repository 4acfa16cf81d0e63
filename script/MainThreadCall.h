// TMainThreadCall: the synchronous hand-over of work to the main thread.
//
// It stands in for a window message sent and waited for: Send runs a call on
// the main thread and returns once it has run (in place, at once, when the
// caller is the main thread itself), so calls made by one thread run in the
// order they were made and anything they point to stays valid meanwhile.
// Post queues a call and returns at once (the workers' end handlers).
//
// The calls wait in a queue of their own. The main thread's Qt event loop is
// woken through an eventfd watched by a QSocketNotifier and drains the queue.
// When the main thread must itself wait for script work, it serves this queue
// alone with ServeUntil instead of running the event loop, so no datagram,
// timer tick or operator command is handled re-entrantly while it waits.
#pragma once

#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TMainThreadCall {
public:
    // Created on the main thread, which must run a Qt event loop.
    TMainThreadCall();
    ~TMainThreadCall();
    TMainThreadCall(const TMainThreadCall&) = delete;
    TMainThreadCall& operator=(const TMainThreadCall&) = delete;

    bool OnMainThread() const { return std::this_thread::get_id() == m_MainThread; }

    // Any thread: runs `call` on the main thread and returns after it ran.
    // A failure the call lets through is dropped.
    void Send(const std::function<void()>& call);
    // Any thread: queues `call` for the main thread and returns at once.
    void Post(std::function<void()> call);

    // Main thread: runs queued calls as they come until `ready` gives true
    // (true is returned) or `timeout` has passed (false). `ready` is checked
    // under the queue's lock, so a state change it looks at must be followed
    // by Notify() to be seen at once; it must not call Send, Post or Notify.
    bool ServeUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);
    // Any thread: makes a waiting ServeUntil look at its condition again.
    void Notify();

private:
    struct TItem {
        std::function<void()> owned;                 // Post: the call itself
        const std::function<void()>* sent = nullptr; // Send: the caller's call
        bool* done = nullptr;                        // Send: set once it ran
    };
    void Wake(std::unique_lock<std::mutex>& lock); // releases the lock
    void RunFront(std::unique_lock<std::mutex>& lock);
    void OnWakeFd();

    std::thread::id m_MainThread;
    std::mutex m_Lock;
    std::condition_variable m_MainWake; // ServeUntil waits here
    std::condition_variable m_Done;     // Send waits here
    std::deque<TItem> m_Queue;
    int m_WakeFd = -1;
    bool m_bWakePending = false;    // the eventfd holds a wake the loop has not read yet
    std::atomic<int> m_nServing{0}; // ServeUntil calls under way on the main thread
    std::unique_ptr<QSocketNotifier> m_Notifier;
};
