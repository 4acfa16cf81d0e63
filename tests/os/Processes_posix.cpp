/*
 * Starts the child with posix_spawn from /proc/self/exe and keeps its pid until Wait reaps it; the
 * destructor waits too, so no zombie stays behind.
 */
#include "Processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostest {

long ThisProcess() {
    return static_cast<long>(::getpid());
}

const char* RefusedEventName() {
    return "no/such/folder";
}

TChild::TChild(const std::string& role, const std::string& name) {
    std::string program = "/proc/self/exe", child = "--child", r = role, n = name;
    char* argv[] = {program.data(), child.data(), r.data(), n.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) m_nHandle = pid;
}

TChild::~TChild() {
    Wait();
}

int TChild::Wait() {
    if (m_nHandle < 0) return -1;
    int status = 0;
    const pid_t pid = static_cast<pid_t>(m_nHandle);
    // Cleared first, so the pid is reaped only once and a second Wait gives -1.
    m_nHandle = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace ostest
