/*
 * Emulates the meter firmware. Host bytes are framed into commands by the argument length of each
 * opcode, each command is executed against SimMeterState on the bench clock, and its result bytes
 * are answered followed by an acknowledge byte. Commands run back to back: each starts no earlier
 * than the previous one finished, and its reply is stamped at its own end, so settling and
 * measuring times delay the acknowledge. Before a command changes settings, the heatsinks are
 * advanced with the power of the old settings; after it, the operating point is solved again, from
 * the converter model or, with the analog model on, from the fixture.
 */
#include "sim/sim_meter.h"

#include "core/clock.h"
#include "link/wire_float.h"
#include "meter/protocol.h"
#include "sim/scpi_instruments.h"

#include <algorithm>
#include <cmath>

namespace mp = meter_protocol;

namespace {

constexpr std::uint8_t acknowledge = 6;

double float_at(const std::uint8_t *p) { return wire_to_float(p[0], p[1], p[2], p[3]); }
// Big-endian: the bytes 0x12 0x34 give 0x1234.
std::uint16_t word_at(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The first digit weighs 10 and each following one a tenth of the one before; a digit above 9
// counts as 9. Example: digits 1, 2, 5 and then zeros give 12.5 A.
double digits_to_amps(const std::uint8_t *digits)
{
    double amps = 0, weight = 10;
    for (std::size_t k = 0; k < mp::digit_string_length; ++k, weight /= 10)
        amps += std::min<int>(digits[k], 9) * weight;
    return amps;
}

// Writes 4 wire bytes at reply + length; the caller's 32-byte buffer must have room.
void put_float(std::uint8_t *reply, std::size_t &length, double x)
{
    const auto w = float_to_wire(x);
    std::copy(w.begin(), w.end(), reply + length);
    length += 4;
}

// Load code of a nominal current (digit x 10^(1 - range)) before any calibration: 60000
// counts at the range's full scale.
constexpr double load_counts_at_full_scale = 60000;
// Rounded to counts and capped at 65535, so a digit beyond what the range can hold saturates.
// Example: digit 5 on a range whose full scale is 10 A gives 30000.
std::uint16_t default_load_code(int range, int digit)
{
    const double nominal = digit * std::pow(10.0, 1 - range);
    const double code = std::round(nominal / mp::range_full_scale(range) * load_counts_at_full_scale);
    return static_cast<std::uint16_t>(std::min(code, 65535.0));
}

// Raw-code outputs before calibration: the code spans the output's range linearly
// (inverted for the regulator and the PWM level, whose low codes give high voltages).
constexpr double regulator_span = 4.5; // V
constexpr double vout_span = 5.5;      // V
constexpr double pwm_level_span = 5.6; // V

// When a two-point calibration is stored (its codes differ), the code is placed on the line
// through both points, extrapolating outside them. Example: points (1000, 1.0 V) and (3000, 3.0 V)
// put code 2000 at t = 0.5, which gives 2.0 V. Otherwise the raw span applies, with inverted
// outputs giving the full span at code 0 and 0 V at code 65535.
double code_to_volts(const SimMeterCalibration::TwoPoint &cal, std::uint16_t code, double span, bool inverted)
{
    if (cal.low_code != cal.high_code) {
        const double t = (double(code) - cal.low_code) / (double(cal.high_code) - cal.low_code);
        return cal.low_reading + t * (cal.high_reading - cal.low_reading);
    }
    const double fraction = double(code) / 65535.0;
    return span * (inverted ? 1.0 - fraction : fraction);
}

} // namespace

SimMeter::SimMeter(Clock &clock, std::string serial, std::uint64_t seed)
    : SimDevice(clock, usb_description, std::move(serial)), random_(seed)
{
    // The default load codes are filled in before the saved copy is taken, so the saved
    // calibration matches the working one from the start.
    for (int r = 0; r < mp::range_count; ++r)
        for (int d = 0; d < 10; ++d)
            state_.calibration.load_codes[r][d] = default_load_code(r, d);
    state_.saved_calibration = state_.calibration;
    regulator_heatsink_.thermal_resistance = 2.0; // degC/W: a smaller heatsink
    regulator_heatsink_.time_constant = 40;       // s
    // Starting both heatsinks at the present time keeps their first advance from integrating from
    // time 0.
    load_heatsink_.last_update_us = regulator_heatsink_.last_update_us = now_us();
    // history_ never holds more than 2 * command_history entries, so this reserve avoids
    // reallocation.
    history_.reserve(2 * command_history);
}

const SimMeterCommand *SimMeter::last_command() const
{
    return history_.empty() ? nullptr : &history_.back();
}

void SimMeter::reset_parser()
{
    // A pending_needed_ of -1 means the next byte is read as an opcode. Opening also clears a lost
    // state and any queued busy time.
    pending_length_ = 0;
    pending_needed_ = -1;
    state_.desynchronised = false;
    busy_until_us_ = 0;
}

void SimMeter::receive(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        // The rest of this write is dropped as well.
        if (state_.desynchronised)
            return; // a lost meter ignores everything until it is opened again
        const std::uint8_t b = data[k];
        if (pending_needed_ < 0) {
            const int arguments = mp::argument_length(b);
            if (arguments < 0) {
                // An opcode the firmware does not know: it can no longer tell where the
                // next command starts.
                state_.desynchronised = true;
                return;
            }
            pending_[0] = b;
            pending_length_ = 1;
            // An opcode without arguments sets 0 here and runs at once below.
            pending_needed_ = arguments;
        } else {
            pending_[pending_length_++] = b;
            --pending_needed_;
        }
        if (pending_needed_ == 0) {
            pending_needed_ = -1;
            execute(pending_[0], pending_.data() + 1, pending_length_ - 1);
        }
    }
}

void SimMeter::execute(std::uint8_t opcode, const std::uint8_t *args, std::size_t length)
{
    // Example: a meter busy until 10000 us receiving a command at 8000 us starts it at 10000 us.
    const std::int64_t start = std::max(now_us(), busy_until_us_);
    std::array<std::uint8_t, 32> reply;
    std::size_t reply_length = 0;
    const std::int64_t duration = execute_command(opcode, args, length, start, reply.data(), reply_length);
    const std::int64_t end = start + duration;
    busy_until_us_ = end;
    // The acknowledge always closes the reply, after any result bytes.
    reply[reply_length++] = acknowledge;
    record(opcode, args, length, start);
    // The reply is made at the command's end, so the host can read it at end plus the USB latency.
    emit_reply(reply.data(), reply_length, end);
}

void SimMeter::record(std::uint8_t opcode, const std::uint8_t *args, std::size_t length, std::int64_t time_us)
{
    // At twice command_history the oldest half is erased.
    if (history_.size() >= 2 * command_history)
        history_.erase(history_.begin(), history_.begin() + command_history);
    SimMeterCommand &c = history_.emplace_back();
    c.opcode = opcode;
    // Arguments longer than the record's storage are truncated.
    c.length = static_cast<std::uint8_t>(std::min(length, c.arguments.size()));
    std::copy_n(args, c.length, c.arguments.begin());
    c.time_us = time_us;
    ++command_count_;
}

ConverterInputs SimMeter::converter_inputs() const
{
    ConverterInputs in;
    // With no supply, or its output off, the converter sees 12 V.
    in.supply_voltage = supply_ && supply_->output_on() ? supply_->voltage() : 12.0;
    in.regulator_voltage = state_.regulator_voltage;
    in.control_voltage1 = state_.vout1;
    // PWM source 1 drives the output with the duty cycle; source 0 runs the clock instead.
    in.pwm_drives_output = state_.pwm_enabled && state_.pwm_source == 1;
    in.duty_cycle = state_.pwm_duty_cycle;
    in.clock_running = state_.pwm_enabled && state_.pwm_source == 0;
    in.clock_frequency = state_.pwm_clock_frequency;
    in.internal_load_current = state_.load_enabled ? state_.load_current : 0.0;
    in.external_load_current = load_ && load_->input_on() ? load_->current() : 0.0;
    return in;
}

void SimMeter::update_heatsinks(std::int64_t time_us)
{
    // The power has been that of the present settings since the last update.
    const OperatingPoint before = analog_model_ ? fixture_point() : converter_.solve(converter_inputs());
    load_heatsink_.advance(time_us, before.load_dissipation);
    regulator_heatsink_.advance(time_us, before.regulator_dissipation);
    state_.load_heatsink_temperature = load_heatsink_.temperature;
    state_.regulator_heatsink_temperature = regulator_heatsink_.temperature;
}

OperatingPoint SimMeter::operating_point_at(std::int64_t time_us)
{
    update_heatsinks(time_us);
    state_.supply_voltage = converter_inputs().supply_voltage;
    state_.operating_point = analog_model_ ? fixture_point() : converter_.solve(converter_inputs());
    return state_.operating_point;
}

double SimMeter::noisy(double value, double scale)
{
    // With noise at 0 nothing is drawn, so the random sequence stays untouched.
    return noise_ == 0 ? value : value + noise_ * scale * gauss_(random_);
}

std::uint8_t SimMeter::range_in_use(bool autorange, std::uint8_t selected, double amps) const
{
    // A fixed range above the last is clamped to the last.
    return autorange ? mp::range_for_current(std::fabs(amps)) : std::min<std::uint8_t>(selected, mp::range_count - 1);
}

double SimMeter::reading(double amps, std::uint8_t range)
{
    const double full_scale = mp::range_full_scale(range);
    // The noise scale is the magnitude plus 1% of full scale, so a zero current still shows noise.
    double value = noisy(amps, std::fabs(amps) + 0.01 * full_scale);
    // A range saturates a little above its full scale and resolves 1/200000 of it.
    value = std::clamp(value, -1.05 * full_scale, 1.05 * full_scale);
    const double step = full_scale / 200000.0;
    // Example: a full scale of 1 A gives 5 uA steps, and an input of 2 A reads 1.05 A.
    return std::round(value / step) * step;
}

void SimMeter::append_measurement(std::int64_t time_us, std::uint8_t *reply, std::size_t &reply_length)
{
    // The operating point is taken at the end of the measuring time, not at its start.
    const OperatingPoint p = operating_point_at(time_us);
    state_.measured_range1 = range_in_use(state_.current1_autorange, state_.current1_range, p.i1);
    state_.measured_range2 = range_in_use(state_.current2_autorange, state_.current2_range, p.i2);
    put_float(reply, reply_length, noisy(p.v1, std::fabs(p.v1) + 0.01));
    put_float(reply, reply_length, noisy(p.v2, std::fabs(p.v2) + 0.01));
    put_float(reply, reply_length, reading(p.i1, state_.measured_range1));
    put_float(reply, reply_length, reading(p.i2, state_.measured_range2));
    // The range bytes follow the four floats: 18 result bytes before the acknowledge.
    reply[reply_length++] = state_.measured_range1;
    reply[reply_length++] = state_.measured_range2;
}

std::int64_t SimMeter::execute_command(std::uint8_t opcode, const std::uint8_t *a, std::size_t length,
                                       std::int64_t start, std::uint8_t *reply, std::size_t &reply_length)
{
    SimMeterState &s = state_;
    // Settings change the converter's power from now on: bring the heatsinks up to date first.
    update_heatsinks(start);
    std::int64_t duration = 0; // us the meter stays busy before it acknowledges
    auto range_arg = [](std::uint8_t r) { return std::min<std::uint8_t>(r, mp::range_count - 1); };

    // A meter with analog errors runs its outputs, readings and calibrations through them.
    const bool analog = analog_model_ && execute_analog(opcode, a, start, reply, reply_length, duration);
    if (!analog) switch (opcode) {
    case mp::RESUME: s.suspended = false; break;
    case mp::SUSPEND: s.suspended = true; break;
    case mp::IDENTIFY: ++s.identify_count; duration = identify_time_us; break;
    case mp::WAIT: s.wait_ms = word_at(a); duration = std::int64_t(s.wait_ms) * 1000; break;
    case mp::GET_FIRMWARE_VERSION:
        std::copy(firmware_version.begin(), firmware_version.end(), reply);
        reply_length = firmware_version.size();
        break;
    case mp::CONNECT: s.connected = true; break;

    case mp::SET_REGULATOR_CODE:
        s.regulator_code = word_at(a);
        s.regulator_from_code = true;
        // The stored regulator calibration turns the code into volts, inverted when uncalibrated.
        s.regulator_voltage = code_to_volts(s.calibration.regulator, s.regulator_code, regulator_span, true);
        break;
    case mp::SET_REGULATOR: s.regulator_voltage = float_at(a); s.regulator_from_code = false; break;
    case mp::CALIBRATE_REGULATOR:
        s.calibration.regulator = {float_at(a), float_at(a + 4), word_at(a + 8), word_at(a + 10)};
        break;
    case mp::SET_REGULATOR_SETTLED:
        s.regulator_voltage = float_at(a);
        s.regulator_from_code = false;
        s.regulator_settling_ms = word_at(a + 4);
        duration = std::int64_t(s.regulator_settling_ms) * 1000;
        break;

    case mp::CALIBRATE_HEATSINK_1:
    case mp::CALIBRATE_HEATSINK_2:
        // A sensor byte above 1 is ignored; the _1 opcode sets that sensor's first point and the
        // _2 opcode its second.
        if (a[0] <= 1)
            s.calibration.heatsink_points[a[0]][opcode == mp::CALIBRATE_HEATSINK_1 ? 0 : 1] = float_at(a + 1);
        break;
    case mp::GET_HEATSINK_TEMPERATURE: {
        double t = 0; // an unknown sensor reads 0 degC
        if (a[0] == mp::sensor_load_heatsink)
            t = s.load_heatsink_temperature;
        else if (a[0] == mp::sensor_regulator_heatsink)
            t = s.regulator_heatsink_temperature;
        // Temperature noise has a fixed 0.02 degC scale instead of going through noisy().
        put_float(reply, reply_length, noise_ == 0 ? t : t + 0.02 * gauss_(random_));
        break;
    }
    case mp::GET_USB_VOLTAGE: put_float(reply, reply_length, noisy(usb_voltage, 0.1 * usb_voltage)); break;

    case mp::GET_LOAD_CODE: {
        const std::uint16_t code = s.calibration.load_codes[range_arg(a[1])][std::min<std::uint8_t>(a[0], 9)];
        // Unlike the incoming words, which word_at reads high byte first.
        reply[0] = static_cast<std::uint8_t>(code & 0xFF); // this reply is low byte first
        reply[1] = static_cast<std::uint8_t>(code >> 8);
        reply_length = 2;
        break;
    }
    case mp::SET_LOAD_CODE:
        s.load_code_range = range_arg(a[0]);
        s.load_code = word_at(a + 1);
        // Example: code 30000 gives half the range's full scale.
        s.load_current = s.load_code / load_counts_at_full_scale * mp::range_full_scale(s.load_code_range);
        break;
    case mp::STORE_LOAD_CODE:
        s.calibration.load_codes[range_arg(a[1])][std::min<std::uint8_t>(a[0], 9)] = word_at(a + 2);
        break;
    case mp::LOAD_OFF: s.load_current = 0; break;
    case mp::SET_LOAD_CURRENT:
        std::copy_n(a, mp::digit_string_length, s.load_digits.begin());
        s.load_current = digits_to_amps(a);
        break;
    case mp::SET_LOAD_ENABLE: s.load_enabled = a[0] != 0; break;
    case mp::SET_LOAD:
        // The digit string drives the load; the float copy only tells the firmware the range.
        s.load_enabled = a[0] != 0;
        std::copy_n(a + 5, mp::digit_string_length, s.load_digits.begin());
        s.load_current = digits_to_amps(a + 5);
        s.load_settling_ms = word_at(a + 13);
        duration = std::int64_t(s.load_settling_ms) * 1000;
        break;

    case mp::SET_CURRENT_METER1_RANGE: s.current1_range = range_arg(a[0]); break;
    case mp::SET_CURRENT_METER2_RANGE: s.current2_range = range_arg(a[0]); break;
    case mp::CURRENT_METER1_AUTORANGE_ON: s.current1_autorange = true; break;
    case mp::CURRENT_METER1_AUTORANGE_OFF: s.current1_autorange = false; break;
    case mp::CURRENT_METER2_AUTORANGE_ON: s.current2_autorange = true; break;
    case mp::CURRENT_METER2_AUTORANGE_OFF: s.current2_autorange = false; break;
    case mp::CALIBRATE_CURRENT_METER1_OFFSET:
    case mp::CALIBRATE_CURRENT_METER2_OFFSET: {
        // The offset is stored for the selected range, whatever range autoranging last used, as
        // the true current now flowing.
        const OperatingPoint p = operating_point_at(start);
        if (opcode == mp::CALIBRATE_CURRENT_METER1_OFFSET)
            s.calibration.current1_offset[s.current1_range] = p.i1;
        else
            s.calibration.current2_offset[s.current2_range] = p.i2;
        break;
    }
    case mp::CALIBRATE_CURRENT_METER1_FULLSCALE: s.calibration.current1_fullscale[s.current1_range] = float_at(a); break;
    case mp::CALIBRATE_CURRENT_METER2_FULLSCALE: s.calibration.current2_fullscale[s.current2_range] = float_at(a); break;

    case mp::MEASURE:
    case mp::MEASURE_WITH_LOAD:
        // The busy time is the oversample count times the sample time.
        duration = std::int64_t(s.measurement_oversample) * sample_time_us_;
        append_measurement(start + duration, reply, reply_length);
        break;
    case mp::SET_MEASUREMENT_SAMPLE_RATE: s.measurement_oversample = a[0]; break;
    case mp::SET_AUTORANGE_SAMPLE_RATE: s.autorange_oversample = a[0]; break;

    // The voltage offsets are the true voltages present at the command's start.
    case mp::CALIBRATE_V1_OFFSET: s.calibration.v1_offset = operating_point_at(start).v1; break;
    case mp::CALIBRATE_V2_OFFSET: s.calibration.v2_offset = operating_point_at(start).v2; break;
    case mp::CALIBRATE_V1_FULLSCALE: s.calibration.v1_fullscale = float_at(a); break;
    case mp::CALIBRATE_V2_FULLSCALE: s.calibration.v2_fullscale = float_at(a); break;
    // Saving copies the whole working calibration, load codes included.
    case mp::SAVE_CALIBRATION: s.saved_calibration = s.calibration; ++s.save_count; break;

    case mp::SET_PWM_CLOCK:
        s.pwm_frequency = float_at(a);
        s.pwm_clock_frequency = float_at(a + 4);
        s.pwm_duty_cycle = float_at(a + 8);
        s.pwm_voltage = float_at(a + 12);
        s.pwm_source = a[16];
        s.pwm_enabled = a[17] != 0;
        s.pwm_clock_data = word_at(a + 18);
        s.pwm_ccp1_code = word_at(a + 20);
        s.pwm_timer_code = word_at(a + 22);
        s.pwm_divider = a[24];
        s.pwm_settling_ms = word_at(a + 25);
        duration = std::int64_t(s.pwm_settling_ms) * 1000;
        break;
    case mp::SET_VOUTS:
        s.vout1 = float_at(a);
        s.vout2 = float_at(a + 4);
        s.vout_settling_ms = word_at(a + 8);
        duration = std::int64_t(s.vout_settling_ms) * 1000;
        break;
    case mp::SET_VOUT_CODE:
    case mp::SET_VOUT: {
        // Any channel byte other than mp::channel_vout2 selects output 1.
        const std::size_t channel = a[0] == mp::channel_vout2 ? 1 : 0;
        double volts;
        if (opcode == mp::SET_VOUT_CODE) {
            s.vout_codes[channel] = word_at(a + 1);
            volts = code_to_volts(s.calibration.vout[channel], s.vout_codes[channel], vout_span, false);
        } else {
            volts = float_at(a + 1);
        }
        (channel == 0 ? s.vout1 : s.vout2) = volts;
        break;
    }
    case mp::CALIBRATE_VOUT:
        s.calibration.vout[a[0] == mp::channel_vout2 ? 1 : 0] = {float_at(a + 1), float_at(a + 5), word_at(a + 9),
                                                                 word_at(a + 11)};
        break;
    case mp::DISABLE_PWM_CLOCK: s.pwm_enabled = false; break;
    // Enabling PWM also selects source 1, so the PWM drives the output.
    case mp::ENABLE_PWM: s.pwm_enabled = true; s.pwm_source = 1; break;
    case mp::SET_PWM_VOLTAGE_CODE:
        s.pwm_voltage_code = word_at(a);
        s.pwm_voltage = code_to_volts(s.calibration.pwm_voltage, s.pwm_voltage_code, pwm_level_span, true);
        break;
    case mp::SET_PWM_VOLTAGE: s.pwm_voltage = float_at(a); break;
    case mp::CALIBRATE_PWM_VOLTAGE:
        s.calibration.pwm_voltage = {float_at(a), float_at(a + 4), word_at(a + 8), word_at(a + 10)};
        break;
    case mp::PREPARE_PWM_VOLTAGE: s.pwm_voltage_prepared = true; break;
    default: break; // the parser only hands over known opcodes
    }
    (void)length;
    s.supply_voltage = converter_inputs().supply_voltage;
    // Solving again after every command keeps state_ in step with the new settings.
    s.operating_point = analog_model_ ? fixture_point() : converter_.solve(converter_inputs());
    return duration;
}
