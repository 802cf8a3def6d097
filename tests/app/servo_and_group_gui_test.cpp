// The servo loop through the panel's controls on the simulated converter, and the master
// current shared by summing meters and followed by tracking meters.
#include "bench_window_fixture.h"

#include "panels/PWMFrame.h"
#include "panels/current_control_form_unit.h"
#include "panels/power_limits.h"
#include "sim/scpi_instruments.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include <cmath>

namespace {

class ServoTest : public BenchWindowTest {
protected:
    // Sets the servo up through the control panel as a user would, then switches it on.
    void set_up_servo(int measurement, int control_source, double target)
    {
        for (auto [name, index] : {std::pair{"cb_servo_measurement_source", measurement},
                                   std::pair{"cb_servo_control_source", control_source}}) {
            auto *combo = control<QComboBox>(0, name);
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
        entry_commit(control(0, "ee_servo_value"), target);
        entry_commit(control(0, "ne_servo_maximum_error"), 2);   // mV or mA
        entry_commit(control(0, "ne_servo_maximum_step"), 1000); // mV or mA
        control<QCheckBox>(0, "cb_servo_enabled")->click();
        ASSERT_TRUE(window->panel(0)->servo_enabled());
    }
};

// The converter fed by the GPIB adapter's 6 V supply, so that a few volts of regulator
// carry a large input current.
class ServoOnGpibSupplyTest : public ServoTest {
protected:
    void SetUp() override
    {
        adapter = &bench.add_gpib_adapter();
        ServoTest::SetUp();
    }
    SimGpibAdapter *adapter = nullptr;
};

class TwoMeterServoTest : public ServoTest {
protected:
    int meters_at_start() const override { return 2; }
};

class TwoMeterGroupTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
};

class ThreeMeterGroupTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 3; }
    double load(int meter) { return bench.meter(meter).state().load_current; }
};

} // namespace

TEST_F(ServoTest, RegulatorServoReachesItsTarget)
{
    start_measuring();
    set_up_servo(0, 0, 10); // hold V1 at 10 V with the regulator (V1 = 12 V - regulator)
    tick(3);
    Tefficiency_meter_frame *panel = window->panel(0);
    EXPECT_NEAR(panel->voltage_1(), 10, 0.002);
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 2, 0.003);
    EXPECT_FALSE(panel->busy());
    EXPECT_TRUE(panel->servo_enabled());
    EXPECT_TRUE(window->status_text(3).startsWith("Servo: 10")) << window->status_text(3).toStdString();
    EXPECT_FALSE(control(0, "ee_regulator_voltage")->isEnabled()) << "the servo owns the regulator";
}

TEST_F(ServoTest, RegulatorServoStopsAtItsLimit)
{
    start_measuring();
    set_up_servo(0, 0, 7); // 7 V needs 5 V of regulator; it stops at 4 V
    // Steps of 0.7 V: the last step sent is 3.5 V, the next would be 4.2 V.
    entry_commit(control(0, "ne_servo_maximum_step"), 700);
    Tefficiency_meter_frame *panel = window->panel(0);
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange(); }, 5));
    EXPECT_TRUE(panel->servo_overange());
    EXPECT_FALSE(panel->servo_enabled());
    EXPECT_FALSE(control<QCheckBox>(0, "cb_servo_enabled")->isChecked());
    EXPECT_EQ(window->status_text(3), "Servo: Over Range");
    // The regulator stays at the last value the servo sent (3.5 V), and the record holds it:
    // nothing drives it to the 4 V top behind the user's back.
    EXPECT_NEAR(panel->setup().regulator_voltage, 3.5, 1e-9);
    EXPECT_NEAR(entry_value(control(0, "ee_regulator_voltage")), 3.5, 1e-9);
    tick(2);
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 3.5, 1e-5);
    EXPECT_NEAR(panel->voltage_1(), 8.5, 0.01);
    EXPECT_FALSE(panel->servo_enabled());
}

TEST_F(ServoTest, RegulatorServoBelowItsLowerLimitLeavesTheRegulatorWhereItWas)
{
    start_measuring();
    entry_commit(control(0, "ee_regulator_voltage"), 0.3);
    tick(2);
    ASSERT_NEAR(bench.meter(0).state().regulator_voltage, 0.3, 1e-5);
    // 12.5 V would need a negative regulator voltage: the servo stops at 0 V and stays on.
    set_up_servo(0, 0, 12.5);
    Tefficiency_meter_frame *panel = window->panel(0);
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange(); }, 5));
    EXPECT_EQ(window->status_text(3), "Servo: Over Range");
    // It stops at the last value it sent and stays on; nothing is sent behind the user's back.
    EXPECT_DOUBLE_EQ(panel->setup().regulator_voltage, 0.3);
    tick();
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 0.3, 1e-5);
    EXPECT_NEAR(panel->voltage_1(), 11.7, 0.01);
    EXPECT_TRUE(panel->servo_enabled());
    tick();
    EXPECT_FALSE(panel->setup().regulator_changed) << "a servo resting at its limit sends nothing";
}

TEST_F(ServoOnGpibSupplyTest, RegulatorServoKeepsTheRegulatorWithinItsPowerLimit)
{
    // Only the power limit may hold the regulator back here, not a heatsink latch.
    bench.meter(0).regulator_heatsink().thermal_resistance = 0;
    bench.meter(0).load_heatsink().thermal_resistance = 0;
    adapter->supply()->write_line("APPLY P6V,6,30");
    adapter->supply()->write_line("OUTPUT ON");
    start_measuring();
    entry_commit(control(0, "ee_current"), 8); // 40 W drawn at the 5 V output
    tick(2);
    Tefficiency_meter_frame *panel = window->panel(0);
    ASSERT_NEAR(panel->voltage_1(), 6, 0.01);
    ASSERT_GT(panel->current_1(), 7.5);

    // Holding V1 at 2.2 V needs 3.8 V of regulator at about 21.6 A: some 82 W. The servo's
    // steps of up to 1 V go past the 60 W the regulator may dissipate.
    set_up_servo(0, 0, 2.2);
    const SimMeter &meter = bench.meter(0);
    const auto regulator_power = [&] { return meter.state().regulator_voltage * meter.state().operating_point.i1; };
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange() || std::fabs(panel->voltage_1() - 2.2) < 0.002; }, 5));
    EXPECT_LE(regulator_power(), regulator_limited_power + 0.5) << "after the servo's last pass";
    EXPECT_TRUE(panel->servo_overange()) << "the power limit is the servo's output limit";
    EXPECT_FALSE(panel->servo_enabled());
    EXPECT_EQ(window->status_text(3), "Servo: Over Range");
    tick();
    EXPECT_LE(regulator_power(), regulator_limited_power + 0.5) << "one tick later";
    EXPECT_NEAR(meter.state().regulator_voltage, panel->setup().regulator_voltage, 1e-5)
        << "the meter holds the cut value the record shows";
    EXPECT_GT(meter.state().regulator_voltage, 1) << "cut to the limit, not switched off";
    EXPECT_FALSE(panel->setup().regulator_changed);
}

TEST_F(ServoTest, CurrentMeasurementProbesTheSlopeFirst)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 1); // the converter draws input current
    tick(2);
    const double start_i1 = window->panel(0)->current_1();
    ASSERT_GT(start_i1, 0.3);

    // Record the servo status at every pass: the loop pumps events between passes.
    QStringList seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != window->status_text(3))
            seen << window->status_text(3);
    });
    watcher.start(0);
    set_up_servo(2, 0, start_i1 - 0.1); // Current1 by the regulator: the slope is unknown
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    EXPECT_TRUE(s.find_slope);
    EXPECT_EQ(s.servo_units, "A");
    tick_until([&] { return !s.find_slope; }, 10);
    watcher.stop();
    EXPECT_TRUE(seen.contains("Servo: Finding Slope")) << seen.join(" | ").toStdString();
    EXPECT_FALSE(s.find_slope);
    // More regulator voltage means less input voltage and more input current: the probe
    // finds the positive slope the panel's initial -1 did not know.
    EXPECT_GT(s.servo_slope, 0);
    EXPECT_FALSE(window->panel(0)->servo_calculating_slope());
}

TEST_F(TwoMeterGroupTest, MasterCurrentIsSplitBetweenSummingMeters)
{
    start_measuring();
    Tfm_current_control *master = window->current_control();
    EXPECT_FALSE(master->isVisible());
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick();
    EXPECT_EQ(window->summing_meters(), 2);
    EXPECT_TRUE(master->isVisible());
    EXPECT_EQ(master->cb_range_1->itemText(3), "60A");
    EXPECT_DOUBLE_EQ(master->setup.maximum_current, 60);

    entry_commit(master->ee_current_1, 10);
    EXPECT_DOUBLE_EQ(master->setup.load_current, 10);
    tick();
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(bench.meter(i).state().load_current, 5, 1e-5) << i;
        EXPECT_DOUBLE_EQ(window->panel(i)->setup().load_current, 5) << i;
    }

    // Summing off on both: the window hides again and the meters keep their own currents.
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick();
    EXPECT_FALSE(master->isVisible());
}

TEST_F(TwoMeterGroupTest, TrackingMeterFollowsTheMasterTimesItsRatio)
{
    start_measuring();
    control<QCheckBox>(1, "cb_track")->click();
    entry_commit(control(1, "ne_ratio"), 0.5);
    tick(); // a change of the group zeroes every load current
    entry_commit(control(0, "ee_current"), 0.3); // the first meter stays outside the group
    Tfm_current_control *master = window->current_control();
    EXPECT_TRUE(master->isVisible());
    EXPECT_EQ(master->cb_range_1->itemText(3), "30A");
    entry_commit(master->ee_current_1, 4);
    tick();
    EXPECT_NEAR(bench.meter(1).state().load_current, 2, 1e-5);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0.3, 1e-6) << "a meter outside the group keeps its own";
}

TEST_F(TwoMeterGroupTest, ShutdownLeavesSummingMetersAtZeroDespiteTheMasterCurrent)
{
    start_measuring();
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick();
    entry_commit(window->current_control()->ee_current_1, 8);
    tick();
    ASSERT_NEAR(bench.meter(0).state().load_current, 4, 1e-5);
    // The safe state marks every load pending; the master current must not hand the group
    // its shares again in the shutdown's apply step.
    window->request_shutdown();
    tick();
    ASSERT_TRUE(window->shutdown_complete());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(bench.meter(i).state().load_current, 0, 1e-30) << i;
        EXPECT_TRUE(bench.meter(i).state().suspended) << i;
    }
}

TEST_F(TwoMeterServoTest, StatusFollowsTheSweepMetersServoOnly)
{
    start_measuring();
    set_up_servo(0, 0, 10); // the first meter's servo runs; the second meter's is off
    struct Case {
        int followed; // index of the sweep meter selector
        const char *status_start;
    };
    for (const Case c : {Case{0, "Servo: 10"}, Case{1, "Servo: ----"}, Case{0, "Servo: 10"}}) {
        window->cb_sweep_meter_serial_number->setCurrentIndex(c.followed);
        tick(3);
        // A servo that is off on another meter does not hide the followed meter's servo.
        EXPECT_TRUE(window->status_text(3).startsWith(c.status_start))
            << c.followed << ": " << window->status_text(3).toStdString();
    }
}

TEST_F(ThreeMeterGroupTest, TickingSumOrTrackZeroesTheMetersOutsideTheGroupAndTheMasterCurrent)
{
    start_measuring();
    Tfm_current_control *master = window->current_control();
    entry_commit(control(2, "ee_current"), 0.7); // a meter that stays outside the group
    tick();
    ASSERT_NEAR(load(2), 0.7, 1e-6);

    control<QCheckBox>(0, "cb_sum")->click();
    tick();
    EXPECT_NEAR(load(2), 0, 1e-30) << "ticking sum zeroes the meters outside the group";
    EXPECT_DOUBLE_EQ(master->setup.load_current, 0);

    entry_commit(master->ee_current_1, 3);
    entry_commit(control(2, "ee_current"), 0.7);
    tick();
    ASSERT_NEAR(load(0), 3, 1e-5);
    ASSERT_NEAR(load(2), 0.7, 1e-6);

    control<QCheckBox>(1, "cb_track")->click(); // tracking, too, changes the group
    tick();
    EXPECT_NEAR(load(2), 0, 1e-30) << "the meter outside the group";
    EXPECT_DOUBLE_EQ(master->setup.load_current, 0);
    EXPECT_EQ(track_bar_position(master->tb_current_1), 0);
    // (The group's own meters get their shares of the master current taken before the reset
    // in this step; which value they should get there is left open, so it is not checked.)
}

TEST_F(ThreeMeterGroupTest, AHeatsinkLatchZeroesEveryLoadAndTheMasterCurrent)
{
    start_measuring();
    Tfm_current_control *master = window->current_control();
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick();
    entry_commit(master->ee_current_1, 4);
    entry_commit(control(2, "ee_current"), 0.7);
    tick();
    ASSERT_NEAR(load(0), 2, 1e-5);
    ASSERT_NEAR(load(1), 2, 1e-5);
    ASSERT_NEAR(load(2), 0.7, 1e-6);

    // The third meter, outside the group, trips its load heatsink.
    Heatsink &heatsink = bench.meter(2).load_heatsink();
    heatsink.thermal_resistance = 0; // hold the temperature where the test puts it
    heatsink.ambient = heatsink.temperature = 76;
    clock.advance_ms(6000); // the next temperature poll is due
    // The latch shows in the apply step after the poll; the group reset it causes zeroes the
    // master current and every meter outside the group.
    ASSERT_TRUE(tick_until([&] { return master->setup.load_current == 0; }, 5));
    EXPECT_TRUE(window->panel(2)->load_limit());
    EXPECT_NEAR(load(2), 0, 1e-30);
    // While the latch holds, every apply step resets the group again, and its distribution
    // now hands the group its shares of a master current of 0.
    tick();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(load(i), 0, 1e-30) << i;
    EXPECT_DOUBLE_EQ(master->setup.load_current, 0);
}

TEST_F(TwoMeterGroupTest, MasterCurrentWindowRangesAndTypedCurrents)
{
    start_measuring();
    Tfm_current_control *master = window->current_control();
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick();

    // 12.3 mA is finer than the track bar resolves on the "100mA" range; it is stored as
    // typed and each of the two summing meters gets half of it.
    entry_commit(master->ee_current_1, 0.0123);
    EXPECT_EQ(master->cb_range_1->currentText(), "100mA");
    EXPECT_EQ(master->setup.load_current, 0.0123);
    tick();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(window->panel(i)->setup().load_current, 0.0123 / 2) << i;
        EXPECT_NEAR(bench.meter(i).state().load_current, 0.00615, 1e-9) << i;
    }

    // Another range: the track bar goes to 0, which stores a master current of 0, and the
    // change waits for no distribution.
    entry_commit(master->ee_current_1, 0.5);
    ASSERT_EQ(master->cb_range_1->currentText(), "1A");
    master->cb_range_1->setCurrentIndex(2);
    emit master->cb_range_1->activated(2);
    EXPECT_EQ(track_bar_position(master->tb_current_1), 0);
    EXPECT_DOUBLE_EQ(master->setup.load_current, 0);
    EXPECT_DOUBLE_EQ(entry_value(master->ee_current_1), 0);
    EXPECT_FALSE(master->setup.load_changed);
}

TEST_F(ServoOnGpibSupplyTest, GpibSupplyServoHoldsV1AndStopsWhenTheSupplyDoesNotAnswer)
{
    adapter->supply()->write_line("APPLY P6V,6,30");
    adapter->supply()->write_line("OUTPUT ON");
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    ASSERT_NEAR(panel->voltage_1(), 6, 0.01);

    // V1 follows the supply one to one (no regulator voltage): V1 = 4.5 V needs 4.5 V.
    set_up_servo(0, 1, 4.5);
    ASSERT_TRUE(tick_until([&] { return std::fabs(panel->voltage_1() - 4.5) <= 0.002; }, 10));
    EXPECT_NEAR(adapter->supply()->voltage(), 4.5, 0.002);
    EXPECT_FALSE(panel->servo_overange());
    tick();
    EXPECT_TRUE(window->status_text(3).startsWith("Servo: 4.5")) << window->status_text(3).toStdString();

    // The supply moves to an address where nothing listens: the servo's next step fails, the
    // servo stops over range, and the meter's WAIT reply is still read, so the next
    // measurements stay in step.
    panel->setup().gpib_ps_address = 9;
    entry_commit(control(0, "ee_servo_value"), 4);
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange(); }, 5));
    EXPECT_EQ(window->status_text(3), "Servo : GPIB No Listener Timeout") << "the GPIB error, over range";
    EXPECT_NEAR(adapter->supply()->voltage(), 4.5, 0.002) << "the supply kept its last setting";
    tick(2);
    EXPECT_EQ(bench.meter(0).queued(), 0u);
    EXPECT_NEAR(panel->voltage_1(), 4.5, 0.01);
}

TEST_F(ServoTest, V2PlusAsTheSourceStepsOutput2AndLocksOnlyItsFieldsWhileItRuns)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    Tpwm_frame *pwm = panel->pwm_frame;
    ASSERT_TRUE(pwm->ne_v2->isEnabled());
    const SimMeterState &m = bench.meter(0).state();

    // Watch the fields and the meter at every servo pass: the loop pumps events between them.
    bool v2_locked = false, v1_locked = false;
    double highest_vout2 = 0, highest_vout1 = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (panel->servo_enabled()) {
            v2_locked = v2_locked || (!pwm->ne_v2->isEnabled() && !pwm->tb_v2->isEnabled());
            v1_locked = v1_locked || !pwm->ne_v1->isEnabled();
        }
        highest_vout2 = std::max(highest_vout2, m.vout2);
        highest_vout1 = std::max(highest_vout1, std::fabs(m.vout1));
    });
    watcher.start(0);
    // Voltage2 by V2+: the simulated converter's V2 follows output 1, not output 2, so the
    // servo steps output 2 towards the top of its 0-5 V range; past it the servo switches
    // itself off, over range, and output 2 stays at the last value the servo sent.
    set_up_servo(1, 3, 6);
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange(); }, 20));
    watcher.stop();
    EXPECT_TRUE(v2_locked) << "the servo owns V2+ while it runs";
    EXPECT_FALSE(v1_locked) << "V1+ stays the user's";
    EXPECT_GT(highest_vout2, 4) << "the servo's steps reached output 2";
    EXPECT_LT(highest_vout1, 1e-30) << "and never output 1 (a wire-float zero is 2^-127)";
    EXPECT_EQ(window->status_text(3), "Servo: Over Range");
    EXPECT_FALSE(panel->servo_enabled());
    const double last_sent = m.vout2;
    EXPECT_GT(last_sent, 4);
    EXPECT_NEAR(panel->setup().voltage2, last_sent, 1e-5) << "the record holds what the meter has";
    tick();
    EXPECT_DOUBLE_EQ(m.vout2, last_sent) << "nothing is sent behind the user's back";
    EXPECT_TRUE(pwm->ne_v2->isEnabled()) << "the lock is released with the servo off";
    EXPECT_TRUE(pwm->tb_v2->isEnabled());
}

TEST_F(ServoTest, ClockFrequencyAsTheSourceReachesAnInputCurrent)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 1);
    tick(2);
    Tefficiency_meter_frame *panel = window->panel(0);
    // By hand, for the simulated converter at 1 A out of 5 V from 12 V: P1 = 5 + 0.008 +
    // 0.15 + 0.1 = 5.258 W plus 2e-9 W per hertz of a running clock, so I1 = 0.43817 A with
    // no clock, and 0.4432 A needs (12 x 0.4432 - 5.258) / 2e-9 = 30.2 MHz.
    ASSERT_NEAR(panel->current_1(), 0.43817, 0.0002);
    set_up_servo(2, 5, 0.4432); // Current1 by the clock frequency, within 2 mA
    EXPECT_TRUE(bench.meter(0).state().pwm_enabled || panel->setup().pwm_changed) << "the clock is switched on";
    ASSERT_TRUE(tick_until([&] { return panel->servo_overange() || (!panel->setup().find_slope &&
                                                                    std::fabs(panel->current_1() - 0.4432) <= 0.002); },
                           40));
    EXPECT_FALSE(panel->servo_overange()) << window->status_text(3).toStdString();
    tick();
    const SimMeterState &m = bench.meter(0).state();
    EXPECT_TRUE(m.pwm_enabled);
    EXPECT_EQ(m.pwm_source, 0) << "the clock output, not the PWM output";
    EXPECT_NEAR(panel->current_1(), 0.4432, 0.002);
    // Within 2 mA of I1 is within 12 x 0.002 / 2e-9 = 12 MHz of 30.2 MHz.
    EXPECT_NEAR(m.pwm_clock_frequency, 30.2e6, 12e6);
}
