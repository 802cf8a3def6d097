#include "buses/modbus_rtu.h"

#include "buses/serial_port_errors.h"

namespace modbus_rtu {

namespace {
std::uint8_t byte_at(const QByteArray &bytes, qsizetype index) { return std::uint8_t(bytes[index]); }
} // namespace

std::uint16_t crc16(const QByteArray &bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

QByteArray build_request(std::uint8_t address, std::uint8_t function, std::uint16_t field1,
                         std::uint16_t field2)
{
    QByteArray frame;
    frame.reserve(8);
    frame.append(char(address));
    frame.append(char(function));
    frame.append(char(field1 >> 8));
    frame.append(char(field1 & 0xFF));
    frame.append(char(field2 >> 8));
    frame.append(char(field2 & 0xFF));
    const std::uint16_t crc = crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

bool is_register_read(std::uint8_t function) { return function == 3 || function == 4; }

ReplyCheck check_reply(const QByteArray &reply, std::uint8_t request_address, std::uint8_t request_function)
{
    ReplyCheck result;
    if (reply.isEmpty()) {
        result.error_code = serial_error::no_response;
        return result;
    }
    const qsizetype size = reply.size();
    if (size < 3) { // no room for a CRC after at least one byte of frame
        result.error_code = serial_error::bad_crc;
        return result;
    }
    const std::uint16_t received_crc = std::uint16_t(byte_at(reply, size - 2) | (byte_at(reply, size - 1) << 8));
    if (received_crc != crc16(reply.left(size - 2))) {
        result.error_code = serial_error::bad_crc;
        return result;
    }
    const qsizetype body = size - 2; // bytes before the CRC
    if (body < 2) {
        result.error_code = serial_error::bad_crc;
        return result;
    }
    if (byte_at(reply, 0) != request_address) { // another slave's frame is no answer
        result.error_code = serial_error::no_response;
        return result;
    }
    if ((byte_at(reply, 1) & 0x7F) != request_function) {
        result.error_code = serial_error::unknown;
        return result;
    }
    if (byte_at(reply, 1) & 0x80) { // exception reply: address, function | 0x80, code
        result.error_code = body >= 3 ? byte_at(reply, 2) : serial_error::bad_crc;
        if (result.error_code == 0) // an exception must never read as a good reply
            result.error_code = serial_error::unknown;
        return result;
    }
    // Bytes counted from 1 as on the wire: a register read's first register is bytes 4-5,
    // a write's echoed value bytes 5-6.
    const qsizetype high_index = is_register_read(request_function) ? 3 : 4;
    if (body < high_index + 2) {
        result.error_code = serial_error::bad_crc;
        return result;
    }
    result.value = std::int32_t(byte_at(reply, high_index)) << 8 | std::int32_t(byte_at(reply, high_index + 1));
    return result;
}

} // namespace modbus_rtu
