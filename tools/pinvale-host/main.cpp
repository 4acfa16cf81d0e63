// pinvale-host: plays the equipment-control host against a simulator or a
// real board, for people poking at one by hand.
//
//   pinvale-host [--board HOST:PORT] [--listen PORT] [--wait MS] [--stamp] CMD ...
//   pinvale-host replay FILE.pcap [...]   (Replay.h)
//
// Commands run in the order given. Each request is sent from the listen
// port; then the tool waits for the reply (request code + 1), printing every
// datagram that arrives meanwhile - greetings and DI reports included - as
// its hex text and a line decoded from the board protocol's table. Replies
// come to the listen port because that is where the board is configured to
// send (its Server Port), not because the request came from there. With
// --stamp every datagram line starts with the seconds since the tool started
// ("1.250 << ..."), for checking a script's timing.
//
// Exit status: 0 when every request was answered, 1 when one was not, 2 for
// a usage error. Values are not range-checked beyond one byte each, so that
// out-of-range requests can be sent on purpose.
#include "BoardProtocol.h"
#include "KitVersion.h"
#include "Replay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdio>
#include <stdexcept>

namespace {

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One byte from a decimal or 0x-hexadecimal text.
char Byte(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 0);
    if (!ok || value > 255)
        throw TUsageError(
            QStringLiteral("'%1' is not a byte value (0-255)").arg(text).toStdString());
    return static_cast<char>(value);
}

// Hex bytes, given as separate words ("81 00") or run together ("8100").
QByteArray HexBytes(const QStringList& words) {
    QByteArray bytes;
    for (const QString& w : words) {
        const QByteArray b = QByteArray::fromHex(w.toLatin1());
        if (w.size() % 2 != 0 || b.size() * 2 != w.size())
            throw TUsageError(QStringLiteral("'%1' is not hex bytes").arg(w).toStdString());
        bytes += b;
    }
    return bytes;
}

QByteArray Bytes(const QStringList& args) {
    QByteArray p;
    for (const QString& a : args)
        p += Byte(a);
    return p;
}

// One row per command: its request, its arguments and how they become the payload.
struct TCommand {
    const char* name;
    const char* request; // message name in the protocol table; "" for listen
    const char* args;
    int argc; // -1: at least two, the rest hex bytes
    QByteArray (*payload)(const QStringList& a);
};

const TCommand kCommands[] = {
    {"keep", "KeepConnection", "", 0, [](const QStringList&) { return QByteArray(); }},
    {"event-notify", "EventNotify", "on|off", 1,
     [](const QStringList& a) {
         if (a[0] != "on" && a[0] != "off") throw TUsageError("event-notify takes on or off");
         return QByteArray(1, a[0] == "on" ? '\1' : '\0');
     }},
    {"read-di", "ReadDI", "FIRST COUNT", 2, Bytes},
    {"read-do", "ReadDO", "FIRST COUNT", 2, Bytes},
    {"clear-do", "ClearDO", "FIRST COUNT", 2, Bytes},
    {"write-do", "WriteDO", "FIRST HEXBYTES...", -1,
     [](const QStringList& a) {
         const QByteArray data = HexBytes(a.mid(1));
         return QByteArray(1, Byte(a[0])) + char(data.size()) + data;
     }},
    {"write-do-bit", "WriteDOBit", "ADDR BIT VALUE", 3, Bytes},
    {"set-timeout", "SetTimeout", "N", 1, Bytes},
    {"version", "VersionInfo", "", 0, [](const QStringList&) { return QByteArray(); }},
    {"listen", "", "SECONDS", 1, nullptr},
};

const TCommand* FindCommand(const QString& name) {
    for (const auto& c : kCommands)
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: pinvale-host [--board HOST:PORT] [--listen PORT] [--wait MS] [--stamp] "
                 "CMD ...\n"
                 "       pinvale-host replay FILE.pcap [--board HOST:PORT] [--listen PORT]\n"
                 "                           [--speed X | --as-fast] [--wait MS] [--max-gap S]\n"
                 "                           [--settle MS] [--timing MS]\n"
                 "  --board   the board's address and device port (127.0.0.1:6988)\n"
                 "  --listen  the host port the board sends to (6989)\n"
                 "  --wait    how long to wait for each reply, in ms (1000)\n"
                 "  --stamp   start each datagram line with the seconds since the start (1.250)\n"
                 "  --help, --version  print and exit\n"
                 "  replay    sends the host's requests of a recording and compares the\n"
                 "            board's messages with the recorded ones; exit 1 on a difference\n"
                 "  --max-gap the longest wait before a replayed request, in s (3600): a longer\n"
                 "            one is refused as a bad time stamp\n"
                 "  --settle  how long to listen after the last request, and after each with\n"
                 "            --as-fast, in ms (three times the recording's longest reply,\n"
                 "            200 to 10000)\n"
                 "  --timing  a message later after its request than recorded by more than\n"
                 "            this many ms is a difference (times are not compared without)\n"
                 "commands:\n");
    for (const auto& c : kCommands)
        std::fprintf(to, "  %s %s\n", c.name, c.args);
    std::fprintf(to, "  (listen takes fractions too: listen 0.5)\n");
}

class THost {
public:
    QHostAddress boardAddress = QHostAddress::LocalHost;
    quint16 boardPort = 6988;
    int waitMs = 1000;
    bool allAnswered = true;
    bool stamp = false;
    QElapsedTimer sinceStart; // started before any option is read
    QUdpSocket socket;

    void Print(const char* arrow, const QByteArray& d) {
        if (stamp) std::printf("%.3f ", static_cast<double>(sinceStart.nsecsElapsed()) / 1e9);
        std::printf("%s %s\n   %s\n", arrow, board::HexText(ByteView(d)).c_str(),
                    board::DescribeDatagram(ByteView(d)).c_str());
        std::fflush(stdout);
    }

    // Prints what arrives for `ms`; stops early when a datagram with `until` arrives.
    bool Receive(int ms, int until = -1) {
        QElapsedTimer t;
        t.start();
        for (qint64 left = ms; left > 0; left = ms - t.elapsed()) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(static_cast<int>(left)))
                continue;
            while (socket.hasPendingDatagrams()) {
                const QByteArray d = socket.receiveDatagram(board::kReceiveBuffer).data();
                Print("<<", d);
                if (until >= 0 && d.size() >= 2 &&
                    (static_cast<uint8_t>(d[0]) | static_cast<uint8_t>(d[1]) << 8) == until)
                    return true;
            }
        }
        return false;
    }

    void Run(const TCommand& c, const QStringList& args) {
        if (!c.payload) {
            bool ok = false;
            const double seconds = args[0].toDouble(&ok);
            if (!ok || seconds < 0) throw TUsageError("listen takes a number of seconds");
            Receive(static_cast<int>(seconds * 1000));
            return;
        }
        const board::TMessageEntry* entry = board::FindMessage(c.request);
        const QByteArray request =
            ToByteArray(board::BuildDatagram(entry->code, ByteView(c.payload(args))));
        Print(">>", request);
        if (socket.writeDatagram(request, boardAddress, boardPort) != request.size())
            throw std::runtime_error("send failed: " + socket.errorString().toStdString());
        if (!Receive(waitMs, entry->code + 1)) {
            std::fprintf(stderr, "pinvale-host: no reply to %s within %d ms\n", entry->name,
                         waitMs);
            allAnswered = false;
        }
    }
};

// Splits the command words into commands with their arguments.
QList<QPair<const TCommand*, QStringList>> ParseCommands(const QStringList& words) {
    QList<QPair<const TCommand*, QStringList>> list;
    for (int i = 0; i < words.size();) {
        const TCommand* c = FindCommand(words[i]);
        if (!c)
            throw TUsageError(QStringLiteral("unknown command '%1'").arg(words[i]).toStdString());
        int n = c->argc;
        if (n < 0) { // variadic: up to the next command name
            n = 0;
            while (i + 1 + n < words.size() && !FindCommand(words[i + 1 + n]))
                ++n;
            if (n < 2) throw TUsageError(std::string(c->name) + " takes " + c->args);
        }
        if (i + n >= words.size())
            throw TUsageError(std::string("usage: ") + c->name + " " + c->args);
        list.append({c, words.mid(i + 1, n)});
        i += 1 + n;
    }
    if (list.isEmpty()) throw TUsageError("no command given");
    return list;
}

int Main(const QStringList& argv) {
    if (argv.size() > 1 && argv[1] == "replay") {
        try {
            return RunReplay(argv.mid(2));
        } catch (const std::invalid_argument& e) {
            throw TUsageError(e.what());
        }
    }
    THost host;
    host.sinceStart.start();
    quint16 listenPort = 6989;
    QStringList words = argv.mid(1);
    while (!words.isEmpty() && words[0].startsWith("--")) {
        const QString option = words.takeFirst();
        if (option == "--help") {
            Usage(stdout);
            return 0;
        }
        if (option == "--stamp") {
            host.stamp = true;
            continue;
        }
        if (option == "--version") {
            std::printf("pinvale-host %s\n", KIT_VERSION);
            return 0;
        }
        if (words.isEmpty()) throw TUsageError((option + " needs a value").toStdString());
        const QString value = words.takeFirst();
        bool ok = false;
        if (option == "--board") {
            const int colon = value.lastIndexOf(':');
            const uint port = value.mid(colon + 1).toUInt(&ok);
            if (colon <= 0 || !ok || port == 0 || port > 65535)
                throw TUsageError("--board takes HOST:PORT");
            host.boardPort = static_cast<quint16>(port);
            const QString name = value.left(colon);
            if (!host.boardAddress.setAddress(name)) {
                const QHostInfo info = QHostInfo::fromName(name);
                if (info.addresses().isEmpty())
                    throw std::runtime_error("cannot resolve " + name.toStdString());
                host.boardAddress = info.addresses().first();
            }
        } else if (option == "--listen") {
            const uint port = value.toUInt(&ok);
            if (!ok || port > 65535) throw TUsageError("--listen takes a port number");
            listenPort = static_cast<quint16>(port);
        } else if (option == "--wait") {
            host.waitMs = value.toInt(&ok);
            if (!ok || host.waitMs < 0) throw TUsageError("--wait takes milliseconds");
        } else {
            throw TUsageError(("unknown option " + option).toStdString());
        }
    }
    const auto commands = ParseCommands(words);
    // Checks every argument before anything is sent.
    for (const auto& [c, args] : commands)
        if (c->payload) c->payload(args);
    if (!host.socket.bind(QHostAddress::AnyIPv4, listenPort))
        throw std::runtime_error(QStringLiteral("cannot listen on port %1: %2")
                                     .arg(listenPort)
                                     .arg(host.socket.errorString())
                                     .toStdString());
    for (const auto& [c, args] : commands)
        host.Run(*c, args);
    return host.allAnswered ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return Main(QCoreApplication::arguments());
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "pinvale-host: %s\n", e.what());
        Usage(stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinvale-host: %s\n", e.what());
        return 1;
    }
}
