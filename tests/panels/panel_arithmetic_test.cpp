// Settling time, power limits, heatsink latch, totals, track bar scale and GPIB command text.
#include "panels/bench_totals.h"
#include "panels/gpib_command_text.h"
#include "panels/load_current_scale.h"
#include "panels/power_limits.h"
#include "panels/settling_time.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SettlingTime, AutomaticFixedAndCapped)
{
    struct Case {
        SettlingInputs in;
        int expected_ms;
        const char *why;
    };
    const Case cases[] = {
        {{true, 3, 1e-5, 10, 1.0}, 5, "1 ohm x 10 uF = 0.01 ms: 9.2 x 0.01 truncates to 0, plus 5"},
        // 9205 ms (capped to 4000) is a figure quoted for range 4 and 100 uF, but the formula,
        // truncate(1000 x 10 x 1e-4 x 9.2) + 5, gives 14: the tests follow the formula.
        {{true, 4, 1e-4, 10, 1.0}, 14, "10 ohm x 100 uF = 1 ms: trunc(9.2) + 5"},
        // 4000 ms (capped) is a figure quoted for range 7 and 10 uF, but the formula,
        // truncate(1000 x 10000 x 1e-5 x 9.2) + 5, gives 925: the tests follow the formula.
        {{true, 7, 1e-5, 10, 1.0}, 925, "10 kohm x 10 uF = 100 ms"},
        {{true, 7, 1e-3, 10, 1.0}, 4000, "10 kohm x 1 mF = 10 s is capped"},
        {{true, 5, 1e-5, 10, 1.0}, 14, "1 ms time constant: trunc(9.2) + 5"},
        {{true, 7, 1e-5, 10, 0.0}, 0, "no load current: no wait"},
        {{false, 7, 1e-5, 250, 0.0}, 250, "fixed time ignores range and load"},
        {{false, 0, 0, 5000, 1.0}, 4000, "fixed time is capped too"},
        {{true, 9, 1e-5, 10, 1.0}, 5, "unknown range factor 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(settling_time_ms(c.in), c.expected_ms) << c.why;
}

TEST(PowerLimits, InternalLoadAndRegulator)
{
    const LoadLimitResult cut = limit_internal_load(5, 30);
    EXPECT_TRUE(cut.limited);
    EXPECT_DOUBLE_EQ(cut.current, 100.0 / 30);
    const LoadLimitResult exactly = limit_internal_load(10, 10); // 100 W is allowed
    EXPECT_FALSE(exactly.limited);
    EXPECT_DOUBLE_EQ(exactly.current, 10);

    EXPECT_DOUBLE_EQ(limit_regulator_voltage(4, 20), 60.06 / 20); // 80 W
    EXPECT_DOUBLE_EQ(limit_regulator_voltage(3, 20), 60.06 / 20); // exactly 60 W is cut too
    EXPECT_DOUBLE_EQ(limit_regulator_voltage(2, 20), 2);
    EXPECT_DOUBLE_EQ(limit_regulator_voltage(2, 0), 2);
}

TEST(PowerLimits, ASettingOverItsLimitAtTheMeasuredPointButNotItsOwnCutValue)
{
    EXPECT_TRUE(internal_load_over_limit(15, 7));   // 105 W
    EXPECT_FALSE(internal_load_over_limit(10, 10)); // 100 W is allowed
    EXPECT_TRUE(regulator_over_limit(6, 13));       // 78 W
    EXPECT_FALSE(regulator_over_limit(3, 20));      // 60 W: the cut would raise it to 60.06 W
    EXPECT_FALSE(regulator_over_limit(2, 0));
    EXPECT_FALSE(internal_load_over_limit(20, 0));
    // A value cut at some operating point is not over at that same point, whatever the
    // rounding of the product; otherwise it would be sent again after every measurement.
    for (int i = 0; i < 2000; ++i) {
        const double v2 = 1 + i * 0.00917;
        EXPECT_FALSE(internal_load_over_limit(limit_internal_load(50, v2).current, v2)) << v2;
        const double i1 = 1.5 + i * 0.01133;
        EXPECT_FALSE(regulator_over_limit(limit_regulator_voltage(20, i1), i1)) << i1;
    }
}

TEST(HeatsinkLatch, SetsAbove75AndReleasesBelow70)
{
    HeatsinkLatch latch;
    struct Step {
        double temperature;
        bool latched;
        bool red;
    };
    const Step steps[] = {
        {64, false, false}, {65, false, true}, {75, false, true}, {76, true, true},
        {72, true, true},   {70, true, true},  {69, false, true}, {30, false, false},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(latch.update(s.temperature), s.latched) << s.temperature;
        const TemperatureLabel label = temperature_label(s.temperature, latch.latched());
        EXPECT_EQ(label.show_limit, s.latched) << s.temperature;
        EXPECT_EQ(label.red, s.red) << s.temperature;
    }
}

TEST(HeatsinkLatch, LabelRoundsTiesToEvenAndItsColourFollowsTheText)
{
    struct Case {
        double temperature;
        double degrees;
        bool red;
    };
    const Case cases[] = {
        {64.5, 64, false}, // a tie goes to the even neighbour, and "64C" is black
        {64.6, 65, true},  // shows 65: red, although below 65 C
        {64.4, 64, false},
        {65.5, 66, true},
        {66.5, 66, true},
        {-0.4, 0, false},
    };
    for (const Case &c : cases) {
        const TemperatureLabel label = temperature_label(c.temperature, false);
        EXPECT_EQ(label.degrees, c.degrees) << c.temperature;
        EXPECT_FALSE(std::signbit(label.degrees)) << c.temperature;
        EXPECT_EQ(label.red, c.red) << c.temperature;
    }
}

TEST(BenchTotals, RolesClampingAndSums)
{
    struct Case {
        std::vector<ChannelPowers> meters;
        double input, output, efficiency;
        const char *why;
    };
    const Case cases[] = {
        {{{10, 9, 1, 2}}, 10, 9, 90, "input 1, output 2"},
        {{{10, 9, 2, 1}}, 9, 10, 100, "output above input clamps to 100"},
        {{{10, 9, 0, 0}}, 0, 0, 0, "both ignored: no input, efficiency 0"},
        {{{10000, 4, 1, 2}}, 10000, 4, 0, "0.04 % reads as 0"},
        {{{10, -9, 1, 2}}, 10, 9, 90, "magnitudes are summed"},
        {{{10, 0, 1, 0}, {0, 9, 0, 2}}, 10, 9, 90, "input on one meter, output on another"},
        {{{5, 5, 1, 1}, {8, 1, 2, 2}}, 10, 9, 90, "both channels of a meter in one role"},
    };
    for (const Case &c : cases) {
        const BenchTotals t = compute_bench_totals(c.meters);
        EXPECT_DOUBLE_EQ(t.input_power, c.input) << c.why;
        EXPECT_DOUBLE_EQ(t.output_power, c.output) << c.why;
        EXPECT_DOUBLE_EQ(t.power_loss, c.input - c.output) << c.why;
        EXPECT_NEAR(t.efficiency, c.efficiency, 1e-9) << c.why;
    }
}

TEST(LoadCurrentScale, SegmentsAndInverse)
{
    EXPECT_NEAR(track_current(150, 1), 6e-3, 1e-15);   // (150 - 90) x 1e-5 x 10
    EXPECT_NEAR(track_current(300, 3), 30, 1e-12);     // top of the 30 A range
    EXPECT_NEAR(track_current(100, 0), 100e-6, 1e-18);
    EXPECT_NEAR(track_current(281, 0), 11e-3, 1e-15);
    EXPECT_EQ(track_current(0, 2), 0);

    EXPECT_EQ(track_range_for_current(0.05), 0);
    EXPECT_NEAR(*track_position(0.05, 0), 320, 1e-9); // 270 + 0.05 / (1000 x 1e-6)
    EXPECT_FALSE(track_position(0.2, 0).has_value()); // beyond the range: leave the bar
    EXPECT_EQ(track_range_for_current(0.1), 1);
    EXPECT_EQ(track_range_for_current(9.99), 2);
    EXPECT_EQ(track_range_for_current(10), 3);

    // Every position maps back to itself through the inverse.
    for (int range = 0; range < track_range_count; ++range)
        for (int p = 1; p <= 370; ++p)
            ASSERT_NEAR(*track_position(track_current(p, range), range), p, 1e-6)
                << "range " << range << " position " << p;

    EXPECT_EQ(track_top_for_maximum(30), 300);
    EXPECT_EQ(track_top_for_maximum(60), 330);
}

TEST(GpibCommandText, TemplatesAndNumbers)
{
    EXPECT_EQ(gpib_command_text("APPLY P6V,%V,%I", 5, 1), "APPLY P6V,5.000,1.000");
    EXPECT_EQ(gpib_command_text("CURRENT %I", 0, 0.0123456), "CURRENT 0.012");
    EXPECT_EQ(gpib_command_text("VOLT %V;VOLT %V %v", 1234.5678, 0), "VOLT 1234.570;VOLT 1234.570 %v");
    EXPECT_EQ(gpib_number_text(-2.5), "-2.500");
    EXPECT_EQ(gpib_number_text(2e7), "2.00000E+07");
    EXPECT_EQ(gpib_number_text(999999.4), "999999.000"); // six digits before the point
    EXPECT_EQ(gpib_number_text(999999.9), "1.00000E+06"); // seven once rounded
}
