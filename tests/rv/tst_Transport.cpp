// The binding's objects on every backend, with real deliveries: a
// nats-server of the test's own reached through nats.c or through the
// binding's own client, or the in-process bus. What a host relies
// on: messages reach the listeners of their service and subject, on the
// apartment thread and only when it pumps, complete and in order; a stopped
// listener gets nothing more; failures say what went wrong.
#include "NatsServer.h"
#include "Pump.h"

#include "rv/MessageImage.h"
#include "rv/Rendezvous.h"

#include <gtest/gtest.h>

#include <nats/nats.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testbus::PumpFor;
using testbus::PumpUntil;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::span<const uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

rv::Status StatusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const rv::Error& e) {
        return e.GetStatus();
    }
    ADD_FAILURE() << "no failure";
    return rv::Status::BusFailure;
}

// A listener that records each delivery and the thread it came on.
struct Recorder {
    struct Got {
        std::string subject;
        Bytes image;
        std::string data; // the field DATA, when there is one
        std::thread::id thread;
    };
    std::vector<Got> got;
    std::function<void(rv::Listener&)> onEach;
    rv::Listener listener{[this](rv::Listener& l, rv::Message& m) {
        Got g{m.SendSubject(), {}, {}, std::this_thread::get_id()};
        try {
            g.image = ToBytes(m.Image());
            g.data = m.FieldText("DATA");
        } catch (const rv::Error&) {}
        got.push_back(std::move(g));
        if (onEach) onEach(l);
    }};
};

rv::Message Outgoing(const std::string& subject, const std::string& data) {
    rv::Message m;
    m.Create(0);
    m.SetSendSubject(subject);
    m.AddString("DATA", data);
    return m;
}

using testbus::ChooseClient;

class Bus : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ChooseClient(GetParam());
        if (IsNats()) m_server = std::make_unique<testbus::NatsServer>();
        m_env.Open();
        m_queue = m_env.GetDefaultQueue();
        m_env.GetQueueHolder().TakeQueue(m_queue);
    }
    void TearDown() override {
        CoUninitialize();
        ChooseClient("");
    }

    bool IsNats() const { return GetParam() != "inproc"; }
    std::string Daemon() const {
        if (IsNats()) return m_server->Daemon();
        return "inproc:" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::unique_ptr<rv::Transport> Connect(const std::string& service = "") {
        auto t = std::make_unique<rv::Transport>();
        t->Create(service, "", Daemon());
        return t;
    }
    void Listen(Recorder& r, rv::Transport& t, const std::string& subject) {
        r.listener.Create(m_queue, t, subject, 0);
    }

    std::unique_ptr<testbus::NatsServer> m_server;
    rv::Environment m_env;
    rv::Queue m_queue;
};

INSTANTIATE_TEST_SUITE_P(Backends, Bus, ::testing::Values("inproc", "nats", "kit"),
                         [](const auto& info) { return info.param; });

TEST_P(Bus, DeliversOnTheApartmentThreadOnlyWhenItPumps) {
    auto transport = Connect();
    Recorder r;
    Listen(r, *transport, "A.B");
    const rv::Message m = Outgoing("A.B", "hello");
    transport->Send(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(r.got.empty()); // nobody pumped: nothing ran anywhere
    ASSERT_TRUE(PumpUntil([&] { return !r.got.empty(); }));
    EXPECT_EQ(r.got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(r.got[0].subject, "A.B");
    EXPECT_EQ(r.got[0].image, ToBytes(m.Image()));
    EXPECT_EQ(r.got[0].data, "hello");
}

TEST_P(Bus, ServicesAndSubjectsKeepTrafficApart) {
    auto t7500 = Connect(), t7600 = Connect("7600"), named = Connect("line-1");
    Recorder star, tail, other, exact, byName;
    Listen(star, *t7500, "A.*");
    Listen(tail, *t7500, "A.>");
    Listen(exact, *t7500, "C");
    Listen(other, *t7600, "A.B");
    Listen(byName, *named, "A.B");
    t7500->Send(Outgoing("A.B", "1"));
    t7500->Send(Outgoing("A.B.C", "2"));
    t7600->Send(Outgoing("A.B", "3"));
    named->Send(Outgoing("A.B", "4"));
    ASSERT_TRUE(PumpUntil([&] {
        return star.got.size() + tail.got.size() + other.got.size() + byName.got.size() >= 5;
    }));
    PumpFor(200);
    const auto datas = [](const Recorder& r) {
        std::vector<std::string> d;
        for (const auto& g : r.got)
            d.push_back(g.data);
        return d;
    };
    EXPECT_EQ(datas(star), std::vector<std::string>{"1"});
    EXPECT_EQ(datas(tail), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(datas(other), std::vector<std::string>{"3"});
    EXPECT_EQ(datas(byName), std::vector<std::string>{"4"});
    EXPECT_TRUE(exact.got.empty());
}

TEST_P(Bus, ManySendersArriveCompleteAndInOrder) {
    auto transport = Connect();
    Recorder r;
    Listen(r, *transport, "MANY");
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            auto own = Connect(); // each thread its own objects
            rv::Message m;
            m.Create(0);
            m.SetSendSubject("MANY");
            for (int i = 0; i < kEach; ++i) {
                m.Reset();
                m.AddString("DATA", std::to_string(t) + ":" + std::to_string(i));
                own->Send(m);
            }
        });
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() >= size_t(kThreads * kEach); }))
        << r.got.size();
    std::map<int, int> next;
    for (const auto& g : r.got) {
        const int t = std::stoi(g.data), i = std::stoi(g.data.substr(g.data.find(':') + 1));
        EXPECT_EQ(i, next[t]++) << g.data;
        EXPECT_EQ(g.thread, std::this_thread::get_id());
    }
}

TEST_P(Bus, AStoppedListenerGetsNothingMore) {
    auto transport = Connect();
    Recorder r;
    Listen(r, *transport, "STOP");
    r.onEach = [](rv::Listener& l) { l.Destroy(); }; // from inside its own onMsg
    for (const char* text : {"1", "2", "3"})
        transport->Send(Outgoing("STOP", text));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // all three queued
    ASSERT_TRUE(PumpUntil([&] { return !r.got.empty(); }));
    PumpFor(300);
    EXPECT_EQ(r.got.size(), 1u);
    EXPECT_FALSE(r.listener.IsValid());

    // Released with deliveries still queued: they are dropped, nothing runs.
    {
        Recorder gone;
        Listen(gone, *transport, "STOP");
        transport->Send(Outgoing("STOP", "4"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    PumpFor(200);
}

TEST_P(Bus, DestroyingTheTransportEndsItsListeners) {
    auto transport = Connect();
    Recorder r;
    Listen(r, *transport, "X");
    EXPECT_TRUE(transport->IsValid());
    EXPECT_TRUE(r.listener.IsValid());
    transport->Destroy();
    EXPECT_FALSE(transport->IsValid());
    EXPECT_FALSE(r.listener.IsValid());
    EXPECT_EQ(StatusOf([&] { transport->Send(Outgoing("X", "late")); }), rv::Status::InvalidObject);
    EXPECT_EQ(StatusOf([&] { transport->Destroy(); }), rv::Status::InvalidObject);
    r.listener.Destroy(); // still allowed: it was created
}

TEST_P(Bus, RefusesMisuse) {
    auto transport = Connect();
    Recorder r;
    EXPECT_EQ(StatusOf([&] { Listen(r, *transport, "A..B"); }), rv::Status::InvalidSubject);
    EXPECT_FALSE(r.listener.IsValid());

    rv::Message m;
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(StatusOf([&] { m.Reset(); }), rv::Status::InvalidObject);
    EXPECT_EQ(StatusOf([&] { m.Create(-1); }), rv::Status::InvalidArgument);
    m.Create(0);
    EXPECT_EQ(StatusOf([&] { transport->Send(m); }), rv::Status::InvalidSubject); // none set
    EXPECT_EQ(StatusOf([&] { m.SetSendSubject("A.*"); }), rv::Status::InvalidSubject);
    EXPECT_EQ(StatusOf([&] { m.SetSendSubject(""); }), rv::Status::InvalidSubject);
    EXPECT_EQ(StatusOf([&] { m.AddString("DATA", std::string("a\0b", 3)); }),
              rv::Status::InvalidArgument);
    EXPECT_EQ(StatusOf([&] { m.FieldText("DATA"); }), rv::Status::FieldNotFound);
    m.Destroy();
    EXPECT_EQ(StatusOf([&] { m.Image(); }), rv::Status::InvalidObject);

    EXPECT_EQ(StatusOf([&] { rv::QueueHolder().TakeQueue(rv::Queue()); }),
              rv::Status::InvalidObject);
    rv::Transport bad;
    EXPECT_EQ(StatusOf([&] { bad.Create("0", "", Daemon()); }), rv::Status::InvalidService);
    EXPECT_EQ(StatusOf([&] { bad.Create("", ";10.0.0.1", Daemon()); }), rv::Status::InvalidNetwork);
    EXPECT_EQ(StatusOf([&] { bad.Create("", "", "tcp:"); }), rv::Status::InvalidDaemon);
    EXPECT_FALSE(bad.IsValid());

    // Rendezvous closed in this process: no transport.
    m_env.Close();
    EXPECT_FALSE(m_env.IsValid());
    EXPECT_EQ(StatusOf([&] { bad.Create("", "", Daemon()); }), rv::Status::NotOpen);
}

TEST(Environment, OpenWhileAnyObjectHoldsIt) {
    rv::Environment a, b;
    EXPECT_FALSE(a.IsValid());
    a.Open();
    EXPECT_TRUE(b.IsValid()); // another object sees Rendezvous open
    b.Close();                // b never opened it: nothing changes
    EXPECT_TRUE(a.IsValid());
    {
        rv::Environment c;
        c.Open();
        a.Close();
        EXPECT_TRUE(b.IsValid());
    } // releasing c undoes its open
    EXPECT_FALSE(b.IsValid());
}

TEST(InProcess, BusNamesKeepTrafficApart) {
    rv::Environment env;
    env.Open();
    rv::Queue queue = env.GetDefaultQueue();
    rv::Transport a, b;
    a.Create("", "", "inproc:a");
    b.Create("", "", "inproc:b");
    Recorder onA, onB;
    onA.listener.Create(queue, a, ">", 0);
    onB.listener.Create(queue, b, ">", 0);
    a.Send(Outgoing("X", "for a"));
    ASSERT_TRUE(PumpUntil([&] { return !onA.got.empty(); }));
    PumpFor(100);
    EXPECT_TRUE(onB.got.empty());
    CoUninitialize();
}

// NATS only ---------------------------------------------------------------------

// Both NATS clients: nats.c ("natsc") and the kit's own ("kit").
class Nats : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ChooseClient(GetParam());
        m_env.Open();
        m_queue = m_env.GetDefaultQueue();
    }
    void TearDown() override {
        CoUninitialize();
        ChooseClient("");
    }

    testbus::NatsServer m_server;
    rv::Environment m_env;
    rv::Queue m_queue;
};

INSTANTIATE_TEST_SUITE_P(Clients, Nats, ::testing::Values("natsc", "kit"),
                         [](const auto& info) { return info.param; });

// A plain nats.c peer of the test's server, listening (synchronously) on
// `subject` when one is given, with its interest flushed to the server; it
// closes with the test however the test ends.
struct Peer {
    natsConnection* conn = nullptr;
    natsSubscription* sub = nullptr;
    natsStatus status = NATS_OK; // of the first step that failed

    explicit Peer(const std::string& url, const char* subject = nullptr) {
        status = natsConnection_ConnectTo(&conn, url.c_str());
        if (status == NATS_OK && subject) status = natsConnection_SubscribeSync(&sub, conn, subject);
        if (status == NATS_OK && subject) status = natsConnection_Flush(conn);
    }
    ~Peer() {
        if (sub) natsSubscription_Destroy(sub);
        if (conn) natsConnection_Destroy(conn);
    }
};

// What docs/bus.md promises a peer with any NATS client.
TEST_P(Nats, APlainNatsPeerMeetsTheMapping) {
    const Peer p(m_server.Url(), "rv.7500.PEER.>");
    ASSERT_EQ(p.status, NATS_OK);
    natsConnection* peer = p.conn;
    natsSubscription* sub = p.sub;

    rv::Transport transport;
    transport.Create("", "", m_server.Daemon());
    const rv::Message m = Outgoing("PEER.OUT", "to the peer");
    transport.Send(m);
    natsMsg* msg = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&msg, sub, 5000), NATS_OK);
    EXPECT_STREQ(natsMsg_GetSubject(msg), "rv.7500.PEER.OUT");
    const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
    EXPECT_EQ(Bytes(data, data + natsMsg_GetDataLength(msg)), ToBytes(m.Image()));
    natsMsg_Destroy(msg);

    Recorder r;
    r.listener.Create(m_queue, transport, "PEER.IN", 0);
    natsConnection_Flush(peer);
    transport.Send(Outgoing("PEER.IN", "sync")); // the listener's interest reached the server
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() == 1; }));
    const rv::Message image = Outgoing("x", "from the peer");
    const std::string garbage = "not an image";
    natsConnection_Publish(peer, "rv.7500.PEER.IN", image.Image().data(),
                           int(image.Image().size()));
    natsConnection_Publish(peer, "rv.7500.PEER.IN", garbage.data(), int(garbage.size()));
    natsConnection_Publish(peer, "rv.7500.PEER.IN", nullptr, 0);
    natsConnection_Publish(peer, "rv.7600.PEER.IN", image.Image().data(),
                           int(image.Image().size()));
    natsConnection_Flush(peer);
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() == 4; }));
    PumpFor(200);
    ASSERT_EQ(r.got.size(), 4u);
    EXPECT_EQ(r.got[1].data, "from the peer");
    EXPECT_TRUE(r.got[2].image.empty()); // the image reader refused it
    EXPECT_TRUE(r.got[3].image.empty()); // an empty payload: no image at all
    EXPECT_EQ(r.got[3].data, "");
}

// Sends may wait in the client to go out together; they still go out in
// the order of the calls, before a listener's interest made after them (else
// the listener would get messages sent before it existed) and before the
// transport closes.
TEST_P(Nats, SendsGoOutInOrderBeforeALaterInterestAndBeforeClosing) {
    const Peer peer(m_server.Url(), "rv.7500.ORDER");
    ASSERT_EQ(peer.status, NATS_OK);
    constexpr int kBurst = 300; // what a client may hold back: less than it writes at once
    Recorder r;
    {
        rv::Transport transport;
        transport.Create("", "", m_server.Daemon());
        for (int i = 0; i < kBurst; ++i)
            transport.Send(Outgoing("ORDER", std::to_string(i)));
        r.listener.Create(m_queue, transport, "ORDER", 0);
        transport.Send(Outgoing("ORDER", "after"));
        ASSERT_TRUE(PumpUntil([&] { return !r.got.empty(); }));
        PumpFor(100);
        r.listener.Destroy();
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.got[0].data, "after"); // nothing of the burst
        for (int i = 0; i < 3; ++i) // the last ones still wait when the transport goes
            transport.Send(Outgoing("ORDER", "tail " + std::to_string(i)));
    }
    std::vector<std::string> seen;
    for (natsMsg* msg = nullptr; natsSubscription_NextMsg(&msg, peer.sub, 5000) == NATS_OK;) {
        const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
        const auto fields = rv::ReadImage({data, size_t(natsMsg_GetDataLength(msg))});
        seen.push_back(fields.empty() ? std::string() : rv::FieldText(fields.back()));
        natsMsg_Destroy(msg);
        if (seen.back() == "tail 2") break;
    }
    ASSERT_EQ(seen.size(), size_t(kBurst + 4));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(seen[size_t(i)], std::to_string(i));
    EXPECT_EQ(seen[kBurst], "after");
    EXPECT_EQ(seen[kBurst + 1], "tail 0");
}

TEST_P(Nats, ReceivedImagesAreCheckedBeforeUse) {
    rv::Transport transport;
    transport.Create("", "", m_server.Daemon());
    const Peer p(m_server.Url());
    ASSERT_EQ(p.status, NATS_OK);
    natsConnection* peer = p.conn;
    std::vector<rv::Status> statuses;
    std::vector<size_t> sizes;
    rv::Listener listener([&](rv::Listener&, rv::Message& m) {
        try {
            sizes.push_back(m.Image().size());
            m.FieldText("DATA");
            statuses.push_back(rv::Status::BusFailure); // stands for "no failure"
        } catch (const rv::Error& e) {
            statuses.push_back(e.GetStatus());
        }
    });
    listener.Create(m_queue, transport, "IN", 0);
    transport.Send(Outgoing("IN", "sync"));
    ASSERT_TRUE(PumpUntil([&] { return statuses.size() == 1; }));
    const std::string garbage("\x00\x00\x00\x08\x01\x00\x00!", 8); // a byte too many
    natsConnection_Publish(peer, "rv.7500.IN", garbage.data(), int(garbage.size()));
    natsConnection_Publish(peer, "rv.7500.IN", nullptr, 0);
    natsConnection_Flush(peer);
    ASSERT_TRUE(PumpUntil([&] { return statuses.size() == 3; }));
    EXPECT_EQ(statuses, (std::vector<rv::Status>{rv::Status::BusFailure, rv::Status::InvalidImage,
                                                 rv::Status::FieldNotFound}));
    EXPECT_EQ(sizes, (std::vector<size_t>{23, 0}));
}

TEST_P(Nats, SendsFailWhileTheServerIsGoneAndWorkAgainWhenItIsBack) {
    rv::Transport transport;
    transport.Create("", "", m_server.Daemon());
    Recorder r;
    r.listener.Create(m_queue, transport, "BACK", 0);
    transport.Send(Outgoing("BACK", "before"));
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() == 1; }));

    m_server.Stop();
    // The loss is seen as soon as the socket closes; from then on sends fail.
    rv::Status status = rv::Status::BusFailure;
    ASSERT_TRUE(PumpUntil([&] {
        try {
            transport.Send(Outgoing("BACK", "while gone"));
            return false;
        } catch (const rv::Error& e) {
            status = e.GetStatus();
            return true;
        }
    }));
    EXPECT_EQ(status, rv::Status::NotConnected);
    EXPECT_TRUE(transport.IsValid());

    m_server.Restart();
    ASSERT_TRUE(PumpUntil([&] {
        try {
            transport.Send(Outgoing("BACK", "after"));
            return true;
        } catch (const rv::Error&) {
            return false;
        }
    }));
    // The listener's interest comes back with the connection.
    ASSERT_TRUE(PumpUntil([&] {
        if (!r.got.empty() && r.got.back().data == "after") return true;
        transport.Send(Outgoing("BACK", "after"));
        PumpFor(50);
        return false;
    }));
}

// A stream whose server dies and comes back: once the client has seen the
// loss, every send fails until the server is back, and none of those messages
// turns up later (the client's reconnect buffer holds nothing of ours).
TEST_P(Nats, NoSendSucceedsWhileTheServerIsGoneMidStream) {
    rv::Transport receiving;
    receiving.Create("", "", m_server.Daemon());
    Recorder r;
    r.listener.Create(m_queue, receiving, "STREAM", 0);

    enum class Phase { Before, Gone, Back };
    std::atomic<Phase> phase{Phase::Before};
    std::atomic<bool> stop{false};
    std::atomic<int> failedWhileGone{0}, sentWhileGone{0}, sentAfter{0};
    std::vector<std::string> refused; // sender thread only, read after join
    std::thread sender([&] {
        rv::Transport sending;
        sending.Create("", "", m_server.Daemon());
        bool lossSeen = false;
        for (int i = 0; !stop; ++i) {
            const Phase now = phase;
            const std::string text = std::to_string(i);
            try {
                sending.Send(Outgoing("STREAM", text));
                if (lossSeen && now == Phase::Gone) ++sentWhileGone;
                if (now == Phase::Back) ++sentAfter;
            } catch (const rv::Error& e) {
                EXPECT_EQ(e.GetStatus(), rv::Status::NotConnected);
                if (now == Phase::Gone) {
                    lossSeen = true;
                    ++failedWhileGone;
                    refused.push_back(text);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const struct Ending { // a failed assertion still ends the sender
        std::atomic<bool>& stop;
        std::thread& sender;
        ~Ending() {
            stop = true;
            if (sender.joinable()) sender.join();
        }
    } ending{stop, sender};
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() >= 50; }));
    phase = Phase::Gone;
    m_server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return failedWhileGone >= 200; }));
    phase = Phase::Back;
    m_server.Restart();
    ASSERT_TRUE(PumpUntil([&] { return sentAfter >= 200; }, 20000));
    const size_t before = r.got.size();
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() >= before + 100; }));
    stop = true;
    sender.join();
    PumpFor(300);

    EXPECT_EQ(sentWhileGone, 0); // not one reported as sent into the buffer
    std::set<std::string> arrived;
    for (const auto& g : r.got)
        arrived.insert(g.data);
    int refusedArrived = 0;
    for (const std::string& text : refused)
        refusedArrived += int(arrived.count(text));
    // The first refusals may race the loss (a message already in the
    // client's write buffer is resent); the outage's own never arrive.
    EXPECT_LE(refusedArrived, 3) << refused.size() << " refused";
    std::cout << "[          ] " << r.got.size() << " arrived, " << refused.size()
              << " refused while the server was gone\n";
}

// A server that completes the handshake and then hangs: the listener's
// interest is never confirmed, and creating it fails instead of pretending.
TEST_P(Nats, AListenerTheServerNeverConfirmsFails) {
    testbus::FakeBusServer mute(testbus::FakeBusServer::Answers::HandshakeOnly);
    rv::Transport transport;
    transport.Create("", "", mute.Daemon());
    Recorder r;
    try {
        r.listener.Create(m_queue, transport, "HUSH", 0);
        FAIL() << "created";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::DaemonTimeout);
        EXPECT_EQ(e.Description(), "The daemon did not answer in time: " + mute.Url() +
                                       " did not confirm the listener within 2000 ms");
    }
    EXPECT_FALSE(r.listener.IsValid());
}

TEST_P(Nats, ConnectFailuresSayWhatAnswered) {
    const auto failure = [&](const std::string& daemon) {
        rv::Transport t;
        try {
            t.Create("", "", daemon);
        } catch (const rv::Error& e) {
            EXPECT_FALSE(t.IsValid());
            return e;
        }
        ADD_FAILURE() << daemon << " connected";
        return rv::Error(rv::Status::BusFailure);
    };
    testbus::NotABusServer http;
    const rv::Error notBus = failure(http.Daemon());
    EXPECT_EQ(notBus.GetStatus(), rv::Status::NotABusServer);
    EXPECT_EQ(notBus.Description(),
              "The daemon is not a bus server: nats://127.0.0.1:" + std::to_string(http.Port()) +
                  " answers, but not as a bus server");

    const uint16_t nothing = testbus::FreePort(); // VELMORA_NATS_SERVER is "": none is started
    const rv::Error none = failure("tcp:" + std::to_string(nothing));
    EXPECT_EQ(none.GetStatus(), rv::Status::DaemonUnreachable);
    EXPECT_EQ(none.Description(), "Could not connect to the daemon: nothing answers at "
                                  "nats://127.0.0.1:" +
                                      std::to_string(nothing));
}

// A server that asks for credentials: the daemon text's (user and password,
// or a token) reach it; wrong or missing ones are refused with a failure that
// names the server and shows no secret.
TEST_P(Nats, CredentialsReachTheServerAndNoFailureShowsThem) {
    const struct {
        std::vector<std::string> options;
        std::string right, wrong;
    } cases[] = {
        {{"--user", "ops", "--pass", "s3cret"}, "ops:s3cret@", "ops:wrong@"},
        {{"--auth", "t0ken"}, "t0ken@", "wr0ng@"},
    };
    for (const auto& c : cases) {
        testbus::NatsServer server(0, c.options);
        const std::string at = "127.0.0.1:" + std::to_string(server.Port());
        rv::Transport transport;
        transport.Create("", "", "tcp:" + c.right + at);
        Recorder r;
        r.listener.Create(m_queue, transport, "CRED", 0);
        transport.Send(Outgoing("CRED", "in"));
        EXPECT_TRUE(PumpUntil([&] { return r.got.size() == 1; })) << c.right;

        for (const std::string& credentials : {c.wrong, std::string()}) {
            rv::Transport refused;
            try {
                refused.Create("", "", "tcp:" + credentials + at);
                ADD_FAILURE() << credentials << " connected";
            } catch (const rv::Error& e) {
                EXPECT_EQ(e.GetStatus(), rv::Status::DaemonUnreachable) << e.Description();
                EXPECT_EQ(e.Description(), "Could not connect to the daemon: nats://" + at +
                                               " refused the credentials");
            }
        }
    }
}

TEST_P(Nats, AMessageLargerThanTheServerTakesIsRefused) {
    rv::Transport transport;
    transport.Create("", "", m_server.Daemon());
    const rv::Message big = Outgoing("BIG", std::string(2 * 1024 * 1024, 'x'));
    try {
        transport.Send(big);
        FAIL() << "sent";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::TooLarge);
        EXPECT_NE(e.Description().find("the daemon takes at most 1048576"), std::string::npos)
            << e.Description();
    }
    transport.Send(Outgoing("BIG", "small")); // the connection is still fine
}

} // namespace
