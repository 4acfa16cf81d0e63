/*
 * Starts this program again with CreateProcessW and keeps the process handle until Wait, called by
 * a test or by the destructor, has fetched the exit code and closed it.
 */
#include "Processes.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace ostest {

long ThisProcess() {
    return static_cast<long>(GetCurrentProcessId());
}

const char* RefusedEventName() {
    return "no\\such\\folder"; // "Global\no\such\folder": a folder of objects that is not there
}

TChild::TChild(const std::string& role, const std::string& name) {
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return;
    // Role and name are widened character by character and not quoted, so they must be plain ASCII
    // without spaces.
    std::wstring line = L"\"" + std::wstring(program) + L"\" --child " +
                        std::wstring(role.begin(), role.end()) + L" " +
                        std::wstring(name.begin(), name.end());
    // CreateProcessW may write into its command line, so it gets a writable copy.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &info))
        return;
    CloseHandle(info.hThread);
    m_nHandle = reinterpret_cast<std::intptr_t>(info.hProcess);
}

TChild::~TChild() {
    Wait();
}

int TChild::Wait() {
    if (m_nHandle < 0) return -1;
    const HANDLE process = reinterpret_cast<HANDLE>(m_nHandle);
    m_nHandle = -1;
    DWORD code = 1;
    // A child still running after 30 seconds counts as failed and gives -1.
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        code = static_cast<DWORD>(-1);
    CloseHandle(process);
    return static_cast<int>(code);
}

} // namespace ostest
