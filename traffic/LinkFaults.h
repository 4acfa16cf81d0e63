// TLinkFaults: injects faults into one board link.
//
// It is the engine's link shaper. Each datagram passes the faults in the
// order they were added; each fault that matches it (direction, command
// kind, board) and fires (its probability, or the bad state of its two-state
// model, drawn from its own seeded generator; a count that wears off) acts on
// it and writes one log line at that moment: "Fault #N KIND: << HEX" for a
// request in, ">> HEX" for a message out, the hex text being the datagram as
// it reached that fault. So one seed gives the same faults on the same
// traffic, run after run.
//
// Delays never block: a delayed datagram waits in a lane, one lane per
// direction and board (the image byte it addresses; messages that address
// none share one), and a single-shot timer of the board's loop lets it go.
// A lane keeps its order (a later datagram never overtakes an earlier one of
// the same lane), so replies to one board stay in the order of its requests
// unless a reorder fault says otherwise, and one board's delay holds up no
// other board's messages.
//
// What the lanes hold together is limited, by count and by bytes (Limit:
// 10,000 datagrams and 16 MiB by default; a board link carries small
// datagrams, so the count limit is the one met first, the bytes one guards
// against a host that sends the largest). A datagram that would be held past
// either is lost. Losses come in episodes: the first loss writes one line
// ("Faults full ..."), and the episode ends with one line that counts them
// ("Faults lost N datagrams that did not fit") once what is held has fallen
// to half of both limits, when the faults are cleared or when the board
// stops. Half, not just under the limit: a link kept full (a long delay and
// a steady host) would otherwise end and begin an episode with every
// datagram that leaves.
#pragma once

#include "BoardLoop.h"
#include "EngineInterfaces.h"
#include "FaultSpec.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace traffic {

class TLinkFaults : public ILinkShaper {
public:
    // Its timers run on `loop` (the board's).
    explicit TLinkFaults(loop::IBoardLoop& loop);
    ~TLinkFaults() override;

    std::function<void(const std::string&)> OnLog;
    // A silence is over: the board greets as it does at power-on.
    std::function<void()> OnSilenceOver;

    // A fault as it stands: its number (the "#N" of the list and the log
    // lines, kept for its life: removing one renumbers no other), its
    // description, how many datagrams it fired on, and whether it may fire
    // again (false once its count wore off; a silence under way still ends).
    struct TState {
        int id = 0;
        std::string spec;
        int fired = 0;
        bool active = true;
    };

    // Adds a fault at the end of the list; without a seed of its own it gets
    // one from the system, shown in the returned description. Numbers go on
    // from the last one given (#1 again after Clear).
    std::string Add(TFaultSpec fault);
    // Removes fault #id; false (and nothing logged) when there is none.
    // Datagrams it already held back still go at their time.
    bool Remove(int id);
    // Removes every fault; datagrams already held back still go at their time.
    void Clear();
    // Lets go of every datagram held back, unsent (a board reset: nothing
    // from before it arrives after it); the loss episode under way ends.
    void DropHeld();
    // The faults in order, as "#N description".
    std::vector<std::string> List() const;
    std::vector<TState> States() const;
    bool Empty() const { return m_Faults.empty(); }

    // Datagrams and their bytes, held in all lanes together.
    struct THeld {
        int64_t datagrams = 0;
        int64_t bytes = 0;
        bool operator==(const THeld&) const = default;
    };
    static constexpr THeld kDefaultLimit{10000, 16 * 1024 * 1024};
    THeld Held() const { return m_Held; }
    void SetLimit(THeld limit) { m_Limit = limit; }

    // ILinkShaper
    void Inbound(std::span<const uint8_t> datagram, const TPass& deliver) override;
    void Outbound(std::span<const uint8_t> datagram, const TPass& send) override;
    void Stopped() override;

private:
    struct TActive {
        int id = 0;
        TFaultSpec spec;
        int fired = 0;
        std::mt19937_64 random;
        int left = -1;             // applications before it wears off; -1: never
        bool bad = false;          // the two-state model's state
        int64_t nextFreeNs = 0;    // rate: when the next datagram may go
        int64_t silentUntilNs = 0; // silence: the board is off until then
        loop::TTimer endTimer;     // the silence's end (gone with the fault)
    };
    struct TQueued {
        int64_t dueNs;
        std::vector<uint8_t> bytes;
        TPass pass;
    };
    struct TLane {
        std::deque<TQueued> queue;
        loop::TTimer timer;   // single-shot, for the front's time
        bool holding = false; // the front waits for the next datagram (reorder)
        int64_t lastDueNs = 0;
    };

    void Shape(int direction, std::span<const uint8_t> datagram, const TPass& pass);
    bool Fires(TActive& f);
    void Note(const TActive& f, std::string_view what, int direction,
              std::span<const uint8_t> datagram) const;
    std::string Line(const TActive& f) const; // "#N description"
    void Enqueue(int laneKey, TQueued item, bool hold, int64_t holdNs);
    void Run(int laneKey);
    void EndSilence(TActive& f);
    bool Fits(int64_t bytes) const;
    void Lose();
    void EndLosses();

    loop::IBoardLoop& m_Loop;
    std::vector<std::unique_ptr<TActive>> m_Faults;
    std::map<int, std::unique_ptr<TLane>> m_Lanes;
    THeld m_Held;
    THeld m_Limit = kDefaultLimit;
    int64_t m_nLost = 0; // in the episode under way; 0: none
    int m_nNextId = 1;
};

} // namespace traffic
