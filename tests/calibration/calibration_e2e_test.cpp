// A whole calibration through the window: a virtual meter with seeded analog errors, a
// technician (the self-test) who reads the simulated DVM, current meter and thermometer and
// types their readings key by key, page after page. Afterwards the meter measures and outputs
// within its accuracy on every page (the tolerances and their reasons are in
// calibration/calibration_self_test.h); the same meter uncalibrated does not.
#include "calibration_bench.h"

#include "calibration/calibration_self_test.h"
#include "meter/protocol.h"
#include "sim/sim_calibration.h"

#include <string>

namespace mp = meter_protocol;
using Probe = SimCalibrationInstruments::Probe;

TEST(CalibrationEndToEnd, ASeededMeterCalibratedThroughTheWindowMeetsItsAccuracyOnEveryPage)
{
    struct Case {
        std::uint64_t seed;
        bool decimal_comma; // readings typed "5,0013" as many technicians type them
    } const cases[] = {{7, false}, {1234, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + (c.decimal_comma ? ", decimal comma" : ", decimal point"));
        CalibrationBench b(true, c.seed);
        CalibrationSelfTest self_test(b.form, b.bench, b.meter, b.clock);
        self_test.set_decimal_comma(c.decimal_comma);
        const SelfTestResult result = self_test.run();
        EXPECT_TRUE(result.problems.isEmpty()) << result.problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(result.checks.empty());
        for (const SelfTestCheck &check : result.checks)
            EXPECT_TRUE(check.passed()) << (check.page + QLatin1Char(' ') + check.what).toStdString() << ": "
                                        << check.error << " > " << check.tolerance;
        EXPECT_TRUE(result.passed()) << result.table().toStdString();
        EXPECT_FALSE(b.form.unsaved_calibration());
    }
}

TEST(CalibrationEndToEnd, TheSameMeterUncalibratedMissesEveryCheck)
{
    CalibrationBench b(true, 7);
    b.connect_meter();
    CalibrationSelfTest self_test(b.form, b.bench, b.meter, b.clock);
    const auto checks = self_test.verify();
    EXPECT_FALSE(checks.empty());
    for (const SelfTestCheck &check : checks)
        EXPECT_FALSE(check.passed()) << (check.page + QLatin1Char(' ') + check.what).toStdString();
    SelfTestResult result;
    result.checks = checks;
    EXPECT_FALSE(result.passed());
    EXPECT_TRUE(result.table().contains(QLatin1String("FAILED")));
}

TEST(CalibrationEndToEnd, AnUnsavedCalibrationIsGoneAfterAReplug)
{
    CalibrationBench b(true, 7);
    b.connect_meter();
    CalibrationSelfTest self_test(b.form, b.bench, b.meter, b.clock);
    self_test.two_point("V1", Probe::vout1, "bt_set_voltage1_low", "ed_voltage1_low", "bt_set_voltage1_high",
                        "ed_voltage1_high", "bt_calibrate_voltage1"); // saved
    ASSERT_TRUE(self_test.problems().isEmpty()) << self_test.problems().join(QLatin1Char('\n')).toStdString();
    b.page("Low I");
    b.choose("cb_current_range", 5); // "1A"
    b.choose("cb_current_digit", 9);
    b.click("bt_current_plus_10"); // stored, not saved
    EXPECT_TRUE(b.form.unsaved_calibration());
    const auto saved_v1 = b.meter.state().calibration.vout[0];
    const auto stepped = b.meter.state().calibration.load_codes[2][9];

    b.bench.unplug(b.meter);
    b.bench.replug(b.meter);
    EXPECT_EQ(b.meter.state().calibration.vout[0].high_code, saved_v1.high_code);
    EXPECT_EQ(b.meter.state().calibration.vout[0].high_reading, saved_v1.high_reading);
    EXPECT_EQ(b.meter.state().calibration.load_codes[2][9], stepped - 10);
}
