// What the window refuses to send: readings that are empty, not numbers or outside their
// field, readings that would give constants the meter cannot hold; and a meter lost in the
// middle of a step, after which no calibration is saved until a step has succeeded again.
#include "calibration_bench.h"

#include "meter/protocol.h"

#include <QTimer>

namespace mp = meter_protocol;

TEST(CalibrationGuards, BadReadingsSendNothingAndSayWhy)
{
    struct Case {
        const char *page, *field, *text, *button;
        bool through_keys; // typed key by key (else written as a pasted text would be)
    };
    const Case cases[] = {
        {"VM FS", "ed_voltmeter_fs_cal", "", "bt_calibrate_voltmeter_fs", true},        // empty
        {"VM FS", "ed_voltmeter_fs_cal", ".", "bt_calibrate_voltmeter_fs", true},       // not a number
        {"VM FS", "ed_voltmeter_fs_cal", "7.5", "bt_calibrate_voltmeter_fs", false},    // above the field's 6
        {"VM FS", "ed_voltmeter_fs_cal", "5.9", "bt_calibrate_voltmeter_fs", true},     // gain beyond 10 %
        {"VM FS", "ed_voltmeter_fs_test", "", "bt_test_voltmeter_fs", true},
        {"PWM", "ed_test_pwm", "0.5", "bt_test_pwm", false},                            // below the field's 1
        {"V1", "ed_voltage1_test_value", "x", "bt_voltage1_test", false},
        {"Low I", "ed_current_meter", "0.0009", "bt_calibrate_current_meter", true},   // no current set
        {"High I", "ed_high_current_calibrate_value", "0.5", "bt_high_current_calibrate", true}, // no sense resistor
        {"HS1", "ne_hs1_t2", "40", "bt_HS1_set_t2", true},                             // no T1 yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = \"" + c.text + "\"");
        CalibrationBench b;
        b.connect_meter();
        b.page(c.page);
        if (c.through_keys)
            b.type(c.field, QLatin1String(c.text));
        else
            b.find<TNumEdit>(c.field)->setText(QLatin1String(c.text));
        b.mark();
        b.click(c.button);
        EXPECT_TRUE(b.written().empty());
        EXPECT_FALSE(b.form.message_text().isEmpty());
    }
}

TEST(CalibrationGuards, TwoPointReadingsOffTheOutputsSpanAreRefused)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("V1");
    b.type("ed_voltage1_low", QStringLiteral("0.11"));
    b.type("ed_voltage1_high", QStringLiteral("5.4"));
    b.mark();
    b.click("bt_calibrate_voltage1");
    EXPECT_TRUE(b.written().empty()) << "Set Low and Set High were never clicked";
    EXPECT_FALSE(b.form.message_text().isEmpty());

    b.click("bt_set_voltage1_low");
    b.click("bt_set_voltage1_high");
    b.type("ed_voltage1_high", QStringLiteral("4.5")); // a slope 17 % short of the output's
    b.mark();
    b.click("bt_calibrate_voltage1");
    EXPECT_TRUE(b.written().empty());
    EXPECT_TRUE(b.form.message_text().contains(QLatin1String("cannot hold")));

    b.type("ed_voltage1_high", QStringLiteral("5.4"));
    b.click("bt_calibrate_voltage1");
    EXPECT_EQ(b.written().back(), mp::SAVE_CALIBRATION);
    EXPECT_TRUE(b.form.message_text().isEmpty());
}

TEST(CalibrationGuards, AMeterLostMidStepStopsTheStepAndBlocksTheNextSave)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");
    const int saves = b.meter.state().save_count;

    // The cable comes out during the offset calibration's one-second wait.
    QTimer::singleShot(0, &b.form, [&b] { b.bench.unplug(b.meter); });
    b.mark();
    b.click("bt_calibrate_current_meter_offset");
    EXPECT_EQ(b.written(), (Bytes{mp::SUSPEND, mp::LOAD_OFF})) << "nothing after the failure";
    EXPECT_EQ(b.form.panel_text(0), QStringLiteral(" No Meter Found"));
    EXPECT_FALSE(b.form.connected());
    EXPECT_FALSE(b.form.message_text().isEmpty());

    // Plugged in again: the timer reconnects, but Save is refused until a calibration has
    // gone through.
    b.bench.replug(b.meter);
    b.form.Timer1Timer();
    EXPECT_TRUE(b.form.connected());
    b.mark();
    b.click("bt_save_current_load_calibration");
    EXPECT_TRUE(b.written().empty());
    EXPECT_EQ(b.meter.state().save_count, saves);

    b.click("bt_calibrate_current_meter_offset");
    b.mark();
    b.click("bt_save_current_load_calibration");
    EXPECT_EQ(b.written(), (Bytes{mp::SAVE_CALIBRATION}));
    EXPECT_EQ(b.meter.state().save_count, saves + 1);
}

TEST(CalibrationGuards, ACalibrationWithASaveStopsBeforeTheSaveWhenTheMeterStopsAnswering)
{
    CalibrationBench b;
    b.connect_meter();
    const int saves = b.meter.state().save_count;
    b.meter.drop_next_reply(); // CALIBRATE_V1_OFFSET is never acknowledged
    b.mark();
    b.click("bt_calibrate_voltmeter_offset");
    EXPECT_EQ(b.written(), (Bytes{mp::CALIBRATE_V1_OFFSET}));
    EXPECT_EQ(b.meter.state().save_count, saves);
    EXPECT_EQ(b.form.panel_text(0), QStringLiteral(" No Meter Found"));
}

TEST(CalibrationGuards, ClosingTheWindowLeavesTheMeterInTheNeutralState)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("HS2");
    b.type("ne_hs2_t1", QStringLiteral("25"));
    b.click("bt_hs2_set_t1"); // 4 V on the regulator, 5 A in the load
    ASSERT_GT(b.meter.state().load_current, 4.0);
    b.mark();
    b.form.close();
    EXPECT_EQ(b.written(), cat({{mp::CURRENT_METER1_AUTORANGE_ON, mp::CURRENT_METER2_AUTORANGE_ON, mp::LOAD_OFF,
                                 mp::SET_VOUT, 0, 0, 0, 0, 0, mp::SET_VOUT, 1, 0, 0, 0, 0, mp::DISABLE_PWM_CLOCK,
                                 mp::SET_REGULATOR, 0, 0, 0, 0}}));
    EXPECT_EQ(b.meter.state().load_current, 0.0);
    EXPECT_FALSE(b.meter.state().pwm_enabled);
}
