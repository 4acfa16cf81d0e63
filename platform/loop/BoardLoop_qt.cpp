// Qt underneath: one QObject receives every timer of the loop (a timer is an
// id, not a QTimer object each), a QSocketNotifier per watch, and the queue's
// wake-up is an eventfd, written once per burst. The wake-up carries no work:
// that stays in the shared queue, under its lock.
#include "BoardLoop_qt.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace loop {

class TQtBoardLoop::TImpl : public QObject {
public:
    explicit TImpl(TQtBoardLoop& loop) : m_Loop(loop) {
        m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_nWakeFd < 0) throw std::runtime_error("eventfd: " + std::to_string(errno));
        m_WakeNotifier = std::make_unique<QSocketNotifier>(m_nWakeFd, QSocketNotifier::Read);
        QObject::connect(m_WakeNotifier.get(), &QSocketNotifier::activated, this,
                         [this] { OnWake(); });
    }
    ~TImpl() override {
        m_Watches.clear();
        m_WakeNotifier.reset();
        ::close(m_nWakeFd);
    }

    bool Wake() const {
        const uint64_t one = 1;
        return ::write(m_nWakeFd, &one, sizeof one) == sizeof one;
    }

    void OnWake() {
        uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(m_nWakeFd, &count, sizeof count);
        m_Loop.ServePosted(nullptr, true);
    }

    uint64_t AddTimer(int ms, TWork work, bool repeat) {
        ms = std::max(ms, repeat ? 1 : 0);
        const int qtId = startTimer(ms, Qt::PreciseTimer);
        if (qtId == 0) throw std::runtime_error("the Qt event loop gave no timer");
        const uint64_t id = m_Loop.NextId();
        m_Timers[qtId] = {id, std::make_shared<TWork>(std::move(work)), repeat};
        m_QtIds[id] = qtId;
        return id;
    }

    uint64_t AddWatch(TSocket socket, TWork work) {
        const uint64_t id = m_Loop.NextId();
        auto notifier =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, this,
                         [this, id] { OnReadable(id); });
        m_Watches[id] = {std::move(notifier), std::make_shared<TWork>(std::move(work))};
        return id;
    }

    // One poll() without waiting over the watched sockets not paused.
    bool WatchedReadable() {
        m_Polled.clear();
        for (const auto& [id, watch] : m_Watches)
            if (watch.notifier->isEnabled())
                m_Polled.push_back({static_cast<int>(watch.notifier->socket()), POLLIN, 0});
        return !m_Polled.empty() && ::poll(m_Polled.data(), m_Polled.size(), 0) > 0;
    }

    void End(uint64_t id) {
        if (const auto t = m_QtIds.find(id); t != m_QtIds.end()) {
            killTimer(t->second);
            m_Timers.erase(t->second);
            m_QtIds.erase(t);
            return;
        }
        m_Watches.erase(id); // Qt lets a notifier go inside its own signal
    }

protected:
    void timerEvent(QTimerEvent* e) override {
        const auto it = m_Timers.find(e->timerId());
        if (it == m_Timers.end()) return;
        const std::shared_ptr<TWork> work = it->second.work; // it may end its own timer
        if (!it->second.repeat) {
            killTimer(it->first);
            m_QtIds.erase(it->second.id);
            m_Timers.erase(it);
        }
        (*work)();
    }

private:
    void OnReadable(uint64_t id) {
        auto it = m_Watches.find(id);
        if (it == m_Watches.end()) return;
        it->second.notifier->setEnabled(false); // not again from a nested loop inside
        const std::shared_ptr<TWork> work = it->second.work;
        (*work)();
        it = m_Watches.find(id);
        if (it != m_Watches.end()) it->second.notifier->setEnabled(true);
        m_Loop.AfterWork();
    }

    struct TTimerEntry {
        uint64_t id;
        std::shared_ptr<TWork> work;
        bool repeat;
    };
    struct TWatchEntry {
        std::unique_ptr<QSocketNotifier> notifier;
        std::shared_ptr<TWork> work;
    };

    TQtBoardLoop& m_Loop;
    int m_nWakeFd = -1;
    std::unique_ptr<QSocketNotifier> m_WakeNotifier;
    std::unordered_map<int, TTimerEntry> m_Timers; // by Qt's timer id
    std::unordered_map<uint64_t, int> m_QtIds;     // Qt's timer id by ours
    std::unordered_map<uint64_t, TWatchEntry> m_Watches;
    std::vector<pollfd> m_Polled; // WatchedReadable's, kept for the next look
};

TQtBoardLoop::TQtBoardLoop() : m(std::make_unique<TImpl>(*this)) {}
TQtBoardLoop::~TQtBoardLoop() = default;

TTimer TQtBoardLoop::StartTimer(int ms, TWork work, bool repeat) {
    return MakeTimer(m->AddTimer(ms, std::move(work), repeat));
}

TWatch TQtBoardLoop::WatchReadable(TSocket socket, TWork work) {
    return MakeWatch(m->AddWatch(socket, std::move(work)));
}

bool TQtBoardLoop::Wake() {
    return m->Wake();
}

bool TQtBoardLoop::WatchedReadable() {
    return m->WatchedReadable();
}

class TQtApplication::TImpl {
public:
    TImpl(int& argc, char** argv) : app(argc, argv) {}
    QCoreApplication app;
};

TQtApplication::TQtApplication(int& argc, char** argv) : m(std::make_unique<TImpl>(argc, argv)) {}
TQtApplication::~TQtApplication() = default;

void ServeQtEvents(int ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

void TQtBoardLoop::End(uint64_t id) {
    if (m) m->End(id); // a handle in work dropped as the loop goes
}

} // namespace loop
