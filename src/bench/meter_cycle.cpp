#include "bench/meter_cycle.h"

#include "controls/engineering_format.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "panels/bench_totals.h"
#include "panels/gpib_command_text.h"
#include "panels/gpib_instrument_driver.h"
#include "panels/settling_time.h"

#include <algorithm>
#include <iterator>

MeterCycle::MeterCycle(QObject *parent)
    : QObject(parent), supply_driver_(make_gpib_instrument_driver()), load_driver_(make_gpib_instrument_driver())
{
}

MeterCycle::~MeterCycle()
{
    if (supply_driver_->is_open())
        supply_driver_->close();
    if (load_driver_->is_open())
        load_driver_->close();
}

void MeterCycle::set_gpib_instrument_drivers(std::unique_ptr<GpibInstrumentDriver> supply,
                                             std::unique_ptr<GpibInstrumentDriver> load)
{
    supply_driver_ = std::move(supply);
    load_driver_ = std::move(load);
    supply_open_ = load_open_ = false;
    supply_retry_ = load_retry_ = {};
}

void MeterCycle::announce(const QString &what)
{
    emit protective_action(QStringLiteral("Meter %1: ").arg(meter_number_ + 1) + what);
}

void MeterCycle::select() const
{
    if (driver_)
        driver_->select_meter(meter_number_);
}

void MeterCycle::set_driver(t_efficiency_meter *driver)
{
    driver_ = driver;
    channel_.attach(driver_, meter_number_);
}

void MeterCycle::set_meter_number(int n)
{
    meter_number_ = n;
    channel_.attach(driver_, meter_number_);
    select();
}

bool MeterCycle::error() const
{
    if (!driver_)
        return true;
    select();
    return driver_->error();
}

QString MeterCycle::description() const
{
    if (!driver_)
        return {};
    select();
    return QString::fromStdString(driver_->description());
}

double MeterCycle::input_power() const
{
    return meter_power({setup_.p1, setup_.p2, setup_.efficiency_calculation_1, setup_.efficiency_calculation_2},
                       EfficiencyRole::input);
}

double MeterCycle::output_power() const
{
    return meter_power({setup_.p1, setup_.p2, setup_.efficiency_calculation_1, setup_.efficiency_calculation_2},
                       EfficiencyRole::output);
}

int MeterCycle::settling_time() const
{
    return settling_time_ms({setup_.auto_settling, setup_.current_range, setup_.servo_input_capacitance,
                             setup_.settling_time, setup_.load_current});
}

void MeterCycle::refresh(ViewPart part)
{
    emit view_refresh(part);
    switch (part) {
    case ViewPart::load:
        // In current-meter mode the control panel shows no load current and leaves it pending.
        if (!(setup_.current_load_internal && !setup_.load_enabled))
            setup_.load_changed = false;
        break;
    case ViewPart::regulator: setup_.regulator_changed = false; break;
    case ViewPart::servo:
        // The servo's controls shown again: the PWM settings follow them with the next apply.
        if (!setup_.sweep_running)
            setup_.pwm_changed = true;
        break;
    case ViewPart::controls:
        // The whole control panel shown again: the servo's sources taken up as shown (they
        // set the servo's slope and units and put the controlled output at its start).
        if (!setup_.sweep_running)
            setup_.pwm_changed = true;
        apply_servo_sources(setup_, std::min<int>(setup_.servo_measurement_source, 3),
                            std::min<int>(setup_.servo_control_source, 6));
        setup_.panels_changed = true;
        setup_.load_changed = false;
        setup_.regulator_changed = false;
        break;
    case ViewPart::pwm_panel:
        setup_.pwm_changed = false;
        setup_.voltages_changed = false;
        break;
    case ViewPart::gpib_panel: setup_.gpib_changed = false; break;
    case ViewPart::setup_panel: setup_.sample_rates_changed = false; break;
    default: break;
    }
}

void MeterCycle::initialize(const QString &file)
{
    select();
    if (driver_)
        driver_->set_timeouts(5000, 2000);
    load_setup(file);
    refresh(ViewPart::setup_panel);
    refresh(ViewPart::gpib_panel);
    refresh(ViewPart::controls);
    refresh(ViewPart::pwm_panel);
    setup_.servo_maximum_iteration = 20;
    // The meter takes only the rates of the conversion rate lists; a code outside them (the
    // record's default among them) becomes the lists' first rate, as the setup panel stores it.
    constexpr std::uint8_t rate_codes[] = {240, 144, 128, 112, 96, 80, 64, 48, 32, 16};
    for (std::uint8_t *code : {&setup_.measurement_oversample, &setup_.autorange_oversample})
        if (std::find(std::begin(rate_codes), std::end(rate_codes), *code) == std::end(rate_codes))
            *code = rate_codes[0];
    setup_.load_changed = true;
    setup_.sample_rates_changed = true;
}

QString MeterCycle::firmware_version()
{
    if (!driver_)
        return {};
    select();
    return QString::fromStdString(driver_->connect());
}

// ---- Settings file ----

void MeterCycle::load_setup(const QString &file)
{
    read_setup(serial_number_, file, setup_);
    // The control panel shows `panel current`, which no file holds: show the load current
    // that was just read (and will be sent), not a stale 0.
    setup_.panel_current = setup_.load_current;
    refresh(ViewPart::controls);
    refresh(ViewPart::setup_panel);
    refresh(ViewPart::gpib_panel);
    refresh(ViewPart::pwm_panel);
    // The refreshes show the loaded settings and leave nothing pending; the meter must get
    // what the view now shows, so the next apply step sends all of it.
    setup_.load_changed = true;
    setup_.voltages_changed = true;
    setup_.regulator_changed = true;
    setup_.pwm_changed = true;
    setup_.sample_rates_changed = true;
}

void MeterCycle::save_setup(const QString &file) const { write_setup(serial_number_, file, setup_); }

QStringList MeterCycle::labels() const
{
    return {setup_.voltage1_label, setup_.voltage2_label, setup_.current1_label, setup_.current2_label};
}

void MeterCycle::set_labels(const QStringList &labels)
{
    if (labels.size() < 4)
        return;
    setup_.voltage1_label = labels[0];
    setup_.voltage2_label = labels[1];
    setup_.current1_label = labels[2];
    setup_.current2_label = labels[3];
}

// ---- Apply step ----

void MeterCycle::send_settings()
{
    settling_in_progress_ = false;
    sent_ = {};
    if (!driver_)
        return;
    select();
    drop_stale_bytes();
    // A protected setting that could reach its power limit is judged at a fresh operating
    // point: without a reading since the last output went out, measure first.
    if (channel_.apply_needs_fresh_readings() && channel_.measure_now())
        readings_changed_ = true;
    select();
    sent_.active = true;
    driver_->send_resume();
    sent_.resume = true;
    // Under a heatsink latch the safe state's immediate commands follow RESUME, and the batch
    // below carries the safe values the latch asks for. Each immediate command reads one
    // acknowledge, RESUME's first, so the read half's one read takes the last of them and
    // the replies stay counted.
    if (channel_.latched()) {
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
            driver_->send_load(setup_);
            internal_load_on_ = setup_.load_current != 0;
        } else {
            const bool sent = send_gpib_load(setup_.load_current, setup_.gpib_cl_voltage);
            gpib_load_on_ = setup_.load_current != 0 || !sent; // a failed send leaves it unknown
            const int wait = settling_time();
            if (wait > long_settling_ms)
                settling_in_progress_ = true;
            select();
            driver_->send_wait(static_cast<std::uint16_t>(wait));
        }
        sent_.load = true;
    }
    if (setup_.voltages_changed) {
        setup_.voltages_changed = false;
        setup_.voltage_settling_time = static_cast<std::int16_t>(settling_time());
        driver_->send_vouts(setup_);
        channel_.outputs_sent();
        sent_.voltages = true;
        if (setup_.sweep_running)
            refresh(ViewPart::pwm_voltages);
    }
    if (setup_.regulator_changed) {
        setup_.regulator_changed = false;
        channel_.regulator_voltage_to_send();
        setup_.regulator_settling_time = static_cast<std::int16_t>(settling_time());
        driver_->send_regulator(setup_);
        channel_.outputs_sent();
        sent_.regulator = true;
    }
    if (setup_.pwm_changed) {
        setup_.pwm_changed = false;
        setup_.pwm_settling_time = static_cast<std::int16_t>(settling_time());
        driver_->send_pwm_clock(setup_);
        channel_.outputs_sent();
        sent_.pwm = true;
        if (setup_.sweep_running)
            refresh(ViewPart::pwm_settings);
        if (setup_.servo_control_source >= 2)
            refresh(ViewPart::voltage_locks);
    }
    if (identify_requested_) {
        identify_requested_ = false;
        driver_->send_identify();
        sent_.identify = true;
    }
    if (setup_.gpib_supply_changed) {
        setup_.gpib_supply_changed = false;
        send_gpib_supply(setup_.gpib_ps_current, setup_.gpib_ps_voltage);
        const int wait = settling_time();
        if (wait > long_settling_ms)
            settling_in_progress_ = true;
        select();
        driver_->send_wait(static_cast<std::uint16_t>(wait));
        sent_.gpib_supply = true;
    }
    if (setup_.sample_rates_changed) {
        setup_.sample_rates_changed = false;
        driver_->send_measurement_sample_rate(setup_.measurement_oversample);
        driver_->send_autorange_sample_rate(setup_.autorange_oversample);
        driver_->send_load_enable(setup_.load_enabled);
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
                emit gpib_load_failed(gpib_error_description_); // told, the cycle keeps running
            }
            setup_.load_send_requested = false;
        }
        setup_.gpib_changed = false;
        select();
    }
}

void MeterCycle::collect_settings_replies()
{
    if (!driver_ || !sent_.active)
        return;
    const SentSettings sent = sent_;
    sent_ = {};
    select();
    if (sent.resume)
        driver_->read_ack();
    if (sent.load) {
        driver_->read_slow_ack();
        if (setup_.load_limited)
            refresh_keeping_edits(ViewPart::load);
    }
    if (sent.voltages)
        driver_->read_slow_ack();
    if (sent.regulator) {
        driver_->read_slow_ack();
        if (setup_.sweep_running || setup_.current_tracking)
            refresh_keeping_edits(ViewPart::regulator);
        if (setup_.i1 * setup_.regulator_voltage > regulator_power_limit)
            refresh_keeping_edits(ViewPart::controls);
    }
    if (sent.pwm)
        driver_->read_slow_ack();
    if (sent.identify)
        driver_->read_slow_ack();
    if (sent.gpib_supply)
        driver_->read_slow_ack();
    if (sent.sample_rates) {
        driver_->read_ack();
        driver_->read_ack();
        driver_->read_ack();
        refresh_keeping_edits(ViewPart::controls);
    }
    // The reply waits above ran window events, so a user edit may have marked a setting
    // pending after the send half passed it. The refreshes below clear the flags they find;
    // such an edit must still reach the meter at the next apply step.
    keep_pending_edits([&] {
        if (channel_.latched()) {
            setup_.over_temperature = true;
            refresh(ViewPart::controls);
            refresh(ViewPart::pwm_panel);
            refresh(ViewPart::gpib_panel);
        } else {
            setup_.over_temperature = false;
        }
        if (setup_.panels_changed) {
            refresh(ViewPart::controls);
            refresh(ViewPart::pwm_panel);
            refresh(ViewPart::setup_panel);
            setup_.panels_changed = false;
        }
    });
}

void MeterCycle::drop_stale_bytes()
{
    // No reply is outstanding when a cycle starts, so bytes waiting now are stale (a late
    // reply, a short one's rest, line noise); reading them as replies would shift every
    // later reply. Looking costs a USB transfer, so it is done twice a second.
    const long long now = app_clock().now_ms();
    if (now - last_stale_check_ms_ < stale_check_interval_ms && now >= last_stale_check_ms_)
        return;
    last_stale_check_ms_ = now;
    t_ftdi &link = driver_->link();
    if (link.queue_count() > 0)
        link.purge(true, false);
}

// ---- Safe state and suspend ----

void MeterCycle::safe_outputs()
{
    if (driver_) {
        select();
        driver_->set_vout(0, 0);
        driver_->set_vout(1, 0);
        driver_->set_regulator(0);
        // The selected load goes to 0 with the pending load setting below; a load the user
        // switched away from may still draw its last current, so it is turned off here.
        if (!setup_.current_load_internal && internal_load_on_) {
            t_efficiency_meter_setup off = setup_;
            off.load_current = 0;
            off.load_settling_time = 0;
            driver_->send_load(off);
            driver_->read_slow_ack();
            internal_load_on_ = driver_->error();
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

void MeterCycle::suspend()
{
    if (!driver_)
        return;
    select();
    driver_->suspend();
}

void MeterCycle::clear_link_error()
{
    if (!driver_)
        return;
    select();
    driver_->clear_error();
}

// ---- Temperatures ----

void MeterCycle::request_temperatures()
{
    temperatures_requested_ = false;
    if (!driver_)
        return;
    select();
    driver_->send_status_poll();
    temperatures_requested_ = !driver_->error();
}

void MeterCycle::read_temperatures()
{
    if (!driver_ || !temperatures_requested_)
        return; // never read a reply that was not asked for
    temperatures_requested_ = false;
    select();
    driver_->read_status_poll(setup_);
    if (driver_->error())
        return;
    channel_.temperatures_arrived(); // the latches, told through latch_changed
    refresh(ViewPart::temperatures);
}

// ---- Measurement ----

void MeterCycle::request_measurement()
{
    measurement_requested_ = false;
    if (!driver_)
        return;
    select();
    driver_->send_measure(setup_);
    channel_.measurement_sent();
    measurement_requested_ = !driver_->error();
}

void MeterCycle::update_readings()
{
    if (!driver_ || !measurement_requested_)
        return; // never read a reply that was not asked for
    measurement_requested_ = false;
    select();
    // Only fresh readings are compensated: the kept readings of a failed read already are.
    if (driver_->read_measurement(setup_)) {
        t_efficiency_meter::compensate(setup_);
        if (!driver_->error())
            channel_.readings_arrived();
    }
    readings_changed_ = true;
    if (!driver_->error())
        channel_.mark_settings_over_limits();
}

bool MeterCycle::take_readings_changed()
{
    const bool changed = readings_changed_;
    readings_changed_ = false;
    return changed;
}

// ---- Servo ----

void MeterCycle::servo_step()
{
    select();
    const bool was_overange = servo_.overange;
    const ServoPlan plan = servo_plan_pass(setup_, servo_);
    if (!plan.active)
        return;
    if (plan.stop) {
        const auto source = static_cast<ServoControlSource>(setup_.servo_control_source);
        const QString output = format_significant(4, servo_output(setup_, source));
        if (plan.low_signal)
            announce(QStringLiteral("servo gave up: the reading stays under a tenth of the target; output left at %1").arg(output));
        else if (!setup_.servo_enabled)
            announce(QStringLiteral("servo switched off at a limit of its output, left at %1").arg(output));
        else if (!was_overange)
            announce(QStringLiteral("servo held at the lower limit of its output, left at %1").arg(output));
    }
    if (plan.refresh_servo)
        refresh(ViewPart::servo);
    if (plan.refresh_pwm_panel)
        refresh_keeping_edits(ViewPart::pwm_panel);

    bool stop = plan.stop;
    if (plan.send && driver_) {
        const auto source = static_cast<ServoControlSource>(setup_.servo_control_source);
        const int settle = settling_time();
        switch (source) {
        case ServoControlSource::regulator:
            // The step is planned without knowing the current it will draw; at least keep it
            // within the power limit at the input current measured last.
            channel_.regulator_voltage_to_send();
            setup_.regulator_settling_time = static_cast<std::int16_t>(settle);
            driver_->send_regulator(setup_);
            refresh(ViewPart::regulator);
            break;
        case ServoControlSource::gpib_supply:
            driver_->send_wait(static_cast<std::uint16_t>(settle));
            servo_.supply_ok = send_gpib_supply(setup_.gpib_ps_current, setup_.power_supply_voltage);
            select();
            break;
        case ServoControlSource::v1_plus:
        case ServoControlSource::v2_plus:
            setup_.voltage_settling_time = static_cast<std::int16_t>(settle);
            driver_->send_vouts(setup_);
            break;
        default:
            setup_.pwm_settling_time = static_cast<std::int16_t>(settle);
            driver_->send_pwm_clock(setup_);
            break;
        }
        if (source == ServoControlSource::gpib_supply && !servo_.supply_ok) {
            if (!was_overange)
                announce(QStringLiteral("servo stopped: the GPIB supply command failed (%1)").arg(gpib_error_description_));
            servo_.overange = true;
            stop = true;
            driver_->read_slow_ack(); // the WAIT's reply
        } else {
            request_measurement();
        }
        if (source >= ServoControlSource::v1_plus)
            refresh(ViewPart::pwm_panel);
    }
    servo_finish_pass(setup_, servo_, stop);
}

void MeterCycle::servo_read()
{
    select();
    if (!servo_.stepping) {
        servo_.iteration = 0;
        return;
    }
    if (driver_) {
        driver_->read_slow_ack();
        if (setup_.servo_control_source != static_cast<int>(ServoControlSource::gpib_supply) || servo_.supply_ok)
            update_readings();
    }
    ++servo_.iteration;
    if (setup_.servo_control_source == static_cast<int>(ServoControlSource::regulator))
        stop_servo_at_regulator_power_limit();
}

void MeterCycle::stop_servo_at_regulator_power_limit()
{
    // More regulator voltage means less V1 and so more I1: a step sent within the power limit
    // at the current measured before it can still leave the regulator above the limit.
    if (!driver_ || driver_->error() || setup_.regulator_voltage * setup_.i1 <= regulator_power_limit)
        return;
    // Cut at the fresh current and send the cut at once, in a pair of its own, rather than
    // leave the regulator hot while other meters' servos keep the loop going.
    channel_.regulator_voltage_to_send();
    announce(QStringLiteral("servo stopped at the regulator's 60 W limit"));
    setup_.regulator_settling_time = static_cast<std::int16_t>(settling_time());
    driver_->send_regulator(setup_);
    driver_->read_slow_ack();
    refresh(ViewPart::regulator);
    // The limit ends the servo as the top of the regulator's range does.
    setup_.servo_enabled = false;
    refresh(ViewPart::servo);
    servo_.overange = true;
    servo_.stepping = servo_.busy = false;
    servo_.iteration = 0;
}

// ---- GPIB instruments ----

bool MeterCycle::send_gpib_command(GpibInstrumentDriver &driver, bool &open_flag, GpibOpenRetry &retry,
                                                int address, const QString &command)
{
    select();
    if (driver_ && driver_->gpib_adapter_count() > 0) {
        driver_->gpib_write(static_cast<std::uint8_t>(address), command.toStdString());
        gpib_error_ = driver_->gpib_error();
        gpib_error_description_ = QString::fromStdString(driver_->gpib_error_description());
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

bool MeterCycle::send_gpib_supply(double current, double voltage)
{
    return send_gpib_command(*supply_driver_, supply_open_, supply_retry_, setup_.gpib_ps_address,
                             gpib_command_text(setup_.gpib_ps_command, voltage, current));
}

bool MeterCycle::send_gpib_load(double current, double voltage)
{
    return send_gpib_command(*load_driver_, load_open_, load_retry_, setup_.gpib_cl_address,
                             gpib_command_text(setup_.gpib_cl_command, voltage, current));
}
