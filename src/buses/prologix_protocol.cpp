/*
 * Builds the text lines sent to the controller and finds where an instrument message ends in the
 * bytes it forwards. The command builders return fixed strings or use the shared constants, so the
 * setup matches the scanner's marker and the link's timing. MessageScanner is a small state
 * machine that moves from text to a block header and then to block bytes, counting the block down
 * so binary data cannot end a message early.
 */
#include "buses/prologix_protocol.h"

#include <algorithm>

namespace prologix {

QByteArray setup_commands()
{
    return "++savecfg 0\n"
           "++mode 1\n"
           "++auto 0\n"
           "++eoi 1\n"
           "++eos 3\n"
           "++eot_enable 1\n"
           "++eot_char " +
           QByteArray::number(int(end_of_message_marker)) +
           "\n"
           "++read_tmo_ms " +
           QByteArray::number(controller_read_timeout_ms) + "\n";
}

QByteArray version_query() { return "++ver\n"; }

QByteArray address_command(int address) { return "++addr " + QByteArray::number(address) + '\n'; }

QByteArray read_command(bool to_line_feed) { return to_line_feed ? "++read 10\n" : "++read eoi\n"; }

QByteArray device_clear_command() { return "++clr\n"; }

QByteArray data_line(const QByteArray &bytes)
{
    QByteArray line;
    line.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        // Example: "A+\n" becomes "A", ESC, "+", ESC, "\n", then the ending "\n".
        if (c == '\r' || c == '\n' || c == escape_char || c == '+')
            line += escape_char;
        line += c;
    }
    line += '\n';
    return line;
}

MessageScanner::End MessageScanner::scan(const QByteArray &bytes)
{
    End end;
    for (; position_ < bytes.size(); ++position_) {
        const char c = bytes[position_];
        switch (state_) {
        case State::block:
            // Block bytes are counted down without being examined, so a marker or line feed inside
            // passes through.
            if (--block_left_ == 0)
                state_ = State::text;
            previous_ = c;
            continue;
        case State::block_digits_count:
            if (c >= '1' && c <= '9') {
                digits_left_ = c - '0';
                block_left_ = 0;
                state_ = State::block_length;
                previous_ = c;
                continue;
            }
            // The break lets this same byte be judged as text.
            state_ = State::text; // "#0" (no length) or no block at all: plain text
            break;
        case State::block_length:
            if (c >= '0' && c <= '9') {
                block_left_ = block_left_ * 10 + (c - '0');
                previous_ = c;
                if (--digits_left_ == 0)
                    state_ = block_left_ > 0 ? State::block : State::text;
                continue;
            }
            state_ = State::text;
            break;
        case State::text: break;
        }
        // Plain text.
        if (c == end_of_message_marker) {
            end.data_end = position_;
            end.consumed_to = position_ + 1;
            return end;
        }
        // The line feed is kept in the data, while the marker byte is not.
        if (c == '\n' && to_line_feed_) {
            end.data_end = position_ + 1;
            end.consumed_to = position_ + 1;
            return end;
        }
        if (c == '#' && (at_start_ || previous_ == ',' || previous_ == ' ' || previous_ == ';'))
            state_ = State::block_digits_count;
        at_start_ = false;
        previous_ = c;
    }
    return end;
}

// Clamped at 0 so that taking more than was scanned restarts the scan at the buffer's start.
void MessageScanner::consumed(qsizetype count) { position_ = std::max<qsizetype>(0, position_ - count); }

} // namespace prologix
