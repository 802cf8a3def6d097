/*
 * Maps a serial error code to a fixed display text; codes 5 and 8 and anything above 10 fall to
 * the default.
 */
#include "buses/serial_port_errors.h"

namespace serial_error {

const char *text(std::uint8_t code)
{
    switch (code) {
    case ok: return "OK";
    case illegal_function: return "Illegal Function";
    case illegal_address: return "Illegal Address";
    case illegal_data: return "Illegal Data";
    case slave_failure: return "Slave Failure";
    case slave_busy: return "Slave Busy";
    case bad_crc: return "Bad CRC";
    case no_response: return "No Response";
    case rs232_error: return "RS232 Error";
    // unknown (8) has no case of its own, so it reaches this default as well.
    default: return "Unknown Error";
    }
}

} // namespace serial_error
