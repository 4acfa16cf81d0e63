// TDeviceSocket: the board's listening UDP socket on the main thread's event loop.
//
// A plain non-blocking IPv4 socket watched by a QSocketNotifier, drained with
// recv until the queue is empty. QUdpSocket would do the same job but costs
// two extra system calls per datagram (a peek before and after each read),
// which on a polling host is most of the board's own time. The sender's
// address is never read: the board answers the configured host endpoint.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>
#include <memory>

class TDeviceSocket {
public:
    TDeviceSocket() = default;
    ~TDeviceSocket() { Close(); }
    TDeviceSocket(const TDeviceSocket&) = delete;
    TDeviceSocket& operator=(const TDeviceSocket&) = delete;

    // Binds `port` on every local IPv4 address (0: a system-chosen port);
    // throws std::runtime_error with the system's message when it cannot.
    void Bind(quint16 port);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    quint16 LocalPort() const;

    // Called once per datagram, in arrival order; larger datagrams arrive cut
    // to the receive buffer. The bytes are valid only during the call.
    std::function<void(const QByteArray&)> OnDatagram;

private:
    void Drain();

    int m_Fd = -1;
    std::unique_ptr<QSocketNotifier> m_Notifier;
    bool m_bDraining = false;
    QByteArray m_Buffer;
};
