// TestPinvale: simulated RN4410 digital-I/O boards.
//
// This release has no window yet: with or without --headless the program
// runs the boards headless, logging to standard output and taking operator
// commands from standard input.
#include "ConsoleHost.h"
#include "HeadlessOptions.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <cstdio>

namespace {

// --check-script FILE: "OK", or the compiler's error, on standard output;
// a file that cannot be read is an error on standard error. Exit 0 or 1.
int CheckScriptFile(const QString& file) {
    try {
        const QString error = TEventScripter::CheckScript(file);
        std::printf("%s\n", error.isEmpty() ? "OK" : qPrintable(error));
        return error.isEmpty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TestPinvale: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TestPinvale"));
    // A board answers on the local network: no datagram goes through a proxy,
    // and no proxy lookup thread starts behind the first socket.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const TOptionsResult parsed = ParseHeadlessOptions(QCoreApplication::arguments());
    if (!parsed.message.isEmpty()) {
        std::fputs(qPrintable(parsed.message), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "TestPinvale: %s\n", qPrintable(parsed.error));
        return 2;
    }
    if (!parsed.options->sCheckScript.isEmpty())
        return CheckScriptFile(parsed.options->sCheckScript);
    if (!parsed.options->bHeadless)
        std::fputs("TestPinvale: this release has no window yet; running headless\n", stderr);
    TConsoleHost host(*parsed.options);
    return host.Run();
}
