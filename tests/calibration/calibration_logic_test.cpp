// The calibration program's arithmetic: the value display, nominal currents, the check of a
// typed reading and the limits of the meter's calibration constants.
#include "calibration/calibration_logic.h"
#include "calibration/calibration_options.h"

#include <gtest/gtest.h>

namespace cal = calibration;

TEST(CalibrationValueDisplay, DecadesPrefixesAndDecimals)
{
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {12.345, "12.35 V"},   // from 10 up: 2 decimals
        {4.99871, "4.999 V"},  // 1 to 10: 3 decimals
        {0.5, "500.0 mV"},     // 0.1 to 1: mV with 1 decimal
        {0.0456, "45.60 mV"},  // 0.01 to 0.1: 2 decimals
        {0.0025, "2.500 mV"},  // 0.001 to 0.01: 3 decimals
        {9e-6, "9.0 uV"},      // 1 uV to 1 mV: uV with 1 decimal
        {5e-7, "0 uV"},        // below 1 uV
        {-0.3, "0 uV"},        // negatives too
    };
    for (const Case &c : cases)
        EXPECT_EQ(cal::format_value(c.v, QStringLiteral("V")).toStdString(), c.text) << c.v;
}

TEST(CalibrationNominalCurrent, DigitTimesTheRangeDecade)
{
    EXPECT_NEAR(cal::nominal_current(5, 3), 3e-4, 1e-14); // "1mA" range, digit 3: 0.3 of full scale
    EXPECT_NEAR(cal::nominal_current(7, 9), 9e-6, 1e-14); // "10uA"
    EXPECT_NEAR(cal::nominal_current(1, 9), 9.0, 1e-14);  // "10A"
    EXPECT_NEAR(cal::nominal_current(0, 2), 20.0, 1e-14); // "30A"
    EXPECT_EQ(cal::nominal_current(2, 0), 0.0);
    EXPECT_GT(cal::nominal_current(2, 1), 0.1) << "a decade value stays above its decade";
}

TEST(CalibrationEntry, EmptyNotANumberAndOutOfLimitsAreRefusedWithAReason)
{
    QString why;
    EXPECT_EQ(cal::read_entry(QStringLiteral("5.0012"), 0, 6, why).value_or(-1), 5.0012);
    EXPECT_EQ(cal::read_entry(QStringLiteral("5,0012"), 0, 6, why).value_or(-1), 5.0012) << "a decimal comma";
    for (const char *bad : {"", "  ", ".", "abc", "1e999", "6.5", "-0.1"}) {
        why.clear();
        EXPECT_FALSE(cal::read_entry(QString::fromLatin1(bad), 0, 6, why)) << bad;
        EXPECT_FALSE(why.isEmpty()) << bad;
    }
    EXPECT_FALSE(cal::read_entry(QStringLiteral("0.9"), 1, 5.6, why)) << "no values below 1";
}

TEST(CalibrationLimits, ConstantsTheMeterCannotHoldAreRefused)
{
    // Voltmeter full scale: the outputs give 5 V, the gain holds +-10 %.
    EXPECT_TRUE(cal::check_voltmeter_fullscale(4.6).isEmpty());
    EXPECT_FALSE(cal::check_voltmeter_fullscale(5.6).isEmpty());
    EXPECT_FALSE(cal::check_voltmeter_fullscale(0.5).isEmpty()) << "a DVM on the wrong range";

    // Two-point lines: the regulator's codes 63950 and 1720 stand for 0.1089 V and 4.3824 V.
    EXPECT_TRUE(cal::check_two_point(0.11, 4.40, 63950, 1720, cal::regulator_nominal).isEmpty());
    EXPECT_FALSE(cal::check_two_point(4.40, 0.11, 63950, 1720, cal::regulator_nominal).isEmpty()) << "swapped";
    EXPECT_FALSE(cal::check_two_point(0.11, 3.50, 63950, 1720, cal::regulator_nominal).isEmpty()) << "slope -20 %";
    EXPECT_FALSE(cal::check_two_point(0.45, 4.70, 63950, 1720, cal::regulator_nominal).isEmpty()) << "offset 0.34 V";
    EXPECT_FALSE(cal::check_two_point(1.0, 1.0, 1290, 64700, cal::vout_nominal).isEmpty()) << "equal readings";
    // The PWM level: 62950 and 3016 stand for 1.181 V and 5.388 V.
    EXPECT_TRUE(cal::check_two_point(1.19, 5.35, 62950, 3016, cal::pwm_level_nominal).isEmpty());

    // Current full scale against the current set.
    EXPECT_TRUE(cal::check_current_fullscale(0.0091, 0.009).isEmpty());
    EXPECT_FALSE(cal::check_current_fullscale(0.0091, 0.0).isEmpty()) << "no current set";
    EXPECT_FALSE(cal::check_current_fullscale(10.0, 9.0).isEmpty()) << "11 % off";

    // Heatsinks: the second point at least 2 C above the first.
    EXPECT_TRUE(cal::check_heatsink_points(25.0, 35.2).isEmpty());
    EXPECT_FALSE(cal::check_heatsink_points(25.0, 26.0).isEmpty());
    EXPECT_FALSE(cal::check_heatsink_points(25.0, 25.0).isEmpty());
    // The heatsink slope against the meter's own readings holds +-20 %.
    EXPECT_TRUE(cal::check_heatsink_slope(25.0, 35.0, 24.0, 34.5).isEmpty());
    EXPECT_FALSE(cal::check_heatsink_slope(25.0, 35.0, 24.0, 24.1).isEmpty()) << "the sensor did not warm";
    EXPECT_FALSE(cal::check_heatsink_slope(25.0, 35.0, 24.0, 24.0).isEmpty()) << "no rise at all";
    EXPECT_FALSE(cal::check_heatsink_slope(25.0, 35.0, 24.0, 44.0).isEmpty()) << "slope 0.5";
}

TEST(CalibrationLimits, ARefusalShowsTheValueAndTheRange)
{
    struct Case {
        QString message;
        const char *value, *low, *high;
    } const cases[] = {
        {cal::check_voltmeter_fullscale(5.9), "5.9", "4.5", "5.5"},
        {cal::check_current_fullscale(10.0, 9.0), "10", "8.1", "9.9"},
        {cal::check_two_point(0.45, 4.70, 63950, 1720, cal::regulator_nominal), "0.45", "-0.091", "0.308"},
        {cal::check_heatsink_slope(25.0, 35.0, 24.0, 44.0), "0.5", "0.8", "1.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_TRUE(c.message.contains(QLatin1String(c.value)));
        EXPECT_TRUE(c.message.contains(QLatin1String(c.low)));
        EXPECT_TRUE(c.message.contains(QLatin1String(c.high)));
    }
}

TEST(CalibrationOptions, CommandLine)
{
    const auto ok = parse_calibration_options({"metercal", "--simulate", "--seed", "42", "--headless", "--quit-after",
                                               "2.5", "--screenshot", "/tmp/x.png"});
    ASSERT_TRUE(ok.options) << ok.error.toStdString();
    EXPECT_EQ(ok.options->simulate, 1);
    EXPECT_EQ(ok.options->seed, 42u);
    EXPECT_TRUE(ok.options->headless);
    EXPECT_EQ(ok.options->quit_after_s, 2.5);
    EXPECT_EQ(ok.options->screenshot, QStringLiteral("/tmp/x.png"));

    // meterbench's form, and the self-test on the simulated bench.
    const auto two = parse_calibration_options({"metercal", "--simulate", "2", "--headless"});
    ASSERT_TRUE(two.options) << two.error.toStdString();
    EXPECT_EQ(two.options->simulate, 2);
    const auto self_test = parse_calibration_options({"metercal", "--self-test"});
    ASSERT_TRUE(self_test.options);
    EXPECT_TRUE(self_test.options->self_test);
    EXPECT_EQ(self_test.options->simulate, 1);

    for (const QStringList &bad : {QStringList{"metercal", "--simulate", "12"}, QStringList{"metercal", "--simulate", "x"},
                                   QStringList{"metercal", "--quit-after", "nan"}, QStringList{"metercal", "--seed"},
                                   QStringList{"metercal", "--screenshot", "a.png"}, QStringList{"metercal", "-x"}}) {
        const auto r = parse_calibration_options(bad);
        EXPECT_FALSE(r.options) << bad.join(' ').toStdString();
        EXPECT_FALSE(r.error.isEmpty());
    }
}
