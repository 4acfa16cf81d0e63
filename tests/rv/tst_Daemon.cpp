// The daemon, service and network texts of a transport.
#include "rv/Daemon.h"
#include "rv/Status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Daemon, Texts) {
    using Kind = rv::DaemonAddress::Kind;
    const struct {
        const char* text;
        Kind kind;
        const char* url; // or the in-process name
    } good[] = {
        {"", Kind::Nats, "nats://127.0.0.1:7500"},
        {"7501", Kind::Nats, "nats://127.0.0.1:7501"},
        {"tcp:7502", Kind::Nats, "nats://127.0.0.1:7502"},
        {"tcp:bus.example:7503", Kind::Nats, "nats://bus.example:7503"},
        {"10.1.2.3:7504", Kind::Nats, "nats://10.1.2.3:7504"},
        {"tcp:[::1]:7505", Kind::Nats, "nats://[::1]:7505"},
        {"localhost:65535", Kind::Nats, "nats://localhost:65535"},
        {"inproc", Kind::InProcess, ""},
        {"inproc:line-1", Kind::InProcess, "line-1"},
    };
    for (const auto& c : good) {
        const rv::DaemonAddress address = rv::ParseDaemon(c.text);
        EXPECT_EQ(address.kind, c.kind) << c.text;
        EXPECT_EQ(c.kind == Kind::Nats ? address.Url() : address.name, c.url) << c.text;
    }
    const char* bad[] = {"tcp:",    "tcp:0",      "65536",     "x",         "tcp:host",
                         "host:",   "a b:7500",   "[::1:7500", "[zz]:7500", "::1:7500",
                         "inproc:", "inproc:a b", "7500 ",     "-host:7500"};
    for (const char* text : bad) {
        try {
            rv::ParseDaemon(text);
            ADD_FAILURE() << text << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidDaemon) << text;
            EXPECT_NE(e.Description().find(std::string("\"") + text + "\""), std::string::npos)
                << e.Description();
        }
    }
}

TEST(Daemon, ServicesAreNamespaces) {
    const struct {
        const char* text;
        const char* space; // nullptr: refused
    } cases[] = {
        {"", "7500"},
        {"7500", "7500"},
        {"07500", "7500"},
        {"1", "1"},
        {"65535", "65535"},
        {"rendezvous", "rendezvous"},
        {"line_1-b", "line_1-b"},
        {"0", nullptr},
        {"65536", nullptr},
        {"a.b", nullptr},
        {"a b", nullptr},
        {"a*", nullptr},
        {"a>", nullptr},
        {"\xEB\x8D\xB0", nullptr},
    };
    for (const auto& c : cases) {
        try {
            const std::string space = rv::ParseService(c.text);
            EXPECT_NE(c.space, nullptr) << c.text << " accepted as " << space;
            if (c.space) {
                EXPECT_EQ(space, c.space);
            }
        } catch (const rv::Error& e) {
            EXPECT_EQ(c.space, nullptr) << c.text << ": " << e.Description();
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidService);
        }
    }
}

TEST(Daemon, NetworksAreChecked) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"", true},
        {";239.1.1.1", true},
        {"eth0;239.1.1.1,224.0.0.5;239.1.1.1", true},
        {"192.168.1.10", true},
        {"eth0", true},
        {";;239.1.1.1", true},
        {";10.0.0.1", false},   // not a multicast group
        {";239.1.1.1,", false}, // empty group
        {"a;b;c;d", false},     // four parts
        {"eth 0", false},
        {";;239.1.1", false},
        {";239.300.1.1", false},
    };
    for (const auto& c : cases) {
        try {
            rv::CheckNetwork(c.text);
            EXPECT_TRUE(c.ok) << c.text << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_FALSE(c.ok) << c.text << ": " << e.Description();
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidNetwork);
        }
    }
}

TEST(Daemon, LocalHosts) {
    EXPECT_TRUE(rv::IsLocalHost("127.0.0.1"));
    EXPECT_TRUE(rv::IsLocalHost("127.0.0.2"));
    EXPECT_TRUE(rv::IsLocalHost("localhost"));
    EXPECT_TRUE(rv::IsLocalHost("::1"));
    EXPECT_FALSE(rv::IsLocalHost("192.0.2.1")); // TEST-NET-1, never assigned
    EXPECT_FALSE(rv::IsLocalHost("not a host"));
}

} // namespace
