/*
 * Runs the PWM/clock and voltage-output tab: its controls edit the setup record shared with the
 * meter panel, and its show and refresh methods copy that record back into the controls. Two flags
 * keep the two directions apart. With store_edits off, store_pwm_settings and
 * store_voltage_outputs ignore changes, so showing the record never writes it back or sets its
 * changed flags; with echo_values off, the track-bar handlers ignore moves, so setting a track bar
 * from its entry does not echo into the entry again. Enabling follows the PWM check box and source
 * choice, the servo's claim on a voltage output, and a running sweep, which disables the whole
 * tab.
 */
#include "panels/PWMFrame.h"

#include "meter/efficiency_meter_setup.h"
#include "panels/panel_widgets.h"
#include "panels/request_event.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

namespace {
template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}
// Item i of the frequency list stands for pwm_frequencies[i], matching the item texts;
// store_pwm_settings reads it forward and show_pwm_settings maps a frequency back to an item.
constexpr double pwm_frequencies[] = {50, 100, 500, 1000, 5000, 10000}; // Hz, by list item
} // namespace

// Only a reference to the caller's setup record is kept, so the record must outlive this frame.
Tpwm_frame::Tpwm_frame(t_efficiency_meter_setup &setup, QWidget *parent) : QFrame(parent), setup(setup)
{
    setObjectName(QStringLiteral("pwm_frame"));
    cb_pwm_enabled = named(new QCheckBox(QStringLiteral("Enable PWM/Clock"), this), QStringLiteral("cb_pwm_enabled"));
    pn_pwm_source = named(new QWidget(this), QStringLiteral("pn_pwm_source"));
    auto *source_row = new QHBoxLayout(pn_pwm_source);
    rb_pwm = named(new QRadioButton(QStringLiteral("PWM"), pn_pwm_source), QStringLiteral("rb_pwm"));
    rb_clock = named(new QRadioButton(QStringLiteral("Clock"), pn_pwm_source), QStringLiteral("rb_clock"));
    // Starts as PWM source at 100 Hz (item 1); show_pwm_settings later overwrites both from the
    // record.
    rb_pwm->setChecked(true);
    source_row->addWidget(rb_pwm);
    source_row->addWidget(rb_clock);
    Label3 = named(new QLabel(QStringLiteral("Frequency"), this), QStringLiteral("Label3"));
    cb_pwm_frequency = named(new QComboBox(this), QStringLiteral("cb_pwm_frequency"));
    cb_pwm_frequency->addItems({QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1k"),
                                QStringLiteral("5k"), QStringLiteral("10k")});
    cb_pwm_frequency->setCurrentIndex(1);
    ee_pwm_duty_cycle = make_entry(this, QStringLiteral("ee_pwm_duty_cycle"),
                                   {QStringLiteral("PWM Duty Cycle"), QStringLiteral("%"), 50, 100, true, 4, false, 0, 0, 0});
    tb_pwm_duty_cycle = make_track_bar(this, QStringLiteral("tb_pwm_duty_cycle"),
                                       {QStringLiteral("Duty Cycle Adjust"), QStringLiteral("%"), 0, 100, 1000, 0, 3, false});
    ee_clock_frequency = make_entry(this, QStringLiteral("ee_clock_frequency"),
                                    {QStringLiteral("Clock Frequency"), QStringLiteral("hz"), 1000, 50000000, false, 4, false, 1, 2, 0});
    // Starts on the same range apply_clock_range sets for frequencies below 1 MHz.
    tb_clock_frequency = make_track_bar(this, QStringLiteral("tb_clock_frequency"),
                                        {QStringLiteral("Clock Frequency Adjust"), QStringLiteral("hz"), 1000, 999000, 998, 1000, 3, false});
    tb_pwm_output_voltage = make_track_bar(this, QStringLiteral("tb_pwm_output_voltage"),
                                           {QStringLiteral("Output Voltage :"), QStringLiteral("V"), 1.2, 5.3, 4100, 1.2, 4, true});
    Label5 = named(new QLabel(QStringLiteral("Voltage 1"), this), QStringLiteral("Label5"));
    ne_v1 = make_entry(this, QStringLiteral("ne_v1"), {QString(), QStringLiteral("V"), 0, 5, false, 2, true});
    tb_v1 = make_track_bar(this, QStringLiteral("tb_v1"), {QStringLiteral("Voltage 1 Adjust"), QStringLiteral("V"), 0, 5, 5000, 0, 3, false});
    Label10 = named(new QLabel(QStringLiteral("Voltage 2"), this), QStringLiteral("Label10"));
    ne_v2 = make_entry(this, QStringLiteral("ne_v2"), {QString(), QStringLiteral("V"), 0, 5, false, 2, true});
    tb_v2 = make_track_bar(this, QStringLiteral("tb_v2"), {QStringLiteral("Voltage 2 Adjust"), QStringLiteral("V"), 0, 5, 5000, 0, 3, false});
    // These start disabled to match the unchecked enable box; apply_enabling turns them on as the
    // box and source choice require.
    for (QWidget *w : {static_cast<QWidget *>(rb_pwm), static_cast<QWidget *>(rb_clock), static_cast<QWidget *>(Label3),
                       static_cast<QWidget *>(cb_pwm_frequency), ee_pwm_duty_cycle, tb_pwm_duty_cycle, ee_clock_frequency,
                       tb_clock_frequency, tb_pwm_output_voltage})
        w->setEnabled(false);

    auto *grid = new QGridLayout(this);
    grid->addWidget(cb_pwm_enabled, 0, 0);
    grid->addWidget(pn_pwm_source, 0, 1);
    grid->addWidget(Label3, 0, 2);
    grid->addWidget(cb_pwm_frequency, 0, 3);
    grid->addWidget(ee_pwm_duty_cycle, 1, 0);
    grid->addWidget(tb_pwm_duty_cycle, 1, 1, 1, 3);
    grid->addWidget(ee_clock_frequency, 2, 0);
    grid->addWidget(tb_clock_frequency, 2, 1, 1, 3);
    grid->addWidget(tb_pwm_output_voltage, 3, 0, 1, 4);
    // The two voltage outputs share a row, so the page fits a small screen.
    auto *outputs = new QHBoxLayout;
    outputs->addWidget(Label5);
    outputs->addWidget(ne_v1);
    outputs->addWidget(tb_v1, 1);
    outputs->addSpacing(16);
    outputs->addWidget(Label10);
    outputs->addWidget(ne_v2);
    outputs->addWidget(tb_v2, 1);
    grid->addLayout(outputs, 4, 0, 1, 4);
    pack_panel_grid(grid);

    // activated fires only on a user's choice, not on setCurrentIndex, so show_pwm_settings
    // changing the item does not store anything.
    connect(cb_pwm_frequency, &QComboBox::activated, this, [this] { cb_pwm_frequencyChange(); });
    on_entry_change(ee_pwm_duty_cycle, this, [this] { ee_pwm_duty_cycleValueChange(); });
    on_track_change(tb_pwm_duty_cycle, this, [this] { tb_pwm_duty_cycleValueChange(); });
    on_entry_change(ee_clock_frequency, this, [this] { ee_clock_frequencyValueChange(); });
    on_track_change(tb_clock_frequency, this, [this] { tb_clock_frequencyValueChange(); });
    on_track_change(tb_pwm_output_voltage, this, [this] { tb_pwm_output_voltageValueChange(); });
    // clicked is emitted for user clicks, not setChecked, so show_pwm_settings and
    // refresh_pwm_panel toggling these do not reach the click handlers.
    connect(cb_pwm_enabled, &QCheckBox::clicked, this, [this] { cb_pwm_enabledClick(); });
    connect(rb_pwm, &QRadioButton::clicked, this, [this] { rb_pwmClick(); });
    connect(rb_clock, &QRadioButton::clicked, this, [this] { rb_clockClick(); });
    on_entry_change(ne_v1, this, [this] { ne_v1ValueChange(); });
    on_entry_change(ne_v2, this, [this] { ne_v2ValueChange(); });
    on_track_change(tb_v1, this, [this] { tb_v1ValueChange(); });
    on_track_change(tb_v2, this, [this] { tb_v2ValueChange(); });
}

void Tpwm_frame::show_pwm_settings()
{
    // Off while the controls are set from the record, so any entry handlers that fire do not write
    // the same values back.
    store_edits = false;
    const double f = setup.pwm_frequency;
    // Picks the smallest listed frequency not below f: 750 Hz fails f > 1000 but passes f > 500,
    // giving item 3 ("1k"); 1000 Hz also gives item 3, anything above 5000 gives "10k", and 50 or
    // less gives "50".
    cb_pwm_frequency->setCurrentIndex(f > 5000 ? 5 : f > 1000 ? 4 : f > 500 ? 3 : f > 100 ? 2 : f > 50 ? 1 : 0);
    // The record holds the duty cycle as a fraction, shown as percent: 0.25 appears as 25.
    track_set_value(tb_pwm_duty_cycle, setup.pwm_duty_cycle * 100);
    entry_set_value(ee_pwm_duty_cycle, setup.pwm_duty_cycle * 100);
    track_set_value(tb_pwm_output_voltage, setup.pwm_voltage);
    // Source 1 means PWM; every other value shows as Clock.
    rb_pwm->setChecked(setup.pwm_source == 1);
    rb_clock->setChecked(setup.pwm_source != 1);
    entry_set_value(ee_clock_frequency, setup.pwm_clock_frequency);
    apply_clock_range(setup.pwm_clock_frequency);
    // Always ends with storing on, which is why refresh_pwm_panel turns it off again before its
    // next step.
    store_edits = true;
}

void Tpwm_frame::apply_clock_range(double hz)
{
    // Off so the range change and value set below do not run tb_clock_frequencyValueChange and
    // write the track value into the entry.
    echo_values = false;
    // Below 1 MHz the bar spans 1 kHz to 999 kHz, otherwise 1 MHz to 50 MHz; for example 2.5e6 Hz
    // selects the upper range.
    if (hz < 1000000)
        track_set_range(tb_clock_frequency, 1000, 999000, 998);
    else
        track_set_range(tb_clock_frequency, 1000000, 5e7, 490);
    track_set_value(tb_clock_frequency, hz);
    echo_values = true;
}

void Tpwm_frame::ee_clock_frequencyValueChange()
{
    // The range is set from the entry before storing, so the bar can show values on either side of
    // 1 MHz.
    apply_clock_range(entry_value(ee_clock_frequency));
    store_pwm_settings();
}

void Tpwm_frame::show_voltage_outputs()
{
    // The previous flag is restored, not forced on, so a call from refresh_pwm_panel keeps storing
    // off for its remaining steps.
    const bool saved = store_edits;
    store_edits = false;
    track_set_value(tb_v1, setup.voltage1);
    entry_set_value(ne_v1, setup.voltage1);
    track_set_value(tb_v2, setup.voltage2);
    entry_set_value(ne_v2, setup.voltage2);
    store_edits = saved;
}

void Tpwm_frame::refresh_pwm_panel()
{
    store_edits = false;
    show_pwm_settings();
    // show_pwm_settings just turned storing back on, so it is cleared again before the voltage
    // outputs are shown.
    store_edits = false;
    show_voltage_outputs();
    cb_pwm_enabled->setChecked(setup.pwm_output_enabled);
    apply_enabling();
    // The controls now match the record, so its pending change flags are cleared here.
    setup.pwm_changed = false;
    setup.voltages_changed = false;
    update_voltage_locks();
    store_edits = true;
}

void Tpwm_frame::store_pwm_settings()
{
    if (!store_edits)
        return;
    // Posts request_postpone_tick before the record changes, on every stored edit.
    send_request(request_postpone_tick);
    setup.pwm_output_enabled = cb_pwm_enabled->isChecked();
    setup.pwm_clock_frequency = entry_value(ee_clock_frequency);
    setup.pwm_voltage = track_value(tb_pwm_output_voltage);
    setup.pwm_source = rb_pwm->isChecked() ? 1 : 0;
    // The entry holds percent and the record a fraction: 40 is stored as 0.4.
    setup.pwm_duty_cycle = entry_value(ee_pwm_duty_cycle) / 100;
    const int item = cb_pwm_frequency->currentIndex();
    // An index outside the six items, such as -1 with nothing selected, leaves pwm_frequency
    // unchanged.
    if (item >= 0 && item < 6)
        setup.pwm_frequency = pwm_frequencies[item];
    setup.pwm_changed = true;
}

void Tpwm_frame::store_voltage_outputs()
{
    if (!store_edits)
        return;
    send_request(request_postpone_tick);
    setup.voltage1 = entry_value(ne_v1);
    setup.voltage2 = entry_value(ne_v2);
    setup.voltages_changed = true;
}

void Tpwm_frame::cb_pwm_frequencyChange() { store_pwm_settings(); }

void Tpwm_frame::ee_pwm_duty_cycleValueChange()
{
    // The track bar is set with echo off so its handler does not set the entry again, then the
    // record is stored once.
    echo_values = false;
    track_set_value(tb_pwm_duty_cycle, entry_value(ee_pwm_duty_cycle));
    echo_values = true;
    store_pwm_settings();
}

void Tpwm_frame::tb_pwm_duty_cycleValueChange()
{
    // Returns when the move came from code (an entry edit or a range change) rather than the user,
    // avoiding a loop between bar and entry.
    if (!echo_values)
        return;
    entry_set_value(ee_pwm_duty_cycle, track_value(tb_pwm_duty_cycle));
    store_pwm_settings();
}

void Tpwm_frame::tb_clock_frequencyValueChange()
{
    if (!echo_values)
        return;
    entry_set_value(ee_clock_frequency, track_value(tb_clock_frequency));
    store_pwm_settings();
}

void Tpwm_frame::tb_pwm_output_voltageValueChange() { store_pwm_settings(); }

void Tpwm_frame::cb_pwm_enabledClick()
{
    // Enabling is updated before the store so the new source or enable state is reflected in the
    // controls first.
    apply_enabling();
    store_pwm_settings();
}

void Tpwm_frame::rb_pwmClick()
{
    apply_enabling();
    store_pwm_settings();
}

void Tpwm_frame::rb_clockClick()
{
    apply_enabling();
    store_pwm_settings();
}

void Tpwm_frame::ne_v1ValueChange()
{
    echo_values = false;
    track_set_value(tb_v1, entry_value(ne_v1));
    echo_values = true;
    store_voltage_outputs();
}

void Tpwm_frame::ne_v2ValueChange()
{
    echo_values = false;
    track_set_value(tb_v2, entry_value(ne_v2));
    echo_values = true;
    store_voltage_outputs();
}

void Tpwm_frame::tb_v1ValueChange()
{
    if (!echo_values)
        return;
    entry_set_value(ne_v1, track_value(tb_v1));
    store_voltage_outputs();
}

void Tpwm_frame::tb_v2ValueChange()
{
    if (!echo_values)
        return;
    entry_set_value(ne_v2, track_value(tb_v2));
    store_voltage_outputs();
}

void Tpwm_frame::apply_enabling()
{
    // During a sweep update_pwm_sweep_lock keeps every control disabled, so enabling is left alone
    // until it ends.
    if (setup.sweep_running)
        return;
    const bool on = cb_pwm_enabled->isChecked();
    const bool clock = rb_clock->isChecked();
    tb_pwm_output_voltage->setEnabled(on);
    rb_clock->setEnabled(on);
    rb_pwm->setEnabled(on);
    // With PWM on and Clock chosen, only the clock frequency controls are enabled; with PWM
    // chosen, the duty cycle and frequency controls are enabled instead, and the output voltage
    // bar follows the enable box alone.
    tb_clock_frequency->setEnabled(on && clock);
    ee_clock_frequency->setEnabled(on && clock);
    for (QWidget *w : {tb_pwm_duty_cycle, ee_pwm_duty_cycle, static_cast<QWidget *>(cb_pwm_frequency),
                       static_cast<QWidget *>(Label3)})
        w->setEnabled(on && !clock);
}

void Tpwm_frame::update_voltage_locks()
{
    // With the servo enabled, control source 2 disables voltage 1's controls and source 3 voltage
    // 2's, so the user cannot edit an output the servo is driving.
    const bool v1_owned = setup.servo_enabled && setup.servo_control_source == 2;
    const bool v2_owned = setup.servo_enabled && setup.servo_control_source == 3;
    for (QWidget *w : {tb_v1, ne_v1, static_cast<QWidget *>(Label5)})
        w->setEnabled(!v1_owned);
    for (QWidget *w : {tb_v2, ne_v2, static_cast<QWidget *>(Label10)})
        w->setEnabled(!v2_owned);
}

void Tpwm_frame::update_pwm_sweep_lock()
{
    // Once the sweep stops, the locks, the enable box and the whole panel are restored from the
    // record, which also reapplies enabling.
    if (!setup.sweep_running) {
        update_voltage_locks();
        cb_pwm_enabled->setEnabled(true);
        refresh_pwm_panel();
        return;
    }
    // findChildren searches recursively, so this also disables the radio buttons inside
    // pn_pwm_source and every widget within the entries and track bars.
    for (QWidget *w : findChildren<QWidget *>())
        w->setEnabled(false);
}
