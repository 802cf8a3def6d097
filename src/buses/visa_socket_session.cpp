/*
 * Reads messages over a TCP socket by buffering received bytes in unread_ and cutting them at line
 * feeds. Two flags carry state between calls: in_message_ marks a reply returned in part, and
 * late_ a reply that may still come after a failed read. write clears both by draining before it
 * sends, and finish_message drains the rest of a partial reply.
 */
#include "buses/visa_socket_session.h"

#include "buses/bounded_io.h"

#include <QTcpSocket>

#include <algorithm>

VisaSocketSession::VisaSocketSession(const QString &host, int port, int connect_timeout_ms)
    : socket_(std::make_unique<QTcpSocket>())
{
    socket_->connectToHost(host, quint16(port));
    // A timeout of 0 or less becomes 1 ms.
    if (socket_->waitForConnected(std::max(1, connect_timeout_ms))) {
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        open_status_ = VisaStatus::success;
    } else {
        socket_.reset();
        open_status_ = VisaStatus::resource_not_found;
    }
}

VisaSocketSession::~VisaSocketSession() = default;

bool VisaSocketSession::drop_line(const Deadline &deadline)
{
    for (;;) {
        const qsizetype line_feed = unread_.indexOf('\n');
        if (line_feed >= 0) {
            unread_.remove(0, line_feed + 1);
            return true;
        }
        // With no line feed buffered, all of it belongs to the line being dropped, so it is
        // cleared before more is read.
        unread_.clear();
        if (!read_more(*socket_, unread_, deadline))
            return false;
    }
}

VisaStatus VisaSocketSession::write(const QByteArray &bytes)
{
    if (!socket_)
        return VisaStatus::session_closed;
    // The drain's result is not checked; the flags are cleared either way, so a line feed that
    // never comes cannot hold up every later write.
    if (in_message_ || late_) {
        // After a failed read the wait is capped: with a 2000 ms timeout the late reply gets 1000
        // ms, with 500 ms it gets 500.
        const Deadline drain(late_ ? std::min(timeout_ms_, late_reply_wait_ms) : timeout_ms_);
        drop_line(drain);
        in_message_ = late_ = false;
    }
    unread_.clear();
    discard_input(*socket_);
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
            // With "1.5\n2" buffered and max_count 10, "1.5\n" is returned and "2" kept; with
            // max_count 2, "1." is returned and the message stays unfinished.
            const qsizetype take = line_feed >= 0 ? std::min(line_feed + 1, limit) : limit;
            bytes = unread_.left(take);
            unread_.remove(0, take);
            last_read_ended_ = line_feed >= 0 && take == line_feed + 1;
            in_message_ = !last_read_ended_;
            return VisaStatus::success;
        }
        if (!read_more(*socket_, unread_, deadline)) {
            const bool timed_out = deadline.passed();
            // What arrived of an unfinished reply is returned with the failure.
            bytes = unread_.left(limit);
            unread_.clear();
            in_message_ = false;
            // Set so the next write waits for and drops a reply that may still arrive.
            late_ = true;
            return timed_out ? VisaStatus::timeout : VisaStatus::io_error;
        }
    }
}

VisaStatus VisaSocketSession::finish_message()
{
    if (!socket_)
        return VisaStatus::session_closed;
    if (!in_message_)
        return VisaStatus::success;
    const Deadline deadline(timeout_ms_);
    const bool dropped = drop_line(deadline);
    in_message_ = false;
    last_read_ended_ = dropped;
    if (!dropped) {
        late_ = true;
        return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
    }
    return VisaStatus::success;
}

VisaStatus VisaSocketSession::close()
{
    if (!socket_)
        return VisaStatus::session_closed;
    // abort drops the connection at once, without waiting for pending output.
    socket_->abort();
    socket_.reset();
    unread_.clear();
    in_message_ = late_ = false;
    return VisaStatus::success;
}
