// One bus across machines, on one machine: three clustered nats-servers on
// loopback, a sender on the first (with the second as its failover), a
// listener on the third, through either NATS client. The first dies
// mid-stream: the sender fails over, nothing crashes, and what arrived is
// counted against the guarantee of docs/bus.md (at most once; after the
// failover, every send that reported success arrives).
#include "NatsServer.h"
#include "Pump.h"

#include "rv/Rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testbus::PumpFor;
using testbus::PumpUntil;

// Both NATS clients: nats.c ("natsc") and the kit's own ("kit").
class Cluster : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { testbus::ChooseClient(GetParam()); }
    void TearDown() override { testbus::ChooseClient(""); }
};

INSTANTIATE_TEST_SUITE_P(Clients, Cluster, ::testing::Values("natsc", "kit"),
                         [](const auto& info) { return info.param; });

TEST_P(Cluster, ASenderFailsOverWhenItsServerDiesMidStream) {
    testbus::NatsCluster cluster(3);
    rv::Environment env;
    env.Open();
    rv::Queue queue = env.GetDefaultQueue();
    rv::Transport listening;
    listening.Create("", "", cluster[2].Daemon());
    std::set<int> arrived;
    rv::Listener listener([&](rv::Listener&, rv::Message& m) {
        arrived.insert(std::stoi(m.FieldText("DATA")));
    });
    listener.Create(queue, listening, "LINE", 0);

    enum class Phase { Before, Killed, FailedOver };
    std::atomic<Phase> phase{Phase::Before};
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, sentAfter{0};
    // Sends reported successful: before the kill (the first ones while the
    // routes formed), after it while the sender had not yet seen the loss,
    // and after it had (and failed over).
    std::vector<int> okBefore, okUnnoticed, okAfter; // the sender's; read after join
    std::thread sender([&] {
        rv::Transport sending;
        sending.Create("", "",
                       "tcp:127.0.0.1:" + std::to_string(cluster[0].Port()) + ",127.0.0.1:" +
                           std::to_string(cluster[1].Port()));
        rv::Message m;
        m.Create(0);
        m.SetSendSubject("LINE");
        bool failed = false;
        for (int i = 0; !stop; ++i) {
            m.Reset();
            m.AddString("DATA", std::to_string(i));
            try {
                sending.Send(m);
                ++sent;
                (failed ? okAfter : phase == Phase::Before ? okBefore : okUnnoticed).push_back(i);
                if (phase != Phase::Before) ++sentAfter;
            } catch (const rv::Error& e) {
                EXPECT_EQ(e.GetStatus(), rv::Status::NotConnected);
                failed = phase != Phase::Before;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const struct Ending {
        std::atomic<bool>& stop;
        std::thread& sender;
        ~Ending() {
            stop = true;
            if (sender.joinable()) sender.join();
        }
    } ending{stop, sender};

    // The routes are up once the third server passes the first's messages on.
    ASSERT_TRUE(PumpUntil([&] { return arrived.size() >= 100; }, 20000));
    phase = Phase::Killed;
    cluster[0].Kill();
    ASSERT_TRUE(PumpUntil([&] { return sentAfter >= 500; }, 20000)) << "no failover";
    stop = true;
    sender.join();
    const int last = okAfter.empty() ? okUnnoticed.back() : okAfter.back();
    PumpUntil([&] { return arrived.count(last) != 0; }, 5000);
    PumpFor(300);

    const auto lost = [&](const std::vector<int>& sentOk) {
        int n = 0;
        for (int i : sentOk)
            n += arrived.count(i) == 0;
        return n;
    };
    EXPECT_EQ(lost(okAfter), 0) << "sent through the second server and lost";
    std::cout << "[          ] " << sent << " sends reported success, " << arrived.size()
              << " arrived; lost: " << lost(okUnnoticed) << " of " << okUnnoticed.size()
              << " sent before the loss was noticed, " << lost(okAfter) << " of "
              << okAfter.size() << " after the failover\n";
    CoUninitialize();
}

} // namespace
