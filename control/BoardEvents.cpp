/*
 * Turns the engine's notifications and the board's log into journal events. The constructor takes
 * a snapshot of link state and bytes, then wraps the engine's handlers, keeping the previous ones
 * to call first. Byte notifications carry no detail, so ImageChanged compares the image with the
 * snapshot to find what changed.
 */
#include "BoardEvents.h"

namespace control {

const char* LinkText(TLinkState state) {
    switch (state) {
    case lsDisconnected:
        return "waiting";
    case lsConnected:
        return "connected";
    case lsStopped:
        break;
    }
    return "stopped";
}

TBoardEvents::TBoardEvents(IControlledBoard& board, TEventJournal& journal)
    : m_Board(board), m_Journal(journal),
      m_LinkState(board.DIOEngine().Started()
                      ? (board.DIOEngine().Connected() ? lsConnected : lsDisconnected)
                      : lsStopped) {
    TDIOEngine& engine = board.DIOEngine();
    // Filled before the handlers are bound, so the first notification reports only later changes.
    for (int addr = 0; addr < 16; ++addr) {
        m_DI[static_cast<size_t>(addr)] = engine.DIByte(addr);
        m_DO[static_cast<size_t>(addr)] = engine.DOByte(addr);
    }
    // The exchange installs the new handler and saves the old one, which may be empty.
    m_OwnerLinkState = std::exchange(engine.OnLinkState, [this](TLinkState state) {
        if (m_OwnerLinkState) m_OwnerLinkState(state);
        // A repeated state still reaches the owner but adds no event.
        if (state == m_LinkState) return;
        m_LinkState = state;
        m_Journal.Append("link", std::string("\"state\":\"") + LinkText(state) + '"');
    });
    m_OwnerDIChanged = std::exchange(engine.OnDIChanged, [this] {
        if (m_OwnerDIChanged) m_OwnerDIChanged();
        ImageChanged("di", m_DI, &TDIOEngine::DIByte);
    });
    m_OwnerDOChanged = std::exchange(engine.OnDOChanged, [this] {
        if (m_OwnerDOChanged) m_OwnerDOChanged();
        ImageChanged("do", m_DO, &TDIOEngine::DOByte);
    });
    board.SetLogObserver([this](const std::string& text) {
        m_Journal.Append("log", "\"text\":" + JsonString(text));
    });
}

// The handlers capture this, so they must be gone before the object is. Saved ones are assigned
// back, which also drops any bound on top since.
TBoardEvents::~TBoardEvents() {
    m_Board.SetLogObserver(nullptr);
    TDIOEngine& engine = m_Board.DIOEngine();
    engine.OnLinkState = std::move(m_OwnerLinkState);
    engine.OnDIChanged = std::move(m_OwnerDIChanged);
    engine.OnDOChanged = std::move(m_OwnerDOChanged);
}

// If byte 3 goes from 0 to 5, one event with addr 3 and value 5 is appended. A byte that changed
// and returned between two notifications leaves none.
void TBoardEvents::ImageChanged(const char* type, TBytes& seen,
                                uint8_t (TDIOEngine::*read)(int) const) {
    const TDIOEngine& engine = m_Board.DIOEngine();
    for (int addr = 0; addr < 16; ++addr) {
        const uint8_t now = (engine.*read)(addr);
        uint8_t& before = seen[static_cast<size_t>(addr)];
        if (now == before) continue;
        before = now;
        m_Journal.Append(type,
                         "\"addr\":" + std::to_string(addr) + ",\"value\":" + std::to_string(now));
    }
}

} // namespace control
