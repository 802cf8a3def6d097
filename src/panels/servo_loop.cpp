#include "panels/servo_loop.h"

#include <cmath>

namespace {
double with_sign_of(double magnitude, double sign_source) { return sign_source < 0 ? -magnitude : magnitude; }
} // namespace

ServoOutputLimits servo_output_limits(ServoControlSource source, double gpib_ps_max_voltage)
{
    switch (source) {
    case ServoControlSource::regulator: return {0, 4.0, false, 0.01};
    case ServoControlSource::gpib_supply: return {0, gpib_ps_max_voltage, false, 0.01};
    case ServoControlSource::v1_plus:
    case ServoControlSource::v2_plus: return {0, 5.0, true, 0.01};
    // The duty cycle is a fraction (0-1): its probe step of 10 % is 0.1.
    case ServoControlSource::duty_cycle: return {0, 1.0, false, 0.1};
    case ServoControlSource::frequency: return {1000, 5e7, false, 10000};
    case ServoControlSource::pwm_voltage: return {1.2, 5.3, true, 0.01};
    }
    return {0, 0, false, 0.01};
}

double &servo_output(t_efficiency_meter_setup &s, ServoControlSource source)
{
    switch (source) {
    case ServoControlSource::regulator: return s.regulator_voltage;
    case ServoControlSource::gpib_supply: return s.power_supply_voltage;
    case ServoControlSource::v1_plus: return s.voltage1;
    case ServoControlSource::v2_plus: return s.voltage2;
    case ServoControlSource::duty_cycle: return s.pwm_duty_cycle;
    case ServoControlSource::frequency: return s.pwm_clock_frequency;
    case ServoControlSource::pwm_voltage: return s.pwm_voltage;
    }
    return s.regulator_voltage;
}

double servo_measurement(const t_efficiency_meter_setup &s)
{
    switch (static_cast<ServoMeasurementSource>(s.servo_measurement_source)) {
    case ServoMeasurementSource::voltage1: return s.v1;
    case ServoMeasurementSource::voltage2: return s.v2;
    case ServoMeasurementSource::current1: return s.i1;
    case ServoMeasurementSource::current2: return s.i2;
    }
    return s.v1;
}

ServoPlan servo_plan_pass(t_efficiency_meter_setup &s, ServoState &st)
{
    ServoPlan plan;
    if (!s.servo_enabled) {
        st.stepping = st.busy = false;
        st.iteration = st.low_signal_count = 0;
        st.overange = st.count_error = false;
        return plan;
    }
    const double x = servo_measurement(s);
    s.servo_measured_value = x;
    double e = s.servo_value - x;
    if (std::fabs(e) <= s.servo_maximum_error) {
        st.stepping = st.busy = false;
        st.iteration = 0;
        st.overange = st.count_error = false;
        s.find_slope = false;
        return plan;
    }

    plan.active = true;
    st.busy = st.stepping = true;
    st.overange = st.count_error = false;
    if (!s.find_slope)
        st.probe_applied = true;

    const auto source = static_cast<ServoControlSource>(s.servo_control_source <= 6 ? s.servo_control_source : 0);
    const ServoOutputLimits limits = servo_output_limits(source, s.gpib_ps_max_voltage);

    // Slope probe: step with a shrinking slope guess until the measurement has moved by a
    // fifth of the target, then apply one fixed probe step and take the slope from its effect.
    if (s.find_slope) {
        if (st.iteration <= 0) {
            st.probe_applied = false;
            s.servo_reference = x;
            if (s.servo_slope == 0)
                s.servo_slope = 10;
            s.servo_slope_threshold = s.servo_value / 5;
            if (std::fabs(s.servo_slope_threshold) < 1e-5)
                s.servo_slope_threshold = 1e-5;
        } else {
            if (st.iteration > 1 && !st.probe_applied)
                s.servo_slope /= 1.2;
            if (std::fabs(x - s.servo_reference) > s.servo_slope_threshold) {
                if (!st.probe_applied) {
                    st.probe_applied = true;
                    s.servo_slope = 0;
                    s.servo_step = limits.probe_step;
                } else if (s.servo_step != 0) {
                    s.find_slope = false;
                    s.servo_slope = (x - s.servo_last_value) / s.servo_step;
                }
            }
        }
    }

    if (std::fabs(e) < s.servo_minimum_step)
        e = with_sign_of(s.servo_minimum_step, e);
    if (std::fabs(e) > s.servo_maximum_step)
        e = with_sign_of(s.servo_maximum_step, e);
    if (s.servo_slope != 0)
        s.servo_step = e / s.servo_slope;

    double &output = servo_output(s, source);
    const double output_before = output; // what the meter was last given
    const bool low_signal = std::fabs(x) < s.servo_value / 10;
    // A servo that stops or gives up sends nothing more: the output stays at the last value
    // sent, and the record holds that value, so what the panels show is what the meter (or
    // the GPIB supply) has. Driving the output to a limit value behind the user's back could
    // put a converter at a voltage nobody asked for.
    auto stop_plan = [&](bool at_limit) {
        output = output_before;
        st.overange = at_limit;
        plan.stop = true;
        return plan;
    };
    auto give_up = [&](bool at_limit, bool for_low_signal) {
        s.servo_enabled = false;
        plan.low_signal = for_low_signal;
        plan.refresh_servo = true;
        if (source >= ServoControlSource::v1_plus)
            plan.refresh_pwm_panel = true;
        return stop_plan(at_limit);
    };

    if (!limits.counted) {
        output += s.servo_step;
        if (output < limits.lower)
            return stop_plan(true); // stays on: the next pass may find the target reachable
        if (output > limits.upper || low_signal)
            return give_up(true, output <= limits.upper);
    } else {
        if (source == ServoControlSource::pwm_voltage)
            s.pwm_output_enabled = true;
        if (low_signal && !s.find_slope) {
            ++st.low_signal_count;
            if (st.low_signal_count > 2)
                return give_up(false, true); // three low readings in a row: the output has no effect
            output += s.servo_step;
        } else {
            st.low_signal_count = 0;
            output += s.servo_step;
        }
        if (output < limits.lower)
            return stop_plan(true);
        if (output > limits.upper) {
            s.find_slope = true;
            return give_up(true, false);
        }
    }

    // Sources other than the regulator and the supply keep refining a known slope from the
    // effect of the previous step.
    if (source >= ServoControlSource::v1_plus && !s.find_slope && st.iteration > 1 &&
        (!limits.counted || st.low_signal_count == 0) && s.servo_last_step != 0)
        s.servo_slope = (x - s.servo_last_value) / s.servo_last_step;

    plan.send = true;
    return plan;
}

void servo_finish_pass(t_efficiency_meter_setup &s, ServoState &st, bool stop)
{
    s.servo_last_value = s.servo_measured_value;
    s.servo_last_step = s.servo_step;
    if (st.iteration > s.servo_maximum_iteration) {
        st.busy = false;
        st.iteration = 0;
    }
    if (stop)
        st.stepping = st.busy = false;
}

void apply_servo_sources(t_efficiency_meter_setup &s, int measurement, int control)
{
    s.servo_minimum_step = 0.001;
    s.pwm_output_enabled = false;
    s.pwm_changed = true;
    const bool current_measured = measurement >= 2;
    switch (control) {
    case 0:
        s.servo_slope = -1;
        s.find_slope = current_measured;
        if (current_measured) {
            s.regulator_voltage = 0;
            s.regulator_changed = true;
        }
        break;
    case 1:
        s.servo_slope = 1;
        s.find_slope = current_measured;
        if (current_measured) {
            s.power_supply_voltage = 0;
            s.gpib_supply_changed = true;
        }
        break;
    case 2:
    case 3:
        s.servo_slope = 10;
        s.find_slope = true;
        s.voltage1 = 0;
        s.voltage2 = 0;
        s.voltages_changed = true;
        break;
    case 4:
        s.servo_slope = 10;
        s.find_slope = true;
        s.pwm_duty_cycle = 0;
        s.pwm_source = 1;
        s.pwm_output_enabled = true;
        s.pwm_changed = true;
        break;
    case 5:
        s.servo_slope = 10;
        s.find_slope = true;
        s.pwm_clock_frequency = 1000;
        s.pwm_source = 0;
        s.pwm_output_enabled = true;
        s.pwm_changed = true;
        break;
    case 6:
        s.servo_slope = 10;
        s.find_slope = true;
        s.pwm_voltage = 1.2;
        s.pwm_output_enabled = true;
        s.pwm_changed = true;
        break;
    }
    s.servo_units = current_measured ? QStringLiteral("A") : QStringLiteral("V");
}
