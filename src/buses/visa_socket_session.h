#pragma once
// Raw SCPI over TCP (TCPIP::<host>::<port>::SOCKET). A socket has no end-of-message signal, so
// a read ends at the line feed that ends every SCPI reply, at max_count, or at the timeout.
// A write starts clean: the rest of a reply read in part is dropped through its line feed,
// and after a read that timed out the late reply is awaited for a while (the timeout, at
// most late_reply_wait_ms) and dropped, so it is never taken for the next answer.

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
    static constexpr int late_reply_wait_ms = 1000;

    VisaStatus read(int max_count, QByteArray &bytes) override;
    VisaStatus finish_message() override;
    VisaStatus close() override;

private:
    // Drops bytes through the next line feed; false when none came before the deadline.
    bool drop_line(const class Deadline &deadline);

    std::unique_ptr<QTcpSocket> socket_; // null once closed
    VisaStatus open_status_;
    QByteArray unread_; // bytes received beyond what the last read returned
    bool in_message_ = false; // part of a reply was returned, its line feed not yet
    bool late_ = false;       // a read timed out: its reply may still come
};
