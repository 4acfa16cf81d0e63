// Closing: stop, save, wait for the script threads while serving their
// requests and end handlers, then free the script host; a signal closes the
// same way.
#include "WindowFixture.h"

#include "Settings.h"
#include "StopSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// A script host whose worker behaves as a real one: it takes a while, makes
// a synchronous request to the window thread, and its end handler runs there.
class TThreadedScript : public IEventScript {
public:
    TThreadedScript(TfrmPinvale& window, QStringList& events, QString settingsPath)
        : m_Window(window), m_Events(events), m_sSettingsPath(std::move(settingsPath)) {}
    ~TThreadedScript() override {
        m_Events << (m_bRunning ? "freed while running" : "freed");
        if (m_Worker.joinable()) m_Worker.join();
    }

    bool InitScript(const QString&) override { return true; }
    QString ExecFunction(const QString&) override { return {}; }
    void ExecThreadFunction(const QString& call) override {
        m_bRunning = true;
        m_Worker = std::thread([this, call] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QMetaObject::invokeMethod(
                &m_Window,
                [this, call] {
                    m_Events << QStringLiteral("request, settings %1")
                                    .arg(QFile::exists(m_sSettingsPath) ? "saved" : "not saved");
                    m_Window.ProcessGUIMessage(101, 0, 0, QStringLiteral("worker ") + call);
                },
                Qt::BlockingQueuedConnection);
            QMetaObject::invokeMethod(
                &m_Window,
                [this] {
                    m_Events << "end handler";
                    m_bRunning = false;
                },
                Qt::QueuedConnection);
        });
    }
    bool ThreadRunning() const override { return m_bRunning; }

private:
    TfrmPinvale& m_Window;
    QStringList& m_Events;
    QString m_sSettingsPath;
    std::atomic<bool> m_bRunning{false};
    std::thread m_Worker;
};

} // namespace

TEST_F(WindowTest, CloseWaitsForTheScriptThreadWhileServingIt) {
    QStringList events;
    scriptHost = [&](TfrmPinvale& w) {
        return std::make_unique<TThreadedScript>(w, events, SettingsPath());
    };
    Open();
    TickUseScript();
    Start();
    Click("btnKey1");
    ASSERT_TRUE(window->EventScript()->ThreadRunning());
    EXPECT_TRUE(window->close());
    EXPECT_EQ(events, QStringList({"request, settings saved", "end handler", "freed"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->EventScript(), nullptr);
    const QStringList log = Log();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], "Stop");
    EXPECT_EQ(log.last(), "worker Event_OnKey_1");
}

TEST_F(WindowTest, SigtermClosesAndSaves) {
    Open();
    Edit("edtDeviceCount")->setText(QStringLiteral("5"));
    TStopSignals stopSignals([this] { window->close(); });
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(LoadSettingsFile(SettingsPath()).sDeviceCount, "5");
    EXPECT_EQ(Log(), QStringList{"Stop"});
}
