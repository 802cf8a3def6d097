/*
 * Drives the meter's calibration commands over the link. discover lists the devices, keeps those
 * whose description matches the meter's and selects the first of them. Each command then composes
 * an opcode and its arguments in the link's buffer, sends the buffer, and reads any reply data
 * followed by one trailing acknowledge byte. The link's error flag is shared by every command:
 * begin refuses to compose once it is set, so after one failed transfer each later command sends
 * nothing and returns its default (nothing, 0, an empty string or a zeroed measurement) until
 * clear_error is called.
 */
#include "calibration/calibration_meter.h"

#include <algorithm>

namespace mp = meter_protocol;

t_calibration_meter::t_calibration_meter(UsbBackend &backend) : link_(backend, t_ftdi::Variant::calibration) {}

void t_calibration_meter::discover()
{
    // The flag is cleared first because begin checks it; the devices are closed so that enumerate
    // can list and open them again on a repeated discovery.
    link_.clear_error();
    link_.close_all();
    link_.enumerate();
    meter_count_ = 0;
    // If more devices are listed than the table holds, the ones past the table's size are never
    // examined, so meter_count_ cannot exceed table_size.
    const int listed = std::min<int>(link_.listed_count(), table_size);
    for (int i = 0; i < listed; ++i) {
        t_ftdi::DeviceEntry entry = link_.entry(i);
        // Keeps each device's position in the full listing, because select_meter selects by that
        // position and not by the index among meters; with the listing [other, meter, meter],
        // meter_table_[0] carries listing index 1.
        t_ftdi::set_entry_listing_index(entry, i);
        // Only an exact description match is kept; every other device on the bus is skipped.
        if (t_ftdi::entry_description(entry) == meter_description)
            meter_table_[meter_count_++] = entry;
    }
    // With no meter found, 0 is not below meter_count_, so this selects no device.
    select_meter(0);
    // Enumeration leaves the flag of the last listed device; a discovery starts clean.
    link_.clear_error();
}

void t_calibration_meter::select_meter(int n)
{
    // The index is stored even when it is out of range; serial_number checks it again before using
    // it.
    current_meter_ = n;
    if (n >= 0 && n < meter_count_)
        link_.select_device(t_ftdi::entry_listing_index(meter_table_[n]));
    else
        link_.select_none();
}

std::string t_calibration_meter::serial_number() const
{
    // An empty serial means that no meter is selected.
    if (current_meter_ < 0 || current_meter_ >= meter_count_)
        return {};
    return t_ftdi::entry_serial(meter_table_[current_meter_]);
}

// ---- Composition ----

bool t_calibration_meter::begin(std::uint8_t opcode)
{
    if (link_.error())
        return false;
    // Clearing the buffer first means that bytes from an earlier composition are never sent with
    // this command.
    link_.clear_buffer();
    link_.put_byte(opcode);
    return true;
}

void t_calibration_meter::finish()
{
    link_.send_buffer();
    // The acknowledge byte is read only after a successful send. Its value is discarded, so only a
    // failed read shows, through the error flag.
    if (!link_.error())
        link_.read_byte();
}

void t_calibration_meter::simple(std::uint8_t opcode)
{
    if (begin(opcode))
        finish();
}

void t_calibration_meter::with_byte(std::uint8_t opcode, std::uint8_t b)
{
    if (!begin(opcode))
        return;
    link_.put_byte(b);
    finish();
}

// The wire layout is the opcode, two floats, then two words. calibrate_vout uses the same layout
// after a channel byte, so it composes its own.
void t_calibration_meter::two_point(std::uint8_t opcode, double low, double high, std::uint16_t low_code,
                                    std::uint16_t high_code)
{
    if (!begin(opcode))
        return;
    link_.put_float(low);
    link_.put_float(high);
    link_.put_word(low_code);
    link_.put_word(high_code);
    finish();
}

// ---- Commands ----

void t_calibration_meter::connect() { simple(mp::CONNECT); }
void t_calibration_meter::resume() { simple(mp::RESUME); }
void t_calibration_meter::suspend() { simple(mp::SUSPEND); }

std::string t_calibration_meter::get_firmware_version()
{
    if (!begin(mp::GET_FIRMWARE_VERSION))
        return {};
    // send_buffer is used instead of finish because the reply data come before the acknowledge.
    link_.send_buffer();
    if (link_.error())
        return {};
    const unsigned major = link_.read_byte();
    const unsigned minor = link_.read_byte();
    const unsigned build = link_.read_byte();
    // The fourth byte is the acknowledge. The first three bytes 1, 4 and 12 give "1.4.12".
    link_.read_byte();
    if (link_.error())
        return {};
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

void t_calibration_meter::set_regulator_code(std::uint16_t code)
{
    if (!begin(mp::SET_REGULATOR_CODE))
        return;
    link_.put_word(code);
    finish();
}

void t_calibration_meter::set_regulator(double volts)
{
    if (!begin(mp::SET_REGULATOR))
        return;
    link_.put_float(volts);
    finish();
}

void t_calibration_meter::calibrate_regulator(double low_volts, double high_volts, std::uint16_t low_code,
                                              std::uint16_t high_code)
{
    two_point(mp::CALIBRATE_REGULATOR, low_volts, high_volts, low_code, high_code);
}

void t_calibration_meter::calibrate_heatsink_1(std::uint8_t sensor, double degrees)
{
    if (!begin(mp::CALIBRATE_HEATSINK_1))
        return;
    link_.put_byte(sensor);
    link_.put_float(degrees);
    finish();
}

void t_calibration_meter::calibrate_heatsink_2(std::uint8_t sensor, double degrees)
{
    if (!begin(mp::CALIBRATE_HEATSINK_2))
        return;
    link_.put_byte(sensor);
    link_.put_float(degrees);
    finish();
}

// A failure returns 0, which cannot be told apart from a real reading of 0 °C; callers must check
// error().
double t_calibration_meter::get_heatsink_temperature(std::uint8_t sensor)
{
    if (!begin(mp::GET_HEATSINK_TEMPERATURE))
        return 0;
    link_.put_byte(sensor);
    link_.send_buffer();
    if (link_.error())
        return 0;
    const double t = link_.read_float();
    link_.read_byte();
    return link_.error() ? 0 : t;
}

std::uint16_t t_calibration_meter::get_load_code(std::uint8_t digit, std::uint8_t range)
{
    if (!begin(mp::GET_LOAD_CODE))
        return 0;
    // The argument order differs between commands: this one sends digit then range, set_load_code
    // sends range then code, and store_load_code sends digit, range, code.
    link_.put_byte(digit);
    link_.put_byte(range);
    link_.send_buffer();
    if (link_.error())
        return 0;
    const std::uint16_t code = link_.read_word();
    link_.read_byte();
    return link_.error() ? 0 : code;
}

void t_calibration_meter::set_load_code(std::uint8_t range, std::uint16_t code)
{
    if (!begin(mp::SET_LOAD_CODE))
        return;
    link_.put_byte(range);
    link_.put_word(code);
    finish();
}

void t_calibration_meter::store_load_code(std::uint8_t digit, std::uint8_t range, std::uint16_t code)
{
    if (!begin(mp::STORE_LOAD_CODE))
        return;
    link_.put_byte(digit);
    link_.put_byte(range);
    link_.put_word(code);
    finish();
}

void t_calibration_meter::load_off() { simple(mp::LOAD_OFF); }

void t_calibration_meter::set_load_current(double amps)
{
    if (!begin(mp::SET_LOAD_CURRENT))
        return;
    // The command's length is whatever digit_string returns for this current; each digit goes out
    // as one byte.
    for (std::uint8_t d : mp::digit_string(amps))
        link_.put_byte(d);
    finish();
}

void t_calibration_meter::set_current_meter1_range(std::uint8_t range) { with_byte(mp::SET_CURRENT_METER1_RANGE, range); }
void t_calibration_meter::set_current_meter2_range(std::uint8_t range) { with_byte(mp::SET_CURRENT_METER2_RANGE, range); }
void t_calibration_meter::calibrate_current_meter1_offset() { simple(mp::CALIBRATE_CURRENT_METER1_OFFSET); }
void t_calibration_meter::calibrate_current_meter2_offset() { simple(mp::CALIBRATE_CURRENT_METER2_OFFSET); }

void t_calibration_meter::calibrate_current_meter1_fullscale(double amps)
{
    if (!begin(mp::CALIBRATE_CURRENT_METER1_FULLSCALE))
        return;
    link_.put_float(amps);
    finish();
}

void t_calibration_meter::calibrate_current_meter2_fullscale(double amps)
{
    if (!begin(mp::CALIBRATE_CURRENT_METER2_FULLSCALE))
        return;
    link_.put_float(amps);
    finish();
}

void t_calibration_meter::current_meter1_autorange(bool on)
{
    simple(on ? mp::CURRENT_METER1_AUTORANGE_ON : mp::CURRENT_METER1_AUTORANGE_OFF);
}

void t_calibration_meter::current_meter2_autorange(bool on)
{
    simple(on ? mp::CURRENT_METER2_AUTORANGE_ON : mp::CURRENT_METER2_AUTORANGE_OFF);
}

mp::Measurement t_calibration_meter::measure_with_load()
{
    // A value-initialised measurement is returned unchanged when nothing could be sent.
    mp::Measurement m{};
    if (!begin(mp::MEASURE_WITH_LOAD))
        return m;
    link_.send_buffer();
    if (link_.error())
        return m;
    m.v1 = link_.read_float();
    m.v2 = link_.read_float();
    m.i1 = mp::clamp_current(link_.read_float());
    m.i2 = mp::clamp_current(link_.read_float());
    m.range1 = link_.read_byte();
    m.range2 = link_.read_byte();
    link_.read_byte();
    // A failure partway through the reply discards every field read so far, so no half-filled
    // measurement reaches the caller.
    if (link_.error())
        return mp::Measurement{};
    return m;
}

void t_calibration_meter::calibrate_v1_offset() { simple(mp::CALIBRATE_V1_OFFSET); }
void t_calibration_meter::calibrate_v2_offset() { simple(mp::CALIBRATE_V2_OFFSET); }

void t_calibration_meter::calibrate_v1_fullscale(double volts)
{
    if (!begin(mp::CALIBRATE_V1_FULLSCALE))
        return;
    link_.put_float(volts);
    finish();
}

void t_calibration_meter::calibrate_v2_fullscale(double volts)
{
    if (!begin(mp::CALIBRATE_V2_FULLSCALE))
        return;
    link_.put_float(volts);
    finish();
}

void t_calibration_meter::save_calibration() { simple(mp::SAVE_CALIBRATION); }

void t_calibration_meter::set_vout_code(std::uint8_t channel, std::uint16_t code)
{
    if (!begin(mp::SET_VOUT_CODE))
        return;
    link_.put_byte(channel);
    link_.put_word(code);
    finish();
}

void t_calibration_meter::calibrate_vout(std::uint8_t channel, double low_volts, double high_volts,
                                         std::uint16_t low_code, std::uint16_t high_code)
{
    if (!begin(mp::CALIBRATE_VOUT))
        return;
    // The channel byte comes first, then the same floats and words that two_point writes.
    link_.put_byte(channel);
    link_.put_float(low_volts);
    link_.put_float(high_volts);
    link_.put_word(low_code);
    link_.put_word(high_code);
    finish();
}

void t_calibration_meter::set_vout(std::uint8_t channel, double volts)
{
    if (!begin(mp::SET_VOUT))
        return;
    link_.put_byte(channel);
    link_.put_float(volts);
    finish();
}

void t_calibration_meter::disable_pwm_clock() { simple(mp::DISABLE_PWM_CLOCK); }
void t_calibration_meter::enable_pwm() { simple(mp::ENABLE_PWM); }
void t_calibration_meter::prepare_pwm_voltage() { simple(mp::PREPARE_PWM_VOLTAGE); }

void t_calibration_meter::set_pwm_voltage_code(std::uint16_t code)
{
    if (!begin(mp::SET_PWM_VOLTAGE_CODE))
        return;
    link_.put_word(code);
    finish();
}

void t_calibration_meter::set_pwm_voltage(double volts)
{
    if (!begin(mp::SET_PWM_VOLTAGE))
        return;
    link_.put_float(volts);
    finish();
}

void t_calibration_meter::calibrate_pwm_voltage(double low_volts, double high_volts, std::uint16_t low_code,
                                                std::uint16_t high_code)
{
    two_point(mp::CALIBRATE_PWM_VOLTAGE, low_volts, high_volts, low_code, high_code);
}
