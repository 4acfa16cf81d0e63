// What tests/os needs of processes, one file per system (Processes_posix.cpp,
// Processes_windows.cpp): this test program started again as a child with a
// role, and a name for an event that the system refuses.
#pragma once

#include <cstdint>
#include <string>

namespace ostest {

// This process's number, to keep the names of one test run apart.
long ThisProcess();

// The event name the system will not hold (a folder that does not exist).
const char* RefusedEventName();

// This test program run again as `tst_os --child <role> <name>` (main.cpp
// hands that to RunChildRole).
class TChild {
public:
    TChild(const std::string& role, const std::string& name);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    // Waits for it to end: its exit code, -1 when it could not be started.
    int Wait();

private:
    std::intptr_t m_nHandle = -1; // a pid, or a process handle
};

// A child's work: its exit code (tst_named_event.cpp).
int RunChildRole(const std::string& role, const std::string& name);

} // namespace ostest
