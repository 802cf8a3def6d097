// The calibration side of the virtual meter: analog errors of its parts, the firmware's
// calibration arithmetic, the calibration fixture and the external instruments.
#include "sim/sim_calibration.h"
#include "sim/sim_meter.h"

#include "link/wire_float.h"
#include "meter/protocol.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace mp = meter_protocol;

namespace {

// Decodes four wire bytes as a float through wire_to_float; word_at reads a 16-bit code high byte
// first, so bytes 0x12, 0x34 give 0x1234.
double float_at(const std::uint8_t *p) { return wire_to_float(p[0], p[1], p[2], p[3]); }
std::uint16_t word_at(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Appends the float's four wire bytes at the current end of the reply and advances length by four;
// the caller must leave room for them.
void put_float(std::uint8_t *reply, std::size_t &length, double x)
{
    const auto w = float_to_wire(x);
    std::copy(w.begin(), w.end(), reply + length);
    length += 4;
}

// The first digit weighs 10 A and each later one a tenth of the one before, and a digit above 9
// counts as 9. Example: digits 0, 1, 2, 5, 0… give 1 + 0.2 + 0.05 = 1.25 A.
double digits_to_amps(const std::uint8_t *digits)
{
    double amps = 0, weight = 10;
    for (std::size_t k = 0; k < mp::digit_string_length; ++k, weight /= 10)
        amps += std::min<int>(digits[k], 9) * weight;
    return amps;
}

// Keeps a computed code inside the 16-bit code range and makes it a whole count, so -3.2 becomes 0
// and 70000 becomes 65535.
double clamp_code(double code) { return std::round(std::clamp(code, 0.0, 65535.0)); }

// A two-point line is in use once it joins two different codes at two different readings.
bool two_point_set(const SimMeterCalibration::TwoPoint &cal)
{
    // Equal codes or equal readings would make the slope divisions in two_point_holdable and
    // analog_output divide by zero, so such a line counts as unset.
    return cal.low_code != cal.high_code && cal.low_reading != cal.high_reading;
}

// Would the firmware hold this two-point line? Its slope must be within the gain limit of
// the nominal slope, and at its low code it must be within the offset limit of nominal.
bool two_point_holdable(const SimMeterCalibration::TwoPoint &cal, double (*nominal)(double))
{
    // Non-finite readings taken from the wire floats are refused before any arithmetic is done on
    // them.
    if (!two_point_set(cal) || !std::isfinite(cal.low_reading) || !std::isfinite(cal.high_reading))
        return false;
    const double span = double(cal.high_code) - double(cal.low_code);
    const double slope = (cal.high_reading - cal.low_reading) / span;
    const double nominal_slope = (nominal(cal.high_code) - nominal(cal.low_code)) / span;
    return std::fabs(slope / nominal_slope - 1) <= SimCalibrationLimits::gain &&
           std::fabs(cal.low_reading - nominal(cal.low_code)) <= SimCalibrationLimits::output_offset;
}

// Argument layout of the calibrate commands: low reading float at bytes 0-3, high reading float at
// 4-7, low code at 8-9, high code at 10-11.
SimMeterCalibration::TwoPoint two_point_at(const std::uint8_t *a)
{
    return {float_at(a), float_at(a + 4), word_at(a + 8), word_at(a + 10)};
}

// A zero denominator upstream yields an infinite or NaN gain, which isfinite refuses; otherwise
// the gain must lie within the limit of 1.
bool gain_holdable(double gain) { return std::isfinite(gain) && std::fabs(gain - 1) <= SimCalibrationLimits::gain; }

// round_to(1.234, 0.01) gives 1.23.
double round_to(double value, double step) { return std::round(value / step) * step; }

} // namespace

namespace sim_codes {
// Code 0 gives the full regulator span and 65535 gives 0 V, so the regulator falls as its code
// rises. vout rises with its code, and the PWM level falls from pwm_level_top.
double regulator_volts(double code) { return regulator_span * (1.0 - code / 65535.0); }
double vout_volts(double code) { return vout_span * code / 65535.0; }
double pwm_level_volts(double code) { return pwm_level_top - pwm_level_span * code / 65535.0; }
} // namespace sim_codes

// Each part draws one sign, shared by its gain and offset, and magnitudes between 35% and 100% of
// its tolerances. Example: gain tolerance 0.01, share 0.5 and a negative sign give gain 0.995.
// Current and load offsets scale with each range's full scale. The same seed always gives the same
// errors, but only while the draw order stays the same.
SimAnalogErrors SimAnalogErrors::draw(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> share(0.35, 1.0);
    std::bernoulli_distribution negative(0.5);
    auto part = [&](double gain_tolerance, double offset_tolerance) {
        const double sign = negative(random) ? -1.0 : 1.0;
        const double gain = 1.0 + sign * share(random) * gain_tolerance;
        return SimLinear{gain, sign * share(random) * offset_tolerance};
    };
    SimAnalogErrors e;
    for (auto &v : e.voltmeter)
        v = part(voltmeter_gain, voltmeter_offset);
    for (auto &v : e.vout)
        v = part(output_gain, output_offset);
    e.regulator = part(output_gain, output_offset);
    e.pwm_level = part(output_gain, output_offset);
    for (auto &meter : e.current_meter)
        for (int r = 0; r < mp::range_count; ++r)
            meter[r] = part(current_gain, current_offset * mp::range_full_scale(r));
    for (int r = 0; r < mp::range_count; ++r)
        e.load[r] = part(load_gain, load_offset * mp::range_full_scale(r));
    for (auto &h : e.heatsink)
        h = part(heatsink_gain, heatsink_offset);
    return e;
}

// ---- SimMeter: the analog model ----

void SimMeter::enable_analog_model(const SimAnalogErrors &errors)
{
    // Recomputes the operating point and heatsinks at the current bench time at once, so state_ is
    // up to date the moment the model changes.
    errors_ = errors;
    analog_model_ = true;
    operating_point_now();
}

// The meter comes back on whatever SAVE_CALIBRATION last copied, or on default-initialised values
// if nothing was ever saved.
void SimMeter::power_lost() { state_.calibration = state_.saved_calibration; }

// Both voltmeter channels see vout2, or 0 when the inputs are shorted. Both current meters see the
// internal load current, with a negative setting counted as 0. Example: 2 A with a 5 V load supply
// makes 10 W of load dissipation.
OperatingPoint SimMeter::fixture_point() const
{
    OperatingPoint p;
    const double v = fixture_.voltmeter_inputs_shorted ? 0.0 : state_.vout2;
    const double i = state_.load_enabled ? std::max(state_.load_current, 0.0) : 0.0;
    p.v1 = p.v2 = v;
    p.i1 = p.i2 = i;
    p.input_power = p.output_power = v * i;
    p.load_dissipation = fixture_.load_supply_voltage * i;
    p.regulator_dissipation = std::max(state_.regulator_voltage, 0.0) * i;
    return p;
}

// The firmware maps the requested volts to a code through the stored line, or through the nominal
// inverse when no line is set. It then clamps the code and the part's error is applied. Example:
// low 1.0 V at code 1000 and high 4.0 V at 7000; asking for 2.5 V gives code 1000 + 1.5 × 6000 / 3
// = 4000.
double SimMeter::analog_output(const SimMeterCalibration::TwoPoint &cal, const SimLinear &error, double volts,
                               double (*nominal)(double), double default_code) const
{
    double code = default_code;
    if (two_point_set(cal))
        code = cal.low_code + (volts - cal.low_reading) * (double(cal.high_code) - cal.low_code) /
                                  (cal.high_reading - cal.low_reading);
    return error.apply(nominal(clamp_code(code)));
}

double SimMeter::load_amps_of_code(int range, double code) const
{
    // The nominal current is proportional to the code, reaching the range's full scale at
    // load_counts_at_full_scale; the error-shifted result is clamped at zero.
    const double nominal = code / sim_codes::load_counts_at_full_scale * mp::range_full_scale(range);
    return std::max(errors_.load[range].apply(nominal), 0.0);
}

double SimMeter::load_amps_of_current(double amps) const
{
    // Written as !(amps > 0) so that NaN, zero and negative requests all give 0 A.
    if (!(amps > 0))
        return 0.0;
    // The firmware drives the load in the range of the current, interpolating the stored
    // codes of the two digits around it.
    const int r = mp::range_for_current(amps);
    // d expresses the current in digit units of its range: in range 1 it equals amps, in range 2
    // it is ten times amps. i is clamped to 0..8 so codes[i + 1] stays within the ten stored
    // codes. Example: codes[2] = 2000, codes[3] = 3000 and d = 2.5 give 2500.
    const double d = amps / std::pow(10.0, 1 - r);
    const int i = std::clamp(int(std::floor(d)), 0, 8);
    const auto &codes = state_.calibration.load_codes[r];
    const double code = codes[i] + (d - i) * (double(codes[i + 1]) - codes[i]);
    return load_amps_of_code(r, clamp_code(code));
}

double SimMeter::voltmeter_reading(int channel, double volts)
{
    // The noise scale is |volts| + 0.01. The raw reading carries the part's error, and the
    // firmware then subtracts the stored offset and multiplies by the stored gain. Example: raw
    // 5.01, offset 0.01 and gain 1.002 give 5.01.
    const double raw = errors_.voltmeter[channel].apply(noisy(volts, std::fabs(volts) + 0.01));
    const auto &c = state_.calibration.constants;
    return (raw - c.voltmeter_offset[channel]) * c.voltmeter_gain[channel];
}

double SimMeter::current_reading(int meter, double amps, std::uint8_t range)
{
    const double full_scale = mp::range_full_scale(range);
    const double raw = errors_.current_meter[meter][range].apply(noisy(amps, std::fabs(amps) + 0.01 * full_scale));
    const auto &c = state_.calibration.constants;
    // The offset and gain come from the constants of this meter and range, the ones the calibrate
    // commands on that range set.
    double value = (raw - c.current_offset[meter][range]) * c.current_gain[meter][range];
    // A range saturates a little above its full scale and resolves 1/200000 of it.
    value = std::clamp(value, -1.05 * full_scale, 1.05 * full_scale);
    // Example: a 10 A range saturates at ±10.5 A and reads in 50 µA steps.
    return round_to(value, full_scale / 200000.0);
}

double SimMeter::heatsink_reading(std::uint8_t sensor)
{
    // Any sensor number other than the load heatsink's reads the regulator heatsink.
    const double t = sensor == mp::sensor_load_heatsink ? state_.load_heatsink_temperature
                                                        : state_.regulator_heatsink_temperature;
    // No firmware correction is applied here: GET_HEATSINK_TEMPERATURE applies it and
    // CALIBRATE_HEATSINK learns it. The added noise has a 0.02 degC standard deviation and is
    // dropped when noise is off.
    const double raw = errors_.heatsink[sensor].apply(noise_ == 0 ? t : t + 0.02 * gauss_(random_));
    return raw;
}

// Writes state and calibration, appends reply bytes, and sets duration only for the slow commands,
// leaving the caller's value otherwise. Returning false sends the command to the ideal path.
bool SimMeter::execute_analog(std::uint8_t opcode, const std::uint8_t *a, std::int64_t start, std::uint8_t *reply,
                              std::size_t &reply_length, std::int64_t &duration)
{
    SimMeterState &s = state_;
    SimMeterCalibration &cal = s.calibration;
    SimCalibrationConstants &k = cal.constants;
    using namespace sim_codes;

    switch (opcode) {
    case mp::SET_REGULATOR_CODE:
        // A code given directly bypasses the stored line; only the part's error moves the output.
        s.regulator_code = word_at(a);
        s.regulator_from_code = true;
        s.regulator_voltage = errors_.regulator.apply(regulator_volts(s.regulator_code));
        return true;
    case mp::SET_REGULATOR:
    case mp::SET_REGULATOR_SETTLED: {
        const double v = float_at(a);
        s.regulator_from_code = false;
        // The default code is the inverse of regulator_volts, so an uncalibrated meter asks for
        // the nominal code.
        s.regulator_voltage = analog_output(cal.regulator, errors_.regulator, v, regulator_volts,
                                            (1.0 - v / regulator_span) * 65535.0);
        if (opcode == mp::SET_REGULATOR_SETTLED) {
            // Settling milliseconds from bytes 4-5 become microseconds of busy time.
            s.regulator_settling_ms = word_at(a + 4);
            duration = std::int64_t(s.regulator_settling_ms) * 1000;
        }
        return true;
    }
    case mp::CALIBRATE_REGULATOR:
        // A line outside the limits is dropped; the previous line stays and the command is still
        // acknowledged.
        if (const auto line = two_point_at(a); two_point_holdable(line, regulator_volts))
            cal.regulator = line;
        return true;

    case mp::SET_VOUTS:
        // Channel 1 volts are at bytes 0-3 and channel 2 at 4-7; the settling time at bytes 8-9
        // covers both.
        s.vout1 = analog_output(cal.vout[0], errors_.vout[0], float_at(a), vout_volts, float_at(a) / vout_span * 65535.0);
        s.vout2 = analog_output(cal.vout[1], errors_.vout[1], float_at(a + 4), vout_volts,
                                float_at(a + 4) / vout_span * 65535.0);
        s.vout_settling_ms = word_at(a + 8);
        duration = std::int64_t(s.vout_settling_ms) * 1000;
        return true;
    case mp::SET_VOUT_CODE:
    case mp::SET_VOUT: {
        // Any channel byte other than channel_vout2 selects output 1; the code or volts follow the
        // channel byte.
        const std::size_t ch = a[0] == mp::channel_vout2 ? 1 : 0;
        double volts;
        if (opcode == mp::SET_VOUT_CODE) {
            s.vout_codes[ch] = word_at(a + 1);
            volts = errors_.vout[ch].apply(vout_volts(s.vout_codes[ch]));
        } else {
            const double v = float_at(a + 1);
            volts = analog_output(cal.vout[ch], errors_.vout[ch], v, vout_volts, v / vout_span * 65535.0);
        }
        (ch == 0 ? s.vout1 : s.vout2) = volts;
        return true;
    }
    case mp::CALIBRATE_VOUT:
        if (const auto line = two_point_at(a + 1); two_point_holdable(line, vout_volts))
            cal.vout[a[0] == mp::channel_vout2 ? 1 : 0] = line;
        return true;

    case mp::SET_PWM_VOLTAGE_CODE:
        s.pwm_voltage_code = word_at(a);
        s.pwm_voltage = errors_.pwm_level.apply(pwm_level_volts(s.pwm_voltage_code));
        return true;
    case mp::SET_PWM_VOLTAGE: {
        const double v = float_at(a);
        s.pwm_voltage = analog_output(cal.pwm_voltage, errors_.pwm_level, v, pwm_level_volts,
                                      (pwm_level_top - v) / pwm_level_span * 65535.0);
        return true;
    }
    case mp::CALIBRATE_PWM_VOLTAGE:
        if (const auto line = two_point_at(a); two_point_holdable(line, pwm_level_volts))
            cal.pwm_voltage = line;
        return true;

    case mp::SET_LOAD_CODE:
        // A range byte past the last range is clamped to the last one.
        s.load_code_range = std::min<std::uint8_t>(a[0], mp::range_count - 1);
        s.load_code = word_at(a + 1);
        s.load_current = load_amps_of_code(s.load_code_range, s.load_code);
        return true;
    case mp::STORE_LOAD_CODE: {
        // The firmware stores the code and drives the load with it, so the technician sees
        // the external meter follow each step.
        const std::uint8_t r = std::min<std::uint8_t>(a[1], mp::range_count - 1);
        cal.load_codes[r][std::min<std::uint8_t>(a[0], 9)] = word_at(a + 2);
        s.load_code_range = r;
        s.load_code = word_at(a + 2);
        s.load_current = load_amps_of_code(r, s.load_code);
        return true;
    }
    case mp::SET_LOAD_CURRENT:
        // The digit string is kept as sent, but the current the load draws follows the
        // interpolated stored codes.
        std::copy_n(a, mp::digit_string_length, s.load_digits.begin());
        s.load_current = load_amps_of_current(digits_to_amps(a));
        return true;
    case mp::SET_LOAD:
        // Layout read here: enable at byte 0, digits from byte 5, settling at bytes 13-14.
        s.load_enabled = a[0] != 0;
        std::copy_n(a + 5, mp::digit_string_length, s.load_digits.begin());
        s.load_current = load_amps_of_current(digits_to_amps(a + 5));
        s.load_settling_ms = word_at(a + 13);
        duration = std::int64_t(s.load_settling_ms) * 1000;
        return true;

    case mp::CALIBRATE_CURRENT_METER1_OFFSET:
    case mp::CALIBRATE_CURRENT_METER2_OFFSET: {
        const int m = opcode == mp::CALIBRATE_CURRENT_METER1_OFFSET ? 0 : 1;
        // Uses the range selected by command, not autorange. The noise scale is only the range
        // floor, since the fixture input is meant to be near zero.
        const std::uint8_t r = m == 0 ? s.current1_range : s.current2_range;
        const double amps = m == 0 ? fixture_point().i1 : fixture_point().i2;
        const double raw = errors_.current_meter[m][r].apply(noisy(amps, 0.01 * mp::range_full_scale(r)));
        // Only an offset within the limit reaches the constants, but the reading is recorded
        // either way.
        if (std::fabs(raw) <= SimCalibrationLimits::current_offset * mp::range_full_scale(r))
            k.current_offset[m][r] = raw;
        (m == 0 ? cal.current1_offset : cal.current2_offset)[r] = raw;
        return true;
    }
    case mp::CALIBRATE_CURRENT_METER1_FULLSCALE:
    case mp::CALIBRATE_CURRENT_METER2_FULLSCALE: {
        const int m = opcode == mp::CALIBRATE_CURRENT_METER1_FULLSCALE ? 0 : 1;
        const std::uint8_t r = m == 0 ? s.current1_range : s.current2_range;
        const double reference = float_at(a);
        const double amps = m == 0 ? fixture_point().i1 : fixture_point().i2;
        const double raw = errors_.current_meter[m][r].apply(noisy(amps, std::fabs(amps) + 0.01 * mp::range_full_scale(r)));
        // The gain uses the stored offset, so offsets must be calibrated first. Example: reference
        // 1.000 A, raw 0.990 and offset -0.005 give gain 1/0.995 ≈ 1.005.
        const double gain = reference / (raw - k.current_offset[m][r]);
        if (gain_holdable(gain))
            k.current_gain[m][r] = gain;
        (m == 0 ? cal.current1_fullscale : cal.current2_fullscale)[r] = reference;
        return true;
    }

    case mp::CALIBRATE_V1_OFFSET:
    case mp::CALIBRATE_V2_OFFSET: {
        const int ch = opcode == mp::CALIBRATE_V1_OFFSET ? 0 : 1;
        // Both channels read fixture v1, since the fixture gives v1 and v2 the same voltage.
        const double raw = errors_.voltmeter[ch].apply(noisy(fixture_point().v1, 0.01));
        if (std::fabs(raw) <= SimCalibrationLimits::voltmeter_offset)
            k.voltmeter_offset[ch] = raw;
        (ch == 0 ? cal.v1_offset : cal.v2_offset) = raw;
        return true;
    }
    case mp::CALIBRATE_V1_FULLSCALE:
    case mp::CALIBRATE_V2_FULLSCALE: {
        const int ch = opcode == mp::CALIBRATE_V1_FULLSCALE ? 0 : 1;
        const double reference = float_at(a);
        const double v = fixture_point().v1;
        const double raw = errors_.voltmeter[ch].apply(noisy(v, std::fabs(v) + 0.01));
        const double gain = reference / (raw - k.voltmeter_offset[ch]);
        if (gain_holdable(gain))
            k.voltmeter_gain[ch] = gain;
        (ch == 0 ? cal.v1_fullscale : cal.v2_fullscale) = reference;
        return true;
    }

    case mp::CALIBRATE_HEATSINK_1:
    case mp::CALIBRATE_HEATSINK_2: {
        const std::uint8_t sensor = a[0];
        // A sensor byte above 1 is acknowledged and ignored.
        if (sensor > 1)
            return true;
        const double degrees = float_at(a + 1);
        const double raw = heatsink_reading(sensor);
        // Point 2 uses the raw value point 1 stored, so point 1 must come first on each sensor.
        // Example: 25 degC at raw 25.5 and 75 degC at raw 76 give slope ≈ 0.990 and offset ≈
        // -0.25.
        if (opcode == mp::CALIBRATE_HEATSINK_1) {
            cal.heatsink_points[sensor][0] = degrees;
            k.heatsink_raw1[sensor] = raw;
        } else {
            cal.heatsink_points[sensor][1] = degrees;
            const double t1 = cal.heatsink_points[sensor][0];
            const double slope = (degrees - t1) / (raw - k.heatsink_raw1[sensor]);
            if (std::isfinite(slope) && std::fabs(slope - 1) <= SimCalibrationLimits::heatsink_gain)
                k.heatsink[sensor] = {slope, t1 - slope * k.heatsink_raw1[sensor]};
        }
        return true;
    }
    case mp::GET_HEATSINK_TEMPERATURE: {
        // A sensor byte above 1 answers 0.0.
        const double t = a[0] <= 1 ? k.heatsink[a[0]].apply(heatsink_reading(a[0])) : 0.0;
        put_float(reply, reply_length, t);
        return true;
    }

    case mp::MEASURE:
    case mp::MEASURE_WITH_LOAD: {
        // Example: 10 oversamples × 20 µs is 200 µs. The point is taken at the end of the
        // measurement; the reply is four floats plus two range bytes.
        duration = std::int64_t(s.measurement_oversample) * sample_time_us_;
        const OperatingPoint p = operating_point_at(start + duration);
        s.measured_range1 = range_in_use(s.current1_autorange, s.current1_range, p.i1);
        s.measured_range2 = range_in_use(s.current2_autorange, s.current2_range, p.i2);
        put_float(reply, reply_length, voltmeter_reading(0, p.v1));
        put_float(reply, reply_length, voltmeter_reading(1, p.v2));
        put_float(reply, reply_length, current_reading(0, p.i1, s.measured_range1));
        put_float(reply, reply_length, current_reading(1, p.i2, s.measured_range2));
        reply[reply_length++] = s.measured_range1;
        reply[reply_length++] = s.measured_range2;
        return true;
    }
    default: return false;
    }
}

// ---- External instruments ----

double SimCalibrationInstruments::dvm(Probe probe) const
{
    // Refreshes the operating point first. The PWM probe reads 0 while the output is disabled, and
    // the sense resistor reads I2 × resistance.
    meter_.operating_point_now();
    const SimMeterState &s = meter_.state();
    double v = 0;
    switch (probe) {
    case Probe::voltmeter_inputs: v = meter_.fixture().voltmeter_inputs_shorted ? 0.0 : s.vout2; break;
    case Probe::vout1: v = s.vout1; break;
    case Probe::vout2: v = s.vout2; break;
    case Probe::regulator: v = s.regulator_voltage; break;
    case Probe::pwm_level: v = s.pwm_enabled ? s.pwm_voltage : 0.0; break;
    case Probe::sense_resistor: v = s.operating_point.i2 * meter_.fixture().sense_resistance; break;
    }
    return round_to(v, dvm_resolution);
}

double SimCalibrationInstruments::current_meter() const
{
    const double amps = meter_.operating_point_now().i2;
    // Zero is returned directly, since log10(0) has no finite value.
    if (amps == 0)
        return 0;
    // The step keeps current_meter_digits significant digits; with 4 digits, 1.23456 A reads 1.235
    // A.
    const double step = std::pow(10.0, std::floor(std::log10(std::fabs(amps))) - (current_meter_digits - 1));
    return round_to(amps, step);
}

double SimCalibrationInstruments::thermometer(std::uint8_t sensor) const
{
    meter_.operating_point_now();
    const SimMeterState &s = meter_.state();
    // Sensor 0 is the load heatsink and any other the regulator one. The true temperature is read,
    // without the meter's sensor errors.
    const double t = sensor == 0 ? s.load_heatsink_temperature : s.regulator_heatsink_temperature;
    return round_to(t, thermometer_resolution);
}
