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

// Commands sent once after connecting, each ended by "\n": controller mode, no automatic read
// after a write, EOI with the last byte, no terminator appended, the end-of-message marker.
QByteArray setup_commands();
QByteArray version_query();                  // "++ver\n"
QByteArray address_command(int address);     // "++addr N\n"
QByteArray read_command();                   // "++read eoi\n"

// A data line: every CR, LF, ESC and '+' of the bytes escaped, then the "\n" that ends it.
QByteArray data_line(const QByteArray &bytes);

} // namespace prologix
