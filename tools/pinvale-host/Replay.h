// pinvale-host replay: a recorded session as a regression test.
//
//   pinvale-host replay FILE.pcap [--board IP:PORT] [--listen PORT]
//                                 [--speed X | --as-fast] [--wait MS]
//                                 [--max-gap S]
//
// Sends the host's requests of the recording to a board, simulated or real,
// at the recorded pace (--speed 2: twice as fast; --as-fast: each request as
// soon as the replies to the one before have come), and compares the board's
// messages after each request with the recorded ones (traffic/ReplayPlan.h
// says which are left out). Each difference is printed with its request, the
// expected and the received message; the exit status is 1 when any differs.
// --board and --listen default to the recorded board endpoint and host port.
// A wait of 5 s or more before a request is announced on one line; a wait
// over --max-gap seconds (3600) is taken for a bad time stamp and refused
// before anything is sent; time stamps that go backwards wait nothing.
#pragma once

#include <QStringList>

// Runs the replay; returns the exit status. Throws std::invalid_argument for
// a usage error and std::runtime_error for a file or socket failure.
int RunReplay(const QStringList& args);
