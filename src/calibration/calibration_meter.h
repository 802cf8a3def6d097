#pragma once
// t_calibration_meter: the calibration program's reduced meter driver. It owns the
// calibration variant of the link (every listed device opened, 100-byte transfers, word
// replies low byte first), keeps a table of the meters only, selects meter 0 after each
// discovery, and offers one operation per command the calibration program sends. Every
// operation writes its command and reads its reply at once, with a plain blocking read.
//
// Once a transfer has failed, later operations send nothing until the owner clears the error
// flag: a sequence of commands stops at its first failure instead of going on half done.

#include "link/t_ftdi.h"
#include "meter/protocol.h"

#include <array>
#include <cstdint>
#include <string>

class UsbBackend;

class t_calibration_meter {
public:
    static constexpr const char *meter_description = "PX2400 Efficiency Meter";
    static constexpr int table_size = t_ftdi::device_table_size;

    explicit t_calibration_meter(UsbBackend &backend);
    t_calibration_meter(const t_calibration_meter &) = delete;
    t_calibration_meter &operator=(const t_calibration_meter &) = delete;

    // Closes every device, lists and opens every device, keeps the meters, selects meter 0.
    void discover();
    int meter_count() const { return meter_count_; }
    void select_meter(int n);
    std::string serial_number() const;
    void set_timeouts(std::int32_t read_ms, std::int32_t write_ms) { link_.set_timeouts(read_ms, write_ms); }
    bool error() const { return link_.error(); }
    void clear_error() { link_.clear_error(); }
    t_ftdi &link() { return link_; }

    // ---- Commands (each reads its reply data and acknowledge) ----
    void connect();
    void resume();
    void suspend();
    std::string get_firmware_version(); // "major.minor.build"

    void set_regulator_code(std::uint16_t code);
    void set_regulator(double volts);
    void calibrate_regulator(double low_volts, double high_volts, std::uint16_t low_code, std::uint16_t high_code);

    void calibrate_heatsink_1(std::uint8_t sensor, double degrees);
    void calibrate_heatsink_2(std::uint8_t sensor, double degrees);
    double get_heatsink_temperature(std::uint8_t sensor); // degC

    std::uint16_t get_load_code(std::uint8_t digit, std::uint8_t range);
    void set_load_code(std::uint8_t range, std::uint16_t code);
    void store_load_code(std::uint8_t digit, std::uint8_t range, std::uint16_t code);
    void load_off();
    void set_load_current(double amps);

    void set_current_meter1_range(std::uint8_t range);
    void set_current_meter2_range(std::uint8_t range);
    void calibrate_current_meter1_offset();
    void calibrate_current_meter2_offset();
    void calibrate_current_meter1_fullscale(double amps);
    void calibrate_current_meter2_fullscale(double amps);
    void current_meter1_autorange(bool on);
    void current_meter2_autorange(bool on);

    // MEASURE_WITH_LOAD: four floats, then the two range bytes and the acknowledge; currents
    // below 1 uA read 0, voltages are not clamped.
    meter_protocol::Measurement measure_with_load();

    void calibrate_v1_offset();
    void calibrate_v2_offset();
    void calibrate_v1_fullscale(double volts);
    void calibrate_v2_fullscale(double volts);
    void save_calibration();

    void set_vout_code(std::uint8_t channel, std::uint16_t code);
    void calibrate_vout(std::uint8_t channel, double low_volts, double high_volts, std::uint16_t low_code,
                        std::uint16_t high_code);
    void set_vout(std::uint8_t channel, double volts);

    void disable_pwm_clock();
    void enable_pwm();
    void prepare_pwm_voltage();
    void set_pwm_voltage_code(std::uint16_t code);
    void set_pwm_voltage(double volts);
    void calibrate_pwm_voltage(double low_volts, double high_volts, std::uint16_t low_code, std::uint16_t high_code);

private:
    // Starts composing a command; false (nothing composed) after an earlier failure.
    bool begin(std::uint8_t opcode);
    // Writes the composed command and reads its acknowledge.
    void finish();
    void simple(std::uint8_t opcode);
    void with_byte(std::uint8_t opcode, std::uint8_t b);
    void two_point(std::uint8_t opcode, double low, double high, std::uint16_t low_code, std::uint16_t high_code);

    t_ftdi link_;
    std::array<t_ftdi::DeviceEntry, table_size> meter_table_{};
    int meter_count_ = 0;
    int current_meter_ = 0;
};
