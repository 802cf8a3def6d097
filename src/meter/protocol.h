#pragma once
// The meter's byte protocol: opcodes, argument encodings and the host-side arithmetic that
// produces some arguments. Pure functions, no I/O; the driver composes them with the link.
//
// A command is one opcode byte followed by its fixed arguments. Every command is answered by
// its reply data (if any) followed by one acknowledge byte whose value is not interpreted.
// Words sent by the host are high byte first; floats are wire floats (link/wire_float.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace meter_protocol {

// ---- Opcodes --------------------------------------------------------------------------------
enum Opcode : std::uint8_t {
    RESUME = 0,
    SUSPEND = 1,
    IDENTIFY = 7,
    WAIT = 9,                         // word ms; acknowledge delayed by that time
    GET_FIRMWARE_VERSION = 10,        // reply: major, minor, build
    CONNECT = 15,
    SET_REGULATOR_CODE = 16,          // word code
    SET_REGULATOR = 17,               // float volts
    CALIBRATE_REGULATOR = 18,         // float low, float high, word low code, word high code
    SET_REGULATOR_SETTLED = 20,       // float volts, word settling ms
    CALIBRATE_HEATSINK_1 = 40,        // byte sensor, float degC
    CALIBRATE_HEATSINK_2 = 41,        // byte sensor, float degC
    GET_HEATSINK_TEMPERATURE = 42,    // byte sensor; reply float degC
    GET_USB_VOLTAGE = 43,             // reply float volts
    GET_LOAD_CODE = 47,               // byte digit, byte range; reply word (low byte first)
    SET_LOAD_CODE = 48,               // byte range, word code
    STORE_LOAD_CODE = 49,             // byte digit, byte range, word code
    LOAD_OFF = 51,
    SET_LOAD_CURRENT = 52,            // digit string (8 bytes)
    SET_LOAD_ENABLE = 53,             // byte flag
    SET_CURRENT_METER2_RANGE = 54,    // byte range
    CALIBRATE_CURRENT_METER2_OFFSET = 55,
    CALIBRATE_CURRENT_METER2_FULLSCALE = 56, // float amps
    CURRENT_METER2_AUTORANGE_ON = 59,
    CURRENT_METER2_AUTORANGE_OFF = 60,
    SET_LOAD = 63,                    // byte enabled, float amps, digit string, word settling ms
    MEASURE = 67,                     // reply: measurement (18 bytes + ack)
    SET_MEASUREMENT_SAMPLE_RATE = 69, // byte oversample count
    SET_AUTORANGE_SAMPLE_RATE = 71,   // byte oversample count
    MEASURE_WITH_LOAD = 74,           // reply: measurement (18 bytes + ack)
    CALIBRATE_V1_OFFSET = 80,
    CALIBRATE_V2_OFFSET = 81,
    CALIBRATE_V1_FULLSCALE = 82,      // float volts
    CALIBRATE_V2_FULLSCALE = 83,      // float volts
    SAVE_CALIBRATION = 85,
    SET_CURRENT_METER1_RANGE = 96,    // byte range
    CALIBRATE_CURRENT_METER1_OFFSET = 97,
    CALIBRATE_CURRENT_METER1_FULLSCALE = 98, // float amps
    CURRENT_METER1_AUTORANGE_ON = 101,
    CURRENT_METER1_AUTORANGE_OFF = 102,
    SET_PWM_CLOCK = 110,              // PWM/clock block, 27 bytes
    SET_VOUTS = 111,                  // float v1, float v2, word settling ms
    SET_VOUT_CODE = 112,              // byte channel, word code
    CALIBRATE_VOUT = 113,             // byte channel, float low, float high, word low, word high
    SET_VOUT = 114,                   // byte channel, float volts
    DISABLE_PWM_CLOCK = 119,
    ENABLE_PWM = 120,
    SET_PWM_VOLTAGE_CODE = 123,       // word code
    SET_PWM_VOLTAGE = 124,            // float volts
    CALIBRATE_PWM_VOLTAGE = 125,      // float low, float high, word low, word high
    PREPARE_PWM_VOLTAGE = 126,
};

// Sizes of the fixed parts.
constexpr std::size_t ack_length = 1;
constexpr std::size_t digit_string_length = 8;
constexpr std::size_t firmware_version_length = 3;  // reply data of GET_FIRMWARE_VERSION
constexpr std::size_t float_reply_length = 4;       // reply data of 42, 43
constexpr std::size_t word_reply_length = 2;        // reply data of 47
// Reply data of 67, 74: four floats (V1, V2, I1, I2) and two range bytes; with the
// acknowledge the meter answers 19 bytes.
constexpr std::size_t measurement_reply_length = 18;
constexpr std::size_t pwm_clock_block_length = 27;  // arguments of SET_PWM_CLOCK

// Number of argument bytes after the opcode; -1 for an unknown opcode.
int argument_length(std::uint8_t opcode);
// Number of reply data bytes before the acknowledge; -1 for an unknown opcode.
int reply_data_length(std::uint8_t opcode);

// ---- Ranges, sensors, channels -------------------------------------------------------------
constexpr int range_count = 8;               // 0 = 30 A ... 7 = 10 uA
double range_full_scale(int range);          // A
double range_settling_resistance(int range); // ohm
// The current range for a pulse current (A).
std::uint8_t range_for_current(double amps);

constexpr std::uint8_t sensor_load_heatsink = 0;
constexpr std::uint8_t sensor_regulator_heatsink = 1;
constexpr std::uint8_t channel_vout1 = 0;
constexpr std::uint8_t channel_vout2 = 1;

// ---- Argument encodings --------------------------------------------------------------------
// One byte per decimal digit of a current in amperes (0 <= amps < 100), tens down to micro.
std::array<std::uint8_t, 8> digit_string(double amps);
// 16-bit programming word of the clock oscillator; frequency clamped to 1039 Hz .. 68 MHz.
std::uint16_t clock_word(double hz);

struct PwmCodes {
    std::uint8_t divider;
    std::uint16_t timer_code;
    std::uint16_t ccp1_code;
};
// Divider, timer and ccp1 codes for a PWM frequency (Hz) and duty cycle (0-1).
PwmCodes compute_pwm_codes(double frequency, double duty_cycle);

// Fields of the PWM/clock block, in wire order.
struct PwmClockBlock {
    double frequency;        // Hz
    double clock_frequency;  // Hz
    double duty_cycle;       // 0-1
    double voltage;          // V
    std::uint8_t source;     // 0 clock output, 1 PWM output
    bool enabled;
    std::uint16_t clock_data;
    std::uint16_t ccp1_code;
    std::uint16_t timer_code;
    std::uint8_t divider;
    std::uint16_t settling_ms;
};
std::array<std::uint8_t, pwm_clock_block_length> encode_pwm_clock_block(const PwmClockBlock &block);

// ---- Byte-sequence builders (append to out) ------------------------------------------------
void append_byte(std::vector<std::uint8_t> &out, std::uint8_t b);
void append_word(std::vector<std::uint8_t> &out, std::uint16_t w); // high byte first
void append_float(std::vector<std::uint8_t> &out, double x);       // wire float

// Pulse measurement: 102, 60, 96 r, 54 r, 52 digits, 9 ms, 67, 51, 101, 59.
std::vector<std::uint8_t> pulse_measurement_sequence(std::uint16_t pulse_ms, double amps);
// Bytes the meter answers to the pulse measurement: 6 acks, 18 measurement bytes, 4 acks.
constexpr std::size_t pulse_measurement_reply_length = 6 + measurement_reply_length + 4;
// Voltage pulse: 60, 102, 114 c v, 9 ms, 114 c 0.0, 59, 101.
std::vector<std::uint8_t> voltage_pulse_sequence(std::uint8_t channel, std::uint16_t pulse_ms, double volts);
constexpr std::size_t voltage_pulse_reply_length = 7;
// Heatsink and supply poll: 42 0, 42 1, 43.
std::vector<std::uint8_t> status_poll_sequence();
constexpr std::size_t status_poll_reply_length = 3 * (float_reply_length + ack_length);

// ---- Reply decoding ------------------------------------------------------------------------
constexpr double voltage_zero_threshold = 5e-5; // V: smaller magnitudes read as 0
constexpr double current_zero_threshold = 1e-6; // A: smaller magnitudes read as 0
double clamp_voltage(double volts);
double clamp_current(double amps);

struct Measurement {
    double v1, v2; // V
    double i1, i2; // A
    std::uint8_t range1, range2;
};
// Decodes the 18 reply data bytes of MEASURE / MEASURE_WITH_LOAD, with clamping.
Measurement decode_measurement(const std::uint8_t *bytes);

struct StatusPoll {
    double load_heatsink_temperature;      // degC
    double regulator_heatsink_temperature; // degC
    double usb_voltage;                    // V
};
// Decodes the 15 reply bytes of the status poll (three times float + acknowledge).
StatusPoll decode_status_poll(const std::uint8_t *bytes);

// Whether reply bytes can be what a meter reports: finite values within its ranges, range
// bytes of existing ranges. A reply read off by a byte usually is not.
constexpr double max_plausible_volts = 1000;
constexpr double max_plausible_amps = 45; // the 30 A range with room to spare
bool plausible_measurement(const std::uint8_t *bytes);
bool plausible_status_poll(const StatusPoll &poll);

// Leakage compensation: the current 10 Mohm draw at the measured voltage.
constexpr double compensation_resistance = 1e7; // ohm
double compensated_current1(double i1, double v1);
double compensated_current2(double i2, double v2);

} // namespace meter_protocol
