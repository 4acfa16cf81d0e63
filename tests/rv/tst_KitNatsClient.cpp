// The kit's own NATS client's own parts: the protocol reader and writer, and
// what only a server of the test's own can show (a connection that goes
// silent, a small max_payload, what CONNECT says, a server that breaks every
// connection, floods it with INFOs or says -ERR). The backend as a whole
// runs the shared backend table in tst_Transport.cpp.
#include "NatsServer.h"
#include "Pump.h"

#include "rv/NatsProtocol.h"
#include "rv/Rendezvous.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rv::nats;

// Records every operation as one text line.
struct Recorder final : ProtocolHandler {
    void OnInfo(std::string_view json) override { ops.push_back("INFO " + std::string(json)); }
    void OnMsg(std::string_view subject, uint64_t sid, std::span<const uint8_t> payload) override {
        ops.push_back("MSG " + std::string(subject) + " " + std::to_string(sid) + " [" +
                      std::string(payload.begin(), payload.end()) + "]");
    }
    void OnPing() override { ops.push_back("PING"); }
    void OnPong() override { ops.push_back("PONG"); }
    void OnOk() override { ops.push_back("+OK"); }
    void OnErr(std::string_view text) override { ops.push_back("-ERR " + std::string(text)); }
    std::vector<std::string> ops;
};

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The same stream cut at every point in two, and byte by byte: the same
// operations come out.
TEST(ProtocolReader, ReadsEveryOperationWhereverTheStreamIsCut) {
    const std::string stream = "INFO {\"max_payload\":8}\r\n"
                               "MSG rv.7500.A 1 5\r\nhello\r\n"
                               "msg rv.7500.B 22 reply.to 7\r\n\r\nab\r\nc\r\n"
                               "MSG\trv.7500.C  3\t0\r\n\r\n"
                               "PING\r\nPONG\r\n+OK\r\n-ERR 'Unknown Protocol Operation'\r\n";
    const std::vector<std::string> expected = {"INFO {\"max_payload\":8}",
                                               "MSG rv.7500.A 1 [hello]",
                                               "MSG rv.7500.B 22 [\r\nab\r\nc]",
                                               "MSG rv.7500.C 3 []",
                                               "PING",
                                               "PONG",
                                               "+OK",
                                               "-ERR Unknown Protocol Operation"};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ProtocolReader reader;
        Recorder r;
        reader.Feed(Bytes(std::string_view(stream).substr(0, cut)), r);
        reader.Feed(Bytes(std::string_view(stream).substr(cut)), r);
        ASSERT_EQ(r.ops, expected) << "cut at " << cut;
    }
    ProtocolReader reader;
    Recorder r;
    for (char c : stream)
        reader.Feed(Bytes(std::string_view(&c, 1)), r);
    EXPECT_EQ(r.ops, expected);
}

TEST(ProtocolReader, RefusesWhatIsNotTheProtocol) {
    const struct {
        std::string stream;
        std::string why;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n", "unknown operation \"HTTP/1.1\""},
        {"MSG a 1\r\n", "MSG takes 3 or 4 arguments"},
        {"MSG a 1 b c 2\r\n", "MSG takes 3 or 4 arguments"},
        {"MSG a x 2\r\nab\r\n", "MSG with a bad subscription id"},
        {"MSG a 1 -2\r\n", "MSG with a bad size"},
        {"MSG a 1 99999999999999999999\r\n", "MSG with a bad size"},
        {"MSG a 1 65\r\n", "MSG of 65 bytes, over the limit of 64"},
        {"MSG a 1 2\r\nabcd\r\n", "MSG payload not followed by CR LF"},
        {std::string(kMaxControlLine + 2, 'P'), "control line longer than 65536 bytes"},
        {std::string(kMaxControlLine + 1, 'P') + "\r\n", "control line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        ProtocolReader reader(64);
        Recorder r;
        try {
            reader.Feed(Bytes(c.stream), r);
            ADD_FAILURE() << c.stream.substr(0, 40) << ": taken";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::BusFailure);
            EXPECT_EQ(e.Description(), "Bus failure: protocol error: " + c.why)
                << c.stream.substr(0, 40);
        }
        EXPECT_TRUE(r.ops.empty());
    }
}

TEST(ProtocolReader, AnUnfinishedOperationWaitsForItsBytes) {
    ProtocolReader reader(64);
    Recorder r;
    reader.Feed(Bytes("MSG a 1 64\r\n" + std::string(64, 'x')), r);
    reader.Feed(Bytes("\r"), r); // the LF still to come
    EXPECT_TRUE(r.ops.empty());
    reader.Reset(); // a new connection: what was waiting is gone
    reader.Feed(Bytes("PIN"), r);
    EXPECT_TRUE(r.ops.empty());
    reader.Feed(Bytes("G\r\n"), r);
    EXPECT_EQ(r.ops, std::vector<std::string>{"PING"});
}

TEST(ServerInfo, TakesWhatTheClientUsesAndKeepsDefaultsForTheRest) {
    const ServerInfo info = ParseInfo(R"({"server_id":"S1","max_payload":4096,
        "tls_required":false,"auth_required":true,
        "connect_urls":["10.0.0.2:4222","[::1]:4223",7]})");
    EXPECT_EQ(info.serverId, "S1");
    EXPECT_EQ(info.maxPayload, 4096);
    EXPECT_TRUE(info.authRequired);
    EXPECT_FALSE(info.tlsRequired);
    EXPECT_EQ(info.connectUrls, (std::vector<std::string>{"10.0.0.2:4222", "[::1]:4223"}));

    const ServerInfo odd = ParseInfo(R"({"max_payload":"big","connect_urls":"x","tls_required":1})");
    EXPECT_EQ(odd.maxPayload, kDefaultMaxPayload);
    EXPECT_TRUE(odd.connectUrls.empty());
    EXPECT_FALSE(odd.tlsRequired);
    EXPECT_EQ(ParseInfo(R"({"max_payload":-5})").maxPayload, kDefaultMaxPayload);

    for (const char* bad : {"", "[1,2]", "{\"a\":", "not json"}) {
        try {
            ParseInfo(bad);
            ADD_FAILURE() << bad << ": taken";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.Description(), "Bus failure: protocol error: INFO is not a JSON object");
        }
    }
}

TEST(ProtocolWriter, WritesTheLinesTheServerExpects) {
    std::string pub;
    const std::string payload("a\r\nb\0", 5);
    AppendPub(pub, "rv.7500.X", Bytes(payload));
    EXPECT_EQ(pub, "PUB rv.7500.X 5\r\n" + payload + "\r\n");
    EXPECT_EQ(SubLine("rv.7500.>", 12), "SUB rv.7500.> 12\r\n");
    EXPECT_EQ(UnsubLine(12), "UNSUB 12\r\n");
    const std::string connect = ConnectLine("velmora");
    ASSERT_TRUE(connect.starts_with("CONNECT ") && connect.ends_with("\r\n"));
    const auto json = nlohmann::json::parse(connect.substr(8, connect.size() - 10));
    EXPECT_EQ(json.at("verbose"), false);
    EXPECT_EQ(json.at("pedantic"), false);
    EXPECT_EQ(json.at("name"), "velmora");
}

using testbus::FakeBusServer;
constexpr auto kAlways = FakeBusServer::Answers::Always;

class KitNats : public ::testing::Test {
protected:
    void SetUp() override {
        testbus::ChooseClient("kit");
        m_env.Open();
        m_queue = m_env.GetDefaultQueue();
    }
    void TearDown() override {
        CoUninitialize();
        testbus::ChooseClient("");
    }

    static rv::Message Outgoing(const std::string& subject, std::string_view data) {
        rv::Message m;
        m.Create(0);
        m.SetSendSubject(subject);
        m.AddString("DATA", data);
        return m;
    }

    rv::Environment m_env;
    rv::Queue m_queue;
};

TEST_F(KitNats, HonoursTheServersMaxPayloadAndSaysWhatItConnectedWith) {
    FakeBusServer server(kAlways, R"({"server_id":"fake","max_payload":100})");
    rv::Transport transport;
    transport.Create("", "", server.Daemon());
    transport.Send(Outgoing("SMALL", "fits"));
    try {
        transport.Send(Outgoing("BIG", std::string(100, 'x')));
        FAIL() << "sent";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::TooLarge);
        EXPECT_NE(e.Description().find("bytes, the daemon takes at most 100"), std::string::npos)
            << e.Description();
    }
    transport.Destroy(); // flushes: the server has all of it
    const std::string got = server.Received();
    ASSERT_TRUE(got.starts_with("CONNECT {")) << got;
    const auto connect = nlohmann::json::parse(got.substr(8, got.find("\r\n") - 8));
    EXPECT_EQ(connect.at("verbose"), false);
    EXPECT_EQ(connect.at("pedantic"), false);
    EXPECT_NE(got.find("PUB rv.7500.SMALL "), std::string::npos);
    EXPECT_EQ(got.find("PUB rv.7500.BIG "), std::string::npos);
}

// A server that stops answering while the connection stays open is found
// by the client's PINGs; the client moves to a server the first announced
// in its connect_urls, and its listener's interest goes with it.
TEST_F(KitNats, LeavesAHalfOpenConnectionForAnAnnouncedServer) {
    testbus::NatsServer real;
    FakeBusServer fake(kAlways, R"({"server_id":"fake","connect_urls":["127.0.0.1:)" +
                    std::to_string(real.Port()) + R"("]})");
    rv::Transport transport;
    transport.Create("", "", fake.Daemon());
    std::vector<std::string> got;
    rv::Listener listener([&](rv::Listener&, rv::Message& m) { got.push_back(m.FieldText("DATA")); });
    listener.Create(m_queue, transport, "MOVE", 0);
    fake.Silent();

    rv::Transport peer;
    peer.Create("", "", real.Daemon());
    // Within seconds the client leaves the silent server; until then sends
    // go to it and are lost (at most once), so the peer keeps sending.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(testbus::PumpUntil(
        [&] {
            peer.Send(Outgoing("MOVE", "via the real one"));
            testbus::PumpFor(100);
            return !got.empty();
        },
        15000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(got.front(), "via the real one");
    transport.Send(Outgoing("MOVE", "sent after the move")); // connected again
}

// A listener is created only once the server confirmed its interest.
TEST_F(KitNats, AListenerWhoseInterestIsNeverConfirmedFails) {
    FakeBusServer server(kAlways, R"({"server_id":"fake"})");
    rv::Transport transport;
    transport.Create("", "", server.Daemon());
    server.Silent(); // from now on no PONG
    rv::Listener listener([](rv::Listener&, rv::Message&) {});
    try {
        listener.Create(m_queue, transport, "UNHEARD", 0);
        FAIL() << "created";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::DaemonTimeout);
        EXPECT_NE(e.Description().find(" did not confirm the listener within 2000 ms"),
                  std::string::npos)
            << e.Description();
    }
    EXPECT_FALSE(listener.IsValid());
    EXPECT_NE(server.Received().find("SUB rv.7500.UNHEARD 1\r\nPING\r\n"), std::string::npos);
}

// What the reader thread reads goes through the apartment's receive queue
// and its caps, as with nats.c: past the cap a message is dropped and counted.
TEST_F(KitNats, TheReceiveQueuesCapHoldsForWhatItReads) {
    testbus::NatsServer server;
    m_queue.SetLimits({3, rv::QueueLimits::kDefaultBytes});
    rv::Transport transport;
    transport.Create("", "", server.Daemon());
    int delivered = 0;
    uint64_t dropped = 0;
    rv::Listener listener([&](rv::Listener&, rv::Message&) { ++delivered; },
                          [&](rv::Listener&, uint64_t count) { dropped += count; });
    listener.Create(m_queue, transport, "FLOOD", 0);
    {
        rv::Transport sender;
        sender.Create("", "", server.Daemon());
        for (int i = 0; i < 10; ++i)
            sender.Send(Outgoing("FLOOD", std::to_string(i)));
    } // flushed: the server has passed all ten on
    // A listener's round trip on the same connection comes back after them:
    // all ten were read (and three queued) before the host pumps.
    rv::Listener probe([](rv::Listener&, rv::Message&) {});
    probe.Create(m_queue, transport, "PROBE", 0);
    ASSERT_TRUE(testbus::PumpUntil([&] { return dropped != 0; }));
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(dropped, 7u);
}

TEST_F(KitNats, AServerThatNeverAnswersTheHandshakeIsNoBus) {
    FakeBusServer mute(kAlways, R"({"server_id":"mute"})");
    mute.Silent(); // INFO, but no PONG for the CONNECT's PING
    rv::Transport transport;
    try {
        transport.Create("", "", mute.Daemon());
        FAIL() << "connected";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::DaemonTimeout) << e.Description();
    }
    EXPECT_FALSE(transport.IsValid());
}

using testbus::ScriptedBusServer;
using testbus::ScriptedPeer;

// The bus errors a listener hears, and on which thread.
struct BusErrors {
    std::vector<std::string> heard;
    std::set<std::thread::id> threads;
    rv::Listener listener{[](rv::Listener&, rv::Message&) {}, {},
                          [this](rv::Listener&, const rv::Error& e) {
                              heard.push_back(e.Description());
                              threads.insert(std::this_thread::get_id());
                          }};
};

// A server that takes every connection and breaks it: the client goes on
// reconnecting, but backs off (it used to try again at once, hundreds of
// times a second).
TEST_F(KitNats, BacksOffFromAServerThatBreaksEveryConnection) {
    const std::string endless(64 * 1024, 'x');
    const struct {
        const char* what;
        std::function<void(ScriptedPeer&)> breaks;
    } cases[] = {
        {"an endless line after the handshake",
         [&](ScriptedPeer& peer) {
             if (peer.Handshake())
                 while (peer.Send(endless)) {}
         }},
        {"an INFO longer than a line may be, after the handshake",
         [&](ScriptedPeer& peer) {
             if (peer.Handshake() && peer.Serve(50) && peer.Send("INFO {\"server_id\":\""))
                 while (peer.Send(endless)) {}
         }},
        {"-ERR after the handshake",
         [](ScriptedPeer& peer) {
             if (peer.Handshake() && peer.Serve(50)) peer.Send("-ERR 'Stale Connection'\r\n");
         }},
    };
    for (const auto& c : cases) {
        // The first connection works for a moment; every later one breaks.
        ScriptedBusServer server([&](ScriptedPeer& peer, int index) {
            if (index > 0) return c.breaks(peer);
            if (peer.Handshake()) peer.Serve(300);
        });
        rv::Transport transport;
        transport.Create("", "", server.Daemon());
        ASSERT_TRUE(testbus::PumpUntil([&] { return server.Accepted() >= 2; })) << c.what;
        const int from = server.Accepted();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int attempts = server.Accepted() - from;
        std::cout << "[          ] " << c.what << ": " << attempts << " attempts in 2 s\n";
        EXPECT_GE(attempts, 2) << c.what; // it does not give up
        EXPECT_LE(attempts, 8) << c.what;
        transport.Destroy();
    }
}

// The server says -ERR three times and closes, then refuses the client's
// reconnects with -ERR for a while: one episode, heard once. Once a
// connection has worked for a while, the next -ERR is heard again, as much
// of it as may be shown.
TEST_F(KitNats, TellsItsListenersWhatTheServerSaidOncePerEpisode) {
    const std::string garbled = "\x1b[2J" + std::string(1000, 'e');
    std::atomic<bool> refusing{true}, saidLast{false};
    const auto start = std::chrono::steady_clock::now();
    ScriptedBusServer server([&](ScriptedPeer& peer, int index) {
        if (index == 0) {
            if (peer.Handshake() && peer.ReadUntil("SUB ") && peer.Serve(300))
                peer.Send("-ERR 'Maximum Connections Exceeded'\r\n"
                          "-ERR 'Maximum Connections Exceeded'\r\n"
                          "-ERR 'Maximum Connections Exceeded'\r\n");
            return;
        }
        if (refusing && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1800)) {
            if (peer.Send("INFO " + ScriptedPeer::FakeBusServerInfo() + "\r\n") &&
                peer.ReadUntil("PING\r\n"))
                peer.Send("-ERR 'Maximum Connections Exceeded'\r\n");
            return;
        }
        refusing = false;
        if (!peer.Handshake()) return;
        if (saidLast.exchange(true)) {
            peer.Serve(60000);
            return;
        }
        if (peer.Serve(6000)) peer.Send("-ERR '" + garbled + "'\r\n");
    });
    rv::Transport transport;
    transport.Create("", "", server.Daemon());
    BusErrors errors;
    errors.listener.Create(m_queue, transport, "HEAR", 0);
    ASSERT_TRUE(testbus::PumpUntil([&] { return errors.heard.size() >= 2; }, 15000))
        << ::testing::PrintToString(errors.heard);
    testbus::PumpFor(500);
    EXPECT_GE(server.Accepted(), 4); // refused at least twice in the episode
    EXPECT_EQ(errors.heard,
              (std::vector<std::string>{
                  "Bus failure: Maximum Connections Exceeded (" + server.Url() + ")",
                  "Bus failure:  [2J" + std::string(252, 'e') + " (" + server.Url() + ")"}));
    EXPECT_EQ(errors.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Loopback ports that take each connection and close it at once, and know
// which of them were called.
class CalledPorts {
public:
    explicit CalledPorts(int count) {
        for (int i = 0; i < count; ++i) {
            uint16_t port = 0;
            m_fds.push_back(testbus::ListenOnLoopback(port));
            ports.push_back(port);
        }
        m_thread = std::thread([this] {
            std::vector<pollfd> polled;
            for (int fd : m_fds)
                polled.push_back({fd, POLLIN, 0});
            while (!m_bStop) {
                if (poll(polled.data(), polled.size(), 50) <= 0) continue;
                for (size_t i = 0; i < polled.size(); ++i) {
                    if (!(polled[i].revents & POLLIN)) continue;
                    const int client = accept(polled[i].fd, nullptr, nullptr);
                    if (client < 0) continue;
                    close(client);
                    std::lock_guard lock(m_lock);
                    m_called.insert(ports[i]);
                }
            }
        });
    }
    ~CalledPorts() {
        m_bStop = true;
        m_thread.join();
        for (int fd : m_fds)
            close(fd);
    }
    std::set<uint16_t> Called() {
        std::lock_guard lock(m_lock);
        return m_called;
    }

    std::vector<uint16_t> ports;

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    std::set<uint16_t> m_called;
    std::thread m_thread;
};

// A server floods the connection with INFOs of 2,500 connect_urls each (70
// servers, named again and again, in both forms, in ever other orders, some
// INFOs sent twice): the client keeps answering, and once that server is
// gone it tries only the first 64 servers of the latest INFO.
TEST_F(KitNats, AFloodOfAnnouncedServersKeepsThePoolCappedAndTheClientAnswering) {
    CalledPorts announced(70);
    const auto info = [&](size_t offset) {
        nlohmann::json urls = nlohmann::json::array();
        for (size_t k = 0; k < 2500; ++k) {
            const std::string port = std::to_string(announced.ports[(offset + k) % 70]);
            urls.push_back(k % 2 ? "127.0.0.1:" + port : "nats://127.0.0.1:" + port);
        }
        return "INFO " +
               nlohmann::json{{"server_id", "flood"}, {"max_payload", 1048576}, {"connect_urls", urls}}
                   .dump() +
               "\r\n";
    };
    std::atomic<int> infos{0};
    std::atomic<bool> enough{false};
    std::mutex lock;
    std::string received;
    ScriptedBusServer server([&](ScriptedPeer& peer, int index) {
        if (index > 0 || !peer.Handshake()) return; // later: taken and closed
        size_t offset = 1;
        std::string last = info(offset);
        peer.Serve(20000, [&] {
            if (infos % 3 == 0) last = info(++offset); // every third INFO a new one
            ++infos;
            return !enough && peer.Send(last);
        });
        peer.Send(info(0)); // the latest: the servers in the order made
        std::lock_guard guard(lock);
        received = peer.Received();
    });
    rv::Transport transport;
    transport.Create("", "", server.Daemon());
    ASSERT_TRUE(testbus::PumpUntil([&] { return infos >= 50; }));
    const auto before = std::chrono::steady_clock::now();
    rv::Listener listener([](rv::Listener&, rv::Message&) {});
    listener.Create(m_queue, transport, "FLOOD", 0); // a round trip through the flood
    transport.Send(Outgoing("FLOOD", "through the flood"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    ASSERT_TRUE(testbus::PumpUntil([&] { return infos >= 300; }));
    enough = true;

    ASSERT_TRUE(testbus::PumpUntil([&] { return announced.Called().size() >= 64; }));
    testbus::PumpFor(1500); // a few rounds of the pool
    const std::set<uint16_t> first64(announced.ports.begin(), announced.ports.begin() + 64);
    EXPECT_EQ(announced.Called(), first64);
    std::lock_guard guard(lock);
    EXPECT_NE(received.find("PUB rv.7500.FLOOD "), std::string::npos);
}

// More than the reader may hold after the handshake: a message larger than
// the server's max_payload, a line longer than any a server sends. The
// client drops the connection, says why, and reconnects; nothing of it is
// delivered.
TEST_F(KitNats, WhatIsPastTheLineBoundDropsTheConnection) {
    const struct {
        std::string stream;
        std::string why;
    } cases[] = {
        {"MSG rv.7500.BIG 1 2048\r\n" + std::string(2048, 'x') + "\r\n",
         "MSG of 2048 bytes, over the limit of 1024"},
        {"INFO {\"server_id\":\"" + std::string(kMaxControlLine, 'x') + "\"}\r\n",
         "control line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        std::atomic<bool> dropped{false};
        ScriptedBusServer server([&](ScriptedPeer& peer, int index) {
            if (!peer.Handshake(R"({"server_id":"small","max_payload":1024})")) return;
            if (index > 0) {
                peer.Serve(60000);
                return;
            }
            if (peer.ReadUntil("SUB ") && peer.Serve(200) &&
                peer.Send(c.stream + "MSG rv.7500.BIG 1 5\r\nsmall\r\n"))
                dropped = peer.ClientLeaves(3000);
        });
        rv::Transport transport;
        transport.Create("", "", server.Daemon());
        int delivered = 0;
        std::vector<std::string> heard;
        rv::Listener listener([&](rv::Listener&, rv::Message&) { ++delivered; }, {},
                              [&](rv::Listener&, const rv::Error& e) {
                                  heard.push_back(e.Description());
                              });
        listener.Create(m_queue, transport, "BIG", 0);
        ASSERT_TRUE(testbus::PumpUntil([&] { return server.Accepted() >= 2; })) << c.why;
        testbus::PumpFor(300);
        EXPECT_TRUE(dropped) << c.why;
        EXPECT_EQ(delivered, 0) << c.why;
        EXPECT_EQ(heard, std::vector<std::string>{"Bus failure: protocol error: " + c.why + " (" +
                                                  server.Url() + "); connection dropped"});
    }
}

} // namespace
