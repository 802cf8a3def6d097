#pragma once
// The Prologix-compatible GPIB controller's line protocol, without I/O. Lines from the host end
// with an unescaped CR or LF; a line starting with "++" is a controller command, any other line
// is data for the addressed instrument, in which CR, LF, ESC and '+' travel escaped by ESC.
//
// The VISA layer sets the controller up so that a data line reaches the instrument exactly as
// written (no terminator added, EOI with the last byte) and a read ends with a marker byte
// that the controller appends when the instrument signals the end of its message (EOI).

#include <QByteArray>

namespace prologix {

constexpr char escape_char = 27;
constexpr char end_of_message_marker = 4; // "++eot_char 4": appended when EOI is seen

// The controller ends a read that has waited this long for a byte; the host asks again
// while its own timeout allows (the controller's own limit is 3000 ms).
constexpr int controller_read_timeout_ms = 500;

// Commands sent once after connecting, each ended by "\n": settings are not written to the
// controller's memory (they are sent at every connection), controller mode, no automatic read
// after a write, EOI with the last byte, no terminator appended, the end-of-message marker,
// the controller's read timeout.
QByteArray setup_commands();
QByteArray version_query();                  // "++ver\n"
QByteArray address_command(int address);     // "++addr N\n"
QByteArray read_command(bool to_line_feed);  // "++read eoi\n", or "++read 10\n" (LF or EOI)
QByteArray device_clear_command();           // "++clr\n": Selected Device Clear

// A data line: every CR, LF, ESC and '+' of the bytes escaped, then the "\n" that ends it.
QByteArray data_line(const QByteArray &bytes);

// Finds the end of one instrument message in the bytes the controller forwards. The end is the
// marker byte, or with to_line_feed a line feed (kept as part of the message). IEEE 488.2
// definite-length blocks ("#<n><length><bytes>", at the start of the message or after a
// separator) are skipped by their length, so binary data may hold either byte. Bytes are fed
// as they arrive; the scanner remembers where it stopped.
class MessageScanner {
public:
    explicit MessageScanner(bool to_line_feed = false) : to_line_feed_(to_line_feed) {}

    struct End {
        qsizetype data_end = -1;   // message bytes are [0, data_end); -1: no end yet
        qsizetype consumed_to = 0; // bytes up to here belong to the message (marker included)
    };
    // Scans bytes from where the last call stopped; bytes must only grow at its end between
    // calls (or be cut at its start through consumed()).
    End scan(const QByteArray &bytes);
    // The first count bytes were taken away by the caller.
    void consumed(qsizetype count);
    bool inside_block() const { return state_ == State::block; }

private:
    enum class State { text, block_digits_count, block_length, block };
    bool to_line_feed_;
    State state_ = State::text;
    qsizetype position_ = 0;
    char previous_ = 0;
    bool at_start_ = true;
    int digits_left_ = 0;
    qsizetype block_left_ = 0;
};

} // namespace prologix
