// One meter panel inside the window: typed settings reach the virtual meter, the hardware
// limits and the heatsink latch act on its outputs, the totals follow the channel roles, and
// GPIB commands without any GPIB path fail the way the panel reports them.
#include "bench_window_fixture.h"

#include "meter/protocol.h"
#include "panels/control_frame_unit.h"
#include "panels/current_control_form_unit.h"
#include "panels/power_limits.h"
#include "buses/visa_gateway_settings.h"
#include "buses/visa_resource_manager.h"
#include "sim/gpib_gateway.h"
#include "sim/sim_gpib_adapter.h"
#include "sim/scpi_instruments.h"

#include <QPushButton>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

#include <cmath>

namespace {
class OneMeterTest : public BenchWindowTest {};
} // namespace

TEST_F(OneMeterTest, TypedLoadCurrentReachesTheMeterAfterTheNextTick)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 0.05);
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    EXPECT_DOUBLE_EQ(s.load_current, 0.05) << "the typed value, not the track bar's";
    EXPECT_TRUE(s.load_changed);
    EXPECT_EQ(control<QComboBox>(0, "cb_range")->currentText(), "100mA");
    EXPECT_EQ(track_bar_position(control(0, "tb_current")), 320);
    tick();
    EXPECT_NEAR(bench.meter(0).state().load_current, 0.05, 1e-7);
    EXPECT_FALSE(s.load_changed);
    tick();
    EXPECT_NEAR(window->panel(0)->current_2(), 0.05, 1e-3);
}

TEST_F(OneMeterTest, InternalLoadIsCutTo100Watts)
{
    start_measuring();
    const double v2 = window->panel(0)->voltage_2(); // the limit uses the last measured V2
    ASSERT_GT(v2, 4.9);
    entry_commit(control(0, "ee_current"), 25); // 125 W at 5 V
    tick();
    const double expected = 100 / v2;
    EXPECT_NEAR(bench.meter(0).state().load_current, expected, 1e-5);
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    EXPECT_TRUE(s.load_limited);
    EXPECT_NEAR(s.load_current, expected, 1e-12);
    EXPECT_NEAR(entry_value(control(0, "ee_current")), expected, 0.01) << "the control panel shows the cut value";
    EXPECT_EQ(control<QComboBox>(0, "cb_range")->currentText(), "30A");
    EXPECT_EQ(track_bar_position(control(0, "tb_current")), 270 + static_cast<int>(std::lround(expected)));
    window->refresh_displays();
    EXPECT_TRUE(display_is_red(control(0, "ds_current_2")));
    EXPECT_TRUE(display_is_red(control(0, "ds_power_2")));

    entry_commit(control(0, "ee_current"), 1); // well inside: the red goes away
    tick(2);
    window->refresh_displays();
    EXPECT_FALSE(s.load_limited);
    EXPECT_FALSE(display_is_red(control(0, "ds_current_2")));
}

TEST_F(OneMeterTest, RegulatorIsCutToAbout60Watts)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 15); // about 75 W out: I1 well above 6 A
    tick(2);
    const double i1 = window->panel(0)->current_1();
    ASSERT_GT(i1, 6.0);
    // A program or a loaded setup may ask for more than the track bar's 4 V: 20 V x I1 is far
    // above 60 W.
    window->panel(0)->setup().regulator_voltage = 20;
    window->panel(0)->setup().regulator_changed = true;
    tick();
    const double expected = 60.06 / i1;
    EXPECT_NEAR(window->panel(0)->setup().regulator_voltage, expected, 1e-9);
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, expected, 1e-5);
    EXPECT_NEAR(entry_value(control(0, "ee_regulator_voltage")), expected, 0.01) << "the control panel shows the cut value";
}

TEST_F(OneMeterTest, HeatsinkLatchPutsTheMeterIntoItsSafeStateUntilItCools)
{
    start_measuring();
    t_efficiency_meter_setup &s = window->panel(0)->setup();
    s.voltage1 = 2;
    s.voltages_changed = true;
    s.pwm_output_enabled = true;
    s.pwm_changed = true;
    entry_commit(control(0, "ee_current"), 0.5);
    tick(2);
    ASSERT_NEAR(bench.meter(0).state().load_current, 0.5, 1e-6);
    ASSERT_TRUE(bench.meter(0).state().pwm_enabled);

    struct Step {
        double temperature;
        const char *label;
        bool red;
        bool safe;
    };
    const Step steps[] = {
        {64, "64C", false, false},
        {76, "LIMIT", true, true},
        {72, "LIMIT", true, true}, // still latched: the hysteresis holds it
        {69, "69C", true, false},
    };
    Heatsink &load_heatsink = bench.meter(0).load_heatsink();
    load_heatsink.thermal_resistance = 0; // hold the temperature where the test puts it
    for (const Step &step : steps) {
        load_heatsink.ambient = load_heatsink.temperature = step.temperature;
        clock.advance_ms(6000); // the next temperature poll is due
        tick();
        // A user setting waits to be sent; a latched heatsink sends the safe state instead.
        entry_commit(control(0, "ee_current"), 0.4);
        tick();
        auto *label = control<QLabel>(0, "lb_load_heatsink_temperature");
        EXPECT_EQ(label->text(), step.label) << step.temperature;
        EXPECT_EQ(label->styleSheet().contains("red"), step.red) << step.temperature;
        EXPECT_EQ(window->panel(0)->load_limit(), step.safe) << step.temperature;
        const SimMeterState &m = bench.meter(0).state();
        if (step.safe) {
            EXPECT_NEAR(m.load_current, 0, 1e-30) << step.temperature;
            EXPECT_NEAR(m.vout1, 0, 1e-30) << step.temperature;
            EXPECT_NEAR(m.regulator_voltage, 0, 1e-30) << step.temperature;
            EXPECT_FALSE(m.pwm_enabled) << step.temperature;
            EXPECT_TRUE(s.over_temperature);
        } else {
            EXPECT_NEAR(m.load_current, 0.4, 1e-6) << step.temperature;
            EXPECT_FALSE(s.over_temperature);
        }
    }
    EXPECT_EQ(control<QLabel>(0, "lb_usb_voltage")->text(), "5.02V");
}

TEST_F(OneMeterTest, TotalsFollowTheChannelRoles)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 1);
    tick(3);
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    // Channel 1 input, channel 2 output (the defaults): the converter's efficiency. By hand,
    // for the simulated converter at 1 A out of 5 V: P2 = 5 W, losses 0.008 + 0.15 x 1 +
    // 0.1 x 1^2 = 0.258 W, P1 = 5.258 W, efficiency 5 / 5.258 = 95.093 % (readings carry
    // noise of about 1e-4).
    EXPECT_NEAR(window->totals().input_power, s.p1, 1e-12);
    EXPECT_NEAR(window->totals().output_power, s.p2, 1e-12);
    EXPECT_NEAR(window->totals().input_power, 5.258, 0.005);
    EXPECT_NEAR(window->totals().output_power, 5.0, 0.005);
    EXPECT_NEAR(window->totals().efficiency, 95.093, 0.05);

    control<QRadioButton>(0, "rb_calculation_output_1")->click();
    control<QRadioButton>(0, "rb_calculation_input_2")->click();
    tick();
    EXPECT_DOUBLE_EQ(window->totals().efficiency, 100) << "output above input is clamped";

    control<QRadioButton>(0, "rb_calculation_ignore_1")->click();
    control<QRadioButton>(0, "rb_calculation_ignore_2")->click();
    tick();
    EXPECT_DOUBLE_EQ(window->totals().input_power, 0);
    EXPECT_DOUBLE_EQ(window->totals().efficiency, 0);
}

TEST_F(OneMeterTest, GpibWithoutAdapterOrGatewayReportsNoListener)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    EXPECT_FALSE(panel->send_gpib_supply(1, 5));
    EXPECT_TRUE(panel->gpib_error());
    EXPECT_EQ(panel->gpib_error_description(), "GPIB No Listener Timeout");

    // The SEND button of the GPIB tab asks for the supply command; the next tick sends it
    // and reports the same, without disturbing the meter's own traffic.
    control<QPushButton>(0, "bt_send_gpib_ps_command")->click();
    EXPECT_TRUE(panel->setup().supply_send_requested);
    tick(2);
    EXPECT_FALSE(panel->setup().supply_send_requested);
    EXPECT_EQ(panel->gpib_error_description(), "GPIB No Listener Timeout");
    EXPECT_NEAR(panel->voltage_1(), 12, 0.05);
}

TEST_F(OneMeterTest, ASingleMeterLeavesSummingAndTrackingAndStaysHidden)
{
    start_measuring();
    window->panel(0)->setup().current_summing = true;
    tick();
    EXPECT_FALSE(window->panel(0)->current_sum());
    EXPECT_TRUE(window->panel(0)->setup().single_meter);
    EXPECT_FALSE(window->current_control()->isVisible());
}

TEST_F(OneMeterTest, AnEditDuringAReplyWaitIsSentByTheNextTickNotReadInThisOne)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 0.02); // this tick waits for SET_LOAD's slow reply
    bool edited = false;
    QTimer::singleShot(0, [&] {
        // Runs inside the reply wait, after the send half has passed the regulator.
        entry_commit(control(0, "ee_regulator_voltage"), 1.5);
        edited = true;
    });
    Tefficiency_meter_frame *panel = window->panel(0);
    const long long before_ms = clock.now_ms();
    tick();
    ASSERT_TRUE(edited);
    // Waiting for the reply of a command never sent would run into the reply give-up time.
    EXPECT_LT(clock.now_ms() - before_ms, 500) << "no reply was awaited for a command never sent";
    EXPECT_TRUE(panel->setup().regulator_changed) << "the edit waits for the next apply step";
    EXPECT_LT(bench.meter(0).state().regulator_voltage, 1e-30 + 1e-9);
    tick();
    EXPECT_EQ(window->panel(0), panel) << "no rebuild";
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 1.5, 1e-6);
    EXPECT_FALSE(panel->setup().regulator_changed);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0.02, 1e-7);
}

TEST_F(OneMeterTest, PickingALoadRangeSendsTheZeroItShows)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 0.05);
    tick();
    ASSERT_NEAR(bench.meter(0).state().load_current, 0.05, 1e-7);

    // The user picks "1A": the track bar goes to 0 and the record holds 0 A; the meter must
    // not go on drawing 50 mA behind a panel that reads 0.
    auto *range = control<QComboBox>(0, "cb_range");
    range->setCurrentIndex(1);
    emit range->activated(1);
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    EXPECT_EQ(track_bar_position(control(0, "tb_current")), 0);
    EXPECT_DOUBLE_EQ(s.load_current, 0);
    EXPECT_TRUE(s.load_changed);
    tick();
    EXPECT_NEAR(bench.meter(0).state().load_current, 0, 1e-30);
    EXPECT_FALSE(s.load_changed);

    // Showing a current (a refresh) moves range and bar without marking anything pending.
    window->panel(0)->control_frame->refresh_load();
    EXPECT_FALSE(s.load_changed);
}

TEST_F(OneMeterTest, ALoadedSetupReachesTheMeterAsTheTabsShowIt)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    t_efficiency_meter_setup &s = panel->setup();
    const QString file = config.path() + QStringLiteral("/bench.ems");

    // A setup file with other outputs than the meter has now.
    const t_efficiency_meter_setup before = s;
    s.load_current = 0.2;
    s.voltage1 = 1.5;
    s.voltage2 = 0.75;
    s.regulator_voltage = 2;
    s.pwm_output_enabled = true;
    s.pwm_voltage = 3.3;
    s.measurement_oversample = 4;
    s.gpib_ps_address = 9;
    panel->save_setup(file);
    s = before;
    ASSERT_NEAR(bench.meter(0).state().vout1, 0, 1e-30);

    panel->load_setup(file);
    EXPECT_DOUBLE_EQ(entry_value(control(0, "ne_v1")), 1.5);
    EXPECT_DOUBLE_EQ(entry_value(control(0, "ee_regulator_voltage")), 2);
    EXPECT_EQ(control<QComboBox>(0, "cb_gpib_ps_address")->currentIndex(), 9);
    tick();
    const SimMeterState &m = bench.meter(0).state();
    EXPECT_NEAR(m.load_current, 0.2, 1e-7);
    EXPECT_NEAR(m.vout1, 1.5, 1e-3);
    EXPECT_NEAR(m.vout2, 0.75, 1e-3);
    EXPECT_NEAR(m.regulator_voltage, 2, 1e-3);
    // A full refresh of the control tab switches the PWM output off unless the servo drives
    // it; whatever the PWM tab shows is what the meter has.
    EXPECT_EQ(m.pwm_enabled, control<QCheckBox>(0, "cb_pwm_enabled")->isChecked());
    EXPECT_NEAR(m.pwm_voltage, 3.3, 1e-2);
    EXPECT_EQ(m.measurement_oversample, 4);
    EXPECT_FALSE(s.load_changed || s.voltages_changed || s.regulator_changed || s.sample_rates_changed);
}

namespace {
// One meter and the maker's USB-to-GPIB adapter with its supply and load at address 5.
class MeterWithGpibAdapterTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        adapter = &bench.add_gpib_adapter();
        BenchWindowTest::SetUp();
    }
    SimGpibAdapter *adapter = nullptr;
};
} // namespace

TEST_F(MeterWithGpibAdapterTest, PanelCommandsReachTheInstrumentsThroughTheAdapter)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    const t_efficiency_meter_setup &s = panel->setup();
    ASSERT_EQ(s.gpib_ps_address, 5);

    // The GPIB tab's SEND buttons: the templates with %V and %I filled in, 3 decimals.
    control<QLineEdit>(0, "ed_gpib_ps_command")->setText("APPLY P6V,%V,%I");
    entry_commit(control(0, "ne_gpib_ps_voltage"), 7.5);
    control<QPushButton>(0, "bt_send_gpib_ps_command")->click();
    entry_commit(control(0, "ne_gpib_cl_current"), 0.25);
    control<QPushButton>(0, "bt_send_gpib_cl_command")->click();
    const std::size_t before = adapter->transfers().size();
    tick();
    // Both instruments listen at address 5 and see every line; supply first, then load.
    std::vector<QByteArray> lines;
    for (std::size_t i = before; i < adapter->transfers().size(); ++i) {
        EXPECT_EQ(adapter->transfers()[i].address, 5);
        lines.push_back(adapter->transfers()[i].line);
    }
    EXPECT_EQ(lines, (std::vector<QByteArray>{"APPLY P6V,7.500,1.000", "CURRENT 0.250"}));
    EXPECT_DOUBLE_EQ(adapter->supply()->voltage(), 7.5);
    EXPECT_DOUBLE_EQ(adapter->load()->current(), 0.25);
    EXPECT_FALSE(panel->gpib_error());
    EXPECT_FALSE(s.gpib_changed || s.supply_send_requested || s.load_send_requested);

    // The GPIB load selected on the Load/Servo tab takes the load current instead of the
    // internal load, and the meter waits the settling time for it.
    control<QRadioButton>(0, "rb_GPIB_current_load")->click();
    entry_commit(control(0, "ee_current"), 1.5);
    EXPECT_FALSE(s.current_load_internal);
    tick();
    EXPECT_DOUBLE_EQ(adapter->load()->current(), 1.5);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0, 1e-30) << "the internal load stays off";
    EXPECT_FALSE(s.load_changed);
    tick();
    EXPECT_NEAR(panel->current_2(), 1.5, 1e-2) << "the meter's own traffic stays in step";

    // Nobody listens at address 9: the adapter's error text, and for the load a message box.
    control<QComboBox>(0, "cb_gpib_cl_address")->setCurrentIndex(9);
    control<QPushButton>(0, "bt_send_gpib_cl_command")->click();
    tick();
    EXPECT_TRUE(panel->gpib_error());
    EXPECT_EQ(panel->gpib_error_description(), "GPIB No Listener Timeout");
    auto *box = panel->findChild<QMessageBox *>("gpib_load_error");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "GPIB No Listener Timeout");
    EXPECT_TRUE(box->windowTitle().isEmpty());
}

TEST_F(MeterWithGpibAdapterTest, TheSafeStateTurnsOffTheLoadThatIsNotSelectedToo)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    Heatsink &load_heatsink = bench.meter(0).load_heatsink();
    load_heatsink.thermal_resistance = 0; // hold the temperature where the test puts it
    const auto heatsink_at = [&](double temperature) {
        load_heatsink.ambient = load_heatsink.temperature = temperature;
        clock.advance_ms(6000); // the next temperature poll is due
        tick(2);
    };

    struct Case {
        const char *first_load;  // the load set first
        const char *second_load; // the load selected when the heatsink trips
        const char *why;
    };
    const Case cases[] = {
        {"rb_internal_current_load", "rb_GPIB_current_load", "the internal load still drew its last current"},
        {"rb_GPIB_current_load", "rb_internal_current_load", "the GPIB load still drew its last current"},
    };
    for (const Case &c : cases) {
        control<QRadioButton>(0, c.first_load)->click();
        entry_commit(control(0, "ee_current"), 0.5);
        tick();
        control<QRadioButton>(0, c.second_load)->click();
        entry_commit(control(0, "ee_current"), 0.3);
        tick();
        const bool internal_first = std::string(c.first_load) == "rb_internal_current_load";
        const double internal = bench.meter(0).state().load_current;
        const double gpib = adapter->load()->current();
        ASSERT_NEAR(internal_first ? internal : gpib, 0.5, 1e-6) << "switching loads leaves the first one on";
        ASSERT_NEAR(internal_first ? gpib : internal, 0.3, 1e-6);

        heatsink_at(76);
        EXPECT_TRUE(panel->load_limit()) << c.why;
        EXPECT_NEAR(bench.meter(0).state().load_current, 0, 1e-30) << c.why;
        EXPECT_DOUBLE_EQ(adapter->load()->current(), 0) << c.why;
        heatsink_at(40);
        EXPECT_FALSE(panel->load_limit());
    }
}

TEST_F(OneMeterTest, EverySettingCarriesTheSettlingTimeOfTheSetupTab)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    const t_efficiency_meter_setup &s = panel->setup();
    // Automatic settling is on by default; with no load current there is nothing to settle.
    entry_commit(control(0, "ee_regulator_voltage"), 1);
    tick();
    EXPECT_EQ(bench.meter(0).state().regulator_settling_ms, 0);

    // A fixed delay from the Setup tab goes with every setting; above 100 ms the panel says
    // it is settling.
    control<QCheckBox>(0, "cb_auto_settling")->click();
    struct Case {
        double seconds;
        int sent_ms;
        bool settling;
    };
    const Case cases[] = {{0.25, 250, true}, {0.1, 100, false}, {0.05, 50, false}};
    for (const Case &c : cases) {
        track_set_value(control(0, "tb_settling_time"), c.seconds);
        tick(); // the Setup tab's edit also sends the load setting
        entry_commit(control(0, "ee_current"), 0.2);
        entry_commit(control(0, "ee_regulator_voltage"), 1.5);
        entry_commit(control(0, "ne_v1"), 0.5);
        tick();
        const SimMeterState &m = bench.meter(0).state();
        EXPECT_EQ(m.load_settling_ms, c.sent_ms) << c.seconds;
        EXPECT_EQ(m.regulator_settling_ms, c.sent_ms) << c.seconds;
        EXPECT_EQ(m.vout_settling_ms, c.sent_ms) << c.seconds;
        EXPECT_EQ(panel->settling_in_progress(), c.settling) << c.seconds;
        EXPECT_EQ(s.settling_time, c.sent_ms) << c.seconds;
    }
}

TEST_F(OneMeterTest, MoreLoadUnderAFixedRegulatorVoltageGetsTheRegulatorCut)
{
    // Only the power limit may hold the regulator back here, not a heatsink latch.
    bench.meter(0).regulator_heatsink().thermal_resistance = 0;
    bench.meter(0).load_heatsink().thermal_resistance = 0;
    const SimMeter &meter = bench.meter(0);
    const auto regulator_power = [&] { return meter.state().regulator_voltage * meter.state().operating_point.i1; };
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    const t_efficiency_meter_setup &s = panel->setup();
    entry_commit(control(0, "ee_current"), 2); // about 11 W into the converter
    tick(2);
    // 6 V of the 12 V supply at about 1.8 A: more than the panel's 4 V, as a program or a
    // setup file may ask.
    panel->setup().regulator_voltage = 6;
    panel->setup().regulator_changed = true;
    tick(2);
    ASSERT_NEAR(meter.state().regulator_voltage, 6, 1e-5) << "safe at the small load";

    // 15 A at 5 V with its losses draws about 100 W, some 16.6 A through the 6 V regulator:
    // about 100 W in the regulator, while no regulator setting changes.
    entry_commit(control(0, "ee_current"), 15);
    tick();
    const double i1 = panel->current_1();
    ASSERT_GT(regulator_power(), 90) << "the load alone took the regulator over its limit";
    tick();
    const double expected = regulator_limited_power / i1;
    EXPECT_NEAR(s.regulator_voltage, expected, 1e-9) << "cut at the input current measured";
    EXPECT_NEAR(meter.state().regulator_voltage, expected, 1e-5);
    EXPECT_LE(regulator_power(), regulator_limited_power + 0.5);
    EXPECT_NEAR(entry_value(control(0, "ee_regulator_voltage")), expected, 0.01) << "the panel shows the cut value";

    // Within the limit now: nothing more is marked or sent.
    tick();
    EXPECT_FALSE(s.regulator_changed);
    EXPECT_NEAR(meter.state().regulator_voltage, expected, 1e-5);
    EXPECT_LE(regulator_power(), regulator_limited_power + 0.5);
}

TEST_F(OneMeterTest, ARisingOutputVoltageGetsTheInternalLoadCut)
{
    bench.meter(0).regulator_heatsink().thermal_resistance = 0;
    bench.meter(0).load_heatsink().thermal_resistance = 0;
    const SimMeter &meter = bench.meter(0);
    const auto load_power = [&] { return meter.state().load_current * meter.state().operating_point.v2; };
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    const t_efficiency_meter_setup &s = panel->setup();
    entry_commit(control(0, "ee_current"), 18); // 90 W at 5 V
    tick(2);
    ASSERT_NEAR(meter.state().load_current, 18, 1e-5) << "safe at 5 V";
    ASSERT_FALSE(s.load_limited);

    // Control voltage 1 at 4 V raises V2 to 7 V: 126 W in the load at the same 18 A.
    entry_commit(control(0, "ne_v1"), 4);
    tick();
    const double v2 = panel->voltage_2();
    ASSERT_NEAR(v2, 7, 0.05);
    ASSERT_GT(load_power(), 120) << "the output voltage alone took the load over its limit";
    tick();
    const double expected = internal_load_power_limit / v2;
    EXPECT_NEAR(s.load_current, expected, 1e-9) << "cut at the output voltage measured";
    EXPECT_NEAR(meter.state().load_current, expected, 1e-5);
    EXPECT_LE(load_power(), internal_load_power_limit + 0.5);
    EXPECT_TRUE(s.load_limited);
    EXPECT_NEAR(entry_value(control(0, "ee_current")), expected, 0.01) << "the panel shows the cut value";

    // At its cut value the load is not marked again.
    tick();
    EXPECT_FALSE(s.load_changed);
    EXPECT_NEAR(meter.state().load_current, expected, 1e-5);
    EXPECT_LE(load_power(), internal_load_power_limit + 0.5);
}

TEST_F(OneMeterTest, IdentifyAndItsSlowAcknowledgeStayInsideTheApplyStep)
{
    start_measuring();
    SimMeter &meter = bench.meter(0);
    ASSERT_EQ(meter.state().identify_count, 0);
    control<QPushButton>(0, "bt_identify")->click();
    EXPECT_EQ(meter.state().identify_count, 0) << "the button only asks; the next tick sends";
    const long long before_ms = clock.now_ms();
    tick();
    EXPECT_EQ(meter.state().identify_count, 1);
    // The meter is busy 300 ms with IDENTIFY before it acknowledges: the tick waited for it
    // and read every reply, so nothing is left over for the next exchange.
    EXPECT_GE(clock.now_ms() - before_ms, 300);
    EXPECT_EQ(meter.queued(), 0u);
    EXPECT_FALSE(window->meter().error());
    tick();
    EXPECT_EQ(meter.state().identify_count, 1) << "sent once per click";
    EXPECT_NEAR(window->panel(0)->voltage_1(), 12, 0.01) << "the measurements stay in step";
    EXPECT_NEAR(window->panel(0)->voltage_2(), 5, 0.01);
}

TEST_F(MeterWithGpibAdapterTest, AChangedGpibSupplyIsSentWithAWaitOfTheSettlingTime)
{
    start_measuring();
    t_efficiency_meter_setup &s = window->panel(0)->setup();
    s.auto_settling = false;
    s.settling_time = 250; // ms
    s.gpib_ps_voltage = 7.5;
    s.gpib_ps_current = 2;
    s.gpib_supply_changed = true;
    const long long before_ms = clock.now_ms();
    tick();
    EXPECT_FALSE(s.gpib_supply_changed);
    EXPECT_DOUBLE_EQ(adapter->supply()->voltage(), 7.5);
    // The supply command, then WAIT with the settling time on the meter, whose slow
    // acknowledge the same apply step reads.
    EXPECT_EQ(bench.meter(0).state().wait_ms, 250);
    EXPECT_GE(clock.now_ms() - before_ms, 250);
    EXPECT_EQ(bench.meter(0).queued(), 0u);
    bool waited = false;
    for (const SimMeterCommand &c : bench.meter(0).last_commands())
        waited = waited || (c.opcode == meter_protocol::WAIT && c.time_us >= before_ms * 1000);
    EXPECT_TRUE(waited);
}

TEST_F(OneMeterTest, TheIdleStatePollsTheHeatsinksEverySixSecondsAndMeasuresNothing)
{
    start_measuring();
    Heatsink &load_heatsink = bench.meter(0).load_heatsink();
    load_heatsink.thermal_resistance = 0; // hold the temperature where the test puts it
    window->pc_main->setCurrentIndex(1);
    tick(2);
    ASSERT_EQ(window->state(), BenchState::idle);
    auto *label = control<QLabel>(0, "lb_load_heatsink_temperature");

    struct Step {
        int advance_ms;
        double temperature;
        const char *label;
    };
    // The poll is due 6 s after the last one.
    const Step steps[] = {{6000, 50, "50C"}, {3000, 55, "50C"}, {3000, 55, "55C"}, {6000, 66, "66C"}};
    for (const Step &step : steps) {
        load_heatsink.ambient = load_heatsink.temperature = step.temperature;
        const auto measured = bench.meter(0).command_count();
        clock.advance_ms(step.advance_ms);
        tick();
        EXPECT_EQ(label->text(), step.label) << step.temperature;
        EXPECT_EQ(window->state(), BenchState::idle);
        const std::vector<SimMeterCommand> &history = bench.meter(0).last_commands();
        const auto fresh = static_cast<std::ptrdiff_t>(bench.meter(0).command_count() - measured);
        ASSERT_LE(fresh, static_cast<std::ptrdiff_t>(history.size()));
        for (auto c = history.end() - fresh; c != history.end(); ++c) {
            EXPECT_NE(c->opcode, meter_protocol::MEASURE) << "idle ticks measure nothing";
            EXPECT_NE(c->opcode, meter_protocol::MEASURE_WITH_LOAD) << "idle ticks measure nothing";
        }
    }
    EXPECT_TRUE(label->styleSheet().contains("red")) << "red from 65 C";
}

// With no USB-to-GPIB adapter, a panel reaches its instruments through the VISA layer and the
// GPIB gateway on the loopback; an address change closes the session and opens the new one.
TEST_F(OneMeterTest, GpibSendThroughTheVisaGatewayAndReopenOnAnAddressChange)
{
    SimGpibGateway gateway;
    ASSERT_TRUE(gateway.start());
    SimScpiSupply at_5(5), at_9(9);
    gateway.add_instrument(&at_5);
    gateway.add_instrument(&at_9);
    VisaGatewaySettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = gateway.port();
    VisaResourceManager::configure_gateway(settings);
    struct Unconfigure {
        ~Unconfigure() { VisaResourceManager::configure_gateway(VisaGatewaySettings{}); }
    } unconfigure;

    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    panel->setup().gpib_ps_address = 5;
    EXPECT_TRUE(panel->send_gpib_supply(2, 5.5));
    EXPECT_FALSE(panel->gpib_error());
    EXPECT_EQ(panel->gpib_error_description(), "OK");
    // The gateway serves from a thread of its own: give it the time a real controller takes.
    const auto delivered = [&](qsizetype lines) {
        QElapsedTimer waited;
        waited.start();
        while (gateway.bus_log().size() < lines && waited.elapsed() < 5000)
            QThread::msleep(2);
        return gateway.bus_log().size() >= lines;
    };
    ASSERT_TRUE(delivered(1));
    {
        const auto hold = gateway.lock();
        EXPECT_DOUBLE_EQ(at_5.voltage(), 5.5);
        EXPECT_DOUBLE_EQ(at_9.voltage(), 0);
    }

    panel->setup().gpib_ps_address = 9;
    EXPECT_TRUE(panel->send_gpib_supply(1, 3.3));
    EXPECT_FALSE(panel->gpib_error());
    ASSERT_TRUE(delivered(2));
    {
        const auto hold = gateway.lock();
        EXPECT_DOUBLE_EQ(at_9.voltage(), 3.3);
        EXPECT_DOUBLE_EQ(at_5.voltage(), 5.5) << "the old address hears nothing more";
    }
    // Each data line went to the address of its time.
    QList<int> addresses;
    for (const SimGpibGateway::BusMessage &m : gateway.bus_log())
        addresses << m.address;
    EXPECT_EQ(addresses, QList<int>({5, 9}));
    tick();
    EXPECT_NEAR(panel->voltage_1(), 12, 0.05) << "the meter's own traffic is undisturbed";
}

// A sweep locks its meters' panels (the meter's settings are the sweep's) and releases them
// when it ends; the release must hand every control back.
TEST_F(OneMeterTest, ASweepLockDisablesThePanelsAndItsReleaseEnablesThemAgain)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    const char *const locked[] = {"ee_current", "tb_current", "cb_range", "ee_regulator_voltage", "cb_servo_enabled",
                                  "cb_servo_control_source", "ee_servo_value"};
    auto *pwm_enabled = control<QCheckBox>(0, "cb_pwm_enabled");
    for (const char *name : locked)
        ASSERT_TRUE(control(0, name)->isEnabled()) << name;
    ASSERT_TRUE(pwm_enabled->isEnabled());

    panel->setup().sweep_running = true;
    panel->update_panel_states();
    for (const char *name : locked)
        EXPECT_FALSE(control(0, name)->isEnabled()) << name;
    EXPECT_FALSE(pwm_enabled->isEnabled());

    panel->setup().sweep_running = false;
    panel->update_panel_states();
    for (const char *name : locked)
        EXPECT_TRUE(control(0, name)->isEnabled()) << name;
    EXPECT_TRUE(pwm_enabled->isEnabled());
}
