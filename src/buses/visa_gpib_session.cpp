/*
 * Forwards one GPIB address's writes and reads to a PrologixLink held in a shared_ptr, passing the
 * session's timeout and line-feed setting on each call. Closing drops this session's reference to
 * the link, and every call after that reports session_closed.
 */
#include "buses/visa_gpib_session.h"

#include "buses/prologix_link.h"

VisaGpibSession::VisaGpibSession(std::shared_ptr<PrologixLink> link, int address)
    : link_(std::move(link)), address_(address)
{
}

VisaGpibSession::~VisaGpibSession() = default;

VisaStatus VisaGpibSession::write(const QByteArray &bytes)
{
    if (!link_)
        return VisaStatus::session_closed;
    return link_->write_message(address_, bytes, timeout_ms_);
}

VisaStatus VisaGpibSession::read(int max_count, QByteArray &bytes)
{
    bytes.clear();
    if (!link_)
        return VisaStatus::session_closed;
    bool ended = false;
    // ended tells whether the message end was reached; it is stored for last_read_ended whatever
    // the returned status.
    const VisaStatus status = link_->read_message(address_, max_count, timeout_ms_, read_to_line_feed_, bytes, ended);
    last_read_ended_ = ended;
    return status;
}

VisaStatus VisaGpibSession::finish_message()
{
    if (!link_)
        return VisaStatus::session_closed;
    const VisaStatus status = link_->finish_message(address_, timeout_ms_);
    // Only a successful drain marks the message finished; a failure leaves the earlier value.
    if (status == VisaStatus::success)
        last_read_ended_ = true;
    return status;
}

VisaStatus VisaGpibSession::close()
{
    if (!link_)
        return VisaStatus::session_closed;
    link_.reset(); // the link closes with its last session
    return VisaStatus::success;
}
