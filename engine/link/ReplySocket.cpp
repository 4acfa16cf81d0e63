#include "ReplySocket.h"

void TReplySocket::Open() {
    m_Socket.Bind(0, 0);
    m_nPort = m_Socket.Local().port;
}

void TReplySocket::SendTo(std::span<const uint8_t> bytes, uint32_t address, uint16_t port) {
    if (!m_Socket.IsOpen()) Open();
    m_Socket.SendTo(bytes, {address, port}, kSendWaitMs);
}

TDatagramEnds TReplySocket::EndsTo(uint32_t address, uint16_t port) {
    if (m_SourceFor != address || m_Source == 0) {
        m_Source = net::TUdpSocket::SourceAddressTowards(address);
        m_SourceFor = address;
    }
    return {m_Source, m_nPort, address, port};
}
