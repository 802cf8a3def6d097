/*
 * Helpers for the meter's byte protocol. They give per-opcode argument and reply sizes,
 * current-range tables, the host-computed encodings for load currents, clock words and PWM timer
 * codes, ready-made command sequences, and decoders and plausibility checks for measurement and
 * status replies. Nothing here does I/O or keeps state: every function maps its arguments to bytes
 * or numbers and reads only constant tables. The sequence builders rely on the argument sizes and
 * acknowledge rule in the header, and the reply-length constants there count one acknowledge per
 * command in those sequences.
 */
#include "meter/protocol.h"

#include "link/wire_float.h"

#include <cmath>

namespace meter_protocol {

// Opcodes are grouped by argument count. Composite cases are written as sums of their fields; for
// example SET_LOAD is an enabled byte, a float, the eight-digit string and a settling word, 15
// bytes. Any opcode not listed, including gaps in the numbering, gives -1.
int argument_length(std::uint8_t opcode)
{
    switch (opcode) {
    case RESUME: case SUSPEND: case IDENTIFY: case GET_FIRMWARE_VERSION: case CONNECT:
    case GET_USB_VOLTAGE: case LOAD_OFF: case CALIBRATE_CURRENT_METER2_OFFSET:
    case CURRENT_METER2_AUTORANGE_ON: case CURRENT_METER2_AUTORANGE_OFF: case MEASURE:
    case MEASURE_WITH_LOAD: case CALIBRATE_V1_OFFSET: case CALIBRATE_V2_OFFSET:
    case SAVE_CALIBRATION: case CALIBRATE_CURRENT_METER1_OFFSET:
    case CURRENT_METER1_AUTORANGE_ON: case CURRENT_METER1_AUTORANGE_OFF:
    case DISABLE_PWM_CLOCK: case ENABLE_PWM: case PREPARE_PWM_VOLTAGE:
        return 0;
    case GET_HEATSINK_TEMPERATURE: case SET_LOAD_ENABLE: case SET_CURRENT_METER2_RANGE:
    case SET_MEASUREMENT_SAMPLE_RATE: case SET_AUTORANGE_SAMPLE_RATE:
    case SET_CURRENT_METER1_RANGE:
        return 1;
    case WAIT: case SET_REGULATOR_CODE: case GET_LOAD_CODE: case SET_PWM_VOLTAGE_CODE:
        return 2;
    case SET_LOAD_CODE: case SET_VOUT_CODE:
        return 3;
    case SET_REGULATOR: case CALIBRATE_CURRENT_METER2_FULLSCALE: case CALIBRATE_V1_FULLSCALE:
    case CALIBRATE_V2_FULLSCALE: case CALIBRATE_CURRENT_METER1_FULLSCALE: case SET_PWM_VOLTAGE:
    case STORE_LOAD_CODE:
        return 4;
    case CALIBRATE_HEATSINK_1: case CALIBRATE_HEATSINK_2: case SET_VOUT:
        return 5;
    case SET_REGULATOR_SETTLED:
        return 6;
    case SET_LOAD:
        return 1 + 4 + 8 + 2;
    case SET_VOUTS:
        return 4 + 4 + 2;
    case CALIBRATE_REGULATOR: case CALIBRATE_PWM_VOLTAGE:
        return 4 + 4 + 2 + 2;
    case CALIBRATE_VOUT:
        return 1 + 4 + 4 + 2 + 2;
    case SET_LOAD_CURRENT:
        return int(digit_string_length);
    case SET_PWM_CLOCK:
        return int(pwm_clock_block_length);
    default:
        return -1;
    }
}

int reply_data_length(std::uint8_t opcode)
{
    // Checked first so an unknown opcode yields -1 here as well, while a known opcode with no
    // reply data falls through to 0.
    if (argument_length(opcode) < 0)
        return -1;
    switch (opcode) {
    case GET_FIRMWARE_VERSION: return int(firmware_version_length);
    case GET_HEATSINK_TEMPERATURE: case GET_USB_VOLTAGE: return int(float_reply_length);
    case GET_LOAD_CODE: return int(word_reply_length);
    case MEASURE: case MEASURE_WITH_LOAD: return int(measurement_reply_length);
    default: return 0;
    }
}

namespace {
// Indexed by range number, 30 A down to 10 uA. The accessors below return 0 for any index outside
// 0..7 instead of reading past the arrays.
constexpr double full_scales[range_count] = {30, 10, 1, 0.1, 0.01, 0.001, 1e-4, 1e-5};
constexpr double settling_resistances[range_count] = {0.001, 0.01, 0.1, 1, 10, 100, 1000, 10000};
} // namespace

double range_full_scale(int range)
{
    return range >= 0 && range < range_count ? full_scales[range] : 0.0;
}

double range_settling_resistance(int range)
{
    return range >= 0 && range < range_count ? settling_resistances[range] : 0.0;
}

// Returns the smallest range whose full scale exceeds x: 0.05 A gives range 3 (0.1 A), and an
// exact decade such as 1 A goes up to range 1 (10 A). Zero, negative and NaN values fail every
// test and get range 7.
std::uint8_t range_for_current(double x)
{
    if (x >= 10) return 0;
    if (x >= 1) return 1;
    if (x >= 0.1) return 2;
    if (x >= 0.01) return 3;
    if (x >= 0.001) return 4;
    if (x >= 1e-4) return 5;
    if (x >= 1e-5) return 6;
    return 7;
}

// Emits tens, units, then six decimals down to micro. For example, 1.2345 A becomes a = 0.012345,
// and repeated times ten and truncation yields 0,1,2,3,4,5,0,0.
std::array<std::uint8_t, 8> digit_string(double amps)
{
    std::array<std::uint8_t, 8> digits{};
    if (!(amps >= 0)) // negative or NaN: no current
        return digits;
    if (amps >= 100) // the eight digits reach 99.999999 A
        amps = 99.999999;
    // The tiny bias keeps values such as 1.2345 from losing their last digit to rounding.
    double a = amps / 100.0 + 1e-12;
    for (auto &d : digits) {
        a *= 10.0;
        // The integer part after each multiply is the next digit. Subtracting it leaves the
        // remaining fraction for the following digit.
        int digit = static_cast<int>(a);
        // Outside 0 .. 99.999999 A the meter cannot be set; keep every byte a decimal digit.
        if (digit < 0) digit = 0;
        if (digit > 9) digit = 9;
        d = static_cast<std::uint8_t>(digit);
        a -= digit;
    }
    return digits;
}

// 3.322 approximates 1/log10(2), so oct is about log2(hz/1039) truncated. The word packs oct times
// 4096, then (2048 - dac) times 4, plus 2. For the default 100 kHz, oct = 6 and dac =
// trunc(65536*2078/100000) = 1361, giving 24576 + 2748 + 2 = 27326, the header's default clock
// word.
std::uint16_t clock_word(double hz)
{
    if (!(hz >= 1039.0)) hz = 1039.0; // NaN lands here too
    if (hz > 68e6) hz = 68e6;
    const int oct = static_cast<int>(std::trunc(std::log10(hz / 1039.0) * 3.322));
    const int dac = static_cast<int>(std::trunc(std::ldexp(1.0, oct + 10) * 2078.0 / hz));
    return static_cast<std::uint16_t>(oct * 4096 + (2048 - dac) * 4 + 2);
}

PwmCodes compute_pwm_codes(double f, double duty)
{
    int divider;
    double scale;
    // Three bands: below 100 Hz uses divider 4 and scale 10000, 100 Hz to 1 kHz uses divider 2 and
    // scale 1000, and above 1 kHz uses divider 1 and scale 100.
    if (f < 100) {
        divider = 4;
        scale = 10000;
    } else if (f <= 1000) {
        divider = 2;
        scale = 1000;
    } else {
        divider = 1;
        scale = 100;
    }
    double n = std::nearbyint(1.0 / (divider * 1e-7 * scale * f)); // halves to even
    if (!std::isfinite(n) || std::fabs(n) > 1e12)
        n = 0; // a frequency of 0 or NaN: no period to program
    // 49 / divider is integer division here (12, 24 or 49), while the ccp1 step below divides in
    // double and truncates the sum. For 100 Hz at duty 0.5 the divider is 2, n = 50 and timer =
    // 65536 + 24 - 50000 = 15560. Then ccp1 = trunc(24.5 + 15560) + 25000 = 40584, matching the
    // header defaults.
    const double timer = 65536.0 + (49 / divider) - n * scale;
    // Going through int64_t and then uint16_t keeps the low 16 bits, so a timer below zero is
    // reduced modulo 65536.
    const auto timer_code = static_cast<std::uint16_t>(static_cast<std::int64_t>(timer));
    double ccp1 = std::trunc(49.0 / divider + timer_code) + std::trunc(scale * duty * n);
    // Keeps the int64_t conversion defined when the duty cycle is NaN, infinite or huge; ccp1 then
    // equals the timer code.
    if (!std::isfinite(ccp1) || std::fabs(ccp1) > 1e15)
        ccp1 = timer_code;
    const auto ccp1_code = static_cast<std::uint16_t>(static_cast<std::int64_t>(ccp1));
    return {static_cast<std::uint8_t>(divider), timer_code, ccp1_code};
}

// Layout: four 4-byte wire floats, then the source and enabled bytes, three high-first words, the
// divider byte and the settling word. That is 16 + 2 + 6 + 1 + 2 = 27 bytes, so at ends exactly at
// pwm_clock_block_length.
std::array<std::uint8_t, pwm_clock_block_length> encode_pwm_clock_block(const PwmClockBlock &b)
{
    std::array<std::uint8_t, pwm_clock_block_length> out{};
    std::size_t at = 0;
    auto put_float = [&](double x) {
        for (auto byte : float_to_wire(x)) out[at++] = byte;
    };
    auto put_word = [&](std::uint16_t w) {
        out[at++] = static_cast<std::uint8_t>(w >> 8);
        out[at++] = static_cast<std::uint8_t>(w & 0xFF);
    };
    put_float(b.frequency);
    put_float(b.clock_frequency);
    put_float(b.duty_cycle);
    put_float(b.voltage);
    out[at++] = b.source;
    out[at++] = b.enabled ? 1 : 0;
    put_word(b.clock_data);
    put_word(b.ccp1_code);
    put_word(b.timer_code);
    out[at++] = b.divider;
    put_word(b.settling_ms);
    return out;
}

void append_byte(std::vector<std::uint8_t> &out, std::uint8_t b) { out.push_back(b); }

// High byte first, so 500 ms is appended as 0x01, 0xF4.
void append_word(std::vector<std::uint8_t> &out, std::uint16_t w)
{
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

void append_float(std::vector<std::uint8_t> &out, double x)
{
    const auto b = float_to_wire(x);
    out.insert(out.end(), b.begin(), b.end());
}

// Both meters are fixed to the one range picked for amps, with autorange off, for the load pulse
// and measurement; autorange is restored at the end. The meter answers six acks, the 18
// measurement bytes and their ack, then three more acks, which makes
// pulse_measurement_reply_length 28.
std::vector<std::uint8_t> pulse_measurement_sequence(std::uint16_t pulse_ms, double amps)
{
    const std::uint8_t r = range_for_current(amps);
    std::vector<std::uint8_t> s{CURRENT_METER1_AUTORANGE_OFF, CURRENT_METER2_AUTORANGE_OFF,
                                SET_CURRENT_METER1_RANGE, r, SET_CURRENT_METER2_RANGE, r,
                                SET_LOAD_CURRENT};
    const auto digits = digit_string(amps);
    s.insert(s.end(), digits.begin(), digits.end());
    s.push_back(WAIT);
    append_word(s, pulse_ms);
    s.insert(s.end(), {MEASURE, LOAD_OFF, CURRENT_METER1_AUTORANGE_ON, CURRENT_METER2_AUTORANGE_ON});
    return s;
}

// Drives the channel to volts, waits, then writes 0.0 back. The seven commands have no reply data,
// so the answer is seven acks.
std::vector<std::uint8_t> voltage_pulse_sequence(std::uint8_t channel, std::uint16_t pulse_ms, double volts)
{
    std::vector<std::uint8_t> s{CURRENT_METER2_AUTORANGE_OFF, CURRENT_METER1_AUTORANGE_OFF, SET_VOUT, channel};
    append_float(s, volts);
    s.push_back(WAIT);
    append_word(s, pulse_ms);
    s.push_back(SET_VOUT);
    s.push_back(channel);
    append_float(s, 0.0);
    s.push_back(CURRENT_METER2_AUTORANGE_ON);
    s.push_back(CURRENT_METER1_AUTORANGE_ON);
    return s;
}

// Each of the three commands answers a float and an ack. The resulting 15 bytes are what
// decode_status_poll reads.
std::vector<std::uint8_t> status_poll_sequence()
{
    return {GET_HEATSINK_TEMPERATURE, sensor_load_heatsink, GET_HEATSINK_TEMPERATURE,
            sensor_regulator_heatsink, GET_USB_VOLTAGE};
}

// Uses the magnitude, so 3e-5 V and -3e-5 V both read as 0 while 1e-4 V is kept. The current clamp
// works the same way at 1 uA.
double clamp_voltage(double volts) { return std::fabs(volts) < voltage_zero_threshold ? 0.0 : volts; }
double clamp_current(double amps) { return std::fabs(amps) < current_zero_threshold ? 0.0 : amps; }

namespace {
double float_at(const std::uint8_t *p) { return wire_to_float(p[0], p[1], p[2], p[3]); }
} // namespace

// bytes must hold the 18 reply data bytes with no ack inside: floats at offsets 0, 4, 8 and 12,
// range bytes at 16 and 17.
Measurement decode_measurement(const std::uint8_t *b)
{
    Measurement m;
    m.v1 = clamp_voltage(float_at(b));
    m.v2 = clamp_voltage(float_at(b + 4));
    m.i1 = clamp_current(float_at(b + 8));
    m.i2 = clamp_current(float_at(b + 12));
    m.range1 = b[16];
    m.range2 = b[17];
    return m;
}

StatusPoll decode_status_poll(const std::uint8_t *b)
{
    // Offsets 0, 5 and 10 step over the ack byte that follows each 4-byte float.
    return {float_at(b), float_at(b + 5), float_at(b + 10)};
}

bool plausible_measurement(const std::uint8_t *b)
{
    // Bounds a meter can report: its largest current range with room to spare, a voltage no
    // bench converter reaches, and the range bytes of its eight ranges.
    for (int i = 0; i < 4; ++i) {
        // Checks raw values before any clamping or compensation: V1 and V2 against 1000 V, I1 and
        // I2 against 45 A. NaN and infinity are rejected outright.
        const double x = float_at(b + 4 * i);
        const double limit = i < 2 ? max_plausible_volts : max_plausible_amps;
        if (!std::isfinite(x) || std::fabs(x) > limit)
            return false;
    }
    return b[16] < range_count && b[17] < range_count;
}

bool plausible_status_poll(const StatusPoll &poll)
{
    auto within = [](double x, double low, double high) { return std::isfinite(x) && x >= low && x <= high; };
    // Both heatsinks must read between -60 and 250 degC and the USB supply between 0 and 10 V. A
    // NaN in any of the three fails the check.
    return within(poll.load_heatsink_temperature, -60, 250) && within(poll.regulator_heatsink_temperature, -60, 250) &&
           within(poll.usb_voltage, 0, 10);
}

// At 10 V the 10 Mohm path draws 1 uA. That amount is subtracted from I1 and added to I2.
double compensated_current1(double i1, double v1) { return i1 - v1 / compensation_resistance; }
double compensated_current2(double i2, double v2) { return i2 + v2 / compensation_resistance; }

} // namespace meter_protocol
