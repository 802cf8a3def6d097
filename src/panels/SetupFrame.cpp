/*
 * Builds the Setup tab's widgets over a shared t_efficiency_meter_setup record and keeps the two
 * in step both ways. refresh_setup_panel copies the record into the widgets with store_edits off,
 * so the signals those changes raise write nothing back. Each user edit then runs update_setup,
 * which copies every field from the widgets at once and raises load_changed and
 * sample_rates_changed. A change of load/meter mode first opens a warning box, and its
 * update_setup runs only once that box is closed.
 */
#include "panels/SetupFrame.h"

#include "meter/efficiency_meter_setup.h"
#include "panels/panel_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>

#include <cmath>

namespace {
// Sets the object name and returns the same pointer, so a widget can be created, named and
// assigned in one expression.
template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}
} // namespace

Tsetup_frame::Tsetup_frame(t_efficiency_meter_setup &setup, QWidget *parent) : QFrame(parent), setup(setup)
{
    setObjectName(QStringLiteral("setup_frame"));
    Label3 = named(new QLabel(QStringLiteral("Automatic Settling Delay"), this), QStringLiteral("Label3"));
    cb_auto_settling = named(new QCheckBox(this), QStringLiteral("cb_auto_settling"));
    tb_settling_time = make_track_bar(this, QStringLiteral("tb_settling_time"),
                                      {QStringLiteral("Pre-Measurement Settling Time:"), QStringLiteral("s"), 0, 4, 400, 0, 3, true});
    // Starts disabled to match the unchecked automatic-settling box; from then on apply_enabling
    // keeps it the opposite of that box.
    tb_settling_time->setEnabled(false);
    ee_input_capacitance = make_entry(this, QStringLiteral("ee_input_capacitance"),
                                      {QStringLiteral("Input Capacitance"), QStringLiteral("F"), 1e-5, 1000, false, 4, false, -3, -1, 1});
    Label1 = named(new QLabel(QStringLiteral("Conversion Rate"), this), QStringLiteral("Label1"));
    Label7 = named(new QLabel(QStringLiteral("Measurement"), this), QStringLiteral("Label7"));
    Label8 = named(new QLabel(QStringLiteral("Auto-Range"), this), QStringLiteral("Label8"));
    cb_measurement_conversion_rate = make_oversample_combo(this, QStringLiteral("cb_measurement_conversion_rate"));
    cb_autorange_conversion_rate = make_oversample_combo(this, QStringLiteral("cb_autorange_conversion_rate"));
    Label2 = named(new QLabel(QStringLiteral("Current Load Configuration"), this), QStringLiteral("Label2"));
    rb_load = named(new QRadioButton(QStringLiteral("Current Load"), this), QStringLiteral("rb_load"));
    rb_meter = named(new QRadioButton(QStringLiteral("Current Meter"), this), QStringLiteral("rb_meter"));
    rb_load->setChecked(true);
    Label4 = named(new QLabel(QStringLiteral("Compensate  Current Meters"), this), QStringLiteral("Label4"));
    cb_compensate_current_meter1 = named(new QCheckBox(QStringLiteral("Current 1"), this), QStringLiteral("cb_compensate_current_meter1"));
    cb_compensate_current_meter2 = named(new QCheckBox(QStringLiteral("Current 2"), this), QStringLiteral("cb_compensate_current_meter2"));

    auto *grid = new QGridLayout(this);
    grid->addWidget(Label3, 0, 0);
    grid->addWidget(cb_auto_settling, 0, 1);
    grid->addWidget(ee_input_capacitance, 0, 2);
    grid->addWidget(tb_settling_time, 1, 0, 1, 3);
    grid->addWidget(Label1, 2, 0);
    grid->addWidget(Label7, 2, 1);
    grid->addWidget(Label8, 2, 2);
    grid->addWidget(cb_measurement_conversion_rate, 3, 1);
    grid->addWidget(cb_autorange_conversion_rate, 3, 2);
    grid->addWidget(Label2, 4, 0);
    grid->addWidget(rb_load, 4, 1);
    grid->addWidget(rb_meter, 4, 2);
    grid->addWidget(Label4, 5, 0);
    grid->addWidget(cb_compensate_current_meter1, 5, 1);
    grid->addWidget(cb_compensate_current_meter2, 5, 2);
    pack_panel_grid(grid);

    // Each edit recopies the whole record through update_setup, not just the field that changed.
    connect(cb_auto_settling, &QCheckBox::clicked, this, [this] { update_setup(); });
    on_track_change(tb_settling_time, this, [this] { update_setup(); });
    on_entry_change(ee_input_capacitance, this, [this] { update_setup(); });
    connect(cb_measurement_conversion_rate, &QComboBox::currentIndexChanged, this, [this] { update_setup(); });
    connect(cb_autorange_conversion_rate, &QComboBox::currentIndexChanged, this, [this] { update_setup(); });
    connect(cb_compensate_current_meter1, &QCheckBox::clicked, this, [this] { update_setup(); });
    connect(cb_compensate_current_meter2, &QCheckBox::clicked, this, [this] { update_setup(); });
    // The warning comes whenever the mode changes, also when a refresh changes it.
    connect(rb_load, &QRadioButton::toggled, this, [this](bool) { rb_load_click(); });
}

// Exactly one of the capacitance entry (with its caption) and the fixed settling-time bar is
// enabled, following the automatic-settling box.
void Tsetup_frame::apply_enabling()
{
    ee_input_capacitance->setEnabled(cb_auto_settling->isChecked());
    entry_set_caption_enabled(ee_input_capacitance, cb_auto_settling->isChecked());
    tb_settling_time->setEnabled(!cb_auto_settling->isChecked());
}

void Tsetup_frame::refresh_setup_panel()
{
    // Off for the whole refresh: the setters below can fire the connected signals, and
    // update_setup must not copy half-refreshed widgets back into the record.
    store_edits = false;
    cb_auto_settling->setChecked(setup.auto_settling);
    entry_set_value(ee_input_capacitance, setup.servo_input_capacitance);
    apply_enabling();
    oversample_select_code(cb_autorange_conversion_rate, setup.autorange_oversample);
    oversample_select_code(cb_measurement_conversion_rate, setup.measurement_oversample);
    // The record keeps milliseconds and the bar shows seconds, so 1500 is shown as 1.5.
    track_set_value(tb_settling_time, setup.settling_time / 1000.0);
    // Checking one radio button unchecks the other and fires rb_load's toggled signal; the warning
    // still appears, but with store_edits off nothing is stored.
    if (setup.load_enabled)
        rb_load->setChecked(true);
    else
        rb_meter->setChecked(true);
    cb_compensate_current_meter1->setChecked(setup.compensate_current1);
    cb_compensate_current_meter2->setChecked(setup.compensate_current2);
    // Drops any pending rate change, since the widgets now show exactly what the record holds.
    setup.sample_rates_changed = false;
    store_edits = true;
}

// Copies every widget into the record, not only the edited one. It marks the load and the sample
// rates as changed whichever control fired.
void Tsetup_frame::update_setup()
{
    if (!store_edits)
        return;
    apply_enabling();
    setup.measurement_oversample = oversample_code(cb_measurement_conversion_rate);
    setup.autorange_oversample = oversample_code(cb_autorange_conversion_rate);
    setup.servo_input_capacitance = entry_value(ee_input_capacitance);
    // Seconds to whole milliseconds. The 1e-9 matters when a product lands a little under a whole
    // number: 300 − 1e-10 for 0.3 s still truncates to 300 and not to 299.
    setup.settling_time = static_cast<std::int16_t>(std::trunc(track_value(tb_settling_time) * 1000 + 1e-9));
    setup.auto_settling = cb_auto_settling->isChecked();
    setup.load_enabled = rb_load->isChecked();
    setup.load_changed = true;
    setup.compensate_current1 = cb_compensate_current_meter1->isChecked();
    setup.compensate_current2 = cb_compensate_current_meter2->isChecked();
    setup.sample_rates_changed = true;
}

// The text follows the state rb_load has just taken: checked means the switch goes to current
// load.
void Tsetup_frame::rb_load_click()
{
    const QString second = QStringLiteral("\r\nCheck connection to insure damage will not occur due to excessive current.");
    const QString text = rb_load->isChecked() ? QStringLiteral("Switching from current meter to current load mode.") + second
                                              : QStringLiteral("Switching from current load to current meter mode.") + second;
    // Shown without blocking: the meter cycle keeps running while the warning is up. The new
    // mode is stored (and so sent) only once the user has acknowledged the warning, as after
    // a modal box; a refresh that changed the buttons stores nothing either way.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("load_mode_warning"));
    // The box frees itself when closed, so repeated mode changes leave no boxes behind.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Decided when the box opens: a box opened during a refresh never stores, even if storing is
    // back on before the user closes it. finished fires on any way of closing the box.
    if (store_edits)
        connect(box, &QMessageBox::finished, this, [this] { update_setup(); });
    box->open();
}
