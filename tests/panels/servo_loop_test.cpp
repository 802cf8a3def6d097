// One servo pass at a time against small plant models: step arithmetic, the slope probe,
// the limits of each output and the low-signal give-up.
#include "panels/servo_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

t_efficiency_meter_setup servo_record(ServoMeasurementSource m, ServoControlSource c, double target)
{
    t_efficiency_meter_setup s;
    s.servo_enabled = true;
    s.servo_measurement_source = static_cast<std::uint8_t>(m);
    s.servo_control_source = static_cast<std::uint8_t>(c);
    s.servo_value = target;
    s.servo_maximum_error = 0.002;
    s.servo_maximum_step = 1;
    s.servo_maximum_iteration = 20;
    return s;
}

double &measured(t_efficiency_meter_setup &s)
{
    switch (static_cast<ServoMeasurementSource>(s.servo_measurement_source)) {
    case ServoMeasurementSource::voltage1: return s.v1;
    case ServoMeasurementSource::voltage2: return s.v2;
    case ServoMeasurementSource::current1: return s.i1;
    case ServoMeasurementSource::current2: return s.i2;
    }
    return s.v1;
}

// Runs passes the way the frame does (plan, send and measure, read, finish) against a plant
// that maps the output to the measured value. Returns the passes used, -1 if never on target.
int run_until_settled(t_efficiency_meter_setup &s, ServoState &st, const std::function<double(double)> &plant,
                      int max_passes)
{
    const auto source = static_cast<ServoControlSource>(s.servo_control_source);
    measured(s) = plant(servo_output(s, source));
    for (int pass = 0; pass < max_passes; ++pass) {
        const ServoPlan plan = servo_plan_pass(s, st);
        if (!plan.active)
            return s.servo_enabled ? pass : -1;
        if (plan.send) {
            measured(s) = plant(servo_output(s, source));
        }
        if (st.stepping)
            ++st.iteration; // servo_read
        servo_finish_pass(s, st, plan.stop);
        if (plan.stop)
            return -1;
    }
    return -1;
}

} // namespace

TEST(ServoLoop, BoundedStepOnKnownSlope)
{
    // Target 5 V, measured 3 V, slope -1: e = 2 bounded to the 1 V maximum step, so the
    // regulator moves by -1 V.
    auto s = servo_record(ServoMeasurementSource::voltage1, ServoControlSource::regulator, 5);
    s.servo_slope = -1;
    s.find_slope = false;
    s.regulator_voltage = 2.5;
    s.v1 = 3;
    ServoState st;
    const ServoPlan plan = servo_plan_pass(s, st);
    EXPECT_TRUE(plan.send);
    EXPECT_TRUE(st.busy);
    EXPECT_DOUBLE_EQ(s.servo_step, -1);
    EXPECT_DOUBLE_EQ(s.regulator_voltage, 1.5);
    EXPECT_DOUBLE_EQ(s.servo_measured_value, 3);
}

TEST(ServoLoop, OnTargetAndOffDoNothing)
{
    auto s = servo_record(ServoMeasurementSource::voltage2, ServoControlSource::v1_plus, 6);
    s.v2 = 6.001;
    ServoState st;
    st.busy = true;
    EXPECT_FALSE(servo_plan_pass(s, st).active);
    EXPECT_FALSE(st.busy);
    EXPECT_FALSE(s.find_slope);

    s.v2 = 1;
    s.servo_enabled = false;
    st.overange = true;
    EXPECT_FALSE(servo_plan_pass(s, st).active);
    EXPECT_FALSE(st.overange);
    EXPECT_DOUBLE_EQ(s.voltage1, 0);
}

TEST(ServoLoop, ConvergesThroughTheSlopeProbe)
{
    struct Case {
        ServoMeasurementSource m;
        ServoControlSource c;
        double target;
        double initial_slope; // what the control panel sets for the source
        std::function<double(double)> plant;
        double expected_output;
        const char *why;
    };
    const Case cases[] = {
        {ServoMeasurementSource::voltage1, ServoControlSource::regulator, 10, -1,
         [](double reg) { return 12 - reg; }, 2, "regulator trims the input with slope -1"},
        {ServoMeasurementSource::current1, ServoControlSource::regulator, 1.0, -1,
         [](double reg) { return (12 - reg) / 10; }, 2, "current measured: slope -0.1 is probed"},
        {ServoMeasurementSource::voltage2, ServoControlSource::v1_plus, 6, 10,
         [](double v) { return 5 + 0.5 * v; }, 2, "control voltage 1 lifts the output"},
        {ServoMeasurementSource::voltage2, ServoControlSource::duty_cycle, 3, 10,
         [](double d) { return 5 * d; }, 0.6, "duty cycle scales the output"},
    };
    for (const Case &c : cases) {
        auto s = servo_record(c.m, c.c, c.target);
        s.servo_slope = c.initial_slope;
        s.find_slope = true;
        servo_output(s, c.c) = c.c == ServoControlSource::duty_cycle ? 0.1 : 0;
        ServoState st;
        const int passes = run_until_settled(s, st, c.plant, 200);
        EXPECT_GE(passes, 1) << c.why;
        EXPECT_NEAR(servo_output(s, c.c), c.expected_output, 0.01) << c.why;
        EXPECT_FALSE(s.find_slope) << c.why;
        EXPECT_TRUE(s.servo_enabled) << c.why;
    }
}

TEST(ServoLoop, UpperLimitSwitchesTheServoOff)
{
    // The regulator cannot bring V1 down to 2 V: it stops at its 4 V limit.
    auto s = servo_record(ServoMeasurementSource::voltage1, ServoControlSource::regulator, 7);
    s.servo_slope = -1;
    s.find_slope = false;
    ServoState st;
    const int passes = run_until_settled(s, st, [](double reg) { return 12 - reg; }, 50);
    EXPECT_EQ(passes, -1);
    EXPECT_FALSE(s.servo_enabled);
    EXPECT_TRUE(st.overange);
    EXPECT_FALSE(st.busy);
    EXPECT_DOUBLE_EQ(s.regulator_voltage, 4.0) << "the last value sent: 3 V + the 1 V step";
}

TEST(ServoLoop, LowerLimitStopsButStaysOn)
{
    auto s = servo_record(ServoMeasurementSource::voltage2, ServoControlSource::pwm_voltage, 3);
    s.servo_slope = 1;
    s.find_slope = false;
    s.pwm_voltage = 1.5;
    s.v2 = 4; // above target: the output must fall below 1.2 V
    ServoState st;
    const ServoPlan plan = servo_plan_pass(s, st);
    EXPECT_TRUE(plan.stop);
    EXPECT_FALSE(plan.send);
    EXPECT_TRUE(st.overange);
    EXPECT_TRUE(s.servo_enabled);
    EXPECT_DOUBLE_EQ(s.pwm_voltage, 1.5) << "the output stays at the last value sent";
    EXPECT_FALSE(s.pwm_changed);
    EXPECT_TRUE(s.pwm_output_enabled);
}

TEST(ServoLoop, LowSignalOnCountedSourceGivesUpAfterThreeSteps)
{
    auto s = servo_record(ServoMeasurementSource::voltage2, ServoControlSource::pwm_voltage, 5);
    s.servo_slope = 10;
    s.find_slope = false;
    s.pwm_voltage = 2.0;
    s.v2 = 0.1; // below a tenth of the target
    ServoState st;
    for (int step = 1; step <= 2; ++step) {
        const ServoPlan plan = servo_plan_pass(s, st);
        EXPECT_TRUE(plan.send) << step;
        EXPECT_TRUE(s.servo_enabled) << step;
        EXPECT_EQ(st.low_signal_count, step);
        ++st.iteration;
        servo_finish_pass(s, st, plan.stop);
    }
    const double last_sent = s.pwm_voltage;
    EXPECT_GT(last_sent, 2.0);
    const ServoPlan third = servo_plan_pass(s, st);
    EXPECT_FALSE(third.send) << "a servo that gives up sends nothing more";
    EXPECT_TRUE(third.stop);
    EXPECT_TRUE(third.refresh_servo);
    EXPECT_TRUE(third.low_signal);
    EXPECT_FALSE(s.servo_enabled);
    EXPECT_DOUBLE_EQ(s.pwm_voltage, last_sent) << "the output stays at the last value sent";
}

TEST(ServoLoop, AServoThatStopsOrGivesUpLeavesItsOutputAtTheLastValueSent)
{
    struct Case {
        const char *why;
        ServoMeasurementSource measured;
        ServoControlSource source;
        double target, reading, slope, output;
        bool stays_on;
    };
    const Case cases[] = {
        // V1 reads under a tenth of its 10 V target: the regulator used to jump to 4 V.
        {"regulator, low signal", ServoMeasurementSource::voltage1, ServoControlSource::regulator, 10, 0.5, -1, 2.0, false},
        // Over the top of the regulator's range (3.5 + 1 V > 4 V).
        {"regulator, upper limit", ServoMeasurementSource::voltage1, ServoControlSource::regulator, 3, 5, -1, 3.5, false},
        // Below 0 V: it stops there and stays on.
        {"regulator, lower limit", ServoMeasurementSource::voltage1, ServoControlSource::regulator, 12.5, 11.7, -1, 0.3, true},
        // Over the supply's 10 V maximum: the supply used to be recorded at 9 V but never sent.
        {"GPIB supply, upper limit", ServoMeasurementSource::voltage2, ServoControlSource::gpib_supply, 5, 4, 1, 9.5, false},
        // Over 5 V of a control voltage: the output used to be set to 0 V.
        {"V1+, upper limit", ServoMeasurementSource::voltage2, ServoControlSource::v1_plus, 8, 7, 1, 4.8, false},
        {"duty cycle, upper limit", ServoMeasurementSource::voltage2, ServoControlSource::duty_cycle, 8, 7, 1, 0.95, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto s = servo_record(c.measured, c.source, c.target);
        s.servo_slope = c.slope;
        s.find_slope = false;
        s.gpib_ps_max_voltage = 10;
        servo_output(s, c.source) = c.output;
        measured(s) = c.reading;
        s.regulator_changed = s.voltages_changed = s.pwm_changed = s.gpib_supply_changed = false;
        ServoState st;
        const ServoPlan plan = servo_plan_pass(s, st);
        EXPECT_TRUE(plan.stop);
        EXPECT_FALSE(plan.send);
        EXPECT_DOUBLE_EQ(servo_output(s, c.source), c.output);
        EXPECT_FALSE(s.regulator_changed || s.voltages_changed || s.pwm_changed || s.gpib_supply_changed)
            << "nothing is left pending to be sent";
        EXPECT_EQ(s.servo_enabled, c.stays_on);
        EXPECT_EQ(plan.low_signal, std::string(c.why).find("low signal") != std::string::npos);
        EXPECT_TRUE(st.overange);
    }
}

TEST(ServoLoop, GivesUpWaitingAfterMaximumIteration)
{
    auto s = servo_record(ServoMeasurementSource::voltage1, ServoControlSource::regulator, 10);
    s.servo_slope = -1;
    s.find_slope = false;
    s.v1 = 11;
    ServoState st;
    st.iteration = 21;
    const ServoPlan plan = servo_plan_pass(s, st);
    ASSERT_TRUE(plan.send);
    servo_finish_pass(s, st, plan.stop);
    EXPECT_FALSE(st.busy);
    EXPECT_EQ(st.iteration, 0);
    EXPECT_TRUE(s.servo_enabled);
}
