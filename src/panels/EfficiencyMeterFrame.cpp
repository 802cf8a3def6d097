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

template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

// Settling times above this make the status bar say " Settling".
constexpr int long_settling_ms = 100;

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

Tefficiency_meter_frame::Tefficiency_meter_frame(QWidget *parent)
    : QFrame(parent), supply_driver_(make_gpib_instrument_driver()), load_driver_(make_gpib_instrument_driver())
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

    pn_1 = make_channel_panel(this, 1, ds_voltage_1, ds_current_1, ds_power_1, rb_calculation_ignore_1,
                              rb_calculation_input_1, rb_calculation_output_1);
    pn_2 = make_channel_panel(this, 2, ds_voltage_2, ds_current_2, ds_power_2, rb_calculation_ignore_2,
                              rb_calculation_input_2, rb_calculation_output_2);

    pc_control = named(new QTabWidget(this), QStringLiteral("pc_control"));
    pc_control->setTabPosition(QTabWidget::South);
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

    for (QRadioButton *rb : {rb_calculation_ignore_1, rb_calculation_input_1, rb_calculation_output_1,
                             rb_calculation_ignore_2, rb_calculation_input_2, rb_calculation_output_2})
        connect(rb, &QRadioButton::clicked, this, [this] { efficiency_calculation_change(); });
    connect(bt_identify, &QPushButton::clicked, this, [this] { bt_identifyClick(); });
    connect(&channel_, &MeterChannel::limit_cut, this, [this](int, const QString &what) { announce(what); });
    connect(&channel_, &MeterChannel::latch_changed, this, [this](int, const QString &what) { announce(what); });
}

Tefficiency_meter_frame::~Tefficiency_meter_frame()
{
    if (supply_driver_->is_open())
        supply_driver_->close();
    if (load_driver_->is_open())
        load_driver_->close();
}

void Tefficiency_meter_frame::set_gpib_instrument_drivers(std::unique_ptr<GpibInstrumentDriver> supply,
                                                          std::unique_ptr<GpibInstrumentDriver> load)
{
    supply_driver_ = std::move(supply);
    load_driver_ = std::move(load);
    supply_open_ = load_open_ = false;
    supply_retry_ = load_retry_ = {};
}

QString Tefficiency_meter_frame::number_text(double value) { return format_significant(4, value); }

void Tefficiency_meter_frame::announce(const QString &what)
{
    emit protective_action(QStringLiteral("Meter %1: ").arg(meter_number_ + 1) + what);
}

void Tefficiency_meter_frame::select()
{
    if (meter_)
        meter_->select_meter(meter_number_);
}

void Tefficiency_meter_frame::set_meter_number(int n)
{
    meter_number_ = n;
    channel_.attach(meter_, meter_number_);
    select();
}

bool Tefficiency_meter_frame::error() const
{
    if (!meter_)
        return true;
    meter_->select_meter(meter_number_);
    return meter_->error();
}

QString Tefficiency_meter_frame::description() const
{
    if (!meter_)
        return {};
    meter_->select_meter(meter_number_);
    return QString::fromStdString(meter_->description());
}

double Tefficiency_meter_frame::input_power() const
{
    return meter_power({setup_.p1, setup_.p2, setup_.efficiency_calculation_1, setup_.efficiency_calculation_2},
                       EfficiencyRole::input);
}

double Tefficiency_meter_frame::output_power() const
{
    return meter_power({setup_.p1, setup_.p2, setup_.efficiency_calculation_1, setup_.efficiency_calculation_2},
                       EfficiencyRole::output);
}

void Tefficiency_meter_frame::set_servo_enabled(bool b)
{
    setup_.servo_enabled = b;
    control_frame->refresh_servo();
}

// ---- Set-up ----

void Tefficiency_meter_frame::initialize()
{
    select();
    if (meter_)
        meter_->set_timeouts(5000, 2000);
    lb_serial_number->setText(QStringLiteral("Serial #: ") + serial_number_);
    load_setup(setup_file_name_);
    setup_frame->refresh_setup_panel();
    gpib_frame->refresh();
    control_frame->refresh_all();
    pwm_frame->refresh_pwm_panel();
    QRadioButton *role1[] = {rb_calculation_ignore_1, rb_calculation_input_1, rb_calculation_output_1};
    QRadioButton *role2[] = {rb_calculation_ignore_2, rb_calculation_input_2, rb_calculation_output_2};
    role1[std::min<int>(setup_.efficiency_calculation_1, 2)]->setChecked(true);
    role2[std::min<int>(setup_.efficiency_calculation_2, 2)]->setChecked(true);
    setup_.servo_maximum_iteration = 20;
    setup_frame->store_setup();
}

void Tefficiency_meter_frame::load_setup(const QString &file)
{
    read_setup(serial_number_, file, setup_);
    // The control panel shows `panel current`, which no file holds: show the load current
    // that was just read (and will be sent), not a stale 0.
    setup_.panel_current = setup_.load_current;
    control_frame->refresh_all();
    setup_frame->refresh_setup_panel();
    gpib_frame->refresh();
    pwm_frame->refresh_pwm_panel();
    // The refreshes show the loaded settings and leave nothing pending; the meter must get
    // what the panels now show, so the next apply step sends all of it. (At start-up
    // `initialize` refreshes the panels again afterwards and then marks only the load setting
    // and the rates.)
    setup_.load_changed = true;
    setup_.voltages_changed = true;
    setup_.regulator_changed = true;
    setup_.pwm_changed = true;
    setup_.sample_rates_changed = true;
}

void Tefficiency_meter_frame::save_setup(const QString &file) { write_setup(serial_number_, file, setup_); }

void Tefficiency_meter_frame::show_firmware_version()
{
    if (!meter_)
        return;
    select();
    lb_firmware->setText(QStringLiteral("Firmware: ") + QString::fromStdString(meter_->connect()));
}

void Tefficiency_meter_frame::efficiency_calculation_change()
{
    setup_.efficiency_calculation_1 = rb_calculation_input_1->isChecked() ? 1 : rb_calculation_output_1->isChecked() ? 2 : 0;
    setup_.efficiency_calculation_2 = rb_calculation_input_2->isChecked() ? 1 : rb_calculation_output_2->isChecked() ? 2 : 0;
}

QStringList Tefficiency_meter_frame::get_labels() const
{
    return {setup_.voltage1_label, setup_.voltage2_label, setup_.current1_label, setup_.current2_label};
}

void Tefficiency_meter_frame::set_labels(const QStringList &labels)
{
    if (labels.size() < 4)
        return;
    setup_.voltage1_label = labels[0];
    setup_.voltage2_label = labels[1];
    setup_.current1_label = labels[2];
    setup_.current2_label = labels[3];
}

void Tefficiency_meter_frame::update_panel_states()
{
    control_frame->update_sweep_lock();
    control_frame->update_load_enables();
    pwm_frame->update_pwm_sweep_lock();
    if (setup_.current_tracking)
        control_frame->refresh_load();
}

int Tefficiency_meter_frame::settling_time() const
{
    return settling_time_ms({setup_.auto_settling, setup_.current_range, setup_.servo_input_capacitance,
                             setup_.settling_time, setup_.load_current});
}

// ---- Apply step ----

void Tefficiency_meter_frame::send_settings()
{
    settling_in_progress_ = false;
    sent_ = {};
    if (!meter_)
        return;
    select();
    drop_stale_bytes();
    // A protected setting that could reach its power limit is judged at a fresh operating
    // point: without a reading since the last output went out, measure first.
    if (channel_.apply_needs_fresh_readings() && channel_.measure_now())
        readouts_dirty_ = true;
    select();
    sent_.active = true;
    meter_->send_resume();
    sent_.resume = true;
    // Under a heatsink latch the safe state's immediate commands follow RESUME, and the batch
    // below carries the safe values the latch asks for. Each immediate command reads one
    // acknowledge, RESUME's first, so the read half's one read takes the last of them and
    // the replies stay counted.
    if (regulator_latch_.latched() || load_latch_.latched()) {
        safe_outputs();
        select();
    }

    if (setup_.load_changed) {
        setup_.load_changed = false;
        if (setup_.current_load_internal) {
            channel_.load_current_to_send();
            setup_.load_settling_time = static_cast<std::int16_t>(settling_time());
            if (setup_.load_settling_time > long_settling_ms)
                settling_in_progress_ = true;
            meter_->send_load(setup_);
            internal_load_on_ = setup_.load_current != 0;
        } else {
            const bool sent = send_gpib_load(setup_.load_current, setup_.gpib_cl_voltage);
            gpib_load_on_ = setup_.load_current != 0 || !sent; // a failed send leaves it unknown
            const int wait = settling_time();
            if (wait > long_settling_ms)
                settling_in_progress_ = true;
            select();
            meter_->send_wait(static_cast<std::uint16_t>(wait));
        }
        sent_.load = true;
    }
    if (setup_.voltages_changed) {
        setup_.voltages_changed = false;
        setup_.voltage_settling_time = static_cast<std::int16_t>(settling_time());
        meter_->send_vouts(setup_);
        channel_.outputs_sent();
        sent_.voltages = true;
        if (setup_.sweep_running)
            pwm_frame->show_voltage_outputs();
    }
    if (setup_.regulator_changed) {
        setup_.regulator_changed = false;
        cut_regulator_to_power_limit();
        setup_.regulator_settling_time = static_cast<std::int16_t>(settling_time());
        meter_->send_regulator(setup_);
        channel_.outputs_sent();
        sent_.regulator = true;
    }
    if (setup_.pwm_changed) {
        setup_.pwm_changed = false;
        setup_.pwm_settling_time = static_cast<std::int16_t>(settling_time());
        meter_->send_pwm_clock(setup_);
        channel_.outputs_sent();
        sent_.pwm = true;
        if (setup_.sweep_running)
            pwm_frame->show_pwm_settings();
        if (setup_.servo_control_source >= 2)
            pwm_frame->update_voltage_locks();
    }
    if (identify_requested_) {
        identify_requested_ = false;
        meter_->send_identify();
        sent_.identify = true;
    }
    if (setup_.gpib_supply_changed) {
        setup_.gpib_supply_changed = false;
        send_gpib_supply(setup_.gpib_ps_current, setup_.gpib_ps_voltage);
        const int wait = settling_time();
        if (wait > long_settling_ms)
            settling_in_progress_ = true;
        select();
        meter_->send_wait(static_cast<std::uint16_t>(wait));
        sent_.gpib_supply = true;
    }
    if (setup_.sample_rates_changed) {
        setup_.sample_rates_changed = false;
        meter_->send_measurement_sample_rate(setup_.measurement_oversample);
        meter_->send_autorange_sample_rate(setup_.autorange_oversample);
        meter_->send_load_enable(setup_.load_enabled);
        sent_.sample_rates = true;
    }
    if (setup_.gpib_changed) {
        if (setup_.supply_send_requested) {
            send_gpib_supply(setup_.gpib_ps_current, setup_.gpib_ps_voltage);
            setup_.supply_send_requested = false;
        }
        if (setup_.load_send_requested) {
            const bool sent = send_gpib_load(setup_.gpib_cl_current, setup_.gpib_cl_voltage);
            gpib_load_on_ = setup_.gpib_cl_current != 0 || !sent;
            if (!sent) {
                // Shown without blocking so the meter cycle keeps running.
                auto *box = new QMessageBox(QMessageBox::NoIcon, QString(), gpib_error_description_, QMessageBox::Ok, this);
                box->setObjectName(QStringLiteral("gpib_load_error"));
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            }
            setup_.load_send_requested = false;
        }
        setup_.gpib_changed = false;
        select();
    }
}

void Tefficiency_meter_frame::collect_settings_replies()
{
    if (!meter_ || !sent_.active)
        return;
    const SentSettings sent = sent_;
    sent_ = {};
    select();
    if (sent.resume)
        meter_->read_ack();
    if (sent.load) {
        meter_->read_slow_ack();
        if (setup_.load_limited)
            keep_pending_edits([&] { control_frame->refresh_load(); });
    }
    if (sent.voltages)
        meter_->read_slow_ack();
    if (sent.regulator) {
        meter_->read_slow_ack();
        if (setup_.sweep_running || setup_.current_tracking)
            keep_pending_edits([&] { control_frame->refresh_regulator(); });
        if (setup_.i1 * setup_.regulator_voltage > regulator_power_limit)
            keep_pending_edits([&] { control_frame->refresh_all(); });
    }
    if (sent.pwm)
        meter_->read_slow_ack();
    if (sent.identify)
        meter_->read_slow_ack();
    if (sent.gpib_supply)
        meter_->read_slow_ack();
    if (sent.sample_rates) {
        meter_->read_ack();
        meter_->read_ack();
        meter_->read_ack();
        keep_pending_edits([&] { control_frame->refresh_all(); });
    }
    // The reply waits above ran window events, so a user edit may have marked a setting
    // pending after the send half passed it. The refreshes below clear the flags they find;
    // such an edit must still reach the meter at the next apply step.
    keep_pending_edits([&] {
        if (regulator_latch_.latched() || load_latch_.latched()) {
            setup_.over_temperature = true;
            control_frame->refresh_all();
            pwm_frame->refresh_pwm_panel();
            gpib_frame->refresh();
        } else {
            setup_.over_temperature = false;
        }
        if (setup_.panels_changed) {
            control_frame->refresh_all();
            pwm_frame->refresh_pwm_panel();
            setup_frame->refresh_setup_panel();
            setup_.panels_changed = false;
        }
    });
}

void Tefficiency_meter_frame::drop_stale_bytes()
{
    // No reply is outstanding when a cycle starts, so bytes waiting now are stale (a late
    // reply, a short one's rest, line noise); reading them as replies would shift every
    // later reply. Looking costs a USB transfer, so it is done twice a second.
    const long long now = app_clock().now_ms();
    if (now - last_stale_check_ms_ < stale_check_interval_ms && now >= last_stale_check_ms_)
        return;
    last_stale_check_ms_ = now;
    t_ftdi &link = meter_->link();
    if (link.queue_count() > 0)
        link.purge(true, false);
}

// ---- Safe state and suspend ----

void Tefficiency_meter_frame::safe_outputs()
{
    if (meter_) {
        select();
        meter_->set_vout(0, 0);
        meter_->set_vout(1, 0);
        meter_->set_regulator(0);
        // The selected load goes to 0 with the pending load setting below; a load the user
        // switched away from may still draw its last current, so it is turned off here.
        if (!setup_.current_load_internal && internal_load_on_) {
            t_efficiency_meter_setup off = setup_;
            off.load_current = 0;
            off.load_settling_time = 0;
            meter_->send_load(off);
            meter_->read_slow_ack();
            internal_load_on_ = meter_->error();
        }
        if (setup_.current_load_internal && gpib_load_on_)
            gpib_load_on_ = !send_gpib_load(0, setup_.gpib_cl_voltage);
        select();
    }
    setup_.load_current = 0;
    setup_.panel_current = 0;
    setup_.servo_enabled = false;
    setup_.pwm_output_enabled = false;
    setup_.pwm_voltage = 1.2;
    setup_.voltage1 = 0;
    setup_.voltage2 = 0;
    setup_.regulator_voltage = 0;
    setup_.load_changed = true;
    setup_.pwm_changed = true;
    setup_.voltages_changed = true;
    setup_.regulator_changed = true;
}

void Tefficiency_meter_frame::shutdown_meter()
{
    if (!meter_)
        return;
    select();
    meter_->suspend();
}

void Tefficiency_meter_frame::clear_link_error()
{
    if (!meter_)
        return;
    select();
    meter_->clear_error();
}

// ---- Temperatures ----

void Tefficiency_meter_frame::request_temperatures()
{
    temperatures_requested_ = false;
    if (!meter_)
        return;
    select();
    meter_->send_status_poll();
    temperatures_requested_ = !meter_->error();
}

void Tefficiency_meter_frame::show_heatsink(QLabel *label, double temperature, const HeatsinkLatch &latch)
{
    const TemperatureLabel look = temperature_label(temperature, latch.latched());
    label->setStyleSheet(look.red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
    label->setText(look.show_limit ? QString::fromLatin1(look.limit_text)
                                   : QString::number(look.degrees, 'f', 0) + QLatin1Char('C'));
}

void Tefficiency_meter_frame::read_temperatures()
{
    if (!meter_ || !temperatures_requested_)
        return; // never read a reply that was not asked for
    temperatures_requested_ = false;
    select();
    meter_->read_status_poll(setup_);
    if (meter_->error())
        return;
    channel_.temperatures_arrived(); // the latches, told through latch_changed
    show_heatsink(lb_regulator_heatsink_temperature, setup_.regulator_heatsink_temperature, regulator_latch_);
    show_heatsink(lb_load_heatsink_temperature, setup_.load_heatsink_temperature, load_latch_);
    lb_usb_voltage->setStyleSheet(setup_.usb_voltage > usb_voltage_healthy_above ? QStringLiteral("color: black;")
                                                                                 : QStringLiteral("color: red;"));
    lb_usb_voltage->setText(QString::number(setup_.usb_voltage, 'f', 2) + QLatin1Char('V'));
}

// ---- Measurement ----

void Tefficiency_meter_frame::request_measurement()
{
    measurement_requested_ = false;
    if (!meter_)
        return;
    select();
    meter_->send_measure(setup_);
    channel_.measurement_sent();
    measurement_requested_ = !meter_->error();
}

void Tefficiency_meter_frame::update_readings()
{
    if (!meter_ || !measurement_requested_)
        return; // never read a reply that was not asked for
    measurement_requested_ = false;
    select();
    // Only fresh readings are compensated: the kept readings of a failed read already are.
    if (meter_->read_measurement(setup_)) {
        t_efficiency_meter::compensate(setup_);
        if (!meter_->error())
            channel_.readings_arrived();
    }
    readouts_dirty_ = true;
    if (!meter_->error())
        channel_.mark_settings_over_limits();
}

void Tefficiency_meter_frame::refresh_readouts()
{
    if (!readouts_dirty_)
        return;
    readouts_dirty_ = false;
    display_set_red(ds_current_2, setup_.load_limited);
    display_set_red(ds_power_2, setup_.load_limited);
    display_show(ds_voltage_1, setup_.v1);
    display_show(ds_voltage_2, setup_.v2);
    display_show(ds_current_1, setup_.i1);
    display_show(ds_current_2, setup_.i2);
    display_show(ds_power_1, setup_.p1);
    display_show(ds_power_2, setup_.p2);
}

// ---- Servo ----

void Tefficiency_meter_frame::servo_step()
{
    select();
    const bool was_overange = servo_.overange;
    const ServoPlan plan = servo_plan_pass(setup_, servo_);
    if (!plan.active)
        return;
    if (plan.stop) {
        const auto source = static_cast<ServoControlSource>(setup_.servo_control_source);
        const QString output = number_text(servo_output(setup_, source));
        if (plan.low_signal)
            announce(QStringLiteral("servo gave up: the reading stays under a tenth of the target; output left at %1").arg(output));
        else if (!setup_.servo_enabled)
            announce(QStringLiteral("servo switched off at a limit of its output, left at %1").arg(output));
        else if (!was_overange)
            announce(QStringLiteral("servo held at the lower limit of its output, left at %1").arg(output));
    }
    if (plan.refresh_servo)
        control_frame->refresh_servo();
    if (plan.refresh_pwm_panel)
        keep_pending_edits([&] { pwm_frame->refresh_pwm_panel(); });

    bool stop = plan.stop;
    if (plan.send && meter_) {
        const auto source = static_cast<ServoControlSource>(setup_.servo_control_source);
        const int settle = settling_time();
        switch (source) {
        case ServoControlSource::regulator:
            // The step is planned without knowing the current it will draw; at least keep it
            // within the power limit at the input current measured last.
            cut_regulator_to_power_limit();
            setup_.regulator_settling_time = static_cast<std::int16_t>(settle);
            meter_->send_regulator(setup_);
            control_frame->refresh_regulator();
            break;
        case ServoControlSource::gpib_supply:
            meter_->send_wait(static_cast<std::uint16_t>(settle));
            servo_.supply_ok = send_gpib_supply(setup_.gpib_ps_current, setup_.power_supply_voltage);
            select();
            break;
        case ServoControlSource::v1_plus:
        case ServoControlSource::v2_plus:
            setup_.voltage_settling_time = static_cast<std::int16_t>(settle);
            meter_->send_vouts(setup_);
            break;
        default:
            setup_.pwm_settling_time = static_cast<std::int16_t>(settle);
            meter_->send_pwm_clock(setup_);
            break;
        }
        if (source == ServoControlSource::gpib_supply && !servo_.supply_ok) {
            if (!was_overange)
                announce(QStringLiteral("servo stopped: the GPIB supply command failed (%1)").arg(gpib_error_description_));
            servo_.overange = true;
            stop = true;
            meter_->read_slow_ack(); // the WAIT's reply
        } else {
            request_measurement();
        }
        if (source >= ServoControlSource::v1_plus)
            pwm_frame->refresh_pwm_panel();
    }
    servo_finish_pass(setup_, servo_, stop);
}

void Tefficiency_meter_frame::servo_read()
{
    select();
    if (!servo_.stepping) {
        servo_.iteration = 0;
        return;
    }
    if (meter_) {
        meter_->read_slow_ack();
        if (setup_.servo_control_source != static_cast<int>(ServoControlSource::gpib_supply) || servo_.supply_ok)
            update_readings();
    }
    ++servo_.iteration;
    if (setup_.servo_control_source == static_cast<int>(ServoControlSource::regulator))
        stop_servo_at_regulator_power_limit();
}

void Tefficiency_meter_frame::stop_servo_at_regulator_power_limit()
{
    // More regulator voltage means less V1 and so more I1: a step sent within the power limit
    // at the current measured before it can still leave the regulator above the limit.
    if (!meter_ || meter_->error() || setup_.regulator_voltage * setup_.i1 <= regulator_power_limit)
        return;
    // Cut at the fresh current and send the cut at once, in a pair of its own, rather than
    // leave the regulator hot while other meters' servos keep the loop going.
    cut_regulator_to_power_limit();
    announce(QStringLiteral("servo stopped at the regulator's 60 W limit"));
    setup_.regulator_settling_time = static_cast<std::int16_t>(settling_time());
    meter_->send_regulator(setup_);
    meter_->read_slow_ack();
    control_frame->refresh_regulator();
    // The limit ends the servo as the top of the regulator's range does.
    setup_.servo_enabled = false;
    control_frame->refresh_servo();
    servo_.overange = true;
    servo_.stepping = servo_.busy = false;
    servo_.iteration = 0;
}

// ---- GPIB instruments ----

bool Tefficiency_meter_frame::send_gpib_command(GpibInstrumentDriver &driver, bool &open_flag, GpibOpenRetry &retry,
                                                int address, const QString &command)
{
    select();
    if (meter_ && meter_->gpib_adapter_count() > 0) {
        meter_->gpib_write(static_cast<std::uint8_t>(address), command.toStdString());
        gpib_error_ = meter_->gpib_error();
        gpib_error_description_ = QString::fromStdString(meter_->gpib_error_description());
        select();
        return !gpib_error_;
    }
    if (driver.address() != address || !driver.is_open()) {
        if (driver.is_open())
            driver.close();
        // An opening that failed is tried again only after a pause: an instrument that does
        // not answer would otherwise hold every tick for the connect timeout.
        const long long now = app_clock().now_ms();
        if (retry.address == address && now >= retry.last_failure_ms && now - retry.last_failure_ms < gpib_reopen_interval_ms) {
            open_flag = false;
        } else {
            open_flag = driver.open(address);
            retry.address = open_flag ? -1 : address;
            retry.last_failure_ms = app_clock().now_ms();
        }
    }
    if (open_flag) {
        driver.clear_error();
        driver.write(command);
        gpib_error_ = driver.error();
        gpib_error_description_ = gpib_error_ ? QStringLiteral("GPIB Error") : QStringLiteral("OK");
    } else {
        gpib_error_ = true;
        gpib_error_description_ = QStringLiteral("GPIB No Listener Timeout");
    }
    return !gpib_error_;
}

bool Tefficiency_meter_frame::send_gpib_supply(double current, double voltage)
{
    return send_gpib_command(*supply_driver_, supply_open_, supply_retry_, setup_.gpib_ps_address,
                             gpib_command_text(setup_.gpib_ps_command, voltage, current));
}

bool Tefficiency_meter_frame::send_gpib_load(double current, double voltage)
{
    return send_gpib_command(*load_driver_, load_open_, load_retry_, setup_.gpib_cl_address,
                             gpib_command_text(setup_.gpib_cl_command, voltage, current));
}
