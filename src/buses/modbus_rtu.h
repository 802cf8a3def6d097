#pragma once
// Modbus RTU framing without I/O: the CRC-16/MODBUS, the eight-byte request of the serial
// port's Modbus calls and the judgement of a reply. TSerialPort puts these on the wire.

#include <QByteArray>

#include <cstdint>

namespace modbus_rtu {

// CRC-16/MODBUS: initial value 0xFFFF, reflected polynomial 0xA001, no final xor.
std::uint16_t crc16(const QByteArray &bytes);

// Address, function, field1 (high, low), field2 (high, low), CRC (low, high).
QByteArray build_request(std::uint8_t address, std::uint8_t function, std::uint16_t field1,
                         std::uint16_t field2);

// Functions whose reply carries a byte count followed by 16-bit registers.
bool is_register_read(std::uint8_t function);

struct ReplyCheck {
    std::uint8_t error_code = 0; // serial_port_errors codes; 0 = good reply
    std::int32_t value = 0;      // the register word, 0 to 65535; 0 whenever error_code is not 0
    bool ok() const { return error_code == 0; }
};

// Judges a reply to a request to the given slave address and function. Empty: no response. A
// frame too short to hold its CRC (one or two bytes), a CRC mismatch, or a good CRC around a
// frame too short for the value it must carry: bad CRC. A frame from another slave is no
// answer to this request: no response. A function byte other than the request's (with or
// without the exception bit): unknown error. The request's function with the exception bit:
// the exception code it carries. Otherwise the unsigned word: the first register of a register
// read, else the value field that a write echoes (bytes 5 and 6, counting from 1). Readers of
// temperatures and set points take it as signed 16-bit (`signed_register`).
ReplyCheck check_reply(const QByteArray &reply, std::uint8_t request_address, std::uint8_t request_function);

// A register word read as two's complement (temperature controllers send -5.0 C as 0xFFCE).
inline std::int32_t signed_register(std::int32_t word) { return std::int16_t(std::uint16_t(word)); }

} // namespace modbus_rtu
