// TestPinvale.exe: simulated RN4410 digital-I/O boards, the Windows program.
//
// With --headless the board runs without a window: app/'s TConsoleHost on the
// Win32 board loop of the main thread, logging to standard output and taking
// operator commands from standard input (a reader thread, Stdio_windows), and
// Ctrl+C, Ctrl+Break or the console's closing end it (StopSignals_windows).
// --help, --version and --check-script print and end. Without --headless the
// window (TPinvaleWindow: the window's logic with its Win32 view) runs on the
// thread's message loop, with the control API, --record and --fault and
// --start as the Linux window takes them.
//
// A GUI-subsystem program (no console of its own when started from
// Explorer): its standard handles are used as the parent gave them (a
// pipe, a file, a console); where one is missing it writes to and reads
// from the console of the program it was started from (docs/windows.md).
// Its output is the Linux program's byte for byte: lines end in "\n".
#include "BoardLoop_win32.h"
#include "ConsoleHost.h"
#include "ControlServer.h"
#include "CrashReport.h"
#include "EventScripter.h"
#include "LinkOptions.h"
#include "PinvaleWindow.h"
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

// The window: its six settings are its edits, which it loads from the file
// beside the program; the API's, the link's and --start come from the options.
int RunWindowed(const TProgramOptions& options) {
    if (!options.sBoardOption.empty()) {
        std::fprintf(stderr,
                     "TestPinvale: --%s applies only with --headless (the window takes its "
                     "settings from %s)\n",
                     options.sBoardOption.c_str(),
                     os::Utf8Of(options.settings.path.filename()).c_str());
        return 2;
    }
    TCrashReport crashReport(ProgramPath());
    TPinvaleWindow window(ProgramPath(), crashReport, [](IScriptOwner& owner) {
        return std::make_unique<TEventScripter>(owner);
    });
    crashReport.Ask = [&window, &crashReport](const std::string& message) {
        switch (window.View().AskCrashChoice(crashReport.ProgramName(), message,
                                             crashReport.WhereTheReportIs())) {
        case form::TCrashChoice::Restart:
            return TCrashReport::TChoice::Restart;
        case form::TCrashChoice::Close:
            return TCrashReport::TChoice::Close;
        case form::TCrashChoice::Continue:
            break;
        }
        return TCrashReport::TChoice::Continue;
    };
    // Restart: a fresh copy of this program with the same command line, as the
    // Linux window's box starts one; this copy then ends.
    crashReport.Restart = [] {
        std::wstring command = GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    };
    TFormLogic& logic = window.Logic();
    logic.SetControlFolders(options.control.recordings, options.control.scripts);
    std::unique_ptr<control::TControlServer> server;
    if (options.control.enabled) {
        server = std::make_unique<control::TControlServer>(logic, options.control);
        if (const auto error = server->Start()) {
            std::fprintf(stderr, "TestPinvale: --control: %s\n", error->c_str());
            return 2;
        }
        std::fprintf(stderr, "TestPinvale: control API at %s\n", server->Url().c_str());
        std::fflush(stderr);
    }
    if (const std::string error = StartLinkOptions(logic.LinkControl(), options); !error.empty()) {
        std::fprintf(stderr, "TestPinvale: %s\n", error.c_str());
        return 1;
    }
    window.View().Show();
    if (options.bStart) // as the operator's first click, once the loop runs
        window.Loop().Post([&logic] { logic.Clicked("btnStartDIO"); });
    const int status = window.View().RunMessageLoop();
    server.reset(); // before the board it reaches
    return status;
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
    if (!parsed.options->bHeadless) return RunWindowed(*parsed.options);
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
