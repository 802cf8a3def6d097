// The sweep arithmetic and the recording helpers without a window: the curves a set of
// settings gives, the Maximum dY retry, the checks before START, cell texts and curve removal.
#include "bench/sweep_engine.h"
#include "bench/sweep_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
struct Point {
    int curve;
    double x;
};

// Runs a sweep to its end with y given by a function of the value applied; returns every
// recorded point. The step advance of the state step runs after each point, as in the window.
std::vector<Point> run(const SweepSettings &settings, const std::function<double(double)> &y = {},
                       SweepState *out = nullptr, int previous_curve = 0)
{
    SweepState s;
    s.dy_resolution = 1e-5;
    begin_sweep(s, settings, previous_curve);
    std::vector<Point> points;
    for (int tick = 0; tick < 10000 && !s.sweep_finished; ++tick) {
        s.y_value = y ? y(s.sweep_value) : 0.0;
        const SweepPointResult r = sweep_step(s);
        if (r.accepted)
            points.push_back({r.recorded_curve, r.recorded_x});
        sweep_step_advance(s);
    }
    EXPECT_TRUE(s.sweep_finished);
    if (out)
        *out = s;
    return points;
}

std::vector<double> xs(const std::vector<Point> &points, int curve)
{
    std::vector<double> v;
    for (const Point &p : points)
        if (p.curve == curve)
            v.push_back(p.x);
    return v;
}

void expect_values(const std::vector<double> &got, const std::vector<double> &want, double tolerance = 1e-9)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "point " << i;
}

SweepSettings linear(double start, double end, int steps)
{
    SweepSettings s;
    s.source = sweep_regulator;
    s.log = false;
    s.start = start;
    s.end = end;
    s.steps = steps;
    return s;
}
} // namespace

TEST(SweepEngine, LogSweepOneToHundredMilliampsGivesNineteenPoints)
{
    SweepSettings s; // Internal Load, 1 mA to 100 mA, 10 steps, log
    const auto points = run(s);
    std::vector<double> want;
    for (int i = 1; i <= 9; ++i)
        want.push_back(i * 1e-3);
    for (int i = 1; i <= 10; ++i)
        want.push_back(i * 10e-3);
    expect_values(xs(points, 1), want);
}

TEST(SweepEngine, MaximumDxCapsTheLogIncrement)
{
    SweepSettings s;
    s.max_dx_on = true;
    s.max_dx = 5e-3;
    std::vector<double> want;
    for (int i = 1; i <= 10; ++i)
        want.push_back(i * 1e-3); // 1 mA steps are below the cap
    for (int i = 15; i <= 100; i += 5)
        want.push_back(i * 1e-3);
    expect_values(xs(run(s), 1), want);
}

TEST(SweepEngine, LinearCurves)
{
    struct Case {
        const char *why;
        SweepSettings settings;
        std::vector<double> want;
    };
    SweepSettings capped = linear(0, 1, 2);
    capped.max_dx_on = true;
    capped.max_dx = 0.2;
    SweepSettings flat = linear(3, 3, 10);
    const Case cases[] = {
        {"descending 5 V to 0 V in 5 steps", linear(5, 0, 5), {5, 4, 3, 2, 1, 0}},
        {"ascending, Max dX smaller than the step", capped, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {"start equal to end ends after one point", flat, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        expect_values(xs(run(c.settings), 1), c.want);
    }
}

TEST(SweepEngine, BidirectionalPairMeasuresTheTurnTwice)
{
    SweepSettings s = linear(0, 2, 2);
    s.bidirectional = true;
    const auto points = run(s);
    expect_values(xs(points, 1), {0, 1, 2});
    expect_values(xs(points, 2), {2, 1, 0});
    EXPECT_EQ(points.size(), 6u);
}

TEST(SweepEngine, StepValuesDrawOneCurveEachAndEndOnTheFirst)
{
    SweepSettings s = linear(0, 2, 2);
    s.step_source = sweep_internal_load;
    s.step_values = {1, 2, 3};
    SweepState end;
    const auto points = run(s, {}, &end);
    for (int curve = 1; curve <= 3; ++curve)
        expect_values(xs(points, curve), {0, 1, 2});
    EXPECT_EQ(end.step_value, 1);
    EXPECT_EQ(end.curve_number, 3);

    // Appending continues the numbering after the earlier curves.
    s.append = true;
    const auto appended = run(s, {}, nullptr, 4);
    EXPECT_EQ(appended.front().curve, 5);
    EXPECT_EQ(appended.back().curve, 7);
}

TEST(SweepEngine, BidirectionalWithStepsRestartsEachPairAtTheStart)
{
    SweepSettings s = linear(0, 2, 2);
    s.bidirectional = true;
    s.step_values = {1, 2};
    const auto points = run(s);
    expect_values(xs(points, 1), {0, 1, 2});
    expect_values(xs(points, 2), {2, 1, 0});
    expect_values(xs(points, 3), {0, 1, 2}); // the second step value starts at the first start again
}

// Efficiency that jumps by 4 % between 20 mA and 30 mA; Maximum dY 1 %.
TEST(SweepEngine, MaximumDyRetriesTowardTheLastRecordedPoint)
{
    const auto efficiency = [](double amps) { return amps < 0.025 ? 80.0 : 84.0; };
    struct Case {
        const char *why;
        double start, end;
        double recorded_before_jump; // the last point before the jump
        double first_retry;          // where the first retry goes
    };
    const Case cases[] = {
        // 4 % over 10 mA: slope 0.4 %/mA, h = 0.99 / 0.4 mA = 2.475 mA past the last point.
        {"ascending", 0.0, 0.1, 0.02, 0.02 + 2.475e-3},
        {"descending", 0.1, 0.0, 0.03, 0.03 - 2.475e-3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SweepSettings s = linear(c.start, c.end, 10);
        s.source = sweep_internal_load;
        s.max_dy_on = true;
        s.max_dy = 1;
        SweepState st;
        st.dy_resolution = 1e-5;
        begin_sweep(st, s, 0);
        std::vector<double> tried;
        std::vector<double> recorded;
        while (!st.sweep_finished && tried.size() < 1000) {
            tried.push_back(st.sweep_value);
            st.y_value = efficiency(st.sweep_value);
            const SweepPointResult r = sweep_step(st);
            if (r.accepted)
                recorded.push_back(r.recorded_x);
        }
        ASSERT_TRUE(st.sweep_finished);
        // The value tried after the last point before the jump is the jump's far side, then the retry.
        auto it = std::find_if(tried.begin(), tried.end(),
                               [&](double v) { return std::abs(v - c.recorded_before_jump) < 1e-12; });
        ASSERT_NE(it, tried.end());
        ASSERT_LT(it + 2, tried.end());
        EXPECT_NEAR(*(it + 2), c.first_retry, 1e-9);
        EXPECT_GT(st.retries, 0);
        // Every recorded step of y is at most 1 % except across the final, unresolvable jump.
        EXPECT_NEAR(recorded.front(), c.start, 1e-12);
        int big_steps = 0;
        for (std::size_t i = 1; i < recorded.size(); ++i)
            if (std::abs(efficiency(recorded[i]) - efficiency(recorded[i - 1])) > 1)
                ++big_steps;
        EXPECT_EQ(big_steps, 1); // the jump itself, once dx fell below the resolution
        // and the point across it is within the resolution of the jump at 25 mA
        for (std::size_t i = 1; i < recorded.size(); ++i) {
            if (std::abs(efficiency(recorded[i]) - efficiency(recorded[i - 1])) > 1) {
                EXPECT_LE(std::abs(recorded[i] - recorded[i - 1]), 1e-5 + 1e-12);
            }
        }
    }
}

TEST(SweepEngine, MaximumDyMeasuresTheEndValueWhenRefinementLeavesTheGrid)
{
    // A step in y at 2.2 A refines the points toward it, so the nominal next value after the
    // refined points (2.x + 1 A) passes 3 A: the end value is still measured, as the last point.
    const auto efficiency = [](double amps) { return amps < 2.2 ? 80.0 : 90.0; };
    for (bool bidirectional : {false, true}) {
        SCOPED_TRACE(bidirectional ? "bidirectional" : "one way");
        SweepSettings s;
        s.source = sweep_internal_load;
        s.log = true;
        s.start = 1e-3;
        s.end = 3;
        s.steps = 10;
        s.max_dy_on = true;
        s.max_dy = 1;
        s.bidirectional = bidirectional;
        SweepState st;
        const std::vector<Point> points = run(s, efficiency, &st);
        EXPECT_GT(st.retries, 0);
        const std::vector<double> up = xs(points, 1);
        ASSERT_FALSE(up.empty());
        EXPECT_NEAR(up.back(), 3.0, 1e-12);
        EXPECT_EQ(std::count_if(up.begin(), up.end(), [](double x) { return std::abs(x - 3.0) < 1e-9; }), 1);
        if (bidirectional) {
            const std::vector<double> down = xs(points, 2);
            ASSERT_FALSE(down.empty());
            EXPECT_NEAR(down.front(), 3.0, 1e-12) << "the return starts at the end value";
        }
    }
}

TEST(SweepEngine, TimeSweepCountsMinutesAtTheInterval)
{
    SweepSettings s;
    s.source = sweep_time;
    s.log = false;
    s.start = 5; // s
    s.end = 1;   // min
    SweepState end;
    const auto points = run(s, {}, &end);
    ASSERT_EQ(points.size(), 13u);
    for (int i = 0; i <= 12; ++i)
        EXPECT_NEAR(points[i].x, i / 12.0, 1e-9);
    EXPECT_EQ(time_sweep_interval_s(end), 5);
}

TEST(SweepEngine, SettingsThatCannotRunNameTheirField)
{
    struct Case {
        const char *why;
        std::function<void(SweepSettings &)> change;
        const char *field; // empty: valid
    };
    const Case cases[] = {
        {"defaults", [](SweepSettings &) {}, ""},
        {"log start 0", [](SweepSettings &s) { s.start = 0; }, "Start Value"},
        {"log end negative", [](SweepSettings &s) { s.end = -1; }, "End Value"},
        {"linear start 0 is fine",
         [](SweepSettings &s) {
             s.log = false;
             s.start = 0;
         },
         ""},
        {"Max dX on with 0",
         [](SweepSettings &s) {
             s.max_dx_on = true;
             s.max_dx = 0;
         },
         "Max dX"},
        {"Max dX off with 0 is fine", [](SweepSettings &s) { s.max_dx = 0; }, ""},
        {"time interval 0",
         [](SweepSettings &s) {
             s.source = sweep_time;
             s.start = 0;
         },
         "Interval"},
        {"non-finite end", [](SweepSettings &s) { s.end = NAN; }, "End Value"},
        // A step list edited into 35 for the 5 V output is refused with its line and the range.
        {"step value above V1+",
         [](SweepSettings &s) {
             s.step_source = sweep_v1_plus;
             s.step_values = {3, 35};
         },
         "Step Values line 2: 35 is outside the range of V1+ (0 to 5 V)"},
        {"negative step value on the load",
         [](SweepSettings &s) {
             s.step_source = sweep_internal_load;
             s.step_values = {-0.5};
         },
         "Step Values line 1"},
        {"step values within the range",
         [](SweepSettings &s) {
             s.step_source = sweep_regulator;
             s.step_values = {0, 2, 4};
         },
         ""},
        {"a step value with the time sweep",
         [](SweepSettings &s) {
             s.source = sweep_time;
             s.start = 2;
             s.step_source = sweep_duty_cycle;
             s.step_values = {150};
         },
         "Step Values line 1: 150 is outside the range of Duty Cycle (0 to 100 %)"},
    };
    for (const Case &c : cases) {
        SweepSettings s;
        c.change(s);
        const QString message = validate_sweep_settings(s);
        if (*c.field == 0)
            EXPECT_TRUE(message.isEmpty()) << c.why << ": " << message.toStdString();
        else
            EXPECT_TRUE(message.contains(QLatin1String(c.field))) << c.why << ": " << message.toStdString();
    }
}

TEST(SweepEngine, EstimateCountsThePointsOfTheSettings)
{
    SweepSettings log_sweep;
    const SweepEstimate e = estimate_sweep(log_sweep, 100);
    EXPECT_EQ(e.points, 19);
    EXPECT_NEAR(e.seconds, 2.0, 1e-9); // 19 points + the settling tick, 100 ms each
    EXPECT_FALSE(e.lower_bound);
    EXPECT_EQ(estimate_text(e), "19 points, about 2 s");
    // A sweep that takes a fraction of a second never reads "about 0 s".
    EXPECT_EQ(estimate_text(estimate_sweep(log_sweep, 1)), "19 points, about 1 s");

    SweepSettings pair = linear(0, 2, 2);
    pair.bidirectional = true;
    pair.step_values = {1, 2, 3};
    pair.max_dy_on = true;
    const SweepEstimate e2 = estimate_sweep(pair, 10);
    EXPECT_EQ(e2.points, 18);
    EXPECT_TRUE(e2.lower_bound);
    EXPECT_TRUE(estimate_text(e2).startsWith("at least 18 points"));

    SweepSettings time;
    time.source = sweep_time;
    time.start = 5;
    time.end = 1;
    EXPECT_EQ(estimate_sweep(time, 10).points, 13);
    EXPECT_NEAR(estimate_sweep(time, 10).seconds, 65, 1e-9);
}

TEST(SweepEngine, SettingsSurviveTheirText)
{
    SweepSettings s = linear(5, 0.5, 20);
    s.max_dy_on = true;
    s.max_dy = 2.5;
    s.bidirectional = true;
    s.step_source = sweep_v1_plus;
    s.step_values = {0.5, 1.25};
    SweepSettings back;
    ASSERT_TRUE(sweep_settings_from_text(sweep_settings_text(s), back));
    EXPECT_EQ(back.source, sweep_regulator);
    EXPECT_EQ(back.start, 5);
    EXPECT_EQ(back.end, 0.5);
    EXPECT_EQ(back.steps, 20);
    EXPECT_FALSE(back.log);
    EXPECT_TRUE(back.max_dy_on);
    EXPECT_EQ(back.max_dy, 2.5);
    EXPECT_TRUE(back.bidirectional);
    EXPECT_EQ(back.step_source, sweep_v1_plus);
    EXPECT_EQ(back.step_values, (std::vector<double>{0.5, 1.25}));
}

TEST(SweepRecord, CellTexts)
{
    struct Case {
        QString got, want;
    };
    const Case cases[] = {
        {format_fixed_cell(87.3, 1), "87.3"},
        {format_fixed_cell(12.0, 4), "12.0000"},
        {format_fixed_cell(11.999, 4), "11.9990"},
        {format_fixed_cell(123456.78901, 4), "123456.8"}, // at most 7 significant digits
        {format_fixed_cell(-0.5, 4), "-0.5000"},
        {format_exponent_cell(1.234e-3), "1.234E-3"},
        {format_exponent_cell(1.452e-3), "1.452E-3"},
        {format_exponent_cell(9.87e-4), "9.870E-4"},
        {format_exponent_cell(1e-3), "1.000E-3"},
        {format_exponent_cell(12.5), "1.250E+1"},
        {format_exponent_cell(0), "0.000E+0"},
        {format_exponent_cell(-2.5e-10), "-2.500E-10"},
        {format_exponent_cell(9.9996e-3), "1.000E-2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(SweepRecord, HeaderAxisListsAndTitles)
{
    const std::vector<QStringList> one{{"V1", "I1", "V2", "I2"}};
    EXPECT_EQ(data_header(sweep_internal_load, one, {}),
              (QStringList{"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)", "V1", "I1", "V2",
                           "I2"}));
    EXPECT_EQ(sweep_column_header(sweep_gpib_load), "GPIB Load ");
    EXPECT_EQ(sweep_column_header(sweep_time), "Time (min)");
    EXPECT_EQ(sweep_column_header(sweep_clock_frequency), "Clock Frequency (hz)");

    const AxisLists a = sweep_axis_lists(sweep_regulator, {{"Vin", "Iin", "Vout", "Iout"}}, {"Ratio"});
    EXPECT_EQ(a.x,
              (QStringList{"Regulator", "Efficiency", "Power Loss", "Vin", "Iin", "Vout", "Iout", "Ratio"}));
    EXPECT_EQ(a.y2.front(), "Disabled");
    EXPECT_EQ(a.y2.size(), a.x.size() + 1);

    const QStringList header = data_header(sweep_internal_load, {{"Vin", "Iin", "Vout", "Iout"}}, {});
    EXPECT_EQ(header_axis_lists(header).x.front(), "Internal Load ");

    struct Case {
        AxisTitle got;
        const char *title, *units;
    };
    const Case cases[] = {
        {axis_title_for(0, sweep_internal_load, header), "Load Current", "A"},
        {axis_title_for(0, sweep_clock_frequency, header), "Frequency", "hz"},
        {axis_title_for(1, sweep_internal_load, header), "Efficiency", "%"},
        {axis_title_for(2, sweep_internal_load, header), "Power Loss", "W"},
        {axis_title_for(3, sweep_internal_load, header), "Vin", "V"},
        {axis_title_for(4, sweep_internal_load, header), "Iin", "A"},
        {y2_axis_title_for(1, sweep_time, header), "Time", "min"},
        {y2_axis_title_for(4, sweep_internal_load, header), "Vin", "V"},
        {y2_axis_title_for(7, sweep_internal_load, header), "Iout", "A"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got.title, c.title);
        EXPECT_EQ(c.got.units, c.units);
    }
    EXPECT_EQ(dy_resolution_for(1, 0), 1e-5);
    EXPECT_EQ(dy_resolution_for(2, 0), 1e-7);
    EXPECT_EQ(dy_resolution_for(3, 0), 0.001);
    EXPECT_EQ(dy_resolution_for(4, 0), 1e-5);
    EXPECT_EQ(dy_resolution_for(0, sweep_clock_frequency), 1000);
    EXPECT_EQ(max_dy_field_for(1, 0).units, "%");
    EXPECT_FALSE(max_dy_field_for(0, 0).enabled);
    EXPECT_EQ(max_dy_field_for(3, 0).units, "V");
    EXPECT_EQ(max_dy_field_for(4, 0).units, "A");
}

TEST(SweepRecord, DeleteCurveRenumbersTheLaterRows)
{
    const auto rows_of = [](std::initializer_list<const char *> curves) {
        std::vector<QStringList> rows;
        int i = 0;
        for (const char *c : curves)
            rows.push_back({c, QString::number(i++)});
        return rows;
    };
    auto rows = rows_of({"1", "1", "2", "2", "3", "3"});
    EXPECT_EQ(delete_curve_rows(rows, 2), 2);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2], (QStringList{"2", "4"})); // the former curve 3, renumbered
    EXPECT_EQ(rows[3], (QStringList{"2", "5"}));

    auto single = rows_of({"1", "2", "3"});
    EXPECT_EQ(delete_curve_rows(single, 2), 1); // a one-row curve: exactly that row
    EXPECT_EQ(single.size(), 2u);
    EXPECT_EQ(single[1][0], "2");

    auto last = rows_of({"1", "2", "2"});
    EXPECT_EQ(delete_curve_rows(last, 2), 2);
    EXPECT_EQ(last.size(), 1u);

    auto none = rows_of({"1", "x"});
    EXPECT_EQ(delete_curve_rows(none, 5), 0);
    EXPECT_EQ(delete_curve_rows(none, 1), 1);
    EXPECT_EQ(none[0][0], "0"); // a later non-integer curve number becomes 0
}

TEST(SweepRecord, CurveNumbersStayInRangeAndCannotOverflow)
{
    // An import refuses curve numbers out of range and names the file line (header = line 1).
    std::vector<QStringList> rows{{"1", "0"}, {"2", "1"}, {"-2147483648", "2"}};
    EXPECT_EQ(check_curve_numbers(rows, 2).toStdString(),
              "Line 4: curve number -2147483648 is outside 0 to 1000000; nothing was imported.");
    for (const char *out : {"2147483647", "1000001", "99999999999999999999999", "-1"}) {
        rows[2][0] = QString::fromLatin1(out);
        EXPECT_TRUE(check_curve_numbers(rows, 2).startsWith(QStringLiteral("Line 4: "))) << out;
    }
    for (const char *in : {"1000000", "0", "x", "", "1.5"}) {
        rows[2][0] = QString::fromLatin1(in);
        EXPECT_TRUE(check_curve_numbers(rows, 2).isEmpty()) << in;
    }

    // Deleting curve 1 lowers later numbers without overflowing at the lowest int.
    std::vector<QStringList> grid{{"1", "a"}, {"-2147483648", "b"}};
    EXPECT_EQ(delete_curve_rows(grid, 1), 1);
    EXPECT_EQ(grid[0][0], "-2147483649");

    // Append Data after the largest int, bidirectional and stepped: numbers hold at the maximum.
    SweepSettings s = linear(0, 2, 2);
    s.append = true;
    s.bidirectional = true;
    s.step_values = {1, 2};
    const auto points = run(s, {}, nullptr, std::numeric_limits<int>::max());
    ASSERT_FALSE(points.empty());
    for (const Point &p : points)
        EXPECT_EQ(p.curve, max_curve_number);
    EXPECT_EQ(run(s, {}, nullptr, max_curve_number - 2).back().curve, max_curve_number);
}

// Meter columns are numbered across meters; a meter keeps its own channel names, so the
// numbering turns back into them, and a name the user chose stays as it is.
TEST(SweepRecord, MeterColumnsAreNumberedAcrossMetersAndBack)
{
    const QStringList defaults{"V1", "I1", "V2", "I2"};
    EXPECT_EQ(numbered_meter_labels(defaults, 0), defaults);
    EXPECT_EQ(numbered_meter_labels(defaults, 1), (QStringList{"V3", "I3", "V4", "I4"}));
    EXPECT_EQ(numbered_meter_labels(defaults, 4), (QStringList{"V9", "I9", "V10", "I10"}));
    EXPECT_EQ(numbered_meter_labels({"Vin", "I1", "V01", "Iout"}, 1), (QStringList{"Vin", "I3", "V01", "Iout"}));
    struct Case {
        const char *header;
        int meter;
        const char *label;
    };
    const Case cases[] = {
        {"V3", 1, "V1"}, {"I4", 1, "I2"}, {"V10", 4, "V2"}, {"V1", 0, "V1"},
        {"V1", 1, "V1"}, // a file written before the numbering: still the meter's V1
        {"V5", 1, "V5"}, {"Vin", 2, "Vin"}, {"I", 0, "I"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(meter_label_from_header(QString::fromLatin1(c.header), c.meter), QLatin1String(c.label))
            << c.header << " of meter " << c.meter;
    const std::vector<QStringList> two{numbered_meter_labels(defaults, 0), numbered_meter_labels(defaults, 1)};
    EXPECT_EQ(data_header(sweep_internal_load, two, {"Eff"}).mid(4),
              (QStringList{"V1", "I1", "V2", "I2", "V3", "I3", "V4", "I4", "Eff"}));
}

// A display prefix stays with the unit it was chosen for: mA never becomes "m%", and comes back
// with the current; a prefix read from a file before any unit is known waits for one that takes it.
TEST(SweepRecord, AxisPrefixStaysWithItsUnit)
{
    AxisPrefixMemory m;
    EXPECT_EQ(m.range_for(0, "", "A"), 0);
    EXPECT_EQ(m.range_for(-1, "A", "A"), -1); // Graph Setup chose mA
    EXPECT_EQ(m.range_for(-1, "A", "%"), 0);  // Efficiency: no "m%"
    EXPECT_EQ(m.range_for(0, "%", "V"), 0);   // another unit starts unprefixed
    EXPECT_EQ(m.range_for(0, "V", "A"), -1);  // the current again: mA again
    EXPECT_EQ(m.range_for(-1, "A", "min"), 0);

    AxisPrefixMemory loaded; // a settings file put -1 on an axis still titled Efficiency
    EXPECT_EQ(loaded.range_for(-1, "%", "%"), 0);
    EXPECT_EQ(loaded.range_for(0, "%", "A"), -1);
    EXPECT_EQ(loaded.range_for(-1, "A", "V"), 0);
    EXPECT_TRUE(unit_takes_prefix("hz"));
    EXPECT_FALSE(unit_takes_prefix("%"));
}
