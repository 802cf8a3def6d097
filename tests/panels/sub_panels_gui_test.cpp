// The sub-panels on their own, each with a record: what an edit stores and marks pending,
// what a refresh shows without storing, and which controls the panels lock.
#include "meter/efficiency_meter_setup.h"
#include "panels/PWMFrame.h"
#include "panels/SetupFrame.h"
#include "panels/control_frame_unit.h"
#include "panels/gpib_frame.h"
#include "panels/panel_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

// Drives the load current three ways against one record: the track bar, whose position maps to
// amperes through the chosen range; a typed value, which bypasses the bar's steps; and the zero
// button. Each way must store the value and mark load_changed.
TEST(ControlFrame, TrackBarAndTypedCurrents)
{
    t_efficiency_meter_setup s;
    Tcontrol_frame frame(s);
    frame.refresh_all();

    frame.cb_range->setCurrentIndex(1);
    // The range handler is called explicitly after each index change, so the new range is in force
    // before the track bar is moved.
    frame.cb_rangeChange();
    track_set_position(frame.tb_current, 150); // "1A" range: (150 - 90) x 1e-5 x 10
    // (150 - 90) × 1e-4 = 60e-4 = 6e-3 A, so the tolerance allows only floating-point rounding.
    EXPECT_NEAR(s.load_current, 6e-3, 1e-15);
    EXPECT_TRUE(s.load_changed);

    frame.cb_range->setCurrentIndex(3);
    frame.cb_rangeChange();
    // The "30A" range has 300 increments, and position 300 gives 30 A: the top of the bar is the
    // range's full scale, 0.1 A per increment.
    EXPECT_EQ(track_increments(frame.tb_current), 300);
    EXPECT_DOUBLE_EQ(s.load_current, 0) << "a new range starts at 0";
    EXPECT_TRUE(s.load_changed) << "and that 0 goes to the meter";
    track_set_position(frame.tb_current, 300);
    EXPECT_NEAR(s.load_current, 30, 1e-12);
    EXPECT_EQ(frame.cb_range->itemText(3), "30A");

    // A typed current is stored as entered, not snapped to a track-bar increment, and the range
    // box goes back to index 0.
    entry_commit(frame.ee_current, 0.0123);
    EXPECT_DOUBLE_EQ(s.load_current, 0.0123) << "typed values are stored exactly";
    EXPECT_EQ(frame.cb_range->currentIndex(), 0);

    // Zero clears both the load current and the panel current, and still marks the load pending so
    // the 0 is sent.
    frame.bt_zero->click();
    EXPECT_DOUBLE_EQ(s.load_current, 0);
    EXPECT_DOUBLE_EQ(s.panel_current, 0);
    EXPECT_TRUE(s.load_changed);
}

// Picking a servo control source resets that source's output and loads its starting slope and
// probing mode into the record.
TEST(ControlFrame, ServoSourcesResetTheirOutputs)
{
    t_efficiency_meter_setup s;
    Tcontrol_frame frame(s);
    frame.refresh_all();
    s.pwm_duty_cycle = 0.7;
    frame.cb_servo_control_source->setCurrentIndex(4); // Duty Cycle
    frame.source_measurement_change();
    // Duty cycle as the source: the duty cycle restarts at 0, the PWM source becomes 1, the PWM
    // output is enabled, and the slope probe runs from a starting slope of 10.
    EXPECT_DOUBLE_EQ(s.pwm_duty_cycle, 0);
    EXPECT_EQ(s.pwm_source, 1);
    EXPECT_TRUE(s.pwm_output_enabled);
    EXPECT_TRUE(s.find_slope);
    EXPECT_DOUBLE_EQ(s.servo_slope, 10);

    // With the regulator the slope is a fixed -1, so no probe runs, and the PWM output is switched
    // off again.
    frame.cb_servo_control_source->setCurrentIndex(0); // back to Regulator, Voltage1 measured
    frame.source_measurement_change();
    EXPECT_DOUBLE_EQ(s.servo_slope, -1);
    EXPECT_FALSE(s.find_slope);
    EXPECT_FALSE(s.pwm_output_enabled);

    // The field takes thousandths of the measured unit, so the 2 entered is stored as 0.002.
    entry_commit(frame.ne_servo_maximum_error, 2);
    EXPECT_DOUBLE_EQ(s.servo_maximum_error, 0.002);
}

// Summing locks the load entry, the track bar and the tracking box, but leaves its own box usable.
// The sweep lock is checked afterwards with summing on.
TEST(ControlFrame, SummingLocksTheLoadControlsAndSweepLocksEverything)
{
    t_efficiency_meter_setup s;
    Tcontrol_frame frame(s);
    frame.refresh_all();
    frame.cb_sum->click();
    EXPECT_TRUE(s.current_summing);
    EXPECT_TRUE(s.group_changed);
    EXPECT_FALSE(frame.ee_current->isEnabled());
    EXPECT_FALSE(frame.tb_current->isEnabled());
    EXPECT_TRUE(frame.cb_sum->isEnabled()) << "summing can be switched off again";
    EXPECT_FALSE(frame.cb_track->isEnabled());

    // A membership changed behind the panel's back (a script, a loaded setup) acts like a
    // click when a refresh shows it; a refresh that changes nothing marks nothing.
    struct Case {
        bool summing, tracking;
        bool group_changed;
        const char *why;
    };
    // The cases run in order on one frame, each starting from the boxes the previous one left. The
    // second repeats the first's record, so its refresh finds nothing to change.
    const Case cases[] = {
        {false, false, true, "summing switched off elsewhere"},
        {false, false, false, "the boxes already show the record"},
        {false, true, true, "tracking switched on elsewhere"},
    };
    for (const Case &c : cases) {
        s.current_summing = c.summing;
        s.current_tracking = c.tracking;
        // Cleared before each refresh, so each case sees only the mark its own refresh made.
        s.group_changed = false;
        frame.refresh_load();
        EXPECT_EQ(s.group_changed, c.group_changed) << c.why;
        EXPECT_EQ(frame.cb_sum->isChecked(), c.summing) << c.why;
        EXPECT_EQ(frame.cb_track->isChecked(), c.tracking) << c.why;
        EXPECT_EQ(s.current_summing, c.summing) << c.why;
        EXPECT_EQ(s.current_tracking, c.tracking) << c.why;
    }
    // Summing is put back on, with tracking off, before the sweep lock is applied.
    s.current_tracking = false;
    s.current_summing = true;
    frame.refresh_load();

    s.sweep_running = true;
    // Under a running sweep the regulator entry and the servo box are locked, while the tracking
    // box is expected to stay enabled.
    frame.update_sweep_lock();
    EXPECT_FALSE(frame.ee_regulator_voltage->isEnabled());
    EXPECT_FALSE(frame.cb_servo_enabled->isEnabled());
    EXPECT_TRUE(frame.cb_track->isEnabled());
}

// Covers the settling controls, which auto settling switches between, and the load/meter mode
// switch, which waits for a warning to be acknowledged.
TEST(SetupFrame, SettlingAndLoadMode)
{
    t_efficiency_meter_setup s;
    Tsetup_frame frame(s);
    frame.refresh_setup_panel();
    EXPECT_TRUE(frame.ee_input_capacitance->isEnabled()) << "auto settling is on by default";
    EXPECT_FALSE(frame.tb_settling_time->isEnabled());
    // Defaults shown by a refresh must not raise the sample-rate flag.
    EXPECT_FALSE(s.sample_rates_changed) << "a refresh stores nothing";

    frame.cb_auto_settling->click();
    EXPECT_FALSE(s.auto_settling);
    EXPECT_TRUE(frame.tb_settling_time->isEnabled());
    // A settling time of 0.25 s is stored as 250, so the record holds it in milliseconds. The
    // change marks both the sample rates and the load as pending.
    track_set_value(frame.tb_settling_time, 0.25);
    EXPECT_EQ(s.settling_time, 250);
    EXPECT_TRUE(s.sample_rates_changed);
    EXPECT_TRUE(s.load_changed);

    s.load_changed = s.sample_rates_changed = false;
    frame.rb_meter->click();
    // The warning is looked up by its object name among the frame's children, so it must be
    // parented to the frame and named "load_mode_warning".
    auto *warning = frame.findChild<QMessageBox *>("load_mode_warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), "Switching from current load to current meter mode.\r\n"
                               "Check connection to insure damage will not occur due to excessive current.");
    EXPECT_TRUE(s.load_enabled) << "nothing changes before the warning is acknowledged";
    EXPECT_FALSE(s.load_changed || s.sample_rates_changed);
    // Only the accepted warning commits the switch to meter mode and marks both groups pending.
    warning->accept();
    EXPECT_FALSE(s.load_enabled);
    EXPECT_TRUE(s.load_changed);
    EXPECT_TRUE(s.sample_rates_changed);

    // A refresh that switches the mode back warns too, but stores nothing.
    s.load_enabled = true;
    s.load_changed = s.sample_rates_changed = false;
    // The record says load mode while the radio still shows meter mode, so the refresh flips the
    // radio and warns in the opposite direction.
    frame.refresh_setup_panel();
    EXPECT_TRUE(frame.rb_load->isChecked());
    const auto warnings = frame.findChildren<QMessageBox *>("load_mode_warning");
    ASSERT_FALSE(warnings.isEmpty());
    warning = warnings.last(); // the first one may still wait for its deferred deletion
    EXPECT_TRUE(warning->text().startsWith("Switching from current meter to current load mode."));
    warning->accept();
    EXPECT_TRUE(s.load_enabled);
    EXPECT_FALSE(s.load_changed || s.sample_rates_changed);
}

// 2000 Hz is shown as the first item whose threshold it falls under. Choosing an item stores that
// item's frequency. The clock source moves the usable entries from duty cycle to clock frequency.
TEST(PwmFrame, FrequencyItemsAndClockRange)
{
    t_efficiency_meter_setup s;
    s.pwm_frequency = 2000;
    Tpwm_frame frame(s);
    frame.refresh_pwm_panel();
    EXPECT_EQ(frame.cb_pwm_frequency->currentText(), "5k") << "items are chosen by thresholds";
    EXPECT_FALSE(s.pwm_changed);

    frame.cb_pwm_frequency->setCurrentIndex(4);
    frame.cb_pwm_frequencyChange();
    // Index 4 is the "5k" item, so choosing it stores exactly 5000 Hz.
    EXPECT_DOUBLE_EQ(s.pwm_frequency, 5000);
    EXPECT_TRUE(s.pwm_changed);

    frame.cb_pwm_enabled->click();
    frame.rb_clock->click();
    // With PWM enabled and the clock chosen as the source, the clock entry opens and the
    // duty-cycle entry is locked.
    EXPECT_TRUE(frame.ee_clock_frequency->isEnabled());
    EXPECT_FALSE(frame.ee_pwm_duty_cycle->isEnabled());
    entry_commit(frame.ee_clock_frequency, 2e6);
    EXPECT_EQ(track_increments(frame.tb_clock_frequency), 490) << "100 kHz steps above 1 MHz";
    EXPECT_DOUBLE_EQ(s.pwm_clock_frequency, 2e6);

    s.servo_enabled = true;
    s.servo_control_source = 2; // V1+
    // Control source 2 drives voltage 1, so only that entry is locked; voltage 2 stays editable.
    frame.update_voltage_locks();
    EXPECT_FALSE(frame.ne_v1->isEnabled());
    EXPECT_TRUE(frame.ne_v2->isEnabled());
}

// The send button stores the chosen address, requests a supply command only (not a load command)
// and marks the GPIB group pending. The preceding refresh must mark nothing.
TEST(GpibFrame, SendRequestsAndAddress)
{
    t_efficiency_meter_setup s;
    Tgpib_frame frame(s);
    frame.refresh();
    EXPECT_FALSE(s.gpib_changed);
    frame.cb_gpib_ps_address->setCurrentIndex(7);
    frame.bt_send_gpib_ps_command->click();
    EXPECT_EQ(s.gpib_ps_address, 7);
    EXPECT_TRUE(s.supply_send_requested);
    EXPECT_TRUE(s.gpib_changed);
    EXPECT_FALSE(s.load_send_requested);
}

// Every child widget named with an "ee_" or "ne_" prefix, across all four frames, must state its
// limits in its tooltip. The count floor stops the scan from passing vacuously if the names
// change.
TEST(EntryFields, EveryEntryFieldTellsItsUnitAndLimits)
{
    t_efficiency_meter_setup s;
    Tcontrol_frame control(s);
    Tpwm_frame pwm(s);
    Tsetup_frame setup(s);
    Tgpib_frame gpib(s);
    control.refresh_all();
    int entries = 0;
    for (QWidget *frame : {static_cast<QWidget *>(&control), static_cast<QWidget *>(&pwm),
                           static_cast<QWidget *>(&setup), static_cast<QWidget *>(&gpib)}) {
        for (QWidget *w : frame->findChildren<QWidget *>()) {
            const QString name = w->objectName();
            if (!name.startsWith("ee_") && !name.startsWith("ne_"))
                continue;
            ++entries;
            EXPECT_TRUE(w->toolTip().contains("Limits: ")) << name.toStdString() << ": " << w->toolTip().toStdString();
        }
    }
    EXPECT_GE(entries, 15);

    // Exact tooltips for one field of each kind, including a GPIB field found by name because it
    // is not reached as a member.
    const std::pair<QWidget *, const char *> tips[] = {
        {control.ee_current, "Unit: A. Limits: 0 to 30 A"},
        {control.ee_regulator_voltage, "Unit: V. Limits: 0 to 4 V"},
        {control.ne_servo_maximum_step, "Unit: mV. Limits: 0 to 10000 mV"},
        {gpib.findChild<QWidget *>("ne_gpib_cl_max_current"), "Unit: A. Limits: -500 to 500 A"},
    };
    for (auto [w, tip] : tips) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->toolTip().toStdString(), tip) << w->objectName().toStdString();
    }

    // Measuring a current, the servo fields take amperes.
    control.cb_servo_measurement_source->setCurrentIndex(2);
    control.source_measurement_change();
    EXPECT_EQ(control.ne_servo_maximum_error->toolTip().toStdString(), "Unit: mA. Limits: 0 to 2000 mA");
    EXPECT_EQ(control.ee_servo_value->toolTip().toStdString(), "Unit: A. Limits: -200 to 200 A");
}
