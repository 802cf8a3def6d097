#include "buses/visa_socket_session.h"

#include "buses/bounded_io.h"

#include <QTcpSocket>

VisaSocketSession::VisaSocketSession(const QString &host, int port, int connect_timeout_ms)
    : socket_(std::make_unique<QTcpSocket>())
{
    socket_->connectToHost(host, quint16(port));
    if (socket_->waitForConnected(std::max(1, connect_timeout_ms))) {
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        open_status_ = VisaStatus::success;
    } else {
        socket_.reset();
        open_status_ = VisaStatus::resource_not_found;
    }
}

VisaSocketSession::~VisaSocketSession() = default;

VisaStatus VisaSocketSession::write(const QByteArray &bytes)
{
    if (!socket_)
        return VisaStatus::session_closed;
    const Deadline deadline(timeout_ms_);
    if (!write_all(*socket_, bytes, deadline))
        return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
    return VisaStatus::success;
}

VisaStatus VisaSocketSession::read(int max_count, QByteArray &bytes)
{
    bytes.clear();
    if (!socket_)
        return VisaStatus::session_closed;
    const Deadline deadline(timeout_ms_);
    const qsizetype limit = std::max(0, max_count);
    for (;;) {
        const qsizetype line_feed = unread_.indexOf('\n');
        if (line_feed >= 0 || unread_.size() >= limit) {
            const qsizetype take = line_feed >= 0 ? std::min(line_feed + 1, limit) : limit;
            bytes = unread_.left(take);
            unread_.remove(0, take);
            return VisaStatus::success;
        }
        if (!read_more(*socket_, unread_, deadline)) {
            const bool timed_out = deadline.passed();
            // What arrived of an unfinished reply is returned with the failure.
            bytes = unread_.left(limit);
            unread_.clear();
            return timed_out ? VisaStatus::timeout : VisaStatus::io_error;
        }
    }
}

VisaStatus VisaSocketSession::close()
{
    if (!socket_)
        return VisaStatus::session_closed;
    socket_->abort();
    socket_.reset();
    unread_.clear();
    return VisaStatus::success;
}
