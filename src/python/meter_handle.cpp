/*
 * Wraps one meter of a shared BenchSession for a Python program, working through the meter's
 * channel, whose wanted setup holds both the targets and the latest readings. Load, regulator and
 * Vout values go through the channel's change(), which may refuse them or keep a cut value. PWM
 * and clock values are range-checked here, written into the wanted setup and sent to the meter
 * together as one PWM/clock transfer. Current ranges and autorange go straight to the driver and
 * are remembered here only after the call returns. The session's check_link runs after each
 * exchange with the meter.
 */
#include "python/meter_handle.h"

#include "meter/PX2400_driver.h"
#include "meter/protocol.h"
#include "panels/bench_totals.h"

#include <QString>

#include <cmath>

namespace {

// The ranges of the PWM panel's fields.
constexpr double pwm_frequency_low = 50, pwm_frequency_high = 10000;      // Hz
constexpr double clock_frequency_low = 1000, clock_frequency_high = 5e7;  // Hz
constexpr double pwm_voltage_low = 1.2, pwm_voltage_high = 5.3;           // V
constexpr double duty_low = 0, duty_high = 100;                           // %

// Six significant digits in 'g' form, so error texts show 1.2 as "1.2" and 5e7 as "5e+07".
std::string number_text(double value) { return QString::number(value, 'g', 6).toStdString(); }

} // namespace

MeterHandle::MeterHandle(std::shared_ptr<BenchSession> session, int index)
    : session_(std::move(session)), index_(index)
{
}

// Each getter and setter looks the channel up through the session on every call instead of keeping
// a reference, so the session decides each time whether this meter is still usable.
MeterChannel &MeterHandle::channel() { return session_->channel(index_); }
t_efficiency_meter_setup &MeterHandle::setup() { return channel().wanted(); }

std::string MeterHandle::serial() const { return session_->serial(index_); }
std::string MeterHandle::firmware() const { return session_->firmware(index_); }

// A successful measure_now leaves the readings in the channel's wanted setup. The result is read
// back from there, with efficiency and loss worked out by compute_bench_totals over this one
// meter's powers and its input/output marks.
MeterReading MeterHandle::measure()
{
    MeterChannel &c = channel();
    if (!c.measure_now()) {
        // check_link runs before the generic error is built, so a link fault it raises replaces
        // the "no answer" text.
        session_->check_link(index_);
        throw BridgeError(serial() + ": no answer to the measurement");
    }
    const t_efficiency_meter_setup &s = c.wanted();
    const BenchTotals totals = compute_bench_totals(
        {ChannelPowers{s.p1, s.p2, s.efficiency_calculation_1, s.efficiency_calculation_2}});
    return {s.v1, s.i1, s.v2, s.i2, totals.efficiency, totals.power_loss};
}

void MeterHandle::change(ChannelSetting what, double value)
{
    MeterChannel &c = channel();
    // The program origin goes with the request, and the channel may refuse the value or keep a
    // smaller one cut to a power limit.
    const ChannelChange r = c.change(what, value, ChangeOrigin::program);
    if (!r.accepted) {
        session_->check_link(index_); // a measurement the limit needed failed: say the link
        throw BridgeError(r.problem.toStdString());
    }
    // An accepted change still involved meter traffic, so the link is checked on success too.
    session_->check_link(index_);
}

void MeterHandle::check_range(double value, double low, double high, const char *unit)
{
    channel(); // a closed bench refuses before any range
    // The finiteness test comes first because NaN compares false against both bounds and would
    // otherwise pass the range test below. For example, 20 Hz against 50 to 10000 gives "20 is
    // outside the range 50 to 10000 Hz".
    if (!std::isfinite(value))
        throw BridgeError(number_text(value) + " is not a number");
    if (value < low || value > high)
        throw BridgeError(number_text(value) + " is outside the range " + number_text(low) + " to " + number_text(high) + " " + unit);
}

double MeterHandle::load_current() { return setup().load_current; }
void MeterHandle::set_load_current(double amps) { change(ChannelSetting::load_current, amps); }

bool MeterHandle::load_enabled() { return setup().load_enabled; }
void MeterHandle::set_load_enabled(bool on)
{
    MeterChannel &c = channel();
    // wanted is updated before either path, so enable_load works from the new flag and a later
    // read returns it.
    c.wanted().load_enabled = on;
    if (on) {
        c.enable_load(); // a load current over its limit at this operating point is cut first
    } else {
        // The driver is shared by every meter of the session, so this meter is selected before
        // each command.
        session_->driver().select_meter(index_);
        session_->driver().disable_load();
    }
    session_->check_link(index_);
}

double MeterHandle::regulator_voltage() { return setup().regulator_voltage; }
void MeterHandle::set_regulator_voltage(double volts) { change(ChannelSetting::regulator_voltage, volts); }

double MeterHandle::vout(int output) { return output == 1 ? setup().voltage1 : setup().voltage2; }
void MeterHandle::set_vout(int output, double volts)
{
    change(output == 1 ? ChannelSetting::vout1 : ChannelSetting::vout2, volts);
}

// ---- PWM / clock ----

void MeterHandle::send_pwm()
{
    // Every PWM field is sent in one transfer, so each setter only edits its own field in wanted
    // and then calls here. The slow acknowledgement is read before outputs_sent records the
    // outputs as sent.
    MeterChannel &c = channel();
    t_efficiency_meter &m = session_->driver();
    m.select_meter(index_);
    m.send_pwm_clock(c.wanted());
    m.read_slow_ack();
    c.outputs_sent();
    session_->check_link(index_);
    if (c.wanted().pwm_output_enabled)
        c.recheck_limits(); // the output level can raise V2 under a set load
    // The second check covers the exchange made by recheck_limits.
    session_->check_link(index_);
}

double MeterHandle::pwm_frequency() { return setup().pwm_frequency; }
void MeterHandle::set_pwm_frequency(double hz)
{
    check_range(hz, pwm_frequency_low, pwm_frequency_high, "Hz");
    setup().pwm_frequency = hz;
    send_pwm();
}

// Stored as a fraction and shown as a percent, so 25 % is kept as 0.25.
double MeterHandle::pwm_duty_cycle() { return setup().pwm_duty_cycle * 100; }
void MeterHandle::set_pwm_duty_cycle(double percent)
{
    check_range(percent, duty_low, duty_high, "%");
    setup().pwm_duty_cycle = percent / 100;
    send_pwm();
}

double MeterHandle::clock_frequency() { return setup().pwm_clock_frequency; }
void MeterHandle::set_clock_frequency(double hz)
{
    check_range(hz, clock_frequency_low, clock_frequency_high, "Hz");
    setup().pwm_clock_frequency = hz;
    send_pwm();
}

double MeterHandle::pwm_voltage() { return setup().pwm_voltage; }
void MeterHandle::set_pwm_voltage(double volts)
{
    check_range(volts, pwm_voltage_low, pwm_voltage_high, "V");
    setup().pwm_voltage = volts;
    send_pwm();
}

// A pwm_source of 1 reads as "pwm" and any other value as "clock".
std::string MeterHandle::pwm_mode() { return setup().pwm_source == 1 ? "pwm" : "clock"; }
void MeterHandle::set_pwm_mode(const std::string &mode)
{
    // The channel is looked up first, so a closed bench refuses before the mode text is checked.
    channel();
    if (mode != "pwm" && mode != "clock")
        throw BridgeError("\"" + mode + "\" is not a PWM mode (pwm or clock)");
    setup().pwm_source = mode == "pwm" ? 1 : 0;
    send_pwm();
}

bool MeterHandle::pwm_enabled() { return setup().pwm_output_enabled; }
void MeterHandle::set_pwm_enabled(bool on)
{
    // A bool needs no range check. The flag is stored and the whole setup is sent again.
    setup().pwm_output_enabled = on;
    send_pwm();
}

// ---- Ranges ----

std::optional<int> MeterHandle::current_range(int ch)
{
    channel();
    // Only the cache is read, with no meter traffic. A ch of 1 selects slot 0, and any other value
    // selects slot 1.
    return ranges_[ch == 1 ? 0 : 1];
}

void MeterHandle::set_current_range(int ch, int range)
{
    channel();
    // The message lists the ends of the scale, for example "9 is outside the range 0 to 7" when
    // range_count is 8.
    if (range < 0 || range >= meter_protocol::range_count)
        throw BridgeError(std::to_string(range) + " is outside the range 0 to " +
                          std::to_string(meter_protocol::range_count - 1) + " (0 = 30 A ... 7 = 10 uA)");
    t_efficiency_meter &m = session_->driver();
    m.select_meter(index_);
    if (ch == 1)
        m.set_current_meter1_range(static_cast<std::uint8_t>(range));
    else
        m.set_current_meter2_range(static_cast<std::uint8_t>(range));
    session_->check_link(index_);
    // The cache is written only after the driver call and check_link have returned, so an
    // exception from either leaves the last known range in place.
    ranges_[ch == 1 ? 0 : 1] = range;
}

std::optional<bool> MeterHandle::autorange(int ch)
{
    channel();
    return autoranges_[ch == 1 ? 0 : 1];
}

void MeterHandle::set_autorange(int ch, bool on)
{
    channel();
    t_efficiency_meter &m = session_->driver();
    m.select_meter(index_);
    if (ch == 1)
        m.current_meter1_autorange(on);
    else
        m.current_meter2_autorange(on);
    session_->check_link(index_);
    // As with the range, the remembered state changes only after the exchange returned without an
    // exception.
    autoranges_[ch == 1 ? 0 : 1] = on;
}
