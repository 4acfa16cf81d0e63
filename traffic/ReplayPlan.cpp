/*
 * Builds the plan in two passes over the capture: the first finds the request whose destination
 * names the board, the second sorts the datagrams by that endpoint. One sent to the board opens a
 * step, and any other joins the answers of the step opened last.
 */
#include "ReplayPlan.h"

#include "BoardProtocol.h"

#include <algorithm>
#include <stdexcept>

namespace traffic {

namespace {

// A datagram the host sends: its code in the table as a request.
bool IsRequest(std::span<const uint8_t> d) {
    const board::TMessageEntry* e = board::MessageOf(d);
    return e && e->IsRequest();
}

} // namespace

bool IgnoredInReplay(std::span<const uint8_t> message) {
    return board::CodeOf(message) == board::code::FirstConnection;
}

TReplayPlan PlanReplay(const TCapture& capture) {
    TReplayPlan plan;
    size_t first = capture.datagrams.size();
    for (size_t i = 0; i < capture.datagrams.size() && first == capture.datagrams.size(); ++i)
        if (IsRequest(capture.datagrams[i].payload)) first = i;
    if (first == capture.datagrams.size())
        throw std::runtime_error("the recording holds no request to a board");
    const TEnds& ends = capture.datagrams[first].ends;
    plan.boardAddress = ends.toAddress;
    plan.boardPort = ends.toPort;
    const int64_t start = capture.datagrams[first].timeNs;
    // Stamps 0, 100, 40, 70, 120 give gaps 0, 100, 0, 30, 20: 70 is measured from 40, but 120 from
    // the latest stamp, 100.
    int64_t previous = start, latest = start; // request stamps
    for (size_t i = 0; i < capture.datagrams.size(); ++i) {
        const TCapturedDatagram& d = capture.datagrams[i];
        const bool toBoard =
            d.ends.toAddress == plan.boardAddress && d.ends.toPort == plan.boardPort;
        if (toBoard) {
            // The `continue` stands outside this test, so an early datagram to the board is
            // dropped, not taken for a board message.
            if (i >= first) {
                const int64_t t = d.timeNs;
                const int64_t gap = t > latest ? t - latest : std::max<int64_t>(0, t - previous);
                plan.steps.push_back({t - start, gap, d.payload, {}});
                previous = t;
                latest = std::max(latest, t);
            }
            continue;
        }
        // Read before the filters below, so a greeting or an early message can supply the port
        // too.
        if (plan.hostPort == 0) plan.hostPort = d.ends.toPort;
        if (!plan.steps.empty() && !IgnoredInReplay(d.payload)) {
            TReplayStep& step = plan.steps.back();
            step.expected.push_back(
                {d.payload, std::max<int64_t>(0, d.timeNs - (start + step.offsetNs))});
        }
    }
    return plan;
}

} // namespace traffic
