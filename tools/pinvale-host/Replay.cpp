#include "Replay.h"

#include "BoardProtocol.h"
#include "ReplayPlan.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace {

struct TReplayOptions {
    QString file;
    QHostAddress board; // null: the recorded one
    int boardPort = 0;
    int listenPort = -1;
    double speed = 1; // 0: as fast as the replies come
    int waitMs = 1000;
    double maxGapS = 3600; // the longest wait before a request
    int settleMs = -1;     // -1: from the recording (SettleNs)
    int timingMs = -1;     // -1: times are not compared
};

// A wait before a request at least this long is announced: a replay that
// waits quietly for long looks hung.
constexpr int64_t kAnnouncedWaitNs = 5000000000;
// Due times are held in int64 ns; they saturate here, far beyond any replay.
constexpr int64_t kNeverNs = INT64_MAX / 2;
constexpr double kMaxGapLimitS = 1e9;
constexpr int64_t kMsNs = 1000000;
constexpr int kMaxOptionMs = 3600000;
// The settle time unless --settle gives one: a few times the recording's
// longest reply, for a board or a machine slower than the recorded ones; not
// below 200 ms, where a quick board's reply time is the scheduler's noise; not
// above 10 s, since a longer wait in a recording is most likely a message no
// request caused (an operator's), and --as-fast settles after every request.
constexpr int64_t kSettleFactor = 3;
constexpr int64_t kSettleMinNs = 200 * kMsNs;
constexpr int64_t kSettleMaxNs = 10000 * kMsNs;

[[noreturn]] void Usage(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}

// The value of a milliseconds option, 0 to an hour.
int Milliseconds(const QString& option, const QString& value) {
    bool ok = false;
    const int ms = value.toInt(&ok);
    if (!ok || ms < 0 || ms > kMaxOptionMs)
        Usage(QStringLiteral("%1 takes milliseconds (0 to %2)").arg(option).arg(kMaxOptionMs));
    return ms;
}

TReplayOptions ReadOptions(QStringList args) {
    TReplayOptions o;
    bool speedGiven = false;
    while (!args.isEmpty()) {
        const QString word = args.takeFirst();
        if (!word.startsWith("--")) {
            if (!o.file.isEmpty()) Usage("replay takes one file");
            o.file = word;
            continue;
        }
        if (word == "--as-fast") {
            if (speedGiven) Usage("--speed and --as-fast exclude each other");
            o.speed = 0;
            speedGiven = true;
            continue;
        }
        if (args.isEmpty()) Usage(word + " needs a value");
        const QString value = args.takeFirst();
        bool ok = false;
        if (word == "--board") {
            const int colon = value.lastIndexOf(':');
            o.boardPort = static_cast<int>(value.mid(colon + 1).toUInt(&ok));
            if (colon <= 0 || !ok || o.boardPort == 0 || o.boardPort > 65535)
                Usage("--board takes IP:PORT");
            const QString name = value.left(colon);
            if (!o.board.setAddress(name)) {
                const auto addresses = QHostInfo::fromName(name).addresses();
                if (addresses.isEmpty()) throw std::runtime_error("cannot resolve " + name.toStdString());
                o.board = addresses.first();
            }
        } else if (word == "--listen") {
            o.listenPort = static_cast<int>(value.toUInt(&ok));
            if (!ok || o.listenPort > 65535) Usage("--listen takes a port number");
        } else if (word == "--speed") {
            if (speedGiven) Usage("--speed and --as-fast exclude each other");
            o.speed = value.toDouble(&ok);
            if (!ok || !(o.speed > 0) || o.speed > 1e6) Usage("--speed takes a factor above 0");
            speedGiven = true;
        } else if (word == "--wait") {
            o.waitMs = value.toInt(&ok);
            if (!ok || o.waitMs < 0) Usage("--wait takes milliseconds");
        } else if (word == "--max-gap") {
            o.maxGapS = value.toDouble(&ok);
            if (!ok || !(o.maxGapS > 0) || o.maxGapS > kMaxGapLimitS)
                Usage("--max-gap takes seconds above 0 (at most 1000000000)");
        } else if (word == "--settle") {
            o.settleMs = Milliseconds(word, value);
        } else if (word == "--timing") {
            o.timingMs = Milliseconds(word, value);
        } else {
            Usage("unknown replay option " + word);
        }
    }
    if (o.file.isEmpty()) Usage("replay needs a capture file");
    return o;
}

// When each request is due, in ns after the replay's start: the plan's gaps
// at the chosen speed, added up (time stamps that go backwards wait nothing).
// A wait over the limit is most likely a bad time stamp: refused before
// anything is sent.
QList<int64_t> Schedule(const traffic::TReplayPlan& plan, const TReplayOptions& o) {
    QList<int64_t> due;
    int64_t at = 0;
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const int64_t gapNs = plan.steps[i].gapNs;
        if (o.speed > 0 && gapNs > 0) {
            const double waitS = static_cast<double>(gapNs) / 1e9 / o.speed;
            if (waitS > o.maxGapS)
                throw std::runtime_error(
                    QStringLiteral("request %1 would wait %2 s after request %3 (a bad time "
                                   "stamp?), over the %4 s limit: --max-gap SECONDS raises it, "
                                   "--as-fast ignores the time stamps")
                        .arg(i + 1)
                        .arg(waitS, 0, 'f', 1)
                        .arg(i)
                        .arg(o.maxGapS)
                        .toStdString());
            at = std::min(kNeverNs, at + static_cast<int64_t>(waitS * 1e9));
        }
        due.append(at);
    }
    return due;
}

// How long the replay listens after a request that no next request ends.
int64_t SettleNs(const traffic::TReplayPlan& plan, const TReplayOptions& o) {
    if (o.settleMs >= 0) return o.settleMs * kMsNs;
    int64_t longest = 0; // the longest a request waited for its last message
    for (const traffic::TReplayStep& step : plan.steps)
        for (const traffic::TExpectedMessage& e : step.expected)
            longest = std::max(longest, e.afterNs);
    return std::clamp(kSettleFactor * std::min(longest, kSettleMaxNs), kSettleMinNs, kSettleMaxNs);
}

struct TReceived {
    std::vector<uint8_t> message;
    int64_t atNs = 0; // into the replay, when it was taken from the socket
};

// A datagram's hex text and its decoded line; "(nothing)" for none.
QString Shown(const std::vector<uint8_t>* d) {
    if (!d) return QStringLiteral("(nothing)");
    return QString::fromStdString(board::HexText(*d) + "\n              " +
                                  board::DescribeDatagram(*d));
}

class TReplayer {
public:
    TReplayer(const TReplayOptions& o, const traffic::TReplayPlan& plan, QList<int64_t> due)
        : m_Options(o), m_Plan(plan), m_Due(std::move(due)), m_nSettleNs(SettleNs(plan, o)) {
        m_Board = o.board.isNull() ? QHostAddress(plan.boardAddress) : o.board;
        m_nBoardPort = static_cast<quint16>(o.boardPort ? o.boardPort : plan.boardPort);
        const auto listen = static_cast<quint16>(o.listenPort >= 0 ? o.listenPort : plan.hostPort);
        if (!m_Socket.bind(QHostAddress::AnyIPv4, listen))
            throw std::runtime_error(QStringLiteral("cannot listen on port %1: %2")
                                         .arg(listen)
                                         .arg(m_Socket.errorString())
                                         .toStdString());
    }

    int Run() {
        std::printf("replay: %lld requests to %s:%u, board messages on port %u\n",
                    static_cast<long long>(m_Plan.steps.size()), qPrintable(m_Board.toString()),
                    m_nBoardPort, m_Socket.localPort());
        m_Clock.start();
        int differences = 0;
        for (size_t i = 0; i < m_Plan.steps.size(); ++i) {
            const traffic::TReplayStep& step = m_Plan.steps[i];
            WaitUntil(m_Due[i]);
            const int64_t sentNs = m_Clock.nsecsElapsed();
            m_Socket.writeDatagram(ToByteArray(step.request), m_Board, m_nBoardPort);
            // A request's messages are those that come until the next request
            // is due; after the last one, and after each with --as-fast, those
            // that come within the settle time.
            const bool settles = m_Options.speed == 0 || i + 1 == m_Plan.steps.size();
            const int64_t until = settles ? sentNs + m_nSettleNs : m_Due[i + 1];
            if (!settles) AnnounceWait(i + 1, until);
            differences += Compare(i, step, sentNs, Collect(step.expected.size(), until));
        }
        std::printf("replay: %lld requests, %d difference%s\n",
                    static_cast<long long>(m_Plan.steps.size()), differences,
                    differences == 1 ? "" : "s");
        return differences ? 1 : 0;
    }

private:
    // Says so when the next request (`index`, from 0) is due a long time from now.
    void AnnounceWait(size_t index, int64_t due) {
        const int64_t waitNs = due - m_Clock.nsecsElapsed();
        if (waitNs < kAnnouncedWaitNs) return;
        const QString pace = m_Options.speed == 1
                                 ? QString()
                                 : QStringLiteral(", --speed %1").arg(m_Options.speed);
        std::printf("replay: waiting %.1f s for request %lld (as recorded%s)\n",
                    static_cast<double>(waitNs) / 1e9, static_cast<long long>(index + 1),
                    qPrintable(pace));
        std::fflush(stdout);
    }

    // Takes the board messages (greetings left out) as they come until `until` ns
    // into the replay and until `count` have come, but not more than the wait
    // beyond the first; with none expected, a short quiet spell catches a stray one.
    std::vector<TReceived> Collect(size_t count, int64_t until) {
        std::vector<TReceived> got;
        const int64_t grace = count > 0 ? int64_t(m_Options.waitMs) * 1000000 : 50000000;
        const int64_t giveUp = std::max<int64_t>(until, m_Clock.nsecsElapsed() + grace);
        for (;;) {
            while (m_Socket.hasPendingDatagrams()) {
                const QByteArray d = m_Socket.receiveDatagram(board::kReceiveBuffer).data();
                if (!traffic::IgnoredInReplay(ByteView(d)))
                    got.push_back({{d.begin(), d.end()}, m_Clock.nsecsElapsed()});
            }
            const int64_t now = m_Clock.nsecsElapsed();
            if (now >= until && got.size() >= count && (count > 0 || now >= giveUp)) break;
            if (now >= giveUp) break;
            const int64_t waitNs = (got.size() < count || count == 0 ? giveUp : until) - now;
            m_Socket.waitForReadyRead(static_cast<int>(std::max<int64_t>(1, waitNs / 1000000)));
        }
        return got;
    }

    void WaitUntil(int64_t ns) {
        // Board messages that come early stay queued for the next Collect.
        while (m_Clock.nsecsElapsed() < ns)
            QThread::usleep(static_cast<unsigned long>(
                std::min<int64_t>(10000, (ns - m_Clock.nsecsElapsed()) / 1000 + 1)));
    }

    // With --timing: true when a message came later after its request than
    // recorded, by more than the tolerance.
    bool TooLate(int64_t recordedNs, int64_t tookNs) const {
        return m_Options.timingMs >= 0 && tookNs - recordedNs > m_Options.timingMs * kMsNs;
    }

    // The line under a message that says when it came.
    static QString After(int64_t ns) {
        return QStringLiteral("\n              %1 s after the request")
            .arg(static_cast<double>(ns) / 1e9, 0, 'f', 3);
    }

    int Compare(size_t index, const traffic::TReplayStep& step, int64_t sentNs,
                const std::vector<TReceived>& got) {
        int differences = 0;
        for (size_t k = 0; k < std::max(step.expected.size(), got.size()); ++k) {
            const traffic::TExpectedMessage* expected =
                k < step.expected.size() ? &step.expected[k] : nullptr;
            const TReceived* received = k < got.size() ? &got[k] : nullptr;
            QString expectedAt, receivedAt; // shown when the message is the same but late
            if (expected && received && expected->message == received->message) {
                const int64_t tookNs = received->atNs - sentNs;
                if (!TooLate(expected->afterNs, tookNs)) continue;
                expectedAt = After(expected->afterNs);
                receivedAt = After(tookNs) +
                             QStringLiteral(": later than recorded by more than --timing %1 ms")
                                 .arg(m_Options.timingMs);
            }
            ++differences;
            std::printf(
                "difference at request %lld (+%.3f s): %s\n"
                "  expected:   %s%s\n  got:        %s%s\n",
                static_cast<long long>(index + 1), static_cast<double>(step.offsetNs) / 1e9,
                qPrintable(Shown(&step.request)),
                qPrintable(Shown(expected ? &expected->message : nullptr)), qPrintable(expectedAt),
                qPrintable(Shown(received ? &received->message : nullptr)), qPrintable(receivedAt));
        }
        std::fflush(stdout);
        return differences;
    }

    const TReplayOptions& m_Options;
    const traffic::TReplayPlan& m_Plan;
    const QList<int64_t> m_Due; // per step, ns after the start
    const int64_t m_nSettleNs;
    QHostAddress m_Board;
    quint16 m_nBoardPort = 0;
    QUdpSocket m_Socket;
    QElapsedTimer m_Clock;
};

} // namespace

int RunReplay(const QStringList& args) {
    const TReplayOptions o = ReadOptions(args);
    const traffic::TCapture capture = traffic::ReadCapture(o.file.toStdU16String());
    const traffic::TReplayPlan plan = traffic::PlanReplay(capture);
    TReplayer replayer(o, plan, Schedule(plan, o));
    return replayer.Run();
}
