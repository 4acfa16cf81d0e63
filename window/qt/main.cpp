// TestPinvale: simulated RN4410 digital-I/O boards.
//
// Opens the window (TfrmPinvale) and runs the event loop until it closes.
// With --headless, or where no display is available, the same board runs
// without a window: TConsoleHost logs to standard output and takes operator
// commands from standard input (app/ConsoleHost.h, on a Qt board loop here).
// --help, --version and --check-script never need a display. Both read the
// settings file (beside the program, or the user's own: SettingsPlace.h);
// only the window writes it.
#include "BoardLoop_qt.h"
#include "ConsoleHost.h"
#include "ControlServer.h"
#include "CrashBox.h"
#include "EventScripter.h"
#include "LinkOptions.h"
#include "ProgramOptions.h"
#include "QtPath.h"
#include "SettingsPlace.h"
#include "StopSignals.h"
#include "Utf8Path.h"
#include "frmPinvale.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether option `name` is given, alone or as "name=value".
bool HasArgument(int argc, char** argv, const char* name) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 &&
            (argv[i][length] == '\0' || argv[i][length] == '='))
            return true;
    return false;
}

// Whether a window can be shown: a platform was chosen explicitly, a Wayland
// display is named, or the X display is remote or its local socket answers.
bool DisplayAvailable() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return false;
    if (!display.startsWith(':')) return true; // host:n: let the toolkit try
    const QByteArray number = display.mid(1).split('.').first();
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Options that only print (help, version) or check a script: none needs a
// display, so they run without one wherever the program is started.
bool NeedsNoDisplay(int argc, char** argv) {
    for (const char* name :
         {"--headless", "--check-script", "--help", "--help-all", "-h", "-?", "--version", "-v"})
        if (HasArgument(argc, argv, name)) return true;
    return false;
}

// While the window's platform starts: the toolkit's messages are held back,
// and its failure to start (no display it can use) becomes one line that
// names the way without a window.
QStringList g_HeldMessages;

void HoldPlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_HeldMessages.append(qFormatLogMessage(type, context, text));
        return;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM"), display = qgetenv("DISPLAY");
    std::fprintf(stderr,
                 "TestPinvale: the window cannot open: no display could be used (platform %s, "
                 "DISPLAY=%s); TestPinvale --headless runs the board without a window\n",
                 platform.isEmpty() ? "default" : platform.constData(), display.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void ReleasePlatformMessages() {
    qInstallMessageHandler(nullptr);
    for (const QString& text : std::exchange(g_HeldMessages, {}))
        std::fprintf(stderr, "%s\n", qPrintable(text));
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

// The program's arguments as UTF-8 texts, its name first.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments())
        arguments.push_back(a.toStdString());
    return arguments;
}

// The settings of the program file, placed by SettingsPlace.h.
TSettingsPlace ProgramSettingsPlace() {
    return ChooseSettingsPlace(PathOf(QCoreApplication::applicationFilePath()));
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

// What both modes set up once the application object exists.
void SetUpApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("TestPinvale"));
    // A board answers on the local network: no datagram goes through a proxy,
    // and no proxy lookup thread starts behind the first socket.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// The remote-control API of `board`, when asked for. Its address goes to
// standard error; a server that cannot start is an error: no server, status 2.
struct TControlStart {
    std::unique_ptr<control::TControlServer> server;
    int status = -1; // >= 0: exit with it
};
TControlStart StartControl(IControlledBoard& board, const TProgramOptions& options) {
    TControlStart started;
    if (!options.control.enabled) return started;
    started.server = std::make_unique<control::TControlServer>(board, options.control);
    if (const auto error = started.server->Start()) {
        std::fprintf(stderr, "TestPinvale: --control: %s\n", error->c_str());
        started.server.reset();
        started.status = 2;
        return started;
    }
    std::fprintf(stderr, "TestPinvale: control API at %s\n", started.server->Url().c_str());
    std::fflush(stderr);
    return started;
}

int RunHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SetUpApplication();
    // The settings file gives the defaults (the file the window would read; the
    // board makes nothing); options override them for this run.
    const TOptionsResult parsed =
        ParseProgramOptions(Arguments(), ProgramDefaults(ProgramSettingsPlace()));
    if (const int status = Report(parsed); status >= 0) return status;
    if (!parsed.options->sCheckScript.empty())
        return CheckScriptFile(parsed.options->sCheckScript);
    loop::TQtBoardLoop loop; // the board's, on this thread's event loop; outlives the host
    TConsoleHost host(loop, *parsed.options, [] { QCoreApplication::exit(0); });
    const TControlStart control = StartControl(host, *parsed.options);
    if (control.status >= 0) return control.status;
    if (const std::optional<int> status = host.Begin()) return *status;
    return QCoreApplication::exec();
}

int RunWindow(int argc, char** argv) {
    qInstallMessageHandler(HoldPlatformMessage);
    TPinvaleApplication app(argc, argv);
    ReleasePlatformMessages();
    SetUpApplication();
    // The window's own six settings are its edits, which it loads from the file
    // (placed again by the same rule); the API's come from the defaults.
    const TOptionsResult parsed =
        ParseProgramOptions(Arguments(), ProgramDefaults(ProgramSettingsPlace()));
    if (const int status = Report(parsed); status >= 0) return status;
    if (!parsed.options->sBoardOption.empty()) {
        std::fprintf(stderr,
                     "TestPinvale: --%s applies only with --headless (the window takes its "
                     "settings from %s)\n",
                     parsed.options->sBoardOption.c_str(),
                     os::Utf8Of(parsed.options->settings.path.filename()).c_str());
        return 2;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));

    TCrashReport crashReport(PathOf(QCoreApplication::applicationFilePath()));
    UseCrashBox(crashReport);
    app.SetCrashReport(&crashReport);
    TfrmPinvale frmPinvale(
        QCoreApplication::applicationFilePath(), crashReport,
        [](IScriptOwner& owner) { return std::make_unique<TEventScripter>(owner); });
    frmPinvale.SetControlFolders(parsed.options->control.recordings,
                                 parsed.options->control.scripts);
    const TControlStart control = StartControl(frmPinvale.Logic(), *parsed.options);
    if (control.status >= 0) {
        app.SetCrashReport(nullptr);
        return control.status;
    }
    // --record and --fault act on the link as in the console: before anything runs
    // (after the API, whose log and events then have their lines too).
    if (const std::string error = StartLinkOptions(frmPinvale.LinkControl(), *parsed.options);
        !error.empty()) {
        std::fprintf(stderr, "TestPinvale: %s\n", error.c_str());
        app.SetCrashReport(nullptr);
        return 1;
    }
    // A supervisor's SIGTERM (or Ctrl+C) closes the window as its close button
    // does, except that a failed save ends the program instead of asking.
    TStopSignals stopSignals(frmPinvale.DIOEngine().Loop(),
                             [&frmPinvale] { frmPinvale.CloseBySignal(); });
    frmPinvale.show();
    if (parsed.options->bStart) // as the operator's first click, once the loop runs
        QTimer::singleShot(0, &frmPinvale, [&frmPinvale] {
            frmPinvale.findChild<QPushButton*>(QStringLiteral("btnStartDIO"))->click();
        });
    const int status = QApplication::exec();
    app.SetCrashReport(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (NeedsNoDisplay(argc, argv)) return RunHeadless(argc, argv);
    if (!DisplayAvailable()) {
        std::fputs("TestPinvale: no display available; running headless\n", stderr);
        return RunHeadless(argc, argv);
    }
    return RunWindow(argc, argv);
}
