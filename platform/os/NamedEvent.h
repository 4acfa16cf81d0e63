// TNamedEvent: a machine-wide auto-reset event, found by its name.
//
// Every process that opens the same name shares one event. SetEvent leaves it
// signalled (setting a signalled event changes nothing); a successful wait
// takes the signal, so each signal releases one waiter; ResetEvent clears it.
//
// One file per system: NamedEvent_posix.cpp and NamedEvent_windows.cpp.
//
// POSIX: a named semaphore ("/<name>", under /dev/shm on Linux) whose count
// stands for the signal. SetEvent posts only when the count is 0, so the
// count stays at 1 at most; two processes setting at the very same moment can
// still leave a count of 2, which the next waiter's ResetEvent drains (the
// event's users wait, then reset, as the turn protocol of the script host
// does). The name outlives the processes, as the signal state does: a copy
// that starts later finds the event as the last one left it, which is why its
// users signal it when they create it.
//
// Windows: the system's own named auto-reset event ("Global\<name>", one for
// every session of the machine). It lives while a process has it open, so a
// copy that starts after every other has ended finds it anew, unsignalled.
//
// If the system refuses the name (no /dev/shm, an object of that name made
// by another user, a name the system cannot hold), an event private to this
// process stands in and Shared() says so: the event then works inside this
// process only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace os {

class TNamedEvent {
public:
    // Opens the event of that name (letters, digits, '.', '_', '-'), creating
    // it unsignalled when it does not exist yet.
    explicit TNamedEvent(const std::string& name);
    ~TNamedEvent();
    TNamedEvent(const TNamedEvent&) = delete;
    TNamedEvent& operator=(const TNamedEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits at most `ms` for the signal; true when it came (and was taken).
    bool WaitFor(uint32_t ms);

    const std::string& Name() const { return m_sName; }
    bool Shared() const { return m_bShared; }
    // Why the system refused the named one ("" while Shared()).
    const std::string& Problem() const { return m_sProblem; }

    // Removes the name from the system (users that have it open keep it). On
    // Windows a name goes with its last user, and this does nothing.
    static void Remove(const std::string& name);

private:
    struct TSystem; // the system's object, in the system's own file
    std::string m_sName;
    std::string m_sProblem;
    bool m_bShared = false;
    std::unique_ptr<TSystem> m_pSystem;
};

} // namespace os
