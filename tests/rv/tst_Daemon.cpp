// The daemon, service and network texts of a transport.
#include "rv/Daemon.h"
#include "rv/DaemonConfig.h"
#include "rv/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the texts that configure a transport or the machine's daemon through their parsers, and
// compares what comes out with tables of expected results. Accepted texts are checked in their
// normalised form. Refused ones must throw rv::Error with the status of their kind: InvalidDaemon,
// InvalidService or InvalidNetwork. The statement right after each parser call reports a text that
// was wrongly accepted, and the catch block checks the refusal. Failures inside the loops are
// non-fatal, so one bad row does not hide the rows after it.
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
        {"tcp:h1:7501,h2:7502,7503", Kind::Nats,
         "nats://h1:7501,nats://h2:7502,nats://127.0.0.1:7503"},
        {"ops:s3cr:et@h1:7501,tok3n@[::1]:7502", Kind::Nats, "nats://h1:7501,nats://[::1]:7502"},
        // The prefixes in any case, and servers as every line shows them.
        {"TCP:47521", Kind::Nats, "nats://127.0.0.1:47521"},
        {"Tcp:bus.example:7503", Kind::Nats, "nats://bus.example:7503"},
        {"nats://127.0.0.1:7500", Kind::Nats, "nats://127.0.0.1:7500"},
        {"NATS://h1:7501,nats://[::1]:7502,7503", Kind::Nats,
         "nats://h1:7501,nats://[::1]:7502,nats://127.0.0.1:7503"},
        {"tcp:nats://ops:pw@h1:7501", Kind::Nats, "nats://h1:7501"},
        {"inproc", Kind::InProcess, ""},
        {"inproc:line-1", Kind::InProcess, "line-1"},
    };
    for (const auto& c : good) {
        const rv::DaemonAddress address = rv::ParseDaemon(c.text);
        EXPECT_EQ(address.kind, c.kind) << c.text;
        // The third column is read in two ways: as the joined server URLs for Nats, and as the bus
        // name for InProcess, where inproc:line-1 gives line-1.
        EXPECT_EQ(c.kind == Kind::Nats ? address.Url() : address.name, c.url) << c.text;
        // What a line shows is a daemon text for the same servers.
        if (c.kind == Kind::Nats) EXPECT_EQ(rv::ParseDaemon(address.Url()).Url(), c.url);
    }
    const char* bad[] = {"tcp:",
                         "tcp:0",
                         "65536",
                         "x",
                         "tcp:host",
                         "host:",
                         "a b:7500",
                         "[::1:7500",
                         "[zz]:7500",
                         "::1:7500",
                         "inproc:",
                         "inproc:a b",
                         "7500 ",
                         "-host:7500",
                         "h:1,",
                         ",h:1",
                         "h:1,,h:2",
                         "tcp:h:1,tcp:h:2",
                         "nats://",
                         "nats:/h:1",
                         "nats//h:1",
                         "nats://h:1,nats://",
                         "nats://nats://h:1"};
    for (const char* text : bad) {
        try {
            rv::ParseDaemon(text);
            ADD_FAILURE() << text << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidDaemon) << text;
            // The refusal quotes the text exactly as given, so even the trailing blank of "7500 "
            // can be seen. This holds for these rows because none carries credentials, which would
            // be masked.
            EXPECT_NE(e.Description().find(std::string("\"") + text + "\""), std::string::npos)
                << e.Description();
        }
    }
}

// Credentials reach the client's URLs and nothing else: not the URLs shown,
// not the daemon text as shown, not a refusal's description.
TEST(Daemon, CredentialsAreNeverShown) {
    // The first colon ends the user name, so ops:pa:ss is user ops with password pa:ss. Without a
    // colon, what precedes the @ is a token.
    const rv::DaemonAddress address = rv::ParseDaemon("tcp:ops:pa:ss@h1:7501,t0ken@h2:7502,7503");
    // Fatal, because the lines below index the servers up to 2.
    ASSERT_EQ(address.servers.size(), 3u);
    EXPECT_EQ(address.servers[0].user, "ops");
    EXPECT_EQ(address.servers[0].password, "pa:ss");
    EXPECT_EQ(address.servers[1].token, "t0ken");
    EXPECT_FALSE(address.servers[2].HasCredentials());
    EXPECT_EQ(address.servers[0].ClientUrl(), "nats://ops:pa:ss@h1:7501");
    EXPECT_EQ(address.servers[1].ClientUrl(), "nats://t0ken@h2:7502");
    EXPECT_EQ(address.servers[2].ClientUrl(), "nats://127.0.0.1:7503");
    // Scrubbing works on any message that may repeat this address's secrets. The user name stays
    // readable; the password and the token become asterisks.
    EXPECT_EQ(address.Scrubbed("auth failed for ops:pa:ss and t0ken"),
              "auth failed for ops:*** and ***");

    // Unlike Url(), the shown text keeps the spelling it was given: prefix case stays and no
    // default host is filled in. Masking reaches to the last @ of an entry, so a@b@h:1 becomes
    // ***@h:1. An inproc name is left alone even when it contains an @.
    const struct {
        const char* text;
        const char* shown;
    } shown[] = {
        {"tcp:ops:pa:ss@h1:7501,t0ken@h2:7502,7503", "tcp:ops:***@h1:7501,***@h2:7502,7503"},
        {"7500", "7500"},
        {"a@b@h:1", "***@h:1"},
        {"u:p@", "u:***@"}, // invalid, and still masked
        {"inproc:x@y", "inproc:x@y"},
        {"nats://ops:pa:ss@h1:7501,NATS://t0ken@h2:7502",
         "nats://ops:***@h1:7501,NATS://***@h2:7502"},
        {"TCP:u:p@h:1", "TCP:u:***@h:1"},
    };
    for (const auto& c : shown)
        EXPECT_EQ(rv::ShownDaemon(c.text), c.shown) << c.text;

    // Each text has a credentials part and is refused. In the second, the fault lies in another
    // server than the one with the password, which must stay hidden all the same.
    for (const char* text : {"tcp:ops:secret@h1:0", "ops:secret@h1:7501,bad host:1",
                             "ops:s3cret@h:1,x", "ops:sec ret@h:1", "tcp:ops:@h:1"}) {
        try {
            rv::ParseDaemon(text);
            ADD_FAILURE() << text << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidDaemon) << text;
            EXPECT_EQ(e.Description().find("secret"), std::string::npos) << e.Description();
            EXPECT_EQ(e.Description().find("s3cret"), std::string::npos) << e.Description();
            EXPECT_EQ(e.Description().find("sec ret"), std::string::npos) << e.Description();
        }
    }
}

// daemon.conf: what each machine's file gives its daemon, and each line it
// refuses with the line's number.
TEST(Daemon, ConfigurationFileOfTheMachinesDaemon) {
    const rv::DaemonConfig config =
        rv::ParseDaemonConfig("# machine A\n"
                              "cluster_name = line-a\n"
                              "  cluster_port=7600   # routes come in here\n"
                              "\n"
                              "routes = machine-b:7600, 10.0.0.3:7600 ,[fd00::4]:7600\n",
                              "/etc/x/daemon.conf");
    EXPECT_EQ(config.ServerOptions(),
              (std::vector<std::string>{"--cluster", "nats://0.0.0.0:7600", "--cluster_name",
                                        "line-a", "--routes",
                                        "nats-route://machine-b:7600,nats-route://10.0.0.3:7600,"
                                        "nats-route://[fd00::4]:7600"}));
    // A file without settings adds no options, so clustering stays off.
    EXPECT_TRUE(rv::ParseDaemonConfig("# nothing\n", "f").ServerOptions().empty());
    EXPECT_EQ(
        rv::ParseDaemonConfig("cluster_port = 7600\ncluster_host = 10.0.0.1", "f").ServerOptions(),
        (std::vector<std::string>{"--cluster", "nats://10.0.0.1:7600"}));

    const struct {
        const char* text;
        const char* fault;
    } bad[] = {
        {"cluster_port 7600", "f line 1: not \"key = value\""},
        {"\ncluster_port = 0", "f line 2: cluster_port is a number from 1 to 65535"},
        {"cluster_port = 7x", "f line 1: cluster_port is a number from 1 to 65535"},
        {"cluster_name = a.b", "f line 1: a cluster name is 1 to 64 letters"},
        {"routes = b", "f line 1: routes: Invalid daemon: HOST:PORT"},
        {"routes = u:p@b:7600", "f line 1: routes: Invalid daemon: no credentials here"},
        {"routes = b:7600,", "f line 1: routes: Invalid daemon: HOST:PORT"},
        {"colour = blue", "f line 1: unknown key \"colour\""},
        {"routes = b:7600", "f: routes and a cluster name need a cluster_port"},
    };
    for (const auto& c : bad) {
        try {
            rv::ParseDaemonConfig(c.text, "f");
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidDaemon) << c.text;
            EXPECT_NE(e.Description().find(c.fault), std::string::npos)
                << c.text << ": " << e.Description();
        }
    }
}

// A numeric service loses its leading zeros, so 07500 and 7500 share one namespace. Dots, blanks
// and the wildcards * and > are refused, since they have a meaning of their own in NATS subjects.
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
            // The check above does not stop the test, and comparing a string with a null pointer
            // is undefined, so a wrongly accepted text must not get to the comparison.
            if (c.space) {
                EXPECT_EQ(space, c.space);
            }
        } catch (const rv::Error& e) {
            EXPECT_EQ(c.space, nullptr) << c.text << ": " << e.Description();
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidService);
        }
    }
}

// A network has at most three parts split by semicolons: the interface, a comma-separated list of
// groups, and one more group. CheckNetwork reports only by throwing, so returning at all counts as
// acceptance.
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

// Here ::1 is written without the brackets a daemon text needs. A text that is no host must give
// false; an exception would fail the test.
TEST(Daemon, LocalHosts) {
    EXPECT_TRUE(rv::IsLocalHost("127.0.0.1"));
    EXPECT_TRUE(rv::IsLocalHost("127.0.0.2"));
    EXPECT_TRUE(rv::IsLocalHost("localhost"));
    EXPECT_TRUE(rv::IsLocalHost("::1"));
    EXPECT_FALSE(rv::IsLocalHost("192.0.2.1")); // TEST-NET-1, never assigned
    EXPECT_FALSE(rv::IsLocalHost("not a host"));
}

} // namespace
