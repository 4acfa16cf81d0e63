// The named event on Windows: the system's own auto-reset event, which already
// keeps at most one signal and releases one waiter per signal.
#include "NamedEvent.h"

#include "SystemError.h"
#include "WideText_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace os {

namespace {

// Every session of the machine sees the "Global\" namespace, as every user
// of a machine sees a POSIX named semaphore.
std::wstring ObjectName(const std::string& name) {
    return L"Global\\" + WideFromUtf8(name);
}

} // namespace

struct TNamedEvent::TSystem {
    HANDLE event = nullptr;
};

TNamedEvent::TNamedEvent(const std::string& name)
    : m_sName(name), m_pSystem(std::make_unique<TSystem>()) {
    m_pSystem->event = CreateEventW(nullptr, FALSE, FALSE, ObjectName(name).c_str());
    if (m_pSystem->event) {
        m_bShared = true;
    } else {
        m_sProblem = SystemErrorText(static_cast<int>(GetLastError()));
        m_pSystem->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
}

TNamedEvent::~TNamedEvent() {
    if (m_pSystem->event) CloseHandle(m_pSystem->event);
}

void TNamedEvent::SetEvent() {
    ::SetEvent(m_pSystem->event);
}

void TNamedEvent::ResetEvent() {
    ::ResetEvent(m_pSystem->event);
}

bool TNamedEvent::WaitFor(uint32_t ms) {
    // INFINITE is 0xFFFFFFFF: the longest wait asked for stays a finite one.
    const DWORD limit = ms == INFINITE ? INFINITE - 1 : ms;
    return WaitForSingleObject(m_pSystem->event, limit) == WAIT_OBJECT_0;
}

void TNamedEvent::Remove(const std::string&) {}

} // namespace os
