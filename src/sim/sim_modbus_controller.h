#pragma once
// A Modbus RTU temperature controller as the bench meets it on a serial line: slave 1 holds
// the temperature in holding register 100 and the set point in register 300, both in tenths
// of a degree as signed 16-bit words. Reads (functions 3 and 4) of any register range answer
// with the registers (unknown ones read 0); a single-register write (function 6) to the set
// point is echoed; other writes and functions get the Modbus exception replies. Requests to
// other slave addresses, or with a bad CRC, get no answer, as on a real bus.
//
// The temperature follows the set point with a first-order lag (time constant
// `lag_seconds`), so a program that changes the set point sees the process move.

#include <QByteArray>

#include <cstdint>

class SimModbusController {
public:
    static constexpr std::uint8_t slave_address = 1;
    static constexpr std::uint16_t temperature_register = 100;
    static constexpr std::uint16_t set_point_register = 300;
    static constexpr double lag_seconds = 20;

    explicit SimModbusController(double celsius = 25.0);

    // Bytes as they arrive from the line, at time `seconds`; the reply to send (empty when none
    // is due yet). Every request this controller knows is eight bytes long.
    QByteArray receive(const QByteArray &bytes, double seconds);
    // The line has been quiet longer than a frame gap: a partial frame is dropped.
    void frame_gap() { pending_.clear(); }

    double temperature(double seconds) const;
    double set_point() const { return set_point_; }

private:
    QByteArray answer(const QByteArray &request, double seconds);
    std::uint16_t read_register(std::uint16_t address, double seconds) const;

    QByteArray pending_;
    double set_point_;
    double start_celsius_;  // the temperature when the set point last changed
    double change_seconds_ = 0;
};
