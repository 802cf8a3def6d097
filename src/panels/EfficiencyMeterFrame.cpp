/*
 * Builds and drives one meter's panel: a header of status labels, two channel panels with voltage,
 * current and power read-outs and an efficiency role, and a tab widget holding the control, PWM,
 * setup and GPIB sub-frames. All four sub-frames are given the same setup record, a reference into
 * the MeterCycle member, so edits on any tab and readings from the cycle meet in one record. The
 * cycle reports back through signals: view_refresh names the stale part of the screen and
 * refresh_view repaints only that part, while limit and latch events get the meter number and are
 * re-emitted as protective_action. initialize shows the serial number and passes the setup file
 * name to the cycle as they stand when it runs, so both are set before it.
 */
#include "panels/EfficiencyMeterFrame.h"

#include "controls/engineering_format.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "panels/PWMFrame.h"
#include "panels/SetupFrame.h"
#include "panels/bench_totals.h"
#include "panels/control_frame_unit.h"
#include "panels/gpib_command_text.h"
#include "panels/gpib_frame.h"
#include "panels/gpib_instrument_driver.h"
#include "panels/panel_widgets.h"
#include "panels/settling_time.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression; the names let code and tests find widgets by name.
template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

// Builds the panel for one channel and returns its six controls through the reference parameters,
// which sets the caller's member pointers; every object name ends in the channel number, so
// channel 2 gives ds_voltage_2 and rb_calculation_input_2.
QFrame *make_channel_panel(QWidget *parent, int channel, QWidget *&voltage, QWidget *&current, QWidget *&power,
                           QRadioButton *&ignore, QRadioButton *&input, QRadioButton *&output)
{
    const QString n = QString::number(channel);
    auto *panel = named(new QFrame(parent), QStringLiteral("pn_") + n);
    panel->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(panel);
    voltage = make_display(panel, QStringLiteral("ds_voltage_") + n, {QStringLiteral("V"), -4, 200, -3, 4});
    current = make_display(panel, QStringLiteral("ds_current_") + n, {QStringLiteral("A"), -6, 200, -6, 4});
    power = make_display(panel, QStringLiteral("ds_power_") + n, {QStringLiteral("W"), -6, 1000, -6, 4});
    grid->addWidget(new QLabel(QStringLiteral("Voltage ") + n, panel), 0, 0);
    grid->addWidget(voltage, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Current ") + n, panel), 1, 0);
    grid->addWidget(current, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Power ") + n, panel), 2, 0);
    grid->addWidget(power, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Efficiency Calculation"), panel), 3, 0);
    auto *row = new QHBoxLayout;
    // The three buttons share the panel as parent, and Qt radio buttons are exclusive among
    // siblings by default, so each channel keeps its own one-of-three choice without a
    // QButtonGroup; channel 1 starts on Input and any other channel on Output until initialize
    // applies the stored roles.
    ignore = named(new QRadioButton(QStringLiteral("Ignore"), panel), QStringLiteral("rb_calculation_ignore_") + n);
    input = named(new QRadioButton(QStringLiteral("Input"), panel), QStringLiteral("rb_calculation_input_") + n);
    output = named(new QRadioButton(QStringLiteral("Output"), panel), QStringLiteral("rb_calculation_output_") + n);
    (channel == 1 ? input : output)->setChecked(true);
    row->addWidget(ignore);
    row->addWidget(input);
    row->addWidget(output);
    grid->addLayout(row, 3, 1);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(4);
    return panel;
}

} // namespace

Tefficiency_meter_frame::Tefficiency_meter_frame(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("efficiency_meter_frame"));
    lb_serial_number = named(new QLabel(QStringLiteral("Serial #: --------"), this), QStringLiteral("lb_serial_number"));
    lb_firmware = named(new QLabel(QStringLiteral("Firmware: -----"), this), QStringLiteral("lb_firmware"));
    Label8 = named(new QLabel(QStringLiteral("Regulator:"), this), QStringLiteral("Label8"));
    lb_regulator_heatsink_temperature = named(new QLabel(QStringLiteral("-----"), this), QStringLiteral("lb_regulator_heatsink_temperature"));
    Label9 = named(new QLabel(QStringLiteral("Load:"), this), QStringLiteral("Label9"));
    lb_load_heatsink_temperature = named(new QLabel(QStringLiteral("-----"), this), QStringLiteral("lb_load_heatsink_temperature"));
    Label11 = named(new QLabel(QStringLiteral("USB Voltage :"), this), QStringLiteral("Label11"));
    lb_usb_voltage = named(new QLabel(QStringLiteral("----"), this), QStringLiteral("lb_usb_voltage"));
    bt_identify = named(new QPushButton(QStringLiteral("IDENTIFY"), this), QStringLiteral("bt_identify"));

    // The reference parameters fill the ds_ and rb_ members here, before the connect loop below
    // reads them.
    pn_1 = make_channel_panel(this, 1, ds_voltage_1, ds_current_1, ds_power_1, rb_calculation_ignore_1,
                              rb_calculation_input_1, rb_calculation_output_1);
    pn_2 = make_channel_panel(this, 2, ds_voltage_2, ds_current_2, ds_power_2, rb_calculation_ignore_2,
                              rb_calculation_input_2, rb_calculation_output_2);

    pc_control = named(new QTabWidget(this), QStringLiteral("pc_control"));
    pc_control->setTabPosition(QTabWidget::South);
    // setup_ is a reference into cycle_, declared before it, so it is already bound when these
    // sub-frames receive it.
    control_frame = new Tcontrol_frame(setup_, pc_control);
    pwm_frame = new Tpwm_frame(setup_, pc_control);
    setup_frame = new Tsetup_frame(setup_, pc_control);
    gpib_frame = new Tgpib_frame(setup_, pc_control);
    pc_control->addTab(control_frame, QStringLiteral("Load/Servo"));
    pc_control->addTab(pwm_frame, QStringLiteral("PWM/Vout"));
    pc_control->addTab(setup_frame, QStringLiteral("Setup"));
    pc_control->addTab(gpib_frame, QStringLiteral("GPIB"));

    auto *header = new QHBoxLayout;
    header->addWidget(lb_serial_number);
    header->addSpacing(10);
    header->addWidget(lb_firmware);
    header->addStretch();
    header->addWidget(Label8);
    header->addWidget(lb_regulator_heatsink_temperature);
    header->addSpacing(10);
    header->addWidget(Label9);
    header->addWidget(lb_load_heatsink_temperature);
    header->addSpacing(10);
    header->addWidget(Label11);
    header->addWidget(lb_usb_voltage);
    header->addSpacing(10);
    header->addWidget(bt_identify);
    auto *channels = new QHBoxLayout;
    channels->addWidget(pn_1);
    channels->addWidget(pn_2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addLayout(channels);
    layout->addWidget(pc_control, 1);

    // A click on any of the six buttons re-reads all six, so both channels' roles are stored
    // together.
    for (QRadioButton *rb : {rb_calculation_ignore_1, rb_calculation_input_1, rb_calculation_output_1,
                             rb_calculation_ignore_2, rb_calculation_input_2, rb_calculation_output_2})
        connect(rb, &QRadioButton::clicked, this, [this] { efficiency_calculation_change(); });
    connect(bt_identify, &QPushButton::clicked, this, [this] { bt_identifyClick(); });
    // The channel's int argument is dropped; announce adds this panel's meter number instead.
    connect(&channel_, &MeterChannel::limit_cut, this, [this](int, const QString &what) { announce(what); });
    connect(&channel_, &MeterChannel::latch_changed, this, [this](int, const QString &what) { announce(what); });
    connect(&cycle_, &MeterCycle::protective_action, this, &Tefficiency_meter_frame::protective_action);
    connect(&cycle_, &MeterCycle::view_refresh, this, [this](MeterCycle::ViewPart part) { refresh_view(part); });
    connect(&cycle_, &MeterCycle::gpib_load_failed, this, [this](const QString &description) {
        // Shown without blocking so the meter cycle keeps running.
        auto *box = new QMessageBox(QMessageBox::NoIcon, QString(), description, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("gpib_load_error"));
        // No pointer to the box is kept, so WA_DeleteOnClose is what frees each box once it is
        // dismissed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

Tefficiency_meter_frame::~Tefficiency_meter_frame() = default;

void Tefficiency_meter_frame::announce(const QString &what)
{
    // meter_number() counts from zero and the text from one: meter 0 with "load latch set" gives
    // "Meter 1: load latch set".
    emit protective_action(QStringLiteral("Meter %1: ").arg(meter_number() + 1) + what);
}

void Tefficiency_meter_frame::set_servo_enabled(bool b)
{
    // The flag is written before the refresh so refresh_servo shows the new state.
    setup_.servo_enabled = b;
    control_frame->refresh_servo();
}

void Tefficiency_meter_frame::refresh_view(MeterCycle::ViewPart part)
{
    using Part = MeterCycle::ViewPart;
    // Each case repaints only the sub-panel or labels that the cycle step changed, rather than the
    // whole panel.
    switch (part) {
    case Part::load: control_frame->refresh_load(); break;
    case Part::regulator: control_frame->refresh_regulator(); break;
    case Part::servo: control_frame->refresh_servo(); break;
    case Part::controls: control_frame->refresh_all(); break;
    case Part::pwm_panel: pwm_frame->refresh_pwm_panel(); break;
    case Part::pwm_voltages: pwm_frame->show_voltage_outputs(); break;
    case Part::pwm_settings: pwm_frame->show_pwm_settings(); break;
    case Part::voltage_locks: pwm_frame->update_voltage_locks(); break;
    case Part::setup_panel: setup_frame->refresh_setup_panel(); break;
    case Part::gpib_panel: gpib_frame->refresh(); break;
    case Part::temperatures:
        show_heatsink(lb_regulator_heatsink_temperature, setup_.regulator_heatsink_temperature,
                      channel_.regulator_latch());
        show_heatsink(lb_load_heatsink_temperature, setup_.load_heatsink_temperature, channel_.load_latch());
        // The USB voltage is black only when strictly above usb_voltage_healthy_above, red
        // otherwise, and is shown with two decimals: 4.987 becomes "4.99V".
        lb_usb_voltage->setStyleSheet(setup_.usb_voltage > usb_voltage_healthy_above ? QStringLiteral("color: black;")
                                                                                     : QStringLiteral("color: red;"));
        lb_usb_voltage->setText(QString::number(setup_.usb_voltage, 'f', 2) + QLatin1Char('V'));
        break;
    }
}

// ---- Set-up ----

void Tefficiency_meter_frame::initialize()
{
    lb_serial_number->setText(QStringLiteral("Serial #: ") + serial_number());
    // The serial label is set before the cycle is initialized, from whatever serial number is set
    // at that moment.
    cycle_.initialize(setup_file_name_);
    QRadioButton *role1[] = {rb_calculation_ignore_1, rb_calculation_input_1, rb_calculation_output_1};
    QRadioButton *role2[] = {rb_calculation_ignore_2, rb_calculation_input_2, rb_calculation_output_2};
    // The stored role indexes the button arrays with 0 Ignore, 1 Input and 2 Output, the same
    // encoding efficiency_calculation_change writes; a value above 2 selects Output.
    role1[std::min<int>(setup_.efficiency_calculation_1, 2)]->setChecked(true);
    role2[std::min<int>(setup_.efficiency_calculation_2, 2)]->setChecked(true);
    // What the setup panel shows is stored back, as after the user's own edit.
    setup_frame->store_setup();
}

void Tefficiency_meter_frame::show_firmware_version()
{
    // With no driver attached the label keeps its previous text.
    if (!meter())
        return;
    lb_firmware->setText(QStringLiteral("Firmware: ") + cycle_.firmware_version());
}

void Tefficiency_meter_frame::efficiency_calculation_change()
{
    // Encodes each channel's role as 1 Input, 2 Output, and 0 when neither is checked, which is
    // the Ignore case.
    setup_.efficiency_calculation_1 = rb_calculation_input_1->isChecked() ? 1 : rb_calculation_output_1->isChecked() ? 2 : 0;
    setup_.efficiency_calculation_2 = rb_calculation_input_2->isChecked() ? 1 : rb_calculation_output_2->isChecked() ? 2 : 0;
}

void Tefficiency_meter_frame::update_panel_states()
{
    // Sweep locks come before load enables and the PWM lock; with current tracking on, the load
    // view is also repainted.
    control_frame->update_sweep_lock();
    control_frame->update_load_enables();
    pwm_frame->update_pwm_sweep_lock();
    if (setup_.current_tracking)
        control_frame->refresh_load();
}

void Tefficiency_meter_frame::show_heatsink(QLabel *label, double temperature, const HeatsinkLatch &latch)
{
    // temperature_label decides colour and text from the temperature and whether the latch is set;
    // without limit text the degrees show with no decimals, so 45.6 becomes "46C".
    const TemperatureLabel look = temperature_label(temperature, latch.latched());
    label->setStyleSheet(look.red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
    label->setText(look.show_limit ? QString::fromLatin1(look.limit_text)
                                   : QString::number(look.degrees, 'f', 0) + QLatin1Char('C'));
}

void Tefficiency_meter_frame::refresh_readouts()
{
    // Nothing is repainted unless the cycle reports new readings, so calls at a faster pace than
    // the readings cost only this check.
    if (!cycle_.take_readings_changed())
        return;
    // Only channel 2's current and power turn red while the load is limited; voltages and channel
    // 1 keep their colour.
    display_set_red(ds_current_2, setup_.load_limited);
    display_set_red(ds_power_2, setup_.load_limited);
    display_show(ds_voltage_1, setup_.v1);
    display_show(ds_voltage_2, setup_.v2);
    display_show(ds_current_1, setup_.i1);
    display_show(ds_current_2, setup_.i2);
    display_show(ds_power_1, setup_.p1);
    display_show(ds_power_2, setup_.p2);
}
