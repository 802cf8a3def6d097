#pragma once
// Error codes of the serial port and their texts. Codes 1-6 are the Modbus exception codes a
// slave returns; 7, 9 and 10 are the port's own.

#include <cstdint>

namespace serial_error {
constexpr std::uint8_t ok = 0;
constexpr std::uint8_t illegal_function = 1;
constexpr std::uint8_t illegal_address = 2;
constexpr std::uint8_t illegal_data = 3;
constexpr std::uint8_t slave_failure = 4;
constexpr std::uint8_t slave_busy = 6;
constexpr std::uint8_t bad_crc = 7;
constexpr std::uint8_t unknown = 8; // any code without its own text
constexpr std::uint8_t no_response = 9;
constexpr std::uint8_t rs232_error = 10;

// "OK", "Illegal Function", ... ; "Unknown Error" for codes without a text.
const char *text(std::uint8_t code);
} // namespace serial_error
