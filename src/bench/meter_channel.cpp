#include "bench/meter_channel.h"

#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "meter/protocol.h"

#include <cmath>
#include <limits>

namespace {

// The highest voltage the meter's channels measure (their read-outs end at 200 V) and the top
// of its highest current range: a load current or regulator voltage below what these allow
// cannot reach its power limit at any operating point, so it needs no fresh reading.
constexpr double voltage_full_scale = 200; // V
constexpr double current_full_scale = 30;  // A

// A setting whose power at the last readings reaches this share of its limit is watched
// every guard pass rather than once per max_reading_age_ms.
constexpr double near_limit_share = 0.5;

QString number(double value) { return QString::number(value, 'g', 6); }
QString short_number(double value) { return QString::number(value, 'g', 4); }

bool could_exceed(ChannelSetting what, double value)
{
    switch (what) {
    case ChannelSetting::load_current:
        return value * voltage_full_scale > internal_load_power_limit;
    case ChannelSetting::regulator_voltage:
        return value * current_full_scale >= regulator_power_limit;
    default:
        return false;
    }
}

constexpr double not_known = std::numeric_limits<double>::quiet_NaN();

} // namespace

MeterChannel::MeterChannel(QObject *parent)
    : QObject(parent), acknowledged_{not_known, not_known, not_known, not_known}
{
}

void MeterChannel::attach(t_efficiency_meter *driver, int meter_index)
{
    driver_ = driver;
    meter_index_ = meter_index;
}

void MeterChannel::select() const
{
    if (driver_)
        driver_->select_meter(meter_index_);
}

SettingRange MeterChannel::range(ChannelSetting what, const t_efficiency_meter_setup &setup)
{
    switch (what) {
    case ChannelSetting::load_current:
        return {0, setup.maximum_current, "A"};
    case ChannelSetting::regulator_voltage:
        return {0, regulator_maximum_voltage, "V"};
    case ChannelSetting::vout1:
    case ChannelSetting::vout2:
        return {0, vout_maximum_voltage, "V"};
    }
    return {};
}

bool MeterChannel::internal_load_on() const
{
    return setup_.current_load_internal && setup_.load_enabled && setup_.load_current > 0;
}

// ---- Readings ----

void MeterChannel::measurement_sent() { requested_generation_ = outputs_generation_; }

void MeterChannel::readings_arrived()
{
    measured_generation_ = requested_generation_;
    readings_ms_ = app_clock().now_ms();
}

bool MeterChannel::readings_fresh() const
{
    if (measured_generation_ != outputs_generation_)
        return false;
    const long long age = app_clock().now_ms() - readings_ms_;
    return age >= 0 && age <= max_reading_age_ms;
}

bool MeterChannel::measure_now()
{
    if (!driver_)
        return false;
    select();
    driver_->send_measure(setup_);
    measurement_sent();
    if (driver_->error() || !driver_->read_measurement(setup_) || driver_->error()) {
        emit link_fault(meter_number());
        return false;
    }
    t_efficiency_meter::compensate(setup_);
    readings_arrived();
    return true;
}

// ---- The one way a protected output changes ----

bool MeterChannel::fresh_or_measured() { return readings_fresh() || measure_now(); }

bool MeterChannel::apply_needs_fresh_readings() const
{
    if (readings_fresh())
        return false;
    return (setup_.load_changed && setup_.current_load_internal && setup_.load_enabled &&
            could_exceed(ChannelSetting::load_current, setup_.load_current)) ||
           (setup_.regulator_changed && could_exceed(ChannelSetting::regulator_voltage, setup_.regulator_voltage));
}

bool MeterChannel::pulse_load_current(double asked, double &amps)
{
    amps = asked;
    if (could_exceed(ChannelSetting::load_current, asked) && !fresh_or_measured())
        return false;
    const LoadLimitResult limit = limit_internal_load(asked, setup_.v2);
    if (limit.limited)
        cut_told("load current", limit.current, "A", "100 W");
    amps = limit.current;
    return true;
}

void MeterChannel::enable_load()
{
    if (!driver_)
        return;
    if (could_exceed(ChannelSetting::load_current, setup_.load_current) && fresh_or_measured() &&
        internal_load_over_limit(setup_.load_current, setup_.v2))
        send_now(ChannelSetting::load_current, load_current_to_send());
    select();
    driver_->enable_load();
}

bool MeterChannel::recheck_limits_due() const
{
    return (internal_load_on() && could_exceed(ChannelSetting::load_current, setup_.load_current)) ||
           could_exceed(ChannelSetting::regulator_voltage, setup_.regulator_voltage);
}

bool MeterChannel::recheck_limits()
{
    return recheck_limits_due() && measure_now() && cut_settings_over_limits_now();
}

ChannelChange MeterChannel::change(ChannelSetting what, double value, ChangeOrigin origin)
{
    ChannelChange result;
    const SettingRange r = range(what, setup_);
    if (!std::isfinite(value)) {
        result.problem = QStringLiteral("%1 is not a number").arg(number(value));
        return result;
    }
    if (value < r.low || value > r.high) {
        result.problem = QStringLiteral("%1 is outside the range %2 to %3 %4")
                             .arg(number(value), number(r.low), number(r.high), QLatin1String(r.unit));
        return result;
    }
    const bool at_once = origin == ChangeOrigin::program || origin == ChangeOrigin::command_line;

    // The limit is judged at the operating point the meter is at now: with no reading taken
    // since the last output went out (or none recent), measure first.
    // A program's and the command line's load current always goes to the internal load.
    const bool load_limited_here = what == ChannelSetting::load_current && (at_once || setup_.current_load_internal);
    if (at_once && (load_limited_here || what == ChannelSetting::regulator_voltage) && could_exceed(what, value) &&
        !readings_fresh() && !measure_now()) {
        result.problem = QStringLiteral("no reading from the meter to check the power limit against");
        return result;
    }

    result.accepted = true;
    result.value = value;
    switch (what) {
    case ChannelSetting::load_current: {
        if (load_limited_here) {
            const LoadLimitResult limit = limit_internal_load(value, setup_.v2);
            result.value = limit.current;
            result.cut = limit.limited;
            setup_.load_limited = limit.limited;
        } else {
            setup_.load_limited = false;
        }
        setup_.load_current = result.value;
        setup_.panel_current = result.value;
        setup_.load_changed = !at_once;
        break;
    }
    case ChannelSetting::regulator_voltage:
        result.value = limit_regulator_voltage(value, setup_.i1);
        result.cut = result.value != value;
        setup_.regulator_voltage = result.value;
        setup_.regulator_changed = !at_once;
        break;
    case ChannelSetting::vout1:
    case ChannelSetting::vout2:
        (what == ChannelSetting::vout1 ? setup_.voltage1 : setup_.voltage2) = value;
        setup_.voltages_changed = !at_once;
        break;
    }
    if (result.cut)
        cut_told(what == ChannelSetting::load_current ? "load current" : "regulator", result.value,
                 what == ChannelSetting::load_current ? "A" : "V",
                 what == ChannelSetting::load_current ? "100 W" : "60 W");
    if (!at_once)
        return result; // the next apply step sends it, cut again at that tick's readings

    send_now(what, result.value);
    // The new operating point: more regulator voltage draws more input current, more load
    // current draws more input current under a regulator, a higher output voltage puts more
    // power into a load. Measure it when a limit could be reached, and cut what is over.
    const bool recheck = what == ChannelSetting::load_current
                             ? could_exceed(ChannelSetting::regulator_voltage, setup_.regulator_voltage)
                             : recheck_limits_due();
    if (recheck && measure_now() && cut_settings_over_limits_now())
        result.value = what == ChannelSetting::load_current ? setup_.load_current
                       : what == ChannelSetting::regulator_voltage ? setup_.regulator_voltage
                                                                   : result.value;
    return result;
}

bool MeterChannel::send_now(ChannelSetting what, double value)
{
    if (!driver_)
        return false;
    select();
    const bool clean = !driver_->error();
    switch (what) {
    case ChannelSetting::load_current:
        driver_->set_load_current(value);
        break;
    case ChannelSetting::regulator_voltage:
        driver_->set_regulator(value);
        break;
    case ChannelSetting::vout1:
        driver_->set_vout(meter_protocol::channel_vout1, value);
        break;
    case ChannelSetting::vout2:
        driver_->set_vout(meter_protocol::channel_vout2, value);
        break;
    }
    // More load does not raise the output voltage, so a load change leaves the readings good
    // for the load's own limit; the regulator's is rechecked by the caller.
    if (what != ChannelSetting::load_current)
        outputs_sent();
    const bool acknowledged = clean && !driver_->error();
    acknowledge(what, acknowledged ? value : not_known);
    if (clean && !acknowledged)
        emit link_fault(meter_number());
    return acknowledged;
}

void MeterChannel::acknowledge(ChannelSetting what, double value)
{
    switch (what) {
    case ChannelSetting::load_current:
        acknowledged_.load_current = value;
        break;
    case ChannelSetting::regulator_voltage:
        acknowledged_.regulator_voltage = value;
        break;
    case ChannelSetting::vout1:
        acknowledged_.vout1 = value;
        break;
    case ChannelSetting::vout2:
        acknowledged_.vout2 = value;
        break;
    }
}

void MeterChannel::cut_told(const char *what, double value, const char *unit, const char *limit)
{
    emit limit_cut(meter_number(), QStringLiteral("%1 cut to %2 %3 by the %4 limit")
                                       .arg(QLatin1String(what), short_number(value), QLatin1String(unit),
                                            QLatin1String(limit)));
}

// ---- The apply step's values ----

double MeterChannel::load_current_to_send()
{
    const LoadLimitResult limit = limit_internal_load(setup_.load_current, setup_.v2);
    if (limit.limited)
        cut_told("load current", limit.current, "A", "100 W");
    setup_.load_current = limit.current;
    setup_.load_limited = limit.limited;
    if (limit.limited) // the control panel shows `panel current`: show the cut value
        setup_.panel_current = limit.current;
    return limit.current;
}

double MeterChannel::regulator_voltage_to_send()
{
    const double asked = setup_.regulator_voltage;
    setup_.regulator_voltage = limit_regulator_voltage(asked, setup_.i1);
    if (setup_.regulator_voltage != asked)
        cut_told("regulator", setup_.regulator_voltage, "V", "60 W");
    return setup_.regulator_voltage;
}

// ---- Limits at the operating point just measured ----

void MeterChannel::mark_settings_over_limits()
{
    // The operating point moves without any setting of this meter changing: more load, a
    // sweep or the GPIB supply raise I1 under a fixed regulator voltage, and more control
    // voltage or duty cycle raise V2 under a fixed load current. A setting that the fresh
    // readings put over its limit is marked pending, so the next apply step cuts it with its
    // own rule and sends it; nothing is sent from here.
    if (regulator_over_limit(setup_.regulator_voltage, setup_.i1))
        setup_.regulator_changed = true;
    if (setup_.current_load_internal && setup_.load_enabled && internal_load_over_limit(setup_.load_current, setup_.v2))
        setup_.load_changed = true;
}

bool MeterChannel::cut_settings_over_limits_now()
{
    bool cut = false;
    if (setup_.current_load_internal && setup_.load_enabled && internal_load_over_limit(setup_.load_current, setup_.v2)) {
        send_now(ChannelSetting::load_current, load_current_to_send());
        cut = true;
    }
    if (regulator_over_limit(setup_.regulator_voltage, setup_.i1)) {
        send_now(ChannelSetting::regulator_voltage, regulator_voltage_to_send());
        cut = true;
    }
    return cut;
}

bool MeterChannel::guard()
{
    const bool load_watch = internal_load_on() && could_exceed(ChannelSetting::load_current, setup_.load_current);
    const bool regulator_watch = could_exceed(ChannelSetting::regulator_voltage, setup_.regulator_voltage);
    if (!load_watch && !regulator_watch)
        return false;
    const bool near = (load_watch && setup_.load_current * setup_.v2 >= near_limit_share * internal_load_power_limit) ||
                      (regulator_watch && setup_.regulator_voltage * setup_.i1 >= near_limit_share * regulator_power_limit);
    const long long age = app_clock().now_ms() - readings_ms_;
    const bool stale = measured_generation_ != outputs_generation_ || age < 0 || age > max_reading_age_ms;
    if ((near || stale) && !measure_now())
        return false;
    return cut_settings_over_limits_now();
}

// ---- Heatsink latches ----

void MeterChannel::temperatures_arrived()
{
    const bool regulator_was = regulator_latch_.latched(), load_was = load_latch_.latched();
    regulator_latch_.update(setup_.regulator_heatsink_temperature);
    load_latch_.update(setup_.load_heatsink_temperature);
    auto tell = [this](const char *which, bool was, bool now) {
        if (!was && now)
            emit latch_changed(meter_number(), QStringLiteral("%1 heatsink above 75 C: outputs switched to their safe state")
                                                   .arg(QLatin1String(which)));
        else if (was && !now)
            emit latch_changed(meter_number(), QStringLiteral("%1 heatsink below 70 C: limit released").arg(QLatin1String(which)));
    };
    tell("regulator", regulator_was, regulator_latch_.latched());
    tell("load", load_was, load_latch_.latched());
}
