#include "DeviceSocket.h"

#include "BoardProtocol.h"

void TDeviceSocket::Bind(uint16_t port) {
    Close();
    m_Socket.Bind(0, port);
    m_Buffer.resize(board::kReceiveBuffer);
    m_Watch = m_Loop.WatchReadable(m_Socket.Native(), [this] { Drain(); });
}

void TDeviceSocket::Close() {
    m_Watch.Reset();
    m_Socket.Close();
}

// The loop never calls it again from a nested loop inside a handler (a modal
// box): this drain picks the rest up.
void TDeviceSocket::Drain() {
    // The handler could close the socket: check it on every turn.
    for (int handled = 0; handled < kBatch && m_Socket.IsOpen(); ++handled) {
        long n = -1;
        try {
            n = m_Socket.Receive(m_Buffer, m_bWantEnds ? &m_LastEnds : nullptr);
        } catch (const net::TSocketError& e) {
            if (OnError) OnError(e.what());
            return;
        }
        if (n < 0) break; // the queue is empty
        if (OnDatagram)
            OnDatagram(std::span<const uint8_t>(m_Buffer.data(), static_cast<size_t>(n)));
    }
    // Level-triggered: with datagrams still waiting the watch runs again on
    // the loop's next pass, after whatever else is due.
}
