/*
 * Simulates the Modbus slave's side of the serial line. receive collects bytes into eight-byte
 * requests, checks each CRC and hands frames for slave 1 to answer, which reads registers through
 * read_register or applies a set-point write. The set point, the temperature when it last changed
 * and the time of that change are the only process state. temperature derives the present value
 * from them on each call, so nothing has to run between requests. Replies, exception replies
 * included, get their CRC appended by with_crc.
 */
#include "sim/sim_modbus_controller.h"

#include "buses/modbus_rtu.h"

#include <cmath>

namespace {

constexpr qsizetype request_size = 8;
constexpr std::uint8_t illegal_function = 1, illegal_address = 2, illegal_value = 3;

std::uint16_t word_at(const QByteArray &bytes, int at)
{
    // Modbus words are big-endian: the bytes 0x01 0x2C give 300.
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

QByteArray with_crc(QByteArray frame)
{
    const std::uint16_t crc = modbus_rtu::crc16(frame);
    frame.append(char(crc & 0xFF));
    // The CRC goes on the wire low byte first, unlike the data words.
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray exception_reply(std::uint8_t function, std::uint8_t code)
{
    QByteArray frame;
    frame.append(char(SimModbusController::slave_address));
    // Setting the high bit marks an exception: function 5 comes back as 0x85 with code 1.
    frame.append(char(function | 0x80));
    frame.append(char(code));
    return with_crc(frame);
}

std::uint16_t tenths(double celsius)
{
    // Rounds to tenths, then reinterprets the result as a signed 16-bit word: 23.46 gives 235, and
    // -5.0 gives -50, sent as 0xFFCE.
    return std::uint16_t(std::int16_t(std::lround(celsius * 10)));
}

} // namespace

SimModbusController::SimModbusController(double celsius) : set_point_(celsius), start_celsius_(celsius) {}

double SimModbusController::temperature(double seconds) const
{
    const double elapsed = std::max(0.0, seconds - change_seconds_);
    // Example: from 25 toward a set point of 75 changed at 0 s, at 20 s this gives 75 - 50 e^-1,
    // about 56.6. Any time before the change counts as the change itself.
    return set_point_ + (start_celsius_ - set_point_) * std::exp(-elapsed / lag_seconds);
}

QByteArray SimModbusController::receive(const QByteArray &bytes, double seconds)
{
    pending_.append(bytes);
    QByteArray replies;
    while (pending_.size() >= request_size) {
        const QByteArray frame = pending_.left(request_size);
        const std::uint16_t crc = std::uint16_t(std::uint8_t(frame[6]) | (std::uint8_t(frame[7]) << 8));
        // A bad CRC drops every buffered byte, including any that follow this frame.
        if (modbus_rtu::crc16(frame.left(6)) != crc) {
            pending_.clear(); // noise: wait for the next frame
            break;
        }
        pending_.remove(0, request_size);
        // Valid frames for other slaves are consumed without a reply.
        if (std::uint8_t(frame[0]) == slave_address)
            replies.append(answer(frame, seconds));
    }
    return replies;
}

std::uint16_t SimModbusController::read_register(std::uint16_t address, double seconds) const
{
    if (address == temperature_register)
        return tenths(temperature(seconds));
    if (address == set_point_register)
        return tenths(set_point_);
    return 0;
}

QByteArray SimModbusController::answer(const QByteArray &request, double seconds)
{
    const auto function = std::uint8_t(request[1]);
    const std::uint16_t first = word_at(request, 2);
    const std::uint16_t second = word_at(request, 4);
    switch (function) {
    case 3:
    case 4: {
        // The count must be 1..125, so the byte count of 2 x count fits in one byte.
        if (second < 1 || second > 125)
            return exception_reply(function, illegal_value);
        QByteArray frame;
        frame.append(char(slave_address));
        frame.append(char(function));
        frame.append(char(2 * second));
        for (int i = 0; i < second; ++i) {
            // Addresses wrap past 65535; registers other than the two known ones read 0.
            const std::uint16_t word = read_register(std::uint16_t(first + i), seconds);
            frame.append(char(word >> 8));
            frame.append(char(word & 0xFF));
        }
        return with_crc(frame);
    }
    case 6:
        if (first != set_point_register)
            return exception_reply(function, illegal_address);
        // The present temperature has to be taken before the set point and change time move, so
        // the curve goes on from where it is without a jump.
        start_celsius_ = temperature(seconds);
        change_seconds_ = seconds;
        // The word is read as signed tenths, so 0xFFCE sets -5.0 degrees; no range is checked.
        set_point_ = std::int16_t(second) / 10.0;
        return request; // a write is answered with its own frame
    default:
        return exception_reply(function, illegal_function);
    }
}
