#pragma once
// Raw SCPI over TCP (TCPIP::<host>::<port>::SOCKET). A socket has no end-of-message signal, so
// a read ends at the line feed that ends every SCPI reply, at max_count, or at the timeout.

#include "buses/visa_session.h"

#include <QString>

#include <memory>

class QTcpSocket;

class VisaSocketSession final : public VisaSession {
public:
    // Connects within connect_timeout_ms; status() tells whether it worked.
    VisaSocketSession(const QString &host, int port, int connect_timeout_ms);
    ~VisaSocketSession() override;

    VisaStatus status() const { return open_status_; }
    VisaStatus write(const QByteArray &bytes) override;
    VisaStatus read(int max_count, QByteArray &bytes) override;
    VisaStatus close() override;

private:
    std::unique_ptr<QTcpSocket> socket_; // null once closed
    VisaStatus open_status_;
    QByteArray unread_; // bytes received beyond what the last read returned
};
