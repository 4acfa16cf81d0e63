// TestPinvale.exe: simulated RN4410 digital-I/O boards, the Windows program.
//
// With --headless the board runs without a window: app/'s TConsoleHost on the
// Win32 board loop of the main thread, logging to standard output and taking
// operator commands from standard input (a reader thread, Stdio_windows), and
// Ctrl+C, Ctrl+Break or the console's closing end it (StopSignals_windows).
// --help, --version and --check-script print and end. The window is not
// wired to the board yet: without --headless the program says so and ends 2.
//
// A GUI-subsystem program (no console of its own when started from
// Explorer): its standard handles are used as the parent gave them (a
// pipe, a file, a console); where one is missing it writes to and reads
// from the console of the program it was started from (docs/windows.md).
// Its output is the Linux program's byte for byte: lines end in "\n".
#include "BoardLoop_win32.h"
#include "ConsoleHost.h"
#include "ControlServer.h"
#include "EventScripter.h"
#include "ProgramOptions.h"
#include "SettingsPlace.h"
#include "Utf8Path.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

bool Usable(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

// Where the parent gave no standard handle (a console started it, and this
// GUI program got none), the parent's console stands in for it.
void UseParentConsole() {
    if (Usable(GetStdHandle(STD_OUTPUT_HANDLE)) && Usable(GetStdHandle(STD_ERROR_HANDLE)) &&
        Usable(GetStdHandle(STD_INPUT_HANDLE)))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return; // Explorer: nothing to write to
    const auto reopen = [](DWORD which, const wchar_t* device, const wchar_t* mode, FILE* file) {
        if (Usable(GetStdHandle(which))) return;
        FILE* reopened = nullptr;
        if (_wfreopen_s(&reopened, device, mode, file) != 0) return;
        SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    };
    reopen(STD_OUTPUT_HANDLE, L"CONOUT$", L"w", stdout);
    reopen(STD_ERROR_HANDLE, L"CONOUT$", L"w", stderr);
    reopen(STD_INPUT_HANDLE, L"CONIN$", L"r", stdin);
}

// The program's arguments as UTF-8 texts, its name first (the wide command
// line: the ANSI one loses what the code page cannot spell).
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(os::Utf8Of(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return arguments;
}

std::filesystem::path ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Prints --help/--version or a bad option; the exit status, or -1 to go on.
int Report(const TOptionsResult& parsed) {
    if (!parsed.message.empty()) {
        std::fputs(parsed.message.c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "TestPinvale: %s\n", parsed.error.c_str());
        return 2;
    }
    return -1;
}

// --check-script FILE: "OK", or the compiler's error, on standard output;
// a file that cannot be read is an error on standard error. Exit 0 or 1.
int CheckScriptFile(const std::string& file) {
    try {
        const std::string error = TEventScripter::CheckScript(os::PathFromUtf8(file));
        std::printf("%s\n", error.empty() ? "OK" : error.c_str());
        return error.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TestPinvale: %s\n", e.what());
        return 1;
    }
}

int RunHeadless(const TProgramOptions& options) {
    loop::TWin32BoardLoop loop; // the board's, on this thread's messages; outlives the host
    bool quit = false;
    TConsoleHost host(loop, options, [&quit] { quit = true; });
    std::unique_ptr<control::TControlServer> server;
    if (options.control.enabled) {
        server = std::make_unique<control::TControlServer>(host, options.control);
        if (const auto error = server->Start()) {
            std::fprintf(stderr, "TestPinvale: --control: %s\n", error->c_str());
            return 2;
        }
        std::fprintf(stderr, "TestPinvale: control API at %s\n", server->Url().c_str());
        std::fflush(stderr);
    }
    if (const std::optional<int> status = host.Begin()) return *status;
    while (!quit) loop.PumpUntil([&quit] { return quit; }, 60000);
    return 0;
}

int Run() {
    UseParentConsole();
    // Lines end in "\n" on both streams, as the Linux program's do and as the
    // log (written by WriteFile) always does: not the C runtime's "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const TOptionsResult parsed =
        ParseProgramOptions(Arguments(), ProgramDefaults(ChooseSettingsPlace(ProgramPath())));
    if (const int status = Report(parsed); status >= 0) return status;
    if (!parsed.options->sCheckScript.empty())
        return CheckScriptFile(parsed.options->sCheckScript);
    if (!parsed.options->bHeadless) {
        std::fputs("TestPinvale: this build has no window yet; TestPinvale --headless runs the "
                   "board without one\n",
                   stderr);
        return 2;
    }
    return RunHeadless(*parsed.options);
}

} // namespace

int main() {
    try {
        const int status = Run();
        std::fflush(stdout);
        std::fflush(stderr);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TestPinvale: %s\n", e.what());
        return 1;
    }
}
