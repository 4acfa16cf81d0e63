#include "HeadlessOptions.h"

#include <QCommandLineParser>

namespace {

// A decimal number within [low, high], or an error text naming the option.
QString CheckNumber(const QString& option, const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return QStringLiteral("--%1: '%2' is not a number from %3 to %4")
            .arg(option, text)
            .arg(low)
            .arg(high);
    return {};
}

} // namespace

TOptionsResult ParseHeadlessOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated RN4410 digital-I/O boards. Reads operator commands "
                       "(start, stop, di, do, write-byte, key, quit) from standard input."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window."));
    const QCommandLineOption serverIP(QStringLiteral("server-ip"),
                                      QStringLiteral("Host address or name (127.0.0.1)."),
                                      QStringLiteral("addr"));
    const QCommandLineOption serverPort(QStringLiteral("server-port"),
                                        QStringLiteral("Host UDP port (6989)."),
                                        QStringLiteral("port"));
    const QCommandLineOption devicePort(QStringLiteral("device-port"),
                                        QStringLiteral("UDP port the boards listen on (6988)."),
                                        QStringLiteral("port"));
    const QCommandLineOption deviceCount(QStringLiteral("device-count"),
                                         QStringLiteral("Number of boards, 1 to 16 (8)."),
                                         QStringLiteral("n"));
    const QCommandLineOption readDILog(QStringLiteral("read-di-log"),
                                       QStringLiteral("Log ReadDI requests and replies too."));
    parser.addOptions({headless, serverIP, serverPort, devicePort, deviceCount, readDILog});

    TOptionsResult result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.message = QStringLiteral("TestPinvale %1\n").arg(QStringLiteral(KIT_VERSION));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]);
        return result;
    }

    THeadlessOptions o;
    o.bHeadless = parser.isSet(headless);
    if (parser.isSet(serverIP)) o.sServerIP = parser.value(serverIP);
    if (parser.isSet(serverPort)) o.sServerPort = parser.value(serverPort);
    if (parser.isSet(devicePort)) o.sDevicePort = parser.value(devicePort);
    if (parser.isSet(deviceCount)) o.sDeviceCount = parser.value(deviceCount);
    o.bReadDILog = parser.isSet(readDILog);

    if (o.sServerIP.trimmed().isEmpty())
        result.error = QStringLiteral("--server-ip: empty address");
    for (const QString& e : {CheckNumber(QStringLiteral("server-port"), o.sServerPort, 1, 65535),
                             CheckNumber(QStringLiteral("device-port"), o.sDevicePort, 1, 65535),
                             CheckNumber(QStringLiteral("device-count"), o.sDeviceCount, 1, 16)})
        if (result.error.isEmpty()) result.error = e;
    if (result.error.isEmpty()) result.options = o;
    return result;
}
