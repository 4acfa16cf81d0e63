// The Windows side of starting this machine's bus server (LocalServer.cpp):
// the nats-server.exe installed beside the component (the kit's installer
// puts it there), the user's local application data for its files, and a
// process of its own that outlives the host: no console, no inherited
// handle, out of the host's job where the job allows it.
#include "rv/LocalServer_Platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace rv::detail {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder of the module this code is linked into: the component's DLL,
// or velmora-cli.exe.
std::wstring OwnFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &module))
        return {};
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// One argument as the C runtime's (and Go's) command-line parser reads it
// back: quoted when it holds a blank or a quote, backslashes doubled before
// a quote.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

const char* const kServerPlaces = "%VELMORA_NATS_SERVER%, nats-server.exe beside the component";

// %VELMORA_NATS_SERVER% when set (empty: none), else nats-server.exe in the
// component's own folder.
std::string FindServerProgram() {
    if (const wchar_t* chosen = _wgetenv(L"VELMORA_NATS_SERVER"))
        return *chosen && IsFile(chosen) ? Utf8(chosen) : "";
    const std::wstring folder = OwnFolder();
    if (folder.empty()) return "";
    const std::wstring candidate = folder + L"\\nats-server.exe";
    return IsFile(candidate) ? Utf8(candidate) : "";
}

// %LOCALAPPDATA%\BenchKit\velmora; "" when it cannot be made.
std::string RunFolder() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (!local || !*local || !IsFolder(local)) return "";
    std::wstring folder = local;
    for (const wchar_t* part : {L"\\BenchKit", L"\\velmora"}) {
        folder += part;
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return IsFolder(folder) ? Utf8(folder) : "";
}

bool Alive(long pid) {
    if (pid <= 0) return false;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Windows has no termination request a detached console program can be
// sent: the server is ended. It keeps nothing that could be lost.
void Terminate(long pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

void PruneOldLogs(const std::string& folder, const std::string& logName) {
    const std::wstring base = Wide(folder) + L"\\";
    std::vector<std::wstring> cut;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + Wide(logName) + L".*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                cut.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(cut.begin(), cut.end()); // the time stamps sort as text
    for (size_t i = 0; i + 2 < cut.size(); ++i)
        DeleteFileW((base + cut[i]).c_str());
}

// No console (so no window), a process group of its own (the host's Ctrl+C
// is not its), and out of the host's job so that closing the job does not
// end it; a job that allows no breakaway keeps it. Its standard handles are
// the null device and the only handles it inherits (a handle list): none of
// the host's sockets, files or pipes (under Wine a pipe it held would keep
// the host's reader waiting for its end).
bool Spawn(const std::vector<std::string>& args, const std::string& folder) {
    std::wstring commandLine;
    for (const std::string& a : args)
        commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(a));
    const std::wstring program = Wide(args.front());
    std::wstring workFolder = Wide(folder);
    if (workFolder.empty()) {
        const size_t slash = program.find_last_of(L"\\/");
        if (slash != std::wstring::npos) workFolder = program.substr(0, slash);
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool ok = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
              UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null,
                                        sizeof null, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError =
        null;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    bool started = false;
    for (const DWORD breakaway : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
        if (!ok) break;
        started = CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags | breakaway, nullptr,
            workFolder.empty() ? nullptr : workFolder.c_str(), &startup.StartupInfo, &process);
        if (started || GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (ok) DeleteProcThreadAttributeList(attributes);
    CloseHandle(null);
    if (!started) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace rv::detail
