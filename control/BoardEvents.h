// TBoardEvents: puts what the board does into the event journal as it happens.
//
// It rides on the owner's bindings rather than replacing them: the engine's
// link, DI and DO notifications still reach the window's lamp and grids (or
// the console) first, then this; the owner's log reaches it through
// IControlledBoard's log observer, so script lines and "Not Start" are there
// too. A DI or DO notification becomes one event per byte that changed since
// the last one. Main thread only; undoes its bindings when destroyed.
#pragma once

#include "ControlledBoard.h"
#include "EventJournal.h"

#include <array>
#include <cstdint>

namespace control {

const char* LinkText(TLinkState state); // "stopped", "waiting", "connected"

class TBoardEvents {
public:
    TBoardEvents(IControlledBoard& board, TEventJournal& journal);
    ~TBoardEvents();
    TBoardEvents(const TBoardEvents&) = delete;
    TBoardEvents& operator=(const TBoardEvents&) = delete;

    TLinkState LinkState() const { return m_LinkState; }

private:
    using TBytes = std::array<uint8_t, 16>;
    void ImageChanged(const char* type, TBytes& seen, uint8_t (TDIOEngine::*read)(int) const);

    IControlledBoard& m_Board;
    TEventJournal& m_Journal;
    std::function<void(TLinkState)> m_OwnerLinkState;
    std::function<void()> m_OwnerDIChanged;
    std::function<void()> m_OwnerDOChanged;
    TLinkState m_LinkState;
    TBytes m_DI{};
    TBytes m_DO{};
};

} // namespace control
