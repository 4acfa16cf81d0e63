// A recorded session of one board link, turned into what a replay sends and
// expects.
//
// The board's device endpoint is where the first datagram carrying a request
// code went; every datagram to it is a request of the host (malformed ones
// too: the board's handling of them is part of its behaviour), and every
// other datagram of the recording is a board message, expected in answer to
// the last request before it, with its time after that request. Board
// messages before the first request are not expected of anyone (no request
// caused them).
//
// What legitimately differs between two runs is left out of the comparison:
// the FirstConnection greeting, which the board sends at Start and whenever
// the host has been silent for more than 3 s, so whether and where it comes
// depends on the timing of the run, not on the board's behaviour; and time
// stamps (a replay that is asked to compares a message's time after its
// request, within a tolerance). Everything else is compared byte for byte.
#pragma once

#include "PcapFile.h"

#include <cstdint>
#include <span>
#include <vector>

namespace traffic {

struct TExpectedMessage {
    std::vector<uint8_t> message;
    // How long after the request's stamp it was recorded, never below 0 (a
    // stamp that goes backwards counts as at once).
    int64_t afterNs = 0;
};

struct TReplayStep {
    int64_t offsetNs = 0; // after the first request
    // How long after the request before it comes at the recorded pace, never
    // below 0: the time its stamp is past the one before. A stamp that goes
    // backwards comes at once (and the pace goes on from it: a clock set back);
    // one that passes every stamp before it comes only the time past the
    // latest of them (a single stamp far in the past costs no wait after it).
    int64_t gapNs = 0;
    std::vector<uint8_t> request;
    std::vector<TExpectedMessage> expected; // board messages, in order, greetings left out
};

struct TReplayPlan {
    uint32_t boardAddress = 0; // the recorded device endpoint
    uint16_t boardPort = 0;
    uint16_t hostPort = 0; // where the board sent its messages (0: it sent none)
    std::vector<TReplayStep> steps;
};

// Throws std::runtime_error when the recording holds no request to a board.
TReplayPlan PlanReplay(const TCapture& capture);

// True for a board message the comparison leaves out.
bool IgnoredInReplay(std::span<const uint8_t> message);

} // namespace traffic
