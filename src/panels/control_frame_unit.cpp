/*
 * Builds the control tab over a shared t_efficiency_meter_setup record: load current (range, bar,
 * typed entry, load source, Zero), summing and tracking with a ratio, servo settings and regulator
 * voltage. The refresh_* methods copy the record into the widgets inside without_storing, so the
 * signals they raise store nothing. User edits write the record, raise its *_changed flags and
 * call send_request(request_postpone_tick). store_edits decides whether a handler writes the
 * record, and show_values whether values are echoed into widgets. update_load_enables,
 * update_servo_labels and update_sweep_lock enable controls from the record's mode and the sweep
 * state.
 */
#include "panels/control_frame_unit.h"

#include "meter/efficiency_meter_setup.h"
#include "panels/load_current_scale.h"
#include "panels/panel_widgets.h"
#include "panels/request_event.h"
#include "panels/servo_loop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {
QLabel *make_label(QWidget *parent, const QString &name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}
template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}
} // namespace

// Restores the earlier value rather than setting it true, so a call nested inside a refresh leaves
// storing off for the rest of that refresh.
template <class F> void Tcontrol_frame::without_storing(F f)
{
    const bool saved = store_edits;
    store_edits = false;
    f();
    store_edits = saved;
}

Tcontrol_frame::Tcontrol_frame(t_efficiency_meter_setup &setup, QWidget *parent) : QFrame(parent), setup(setup)
{
    setObjectName(QStringLiteral("control_frame"));
    auto *grid = new QGridLayout(this);

    Label2 = make_label(this, QStringLiteral("Label2"), QStringLiteral("Range"));
    cb_range = named(new QComboBox(this), QStringLiteral("cb_range"));
    cb_range->addItems({QStringLiteral("100mA"), QStringLiteral("1A"), QStringLiteral("10A"), QStringLiteral("30A")});
    cb_range->setCurrentIndex(0);
    Label3 = make_label(this, QStringLiteral("Label3"), QStringLiteral("Load Current Adjust"));
    tb_current = make_track_bar(this, QStringLiteral("tb_current"), {QString(), QString(), 0, 370, 370, 0, 3, false});
    EntrySpec current_spec{QStringLiteral("Meter Current"), QStringLiteral("A"), 0, 30, false, 4, true, -2, 0, 2};
    ee_current = make_entry(this, QStringLiteral("ee_current"), current_spec);
    bt_zero = named(new QPushButton(QStringLiteral("Zero"), this), QStringLiteral("bt_zero"));
    rb_internal_current_load =
        named(new QRadioButton(QStringLiteral("Internal Load"), this), QStringLiteral("rb_internal_current_load"));
    rb_GPIB_current_load = named(new QRadioButton(QStringLiteral("GPIB Load"), this), QStringLiteral("rb_GPIB_current_load"));
    rb_internal_current_load->setChecked(true);
    cb_sum = named(new QCheckBox(QStringLiteral("Sum Current"), this), QStringLiteral("cb_sum"));
    cb_track = named(new QCheckBox(QStringLiteral("Track Current"), this), QStringLiteral("cb_track"));
    Label1 = make_label(this, QStringLiteral("Label1"), QStringLiteral("Ratio"));
    ne_ratio = make_entry(this, QStringLiteral("ne_ratio"), {QString(), QString(), 1, 100, false, 4, true});

    Label7 = make_label(this, QStringLiteral("Label7"), QStringLiteral("Servo Measurement"));
    Label7->setEnabled(false);
    cb_servo_measurement_source = named(new QComboBox(this), QStringLiteral("cb_servo_measurement_source"));
    cb_servo_measurement_source->addItems(
        {QStringLiteral("Voltage1"), QStringLiteral("Voltage2"), QStringLiteral("Current1"), QStringLiteral("Current2")});
    label8 = make_label(this, QStringLiteral("label8"), QStringLiteral("Servo Source"));
    label8->setEnabled(false);
    cb_servo_control_source = named(new QComboBox(this), QStringLiteral("cb_servo_control_source"));
    cb_servo_control_source->addItems({QStringLiteral("Regulator"), QStringLiteral("GPIB Supply"), QStringLiteral("V1+"),
                                       QStringLiteral("V2+"), QStringLiteral("Duty Cycle"), QStringLiteral("Frequency"),
                                       QStringLiteral("PWM Voltage")});
    Label9 = make_label(this, QStringLiteral("Label9"), QString());
    cb_servo_enabled = named(new QCheckBox(QStringLiteral(" Enabled"), this), QStringLiteral("cb_servo_enabled"));
    ee_servo_value = make_entry(this, QStringLiteral("ee_servo_value"),
                                {QStringLiteral("Servo Value"), QStringLiteral("V"), 5, 200, true, 4, false, -1, 0, 1});
    Label5 = make_label(this, QStringLiteral("Label5"), QStringLiteral("Max Error (mV)"));
    Label5->setEnabled(false);
    ne_servo_maximum_error = make_entry(this, QStringLiteral("ne_servo_maximum_error"), {QString(), QStringLiteral("mV"), 2, 2000, false, 4, true});
    Label6 = make_label(this, QStringLiteral("Label6"), QStringLiteral("Max Step (mV)"));
    Label6->setEnabled(false);
    ne_servo_maximum_step = make_entry(this, QStringLiteral("ne_servo_maximum_step"), {QString(), QStringLiteral("mV"), 1000, 10000, false, 0, true});
    Label11 = make_label(this, QStringLiteral("Label11"), QStringLiteral("Regulator Adjust"));
    ee_regulator_voltage = make_entry(this, QStringLiteral("ee_regulator_voltage"),
                                      {QStringLiteral("Regulator Voltage"), QStringLiteral("V"), 5, 200, false, 4, true, -1, 0, 1});
    tb_regulator = make_track_bar(this, QStringLiteral("tb_regulator"), {QString(), QString(), 0, 4, 4000, 0, 3, false});
    // A typed regulator voltage goes through the track bar's range.
    entry_set_limits_tip(ee_regulator_voltage, QStringLiteral("V"), 0, 4);

    int row = 0;
    grid->addWidget(Label2, row, 0);
    grid->addWidget(cb_range, row, 1);
    grid->addWidget(rb_internal_current_load, row, 2);
    grid->addWidget(rb_GPIB_current_load, row++, 3);
    grid->addWidget(Label3, row, 0);
    grid->addWidget(tb_current, row, 1, 1, 2);
    grid->addWidget(ee_current, row, 3);
    grid->addWidget(bt_zero, row++, 4);
    grid->addWidget(cb_sum, row, 0);
    grid->addWidget(cb_track, row, 1);
    grid->addWidget(Label1, row, 2);
    grid->addWidget(ne_ratio, row++, 3);
    grid->addWidget(Label7, row, 0);
    grid->addWidget(cb_servo_measurement_source, row, 1);
    grid->addWidget(label8, row, 2);
    grid->addWidget(cb_servo_control_source, row, 3);
    grid->addWidget(Label5, row, 4);
    grid->addWidget(ne_servo_maximum_error, row++, 5);
    grid->addWidget(Label9, row, 0);
    grid->addWidget(cb_servo_enabled, row, 1);
    grid->addWidget(ee_servo_value, row, 2);
    grid->addWidget(Label6, row, 4);
    grid->addWidget(ne_servo_maximum_step, row++, 5);
    grid->addWidget(Label11, row, 0);
    grid->addWidget(tb_regulator, row, 1, 1, 2);
    grid->addWidget(ee_regulator_voltage, row++, 3);
    pack_panel_grid(grid);

    on_track_change(tb_current, this, [this] { tb_currentValueChange(); });
    // The load-source buttons go through the bar handler, which stores the chosen source together
    // with the bar's current.
    connect(rb_internal_current_load, &QRadioButton::clicked, this, [this] { tb_currentValueChange(); });
    connect(rb_GPIB_current_load, &QRadioButton::clicked, this, [this] { tb_currentValueChange(); });
    on_entry_change(ee_current, this, [this] { ee_currentValueChange(); });
    connect(bt_zero, &QPushButton::clicked, this, [this] { bt_zeroClick(); });
    // activated fires only on a user pick, not on setCurrentIndex, so show_load_current calls
    // cb_rangeChange itself after choosing a range.
    connect(cb_range, &QComboBox::activated, this, [this] { cb_rangeChange(); });
    // The group boxes act on every change of their state, also one a refresh makes when a
    // script or a loaded setup changed the membership: the master current window then resets
    // and redistributes the group.
    connect(cb_sum, &QCheckBox::toggled, this, [this] { cb_sumClick(); });
    connect(cb_track, &QCheckBox::toggled, this, [this] { cb_trackClick(); });
    on_entry_change(ne_ratio, this, [this] { ne_ratioValueChange(); });
    on_entry_change(ee_regulator_voltage, this, [this] { ee_regulator_voltageValueChange(); });
    on_track_change(tb_regulator, this, [this] { tb_regulatorValueChange(); });
    on_entry_change(ee_servo_value, this, [this] { servo_setup_change(); });
    on_entry_change(ne_servo_maximum_error, this, [this] { servo_setup_change(); });
    on_entry_change(ne_servo_maximum_step, this, [this] { servo_setup_change(); });
    connect(cb_servo_enabled, &QCheckBox::clicked, this, [this] { servo_setup_change(); });
    // Also activated only: refresh_all calls source_measurement_change directly to apply the
    // sources it shows.
    connect(cb_servo_control_source, &QComboBox::activated, this, [this] { source_measurement_change(); });
    connect(cb_servo_measurement_source, &QComboBox::activated, this, [this] { source_measurement_change(); });
}

// Current for the bar position in the selected range; with no selection (index -1), range 0 is
// used.
double Tcontrol_frame::track_current() const
{
    return ::track_current(track_bar_position(tb_current), cb_range->currentIndex() < 0 ? 0 : cb_range->currentIndex());
}

// Shows amps on the range box and bar, and on the entry when echo_current is set, along with the
// load source, group boxes and ratio. In current-meter mode with the internal load, it stops after
// the source buttons.
void Tcontrol_frame::show_load_current(double amps)
{
    rb_internal_current_load->setChecked(setup.current_load_internal);
    rb_GPIB_current_load->setChecked(!setup.current_load_internal);
    if (setup.current_load_internal && !setup.load_enabled)
        return; // current-meter mode: there is no load current to show
    // The last range item is relabelled with the rounded maximum current (30.4 shows as 30A). The
    // entry's maximum and caption follow the record, and the selected index is saved and put back
    // around the relabel.
    if (show_values) {
        const int selected = cb_range->currentIndex();
        cb_range->setItemText(3, QString::number(std::lround(setup.maximum_current)) + QLatin1Char('A'));
        cb_range->setCurrentIndex(selected);
        entry_set_maximum(ee_current, setup.maximum_current);
        entry_set_caption(ee_current, setup.single_meter && setup.summing_count > 0 ? QStringLiteral("Total Current")
                                                                                   : QStringLiteral("Meter Current"));
    }
    // cb_rangeChange resets the bar to 0 and to the new range's span. The bar is then moved only
    // when track_position returns a position; otherwise it stays at 0.
    cb_range->setCurrentIndex(track_range_for_current(amps));
    cb_rangeChange();
    if (const auto position = track_position(amps, cb_range->currentIndex()))
        track_set_position(tb_current, static_cast<int>(std::lround(*position)));
    // No toggled signal comes when a box already matches the record.
    cb_sum->setChecked(setup.current_summing);
    cb_track->setChecked(setup.current_tracking);
    if (setup.echo_current)
        entry_set_value(ee_current, amps);
    entry_set_value(ne_ratio, setup.current_ratio);
}

void Tcontrol_frame::refresh_load()
{
    without_storing([this] {
        show_load_current(setup.panel_current);
        update_load_enables();
    });
}

// regulator_changed is cleared whether or not the values were shown.
void Tcontrol_frame::refresh_regulator()
{
    without_storing([this] {
        if (show_values) {
            entry_set_value(ee_regulator_voltage, setup.regulator_voltage);
            track_set_value(tb_regulator, setup.regulator_voltage);
        }
        setup.regulator_changed = false;
    });
}

void Tcontrol_frame::refresh_servo()
{
    without_storing([this] { show_servo(); });
}

// Unlike refresh_regulator, writes the regulator values regardless of show_values.
void Tcontrol_frame::refresh_all()
{
    without_storing([this] {
        show_load_current(setup.panel_current);
        show_servo();
        entry_set_value(ee_regulator_voltage, setup.regulator_voltage);
        track_set_value(tb_regulator, setup.regulator_voltage);
        update_load_enables();
        // Applies the shown sources to the record. servo_setup_change returns early because
        // storing is off, but panels_changed is still raised.
        source_measurement_change();
        // Cleared last, after the group boxes' handlers may have raised load_changed during this
        // refresh.
        setup.load_changed = false;
        setup.regulator_changed = false;
    });
}

void Tcontrol_frame::cb_rangeChange()
{
    // Item 3 is the 30 A range, whose top depends on summing. For a single meter that is summing,
    // the top is 30 per summed meter above track_top_30a (summing_count 2 gives 60 +
    // track_top_30a). Otherwise it is track_top_30a, and the other ranges share
    // track_top_position.
    const bool fourth = cb_range->currentIndex() == 3;
    int top = track_top_position;
    if (fourth)
        top = setup.single_meter && setup.current_summing ? setup.summing_count * 30 + track_top_30a : track_top_30a;
    // The value-change handler of the move to 0 stores 0 only while edits are stored.
    track_set_position(tb_current, 0);
    track_set_range(tb_current, 0, top, top);
    // A refresh moves range and bar only to show the record, so nothing becomes pending. A
    // range the user picks has just stored 0 A, and that 0 A goes to the meter: the panel
    // and the record must never read 0 A while the old current still flows.
    if (!store_edits)
        setup.load_changed = false;
}

// Runs for bar moves and for the load-source buttons. The record is written only while storing,
// but the entry is updated whenever show_values is on, so a refresh still echoes the bar's
// current.
void Tcontrol_frame::tb_currentValueChange()
{
    const double amps = track_current();
    if (store_edits) {
        setup.current_load_internal = rb_internal_current_load->isChecked();
        setup.load_current = amps;
        setup.panel_current = amps;
        setup.load_changed = true;
        update_load_enables();
        send_request(request_postpone_tick);
    }
    if (show_values)
        entry_set_value(ee_current, amps);
}

void Tcontrol_frame::ee_currentValueChange()
{
    // The typed value stays on screen as typed. show_values off skips the relabelling and the bar
    // handler's echo, and echo_current off keeps show_load_current from writing the entry. The
    // record then gets the typed current, not the one the bar can represent.
    const double typed = entry_value(ee_current);
    show_values = false;
    setup.echo_current = false;
    // Moving range and track bar must not store the quantised track bar value.
    without_storing([&] { show_load_current(typed); });
    // Both flags are put back at once so later refreshes show values again.
    setup.echo_current = true;
    show_values = true;
    if (store_edits) {
        setup.current_load_internal = rb_internal_current_load->isChecked();
        setup.load_current = typed;
        setup.panel_current = typed;
        setup.load_changed = true;
        send_request(request_postpone_tick);
    }
}

void Tcontrol_frame::bt_zeroClick()
{
    // Both flags are forced on before the bar moves, so its handler stores 0 A and shows it.
    show_values = true;
    store_edits = true;
    if (track_bar_position(tb_current) == 0)
        tb_currentValueChange(); // already at 0: store the zero anyway
    else
        track_set_position(tb_current, 0);
    setup.panel_current = 0;
}

// Has no store_edits check, so it writes the record on every toggle. panel_current takes the
// entry's value, and both group_changed and load_changed are raised.
void Tcontrol_frame::cb_sumClick()
{
    setup.current_summing = cb_sum->isChecked();
    setup.panel_current = entry_value(ee_current);
    setup.group_changed = true;
    update_load_enables();
    setup.load_changed = true;
}

void Tcontrol_frame::cb_trackClick()
{
    setup.current_tracking = cb_track->isChecked();
    setup.panel_current = entry_value(ee_current);
    setup.group_changed = true;
    update_load_enables();
    setup.load_changed = true;
}

// Stores the ratio, then reuses cb_trackClick to raise the group and load flags, with tracking
// taken from the box as it stands.
void Tcontrol_frame::ne_ratioValueChange()
{
    if (!store_edits)
        return;
    setup.current_tracking = cb_track->isChecked();
    setup.current_ratio = entry_value(ne_ratio);
    cb_trackClick();
}

void Tcontrol_frame::ee_regulator_voltageValueChange()
{
    // The track bar's range is the regulator's range: a typed value goes through it, so the
    // meter gets what the bar shows (20 V typed is sent as the bar's 4 V, not as 20 V).
    const double typed = entry_value(ee_regulator_voltage);
    // The clamped value is written back only when it differs, so an in-range entry is not
    // rewritten.
    const double volts = std::clamp(typed, track_minimum(tb_regulator), track_maximum(tb_regulator));
    if (volts != typed)
        entry_set_value(ee_regulator_voltage, volts);
    // With storing off, the bar move cannot run tb_regulatorValueChange, which would overwrite the
    // entry with the bar's value and store that.
    without_storing([&] { track_set_value(tb_regulator, volts); });
    if (store_edits) {
        setup.regulator_voltage = volts;
        setup.regulator_changed = true;
        send_request(request_postpone_tick);
    }
}

// The value goes into the entry and is read back from it, so the record and the entry hold the
// same number.
void Tcontrol_frame::tb_regulatorValueChange()
{
    if (!store_edits)
        return;
    entry_set_value(ee_regulator_voltage, track_value(tb_regulator));
    setup.regulator_voltage = entry_value(ee_regulator_voltage);
    setup.regulator_changed = true;
    send_request(request_postpone_tick);
}

void Tcontrol_frame::servo_setup_change()
{
    if (!store_edits)
        return;
    // Requests the postponed tick first, then rewrites all servo fields from the widgets; a combo
    // with no selection (-1) stores 0.
    send_request(request_postpone_tick);
    setup.servo_units = entry_units(ee_servo_value);
    setup.servo_enabled = cb_servo_enabled->isChecked();
    setup.servo_measurement_source = static_cast<std::uint8_t>(std::max(0, cb_servo_measurement_source->currentIndex()));
    setup.servo_control_source = static_cast<std::uint8_t>(std::max(0, cb_servo_control_source->currentIndex()));
    // A blank or unreadable field keeps the value the servo has and shows it again: read as
    // 0 it would stop the servo without a word (a maximum step of 0 never moves the output).
    auto take = [](QWidget *entry, double &field, double shown_per_unit) {
        if (const std::optional<double> typed = entry_typed_value(entry))
            field = *typed / shown_per_unit;
        else
            entry_set_value(entry, field * shown_per_unit);
    };
    take(ee_servo_value, setup.servo_value, 1);
    take(ne_servo_maximum_step, setup.servo_maximum_step, 1000);
    take(ne_servo_maximum_error, setup.servo_maximum_error, 1000);
    update_servo_labels();
}

void Tcontrol_frame::source_measurement_change()
{
    // Both indices go to apply_servo_sources before the servo fields are stored. panels_changed is
    // raised even with storing off, as during refresh_all.
    apply_servo_sources(setup, std::max(0, cb_servo_measurement_source->currentIndex()),
                        std::max(0, cb_servo_control_source->currentIndex()));
    servo_setup_change();
    setup.panels_changed = true;
}

void Tcontrol_frame::show_servo()
{
    if (!show_values)
        return;
    cb_servo_enabled->setChecked(setup.servo_enabled);
    entry_set_value(ee_servo_value, setup.servo_value);
    entry_set_value(ne_servo_maximum_error, setup.servo_maximum_error * 1000);
    entry_set_value(ne_servo_maximum_step, setup.servo_maximum_step * 1000);
    // The indices are clamped to the last item of each combo (4 and 7 items), so an out-of-range
    // record value selects the last item. Error and step are kept in V or A and shown times 1000.
    cb_servo_measurement_source->setCurrentIndex(std::min<int>(setup.servo_measurement_source, 3));
    cb_servo_control_source->setCurrentIndex(std::min<int>(setup.servo_control_source, 6));
    update_servo_labels();
}

void Tcontrol_frame::update_servo_labels()
{
    // Returns during a sweep, which keeps it from re-enabling controls that update_sweep_lock
    // disabled. Every other call raises pwm_changed.
    if (setup.sweep_running)
        return;
    setup.pwm_changed = true;
    const bool on = cb_servo_enabled->isChecked();
    for (QLabel *label : {Label5, Label6, Label7, label8})
        label->setEnabled(on);
    // Control source 0 is the Regulator item. With the servo on and driving it, the manual
    // regulator entry, bar and label are disabled.
    const bool servo_owns_regulator = on && cb_servo_control_source->currentIndex() == 0;
    ee_regulator_voltage->setEnabled(!servo_owns_regulator);
    tb_regulator->setEnabled(!servo_owns_regulator);
    Label11->setEnabled(!servo_owns_regulator);
    entry_set_caption_enabled(ee_servo_value, on);
    // Measurement items 0 and 1 are voltages and 2 and 3 are currents; the units, labels and limit
    // tips follow.
    const bool volts = cb_servo_measurement_source->currentIndex() < 2;
    entry_set_units(ee_servo_value, volts ? QStringLiteral("V") : QStringLiteral("A"));
    Label5->setText(volts ? QStringLiteral("Max Error (mV)") : QStringLiteral("Max Error (mA)"));
    Label6->setText(volts ? QStringLiteral("Max Step (mV)") : QStringLiteral("Max step (mA)"));
    const QString milli = volts ? QStringLiteral("mV") : QStringLiteral("mA");
    entry_set_limits_tip(ee_servo_value, volts ? QStringLiteral("V") : QStringLiteral("A"), -200, 200);
    entry_set_limits_tip(ne_servo_maximum_error, milli, 0, 2000);
    entry_set_limits_tip(ne_servo_maximum_step, milli, 0, 10000);
}

// The load-current set switched as one by the summing and tracking branches and by the sweep case
// below.
void Tcontrol_frame::set_load_controls_enabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(Label2), static_cast<QWidget *>(Label3), static_cast<QWidget *>(cb_range),
                       ee_current, tb_current, static_cast<QWidget *>(bt_zero)})
        w->setEnabled(enabled);
}

void Tcontrol_frame::update_load_enables()
{
    // The order matters here. The sweep case disables the load and group controls and returns.
    // Otherwise, current-meter mode (internal load with the load disabled) sets the load controls
    // first, and the branch below may override them.
    if (setup.sweep_running) {
        set_load_controls_enabled(false);
        for (QWidget *w : {static_cast<QWidget *>(Label1), static_cast<QWidget *>(cb_sum), ne_ratio,
                           static_cast<QWidget *>(cb_track)})
            w->setEnabled(false);
        return;
    }
    const bool meter_mode = setup.current_load_internal && !setup.load_enabled;
    rb_internal_current_load->setEnabled(!meter_mode);
    for (QWidget *w : {tb_current, ee_current, static_cast<QWidget *>(cb_range), static_cast<QWidget *>(Label2),
                       static_cast<QWidget *>(Label3)})
        w->setEnabled(!meter_mode);
    // A single meter has no group, so the ratio, summing and tracking controls are all off.
    if (setup.single_meter) {
        for (QWidget *w : {static_cast<QWidget *>(Label1), ne_ratio, static_cast<QWidget *>(cb_sum),
                           static_cast<QWidget *>(cb_track)})
            w->setEnabled(false);
    } else if (setup.current_summing) {
        Label1->setEnabled(false);
        set_load_controls_enabled(false);
        cb_track->setEnabled(false);
        ne_ratio->setEnabled(false);
        cb_sum->setEnabled(true);
    } else if (setup.current_tracking) {
        Label1->setEnabled(true);
        set_load_controls_enabled(false);
        cb_sum->setEnabled(false);
        ne_ratio->setEnabled(true);
        cb_track->setEnabled(true);
    } else {
        Label1->setEnabled(true);
        // The load controls are usable in load mode or with the GPIB load.
        const bool load_usable = setup.load_enabled || !setup.current_load_internal;
        for (QWidget *w : {tb_current, ee_current, static_cast<QWidget *>(cb_range), static_cast<QWidget *>(Label2),
                           static_cast<QWidget *>(Label3), static_cast<QWidget *>(rb_internal_current_load)})
            w->setEnabled(load_usable);
        cb_range->setEnabled(true);
        bt_zero->setEnabled(true);
        cb_sum->setEnabled(true);
        ne_ratio->setEnabled(true);
        cb_track->setEnabled(true);
    }
}

void Tcontrol_frame::update_sweep_lock()
{
    // During a sweep every direct child is disabled, which also disables the inner parts of
    // composite widgets. The Track box, the ratio and its label are then enabled again.
    if (setup.sweep_running) {
        for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            w->setEnabled(false);
        cb_track->setEnabled(true);
        ne_ratio->setEnabled(true);
        Label1->setEnabled(true);
        entry_set_caption_enabled(ee_servo_value, false);
        return;
    }
    // After a sweep a fixed list comes back on. Sum follows single_meter, and the servo labels or
    // the regulator controls are re-enabled depending on whether the servo is on.
    for (QWidget *w : {static_cast<QWidget *>(Label2), static_cast<QWidget *>(Label3), static_cast<QWidget *>(cb_range),
                       ee_current, tb_current, static_cast<QWidget *>(bt_zero),
                       static_cast<QWidget *>(rb_internal_current_load), static_cast<QWidget *>(rb_GPIB_current_load),
                       ee_servo_value, ne_servo_maximum_error, ne_servo_maximum_step,
                       static_cast<QWidget *>(cb_servo_measurement_source), static_cast<QWidget *>(cb_servo_control_source),
                       static_cast<QWidget *>(cb_servo_enabled), static_cast<QWidget *>(Label9)})
        w->setEnabled(true);
    cb_sum->setEnabled(!setup.single_meter);
    // With the servo on, the regulator controls are left as they are, since update_servo_labels
    // disables them when the servo drives the regulator.
    if (cb_servo_enabled->isChecked()) {
        entry_set_caption_enabled(ee_servo_value, true);
        for (QLabel *label : {Label5, Label6, Label7, label8})
            label->setEnabled(true);
    } else {
        entry_set_caption_enabled(ee_servo_value, false);
        ee_regulator_voltage->setEnabled(true);
        tb_regulator->setEnabled(true);
        Label11->setEnabled(true);
    }
}
