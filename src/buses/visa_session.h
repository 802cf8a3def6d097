#pragma once
// An open VISA connection to one instrument (a message-based session): timeout, write, read of
// at most n bytes, close. Every call returns a status; nothing throws.

#include "buses/visa_status.h"

#include <QByteArray>

class VisaSession {
public:
    static constexpr int default_timeout_ms = 2000;

    virtual ~VisaSession() = default;

    int timeout() const { return timeout_ms_; } // ms, bounds every write and read
    VisaStatus set_timeout(int ms)
    {
        if (ms < 0)
            return VisaStatus::invalid_options;
        timeout_ms_ = ms;
        return VisaStatus::success;
    }

    // A read also ends at a line feed (for instruments that do not signal the end of their
    // message otherwise). Off by default; sockets always read to the line feed.
    bool read_to_line_feed() const { return read_to_line_feed_; }
    void set_read_to_line_feed(bool on) { read_to_line_feed_ = on; }

    virtual VisaStatus write(const QByteArray &bytes) = 0;
    // At most max_count bytes; ends early at the end of the instrument's message.
    virtual VisaStatus read(int max_count, QByteArray &bytes) = 0;
    // Whether the last successful read reached the end of the message.
    bool last_read_ended() const { return last_read_ended_; }
    // Reads what is left of a message read in part and drops it.
    virtual VisaStatus finish_message() = 0;
    virtual VisaStatus close() = 0;

protected:
    int timeout_ms_ = default_timeout_ms;
    bool read_to_line_feed_ = false;
    bool last_read_ended_ = true;
};
