// TUdpSocket with real datagrams on 127.0.0.1: one table of cases, run on
// Linux and under Wine alike.
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes carry no terminating zero, so "hello" goes out as 5 bytes, the length the cases expect
// back.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Two bound sockets on 127.0.0.1, and a receive that waits a little for a
// datagram on its way (loopback delivers at once, but not in the same call).
struct TPair {
    net::TUdpSocket a, b;
    TPair() {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
        // cases read the port back through Local().
        a.Bind(net::kLoopback, 0);
        b.Bind(net::kLoopback, 0);
    }
    // Polls Receive, which gives -1 at once when nothing waits, up to 2000 times with a pause of
    // at least 1 ms, so -1 comes back after two seconds or more. A length of 0 is an empty
    // datagram and ends the wait too, hence the test for n >= 0.
    long ReceiveWaiting(net::TUdpSocket& s, Bytes& buffer, net::TDatagramEnds* ends = nullptr) {
        for (int i = 0; i < 2000; ++i) {
            const long n = s.Receive(buffer, ends);
            if (n >= 0) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
};

// A port on 127.0.0.1 where nothing listens: one a socket had, then closed.
uint16_t ClosedPort() {
    net::TUdpSocket gone;
    gone.Bind(net::kLoopback, 0);
    // The port is read while the socket is still open; gone is destroyed only after the return
    // value is made.
    return gone.Local().port;
}

// The name goes into the trace of a failure. The pair belongs to one run alone, so a case may
// close its sockets or move them away.
struct TCase {
    const char* name;
    std::function<void(TPair&)> run;
};

const TCase kCases[] = {
    {"bound to loopback on a port the system chose",
     [](TPair& p) {
         EXPECT_TRUE(p.a.IsOpen());
         EXPECT_NE(p.a.Native(), net::kNoSocket);
         EXPECT_EQ(p.a.Local().address, net::kLoopback);
         EXPECT_NE(p.a.Local().port, 0);
         EXPECT_NE(p.a.Local().port, p.b.Local().port);
     }},
    {"nothing waiting: -1, at once",
     [](TPair& p) {
         Bytes buffer(16);
         // Both forms of the call, without and with ends, have to return instead of blocking.
         EXPECT_EQ(p.a.Receive(buffer), -1);
         net::TDatagramEnds ends;
         EXPECT_EQ(p.a.Receive(buffer, &ends), -1);
     }},
    {"a datagram with its ends: the sender and where it was sent to",
     [](TPair& p) {
         p.b.SendTo(Text("hello"), p.a.Local(), 1000);
         Bytes buffer(64);
         net::TDatagramEnds ends;
         // ASSERT leaves the lambda on a mismatch, so the checks below do not look at bytes or
         // ends that no datagram filled.
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer, &ends), 5);
         EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
         EXPECT_EQ(ends.fromAddress, net::kLoopback);
         EXPECT_EQ(ends.fromPort, p.b.Local().port);
         EXPECT_EQ(ends.toAddress, net::kLoopback);
         EXPECT_EQ(ends.toPort, p.a.Local().port);
     }},
    {"datagrams one at a time, in order, with and without ends",
     [](TPair& p) {
         for (const char* s : {"one", "two", "three"})
             p.b.SendTo(Text(s), p.a.Local(), 1000);
         Bytes buffer(64);
         net::TDatagramEnds ends;
         // "two" and "three" both begin with t, so the length tells them apart: 3, 3, then 5
         // bytes, where buffer[4] is the last e of "three".
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer), 3);
         EXPECT_EQ(buffer[0], 'o');
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer, &ends), 3);
         EXPECT_EQ(buffer[0], 't');
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer), 5);
         EXPECT_EQ(buffer[4], 'e');
         // Three sends and three receives leave the queue empty: no call took two datagrams or
         // left one behind.
         EXPECT_EQ(p.a.Receive(buffer), -1);
     }},
    {"an empty datagram is one of length 0",
     [](TPair& p) {
         p.b.SendTo({}, p.a.Local(), 1000);
         Bytes buffer(8);
         net::TDatagramEnds ends;
         // Here 0 means a datagram came and -1 that none did; the sender's port shows that the
         // ends are filled even without a payload.
         EXPECT_EQ(p.ReceiveWaiting(p.a, buffer, &ends), 0);
         EXPECT_EQ(ends.fromPort, p.b.Local().port);
     }},
    {"a datagram longer than the buffer arrives cut, with and without ends",
     [](TPair& p) {
         p.b.SendTo(Text("0123456789"), p.a.Local(), 1000);
         p.b.SendTo(Text("abcdefghij"), p.a.Local(), 1000);
         // The size of the buffer is the limit: of ten bytes sent the first four are stored, and
         // the result is 4, not 10.
         Bytes buffer(4);
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer), 4);
         EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
         net::TDatagramEnds ends;
         ASSERT_EQ(p.ReceiveWaiting(p.a, buffer, &ends), 4);
         EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcd");
         EXPECT_EQ(ends.fromPort, p.b.Local().port);
         EXPECT_EQ(p.a.Receive(buffer), -1); // the rest of each is gone
     }},
    {"a send to a closed port fails no later receive",
     [](TPair& p) {
         const net::TEndpoint nobody{net::kLoopback, ClosedPort()};
         // The system answers a datagram to a port without a listener with an ICMP error, which it
         // may report on a later call of the sending socket. Receive must take that for nothing
         // waiting and give -1, not throw.
         p.a.SendTo(Text("lost"), nobody, 1000);
         std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the port unreachable
         Bytes buffer(16);
         EXPECT_EQ(p.a.Receive(buffer), -1);
         p.a.SendTo(Text("lost"), nobody, 1000);
         // This time a real datagram arrives after the failed send, and the wait must get through
         // to it; the sender's port shows it is the one from b.
         p.b.SendTo(Text("next"), p.a.Local(), 1000);
         net::TDatagramEnds ends;
         EXPECT_EQ(p.ReceiveWaiting(p.a, buffer, &ends), 4);
         EXPECT_EQ(ends.fromPort, p.b.Local().port);
     }},
    {"a port in use is refused with the system's reason",
     [](TPair& p) {
         net::TUdpSocket again;
         try {
             // Bind has to throw here, so the line after it is reached only when the port was
             // wrongly granted.
             again.Bind(net::kLoopback, p.a.Local().port);
             ADD_FAILURE() << "bound a port in use";
         } catch (const net::TSocketError& e) {
             EXPECT_NE(e.Code(), 0);
             EXPECT_GT(std::string(e.what()).size(), 5u) << e.what();
         }
         // A failed Bind leaves the object closed, not half open.
         EXPECT_FALSE(again.IsOpen());
     }},
    {"a closed socket says so",
     [](TPair& p) {
         p.a.Close();
         EXPECT_FALSE(p.a.IsOpen());
         EXPECT_EQ(p.a.Native(), net::kNoSocket);
         // A closed socket has no endpoint: Local() equals a default-made TEndpoint and does not
         // throw, unlike Receive and SendTo below.
         EXPECT_EQ(p.a.Local(), net::TEndpoint{});
         Bytes buffer(4);
         EXPECT_THROW(p.a.Receive(buffer), net::TSocketError);
         try {
             p.a.SendTo(Text("x"), p.b.Local(), 1000);
             ADD_FAILURE() << "sent on a closed socket";
         } catch (const net::TSocketError& e) {
             // The text is compared word for word, so rewording it in the socket class means
             // changing this line too.
             EXPECT_STREQ(e.what(), "The socket is not open");
         }
     }},
    {"a moved socket lives on in its new owner",
     [](TPair& p) {
         // Read before the move, while p.a still owns the socket.
         const net::TEndpoint was = p.a.Local();
         net::TUdpSocket moved = std::move(p.a);
         EXPECT_FALSE(p.a.IsOpen());
         EXPECT_EQ(moved.Local(), was);
         // Sent to the old endpoint and received through the new owner: the move keeps the same
         // bound port instead of opening another.
         p.b.SendTo(Text("hi"), was, 1000);
         Bytes buffer(8);
         net::TDatagramEnds ends;
         EXPECT_EQ(p.ReceiveWaiting(moved, buffer, &ends), 2);
         EXPECT_EQ(ends.toPort, was.port);
     }},
    {"the source towards loopback is loopback",
     [](TPair&) {
         // A static call that needs no open socket, so the pair goes unused.
         EXPECT_EQ(net::TUdpSocket::SourceAddressTowards(net::kLoopback), net::kLoopback);
     }},
};

TEST(UdpSocket, Cases) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case keeps datagrams and closed sockets from carrying over. A failed
        // ASSERT ends only its own lambda, and the loop goes on with the next case.
        TPair pair;
        c.run(pair);
    }
}

} // namespace
