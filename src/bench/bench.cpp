/*
 * Drives the bench as a state machine paced by a single-shot timer. Each tick does the meter work
 * of the current state (sending settings, polling heatsink temperatures, measuring, running the
 * servo, computing totals, stepping a sweep), then state_step() picks the next state, the four
 * status texts and the next interval. The meter set is a list of MeterCycle objects, rebuilt from
 * the driver whenever a presence check sees the bus change. Serials seen earlier in the session
 * are remembered, so a returning meter is made safe again and shutdown can report on every one.
 * Writes are held and released so that a tick's settings and measurement requests leave together,
 * and exchange_open_ marks settings replies still unread; finish_meter_exchange() must run before
 * any other exchange reads replies.
 */
#include "bench/bench.h"

#include "bench/meter_cycle.h"
#include "bench/sweep_record.h"
#include "controls/engineering_format.h"
#include "core/clock.h"
#include "core/delay.h"
#include "meter/PX2400_driver.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

namespace {
// Texts for status slots 1 to 3, shown whenever no sweep or servo reading is displayed.
const QString idle_sweep_text = QStringLiteral("Sweep: ----");
const QString idle_step_text = QStringLiteral("Step: ----");
const QString idle_servo_text = QStringLiteral("Servo: ----");

// Steady-clock milliseconds used only for the tick and link timing statistics; intervals, polls
// and time sweeps are timed with app_clock() instead.
double wall_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// The timer is single-shot: every tick re-arms it with an interval chosen for the state it ends
// in, so a slow tick delays the next one rather than piling ticks up.
Bench::Bench(UsbBackend &backend, QObject *parent)
    : QObject(parent), driver_(std::make_unique<t_efficiency_meter>(backend))
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    // Slot 0 is the main status, 1 the sweep, 2 the step and 3 the servo.
    status_texts_ = {QStringLiteral(" Idle"), idle_sweep_text, idle_step_text, idle_servo_text};
    // The first heatsink poll is timed from construction, not from the first tick.
    last_heatsink_poll_ms_ = app_clock().now_ms();
}

Bench::~Bench() = default;

// ---- Running ----

void Bench::start(int first_ms)
{
    // Once shutdown has finished the bench cannot be started again.
    if (shutdown_complete_)
        return;
    // ticking_ tells tick() to re-arm the timer even when it was not active at the time of the
    // tick.
    ticking_ = true;
    timer_->start(first_ms);
}

void Bench::stop()
{
    ticking_ = false;
    timer_->stop();
}

// The timer is stopped for the length of a tick, so a tick in progress must count as running too.
bool Bench::running() const { return timer_->isActive() || in_tick_; }

void Bench::set_state(BenchState state)
{
    // state_changed is emitted only on a real change of state.
    if (state_ == state)
        return;
    state_ = state;
    emit state_changed(state);
}

void Bench::tick()
{
    if (in_tick_ || shutdown_complete_)
        return; // a wait inside a tick runs events; ticks never nest
    // Whether the timer was armed is noted before stopping it, so the end of the tick can restore
    // it; stopping it keeps a timeout from firing while the tick waits.
    in_tick_ = true;
    const bool was_active = timer_->isActive();
    timer_->stop();
    const double started = wall_ms();

    // A requested shutdown runs at the start of a tick, so one asked for during a tick waits until
    // that tick has finished its meter exchanges.
    if (shutdown_requested_) {
        shutdown();
        in_tick_ = false;
        return;
    }

    switch (state_) {
    case BenchState::searching:
    case BenchState::firmware_update:
        break;
    case BenchState::measuring: {
        // The link time covers the settings, temperature and measurement exchanges but not the
        // servo loop.
        const double link_started = wall_ms();
        apply_meter_settings();
        poll_heatsink_temperatures();
        measure_all_meters();
        link_stats_.add(wall_ms() - link_started); // the tick's meter exchanges
        run_servo();
        compute_totals();
        break;
    }
    case BenchState::idle:
    case BenchState::running_script:
        poll_heatsink_temperatures();
        break;
    // On the starting tick the settings carrying the first sweep value go out even when a stop is
    // already pending; only the measuring is skipped then.
    case BenchState::sweep_starting:
        apply_meter_settings();
        if (!stop_request_) {
            poll_heatsink_temperatures();
            measure_all_meters();
            run_servo();
            compute_totals();
        }
        break;
    case BenchState::sweeping: {
        const long long noted_ms = app_clock().now_ms();
        apply_meter_settings();
        if (!stop_request_) {
            poll_heatsink_temperatures();
            measure_all_meters();
            // The failure check comes before the readings are used, so a tick with a missing or
            // unanswering meter records no point.
            sweep_fault_ = sweep_meter_failure();
            if (sweep_fault_.isEmpty()) {
                run_servo();
                compute_totals();
                sweep_step();
            }
        }
        // A time sweep waits for its interval, answering events meanwhile.
        if (sweep_.time_sweep() && sweep_fault_.isEmpty() && !stop_request_ && !sweep_.sweep_finished) {
            // Elapsed time is cut to whole seconds before comparing: with a 3 s interval, 2999 ms
            // counts as 2000 and the wait goes on, while 3000 ms ends it. The difference is taken
            // as an absolute value, so a clock that steps back still counts as time passed.
            const long long interval_ms = 1000LL * time_sweep_interval_s(sweep_);
            while (!stop_request_ && !shutting_down_ &&
                   (std::llabs(app_clock().now_ms() - noted_ms) / 1000) * 1000 < interval_ms)
                TDelay(20);
        }
        break;
    }
    // end_sweep() sets the swept output back before the settings go out, so this tick's
    // apply_meter_settings() sends the restored value.
    case BenchState::sweep_ending:
        end_sweep();
        apply_meter_settings();
        poll_heatsink_temperatures();
        measure_all_meters();
        if (!stop_request_ && sweep_fault_.isEmpty())
            run_servo();
        compute_totals();
        break;
    }
    // The state's transitions run after its meter work, so a state entered here does its work only
    // from the next tick on.
    state_step();

    const double ended = wall_ms();
    // The start of the first measured tick is kept, and the end of the latest one, for tick-rate
    // figures.
    tick_stats_.add(ended - started);
    if (tick_stats_.count() == 1)
        first_tick_started_ms_ = started;
    last_tick_ended_ms_ = ended;
    in_tick_ = false;
    // Ticks driven from outside (tests, a front end) leave the timer as it was.
    if ((was_active || ticking_) && !shutdown_complete_)
        timer_->start(timer_interval_for(state_, next_interval_));
}

// Each case sets the status texts and decides the next state; several set_state() calls may run in
// one case, and the last one wins.
void Bench::state_step()
{
    switch (state_) {
    case BenchState::searching:
        next_interval_ = search_interval_ms;
        // The counter cycles through 0 to dot_cycle - 1 to animate the dots after the status text.
        search_counter_ = (search_counter_ + 1) % dot_cycle;
        set_status(0, dotted_status(QStringLiteral(" Searching for Meters"), search_counter_));
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        set_status(3, idle_servo_text);
        measure_counter_ = 0;
        // Meters present leave searching for measuring or idle; the program check after it takes
        // precedence when a script is running.
        if (presence_check() || meter_count() > 0)
            set_state(measuring_wanted_ ? BenchState::measuring : BenchState::idle);
        if (program_running_ && meter_count() > 0)
            set_state(BenchState::running_script);
        break;
    case BenchState::measuring:
        next_interval_ = poll_interval_ms;
        set_status(0, dotted_status(QStringLiteral(" Measuring"), measure_counter_));
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        // measuring_wanted_ is only consulted on ticks where the counter does not wrap and the
        // driver reports no error.
        ++measure_counter_;
        if (measure_counter_ >= dot_cycle || driver_->error())
            measure_counter_ = 0;
        else if (!measuring_wanted_)
            set_state(BenchState::idle);
        // A pending sweep start drops measuring to idle, because the sweep is started only from
        // the idle case.
        presence_check();
        if (meter_count() == 0)
            set_state(BenchState::searching);
        else if (start_request_)
            set_state(BenchState::idle);
        if (program_running_ && meter_count() > 0)
            set_state(BenchState::running_script);
        break;
    case BenchState::idle:
        next_interval_ = poll_interval_ms;
        // A sweep that a failing meter ended keeps saying why until the next one starts.
        set_status(0, sweep_fault_.isEmpty() ? QStringLiteral(" Idle") : QStringLiteral(" ") + sweep_fault_);
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        set_status(3, idle_servo_text);
        presence_check();
        // Order of precedence: no meters gives searching, a running program gives running_script,
        // and a wish to measure gives measuring.
        if (meter_count() == 0) {
            set_state(BenchState::searching);
        } else if (program_running_) {
            set_state(BenchState::running_script);
        } else if (measuring_wanted_) {
            set_state(BenchState::measuring);
            measure_counter_ = 0;
        }
        // The start request stays pending while the bench searches or runs a script. The settings
        // are checked again here; a refusal is reported through sweep_ended and kept in
        // sweep_fault_, so the idle status keeps showing it.
        if (start_request_ && state_ != BenchState::searching && state_ != BenchState::running_script) {
            start_request_ = false;
            const QString problem = validate_sweep_settings(request_.settings);
            if (!problem.isEmpty()) {
                set_status(0, QStringLiteral(" ") + problem);
                sweep_fault_ = problem;
                emit sweep_ended(problem);
                break;
            }
            set_status(0, QStringLiteral(" Measuring"));
            prepare_sweep();
            set_state(BenchState::sweep_starting);
            // Each meter's setup is told a sweep is running until the sweep_ending case clears it.
            for (auto &cycle : cycles_)
                cycle->setup().sweep_running = true;
        }
        break;
    case BenchState::sweep_starting:
        // sweep_starting lasts exactly one tick; a stop already requested sends it straight to
        // sweep_ending.
        set_state(BenchState::sweeping);
        if (stop_request_) {
            set_status(0, QStringLiteral(" Aborting Sweep"));
            set_state(BenchState::sweep_ending);
        }
        break;
    case BenchState::sweeping:
        set_status(0, QStringLiteral(" Measuring"));
        // A new value is written into the meter setups here and sent by the next tick's
        // apply_meter_settings().
        if (sweep_step_advance(sweep_))
            apply_sweep_value();
        if (sweep_.sweep_finished)
            set_state(BenchState::sweep_ending);
        // A fault and an abort are checked after a finished sweep, so their status replaces
        // "Measuring"; all three lead to sweep_ending.
        if (!sweep_fault_.isEmpty()) {
            set_status(0, QStringLiteral(" ") + sweep_fault_);
            set_state(BenchState::sweep_ending);
        } else if (stop_request_) {
            set_status(0, QStringLiteral(" Aborting Sweep"));
            set_state(BenchState::sweep_ending);
        }
        break;
    case BenchState::sweep_ending:
        // sweep_ending lasts one tick; sweep_ended carries the fault text, empty on a normal
        // finish or a plain abort.
        stop_request_ = false;
        set_state(BenchState::idle);
        for (auto &cycle : cycles_)
            cycle->setup().sweep_running = false;
        emit sweep_ended(sweep_fault_);
        break;
    case BenchState::running_script:
        // The script state is left only once the program has ended, to searching, measuring or
        // idle.
        if (!program_running_) {
            presence_check();
            if (meter_count() == 0)
                set_state(BenchState::searching);
            else
                set_state(measuring_wanted_ ? BenchState::measuring : BenchState::idle);
            measure_counter_ = 0;
        }
        break;
    case BenchState::firmware_update:
        // After a firmware update the bench returns to searching at the search interval.
        set_state(BenchState::searching);
        next_interval_ = search_interval_ms;
        break;
    }
}

// ---- Meters ----

QStringList Bench::meters() const
{
    // The serials are in cycle order; index i is the meter that signals number i + 1.
    QStringList serials;
    for (const auto &cycle : cycles_)
        serials << cycle->serial_number();
    return serials;
}

// at() throws on an index outside the meter set.
MeterChannel &Bench::channel(int i) { return cycles_.at(i)->channel(); }
const MeterChannel &Bench::channel(int i) const { return cycles_.at(i)->channel(); }
MeterCycle &Bench::cycle(int i) { return *cycles_.at(i); }

// The readings are the setup's v1, i1, v2, i2, p1 and p2 together with the channel's readings
// time.
MeterReadings Bench::readings(int i) const
{
    const MeterChannel &c = channel(i);
    const t_efficiency_meter_setup &s = c.wanted();
    return {s.v1, s.i1, s.v2, s.i2, s.p1, s.p2, c.readings_time_ms()};
}

// True only while meters exist and the driver's count, capped at max_meters, still equals the
// meter set; a meter plugged in or out stops the meter exchanges until a rebuild.
bool Bench::cycle_guard() const
{
    return meter_count() > 0 && std::min(driver_->meter_count(), max_meters) == meter_count();
}

// Three cases start a rediscovery: one already pending, a driver that no longer answers, or a
// changed device count. Returns false without rebuilding when the capped count still matches and
// nothing changed, else rebuilds and returns true if something changed or meters exist.
bool Bench::presence_check()
{
    bool changed = false;
    if (rediscover_) {
        // A pending rediscovery runs discovery on each call until a rebuild finds at least one
        // meter.
        driver_->discover();
    } else if (!driver_->is_responsive()) {
        rediscover_ = true;
        changed = true;
    } else if (device_count_changed()) {
        // A meter plugged in (or out) while the others keep answering.
        rediscover_ = true;
        changed = true;
    }
    // With three meters on the bus, max_meters of 2 and two cycles, the counts match and nothing
    // is rebuilt.
    if (std::min(driver_->meter_count(), max_meters) == meter_count() && !changed)
        return false;
    rebuild();
    if (meter_count() > 0)
        rediscover_ = false;
    return changed || meter_count() > 0;
}

// The listing runs at most once per device_count_interval_ms; a clock reading earlier than the
// last check forces one at once.
bool Bench::device_count_changed()
{
    const long long now = app_clock().now_ms();
    if (now - last_device_count_ms_ < device_count_interval_ms && now >= last_device_count_ms_)
        return false;
    last_device_count_ms_ = now;
    t_ftdi &link = driver_->link();
    // The listing's own error is cleared only when the link had none before, so an earlier error
    // stays visible to later checks.
    const bool had_error = link.error();
    const std::int32_t attached = link.list_count();
    const bool listed = link.status == usb_ok;
    if (!had_error && link.error())
        link.clear_error();
    // A failed listing says nothing about the meters, which answer: no rediscovery.
    return listed && attached != link.listed_count();
}

// Every cycle is dropped and one is built per discovered meter up to max_meters, stopping at the
// first driver error; serials gone since before are reported through meter_lost.
void Bench::rebuild()
{
    const QStringList before = meters();
    cycles_.clear();
    driver_->clear_error();
    driver_->discover();
    // Discovery notes are emitted once per session: told_notes_ filters repeats across rebuilds.
    for (const std::string &text : driver_->discovery_notes()) {
        const QString note = QString::fromStdString(text);
        if (!told_notes_.contains(note)) {
            told_notes_ << note;
            emit discovery_note(note);
        }
    }
    const int usable = std::min(driver_->meter_count(), max_meters);
    for (int i = 0; i < usable && !driver_->error(); ++i) {
        auto cycle = std::make_unique<MeterCycle>(this);
        MeterChannel &c = cycle->channel();
        connect(&c, &MeterChannel::limit_cut, this, &Bench::limit_cut);
        connect(&c, &MeterChannel::latch_changed, this, &Bench::latch_changed);
        connect(&c, &MeterChannel::link_fault, this, &Bench::link_fault);
        cycle->set_driver(driver_.get());
        cycle->set_meter_number(i);
        // The meter is selected before its serial is read, since the driver answers for the
        // selected meter.
        driver_->select_meter(i);
        cycle->set_serial_number(QString::fromStdString(driver_->serial_number()));
        cycles_.push_back(std::move(cycle));
        cycles_.back()->initialize(setup_file_name_);
        cycles_.back()->firmware_version();
        t_efficiency_meter_setup &s = cycles_.back()->setup();
        // These are set after initialize(), so they replace whatever it loaded for these two
        // fields.
        s.single_meter = false;
        s.maximum_current = 30;
        meter_came(i);
    }
    const QStringList now = meters();
    for (const QString &serial : before)
        if (!now.contains(serial))
            emit meter_lost(serial);
    emit meters_changed(meter_count());
}

// Only a serial already in seen_meters_ is made safe; a first sighting is just recorded. The
// meter_found index counts from 1.
void Bench::meter_came(int i)
{
    // A meter seen before in this session was lost and found again: what it drives now is
    // unknown, so it is brought to its safe state, and its wanted settings with it.
    MeterCycle &cycle = *cycles_[i];
    const QString serial = cycle.serial_number();
    if (!seen_meters_.contains(serial)) {
        seen_meters_ << serial;
    } else if (!driver_->error()) {
        driver_->select_meter(cycle.meter_number());
        driver_->make_safe();
        cycle.safe_outputs();
    }
    emit meter_found(i + 1, serial);
}

// ---- The update cycle ----

bool Bench::tick_measures() const
{
    switch (state_) {
    case BenchState::measuring:
    case BenchState::sweep_ending: return true;
    case BenchState::sweep_starting:
    case BenchState::sweeping: return !stop_request_;
    default: return false;
    }
}

// During shutdown the settings go out even when the meter count no longer matches, as long as any
// meter is present.
void Bench::apply_meter_settings()
{
    if (!cycle_guard() && !(shutting_down_ && meter_count() > 0))
        return;
    finish_meter_exchange();
    if (!shutting_down_) {
        // The master current is shared out only while measuring (master_current_) or starting a
        // sweep (sweep_current_); the sweep states also hand out the swept currents.
        if (state_ == BenchState::measuring || state_ == BenchState::sweep_starting) {
            update_current_group();
            distribute_master_current(state_ == BenchState::measuring ? master_current_ : sweep_current_);
        }
        if (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping ||
            state_ == BenchState::sweep_ending)
            distribute_sweep_currents();
    }
    // When the tick goes on to measure, each meter's settings, temperature poll and
    // measurement leave together in one USB write and their replies are read afterwards.
    driver_->hold_writes();
    for (auto &cycle : cycles_) {
        cycle->send_settings();
        if (cycle->settling_in_progress())
            set_status(0, QStringLiteral(" Settling"));
    }
    // The writes stay held and the replies unread; measure_all_meters() sends and reads them with
    // the measurement requests. Otherwise the settings are sent and their replies read now.
    if (!shutting_down_ && tick_measures()) {
        exchange_open_ = true;
        return;
    }
    driver_->release_writes();
    for (auto &cycle : cycles_)
        cycle->collect_settings_replies();
}

// Replies are read in the order they were asked for: settings first, then the temperature replies
// that poll_heatsink_temperatures() queued after them.
void Bench::finish_meter_exchange()
{
    if (!exchange_open_)
        return;
    exchange_open_ = false;
    driver_->release_writes();
    for (auto &cycle : cycles_)
        cycle->collect_settings_replies();
    for (auto &cycle : cycles_)
        cycle->read_temperatures();
}

// Skipped when the meter set is out of date or the driver is in error; the poll time is reset only
// when a poll was actually made.
void Bench::poll_heatsink_temperatures()
{
    if (!cycle_guard() || driver_->error())
        return;
    if (!heatsink_poll_due(app_clock().now_ms() - last_heatsink_poll_ms_))
        return;
    for (auto &cycle : cycles_)
        cycle->request_temperatures();
    if (!exchange_open_) // else read with the tick's other replies
        for (auto &cycle : cycles_)
            cycle->read_temperatures();
    last_heatsink_poll_ms_ = app_clock().now_ms();
}

void Bench::measure_all_meters()
{
    // Cleared on every measurement, so sweep_meter_failure() only sees a loss from this tick.
    lost_reading_meter_.clear();
    // When the guard fails an open exchange is still closed, so no writes stay held.
    if (!cycle_guard()) {
        finish_meter_exchange();
        return;
    }
    driver_->hold_writes();
    for (auto &cycle : cycles_) {
        cycle->clear_link_error();
        cycle->request_measurement();
    }
    // One write per meter, to every meter, then every reply in the order asked.
    if (exchange_open_)
        finish_meter_exchange();
    else
        driver_->release_writes();
    for (auto &cycle : cycles_)
        cycle->update_readings();
    // Failed readings are retried only while a sweep is starting or running, where a point depends
    // on them.
    if (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping)
        retry_failed_readings();
    // link_fault is emitted for every meter still failing after any retries, numbered from 1.
    for (int i = 0; i < meter_count(); ++i)
        if (!driver_->measurement_ok(cycles_[i]->meter_number()))
            emit link_fault(i + 1);
    emit readings_updated();
}

// Attempts 0 and 1 measure the failed meters again; attempt 2 only checks, so a meter gets at most
// two re-measurements before its serial is kept as the lost one. When several fail, the first in
// cycle order is named.
void Bench::retry_failed_readings()
{
    // A sweep point is recorded only from readings every meter gave in full and believably:
    // a meter whose reading failed is measured again (its link resynchronised first); if that
    // fails too, the point is lost and the sweep says so.
    constexpr int retries = 2;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        std::vector<MeterCycle *> failed;
        for (auto &cycle : cycles_)
            if (!driver_->measurement_ok(cycle->meter_number()))
                failed.push_back(cycle.get());
        if (failed.empty())
            return;
        if (attempt == retries) {
            lost_reading_meter_ = failed.front()->serial_number();
            return;
        }
        driver_->hold_writes();
        for (MeterCycle *cycle : failed) {
            cycle->clear_link_error();
            cycle->request_measurement();
        }
        driver_->release_writes();
        for (MeterCycle *cycle : failed)
            cycle->update_readings();
    }
}

// For callers outside a tick: refused during one or without meters. Returns true only when every
// meter measured in full, and also updates the totals and emits readings_updated.
bool Bench::measure_all()
{
    if (in_tick_ || meter_count() == 0)
        return false;
    finish_meter_exchange();
    driver_->hold_writes();
    for (auto &cycle : cycles_) {
        cycle->clear_link_error();
        cycle->request_measurement();
    }
    driver_->release_writes();
    bool all = true;
    for (auto &cycle : cycles_) {
        cycle->update_readings();
        if (!driver_->measurement_ok(cycle->meter_number()))
            all = false;
    }
    compute_totals();
    emit readings_updated();
    return all;
}

void Bench::run_servo()
{
    // The servo exchanges need the tick's open exchange read first.
    finish_meter_exchange();
    if (!cycle_guard() || driver_->error())
        return;
    // The status follows the swept meter (the first when the sweep acts on the group).
    const int followed = state_ == BenchState::measuring ? 0 : request_.sweep_meter;
    bool stop = false;
    bool any_busy = false;
    // Each pass steps every servo, then reads every servo back; passes repeat while any servo is
    // busy, until a servo reports over range or a count error, a meter errs, a stop is requested
    // or shutdown begins.
    do {
        for (auto &cycle : cycles_) {
            cycle->clear_link_error();
            cycle->servo_step();
        }
        any_busy = false;
        for (int i = 0; i < meter_count(); ++i) {
            MeterCycle &c = *cycles_[i];
            c.servo_read();
            const ServoState &servo = c.servo();
            const bool followed_meter = i == followed;
            if (servo.overange || servo.count_error) {
                if (followed_meter)
                    set_status(3, servo.overange ? QStringLiteral("Servo: Over Range") : QStringLiteral("Servo Error"));
                stop = true;
            } else if (followed_meter) {
                // Servo off shows the idle text, an unapplied probe shows the slope search, and
                // otherwise the measured value is formatted with its units.
                set_status(3, !c.setup().servo_enabled ? idle_servo_text
                              : !servo.probe_applied
                                  ? QStringLiteral("Servo: Finding Slope")
                                  : QStringLiteral("Servo: ") +
                                        format_engineering_signed(c.setup().servo_measured_value, 1000,
                                                                  c.setup().servo_units, 4, -6, -6));
            }
            if (servo.busy)
                any_busy = true;
            if (c.error())
                stop = true;
        }
    } while (any_busy && !stop && !stop_request_ && !shutting_down_);
}

void Bench::compute_totals()
{
    // With no meters or a driver error the previous totals stay.
    if (meter_count() < 1 || driver_->error())
        return;
    std::vector<ChannelPowers> powers;
    powers.reserve(cycles_.size());
    for (const auto &cycle : cycles_) {
        const t_efficiency_meter_setup &s = cycle->setup();
        powers.push_back({s.p1, s.p2, s.efficiency_calculation_1, s.efficiency_calculation_2});
    }
    totals_ = compute_bench_totals(powers);
}

// ---- Master current group ----

void Bench::update_current_group()
{
    distribution_needed_ = false;
    if (meter_count() < 2)
        return;
    int summing = 0, tracking = 0;
    bool group_reset = false;
    for (auto &cycle : cycles_) {
        const t_efficiency_meter_setup &s = cycle->setup();
        summing += s.current_summing ? 1 : 0;
        tracking += s.current_tracking ? 1 : 0;
        if (s.group_changed || s.over_temperature)
            group_reset = true;
        if (s.load_changed)
            distribution_needed_ = true;
    }
    if (state_ == BenchState::sweep_starting)
        distribution_needed_ = true;
    summing_meters_ = summing;
    tracking_meters_ = tracking;
    // Any meter with a changed group or over temperature resets the whole group.
    if (group_reset) {
        // The group changed or a meter overheated: the group starts again from 0 A.
        for (auto &cycle : cycles_) {
            t_efficiency_meter_setup &s = cycle->setup();
            s.load_current = 0;
            s.panel_current = 0;
            s.group_changed = false;
            s.load_changed = true;
        }
        master_current_ = 0;
    }
}

// A lone meter is forced out of summing and tracking. Otherwise, with 9 A and three summing
// meters, each gets 9 / 3 = 3 A; a tracking meter with ratio 0.5 gets 4.5 A. A meter both summing
// and tracking ends with the tracking share, since that is set second.
void Bench::distribute_master_current(double master_current)
{
    if (meter_count() < 2) {
        if (meter_count() == 1) {
            t_efficiency_meter_setup &s = cycles_[0]->setup();
            s.current_summing = false;
            s.current_tracking = false;
            s.single_meter = true;
        }
        return;
    }
    if (!(summing_meters_ > 0 || tracking_meters_ > 0) || !distribution_needed_)
        return;
    distribution_needed_ = false;
    for (auto &cycle : cycles_) {
        t_efficiency_meter_setup &s = cycle->setup();
        s.single_meter = false;
        if (s.current_summing) {
            s.load_current = s.panel_current = master_current / summing_meters_;
            s.load_changed = true;
        }
        if (s.current_tracking) {
            s.load_current = s.panel_current = master_current * s.current_ratio;
            s.load_changed = true;
        }
    }
}

// ---- Sweep ----

QString Bench::start_sweep(const SweepRequest &request)
{
    if (meter_count() == 0)
        return QStringLiteral("No meter found");
    if (sweep_running() || start_request_)
        return QStringLiteral("A sweep is running");
    const QString problem = validate_sweep_settings(request.settings);
    if (!problem.isEmpty())
        return problem;
    if (request.sweep_meter < 0 || request.sweep_meter > meter_count() || request.step_meter < 0 ||
        request.step_meter > meter_count())
        return QStringLiteral("No such meter");
    request_ = request;
    // A meter that sums or tracks takes its share of the master current: an Internal Load
    // sweep or step never drives it alone, the group is the target.
    auto load_target = [this](int meter, int source) {
        if (source == sweep_internal_load && meter < meter_count()) {
            const t_efficiency_meter_setup &s = cycles_[meter]->setup();
            if (s.current_summing || s.current_tracking)
                return meter_count();
        }
        return meter;
    };
    request_.sweep_meter = load_target(request.sweep_meter, request.settings.source);
    request_.step_meter = load_target(request.step_meter, request.settings.step_source);
    start_request_ = true;
    stop_request_ = false;
    // A sweep starts from the idle state, which measuring passes through.
    if (state_ == BenchState::measuring)
        set_state(BenchState::idle);
    return {};
}

void Bench::stop_sweep()
{
    if (sweep_running())
        stop_request_ = true;
    start_request_ = false;
}

bool Bench::sweep_running() const
{
    return state_ == BenchState::sweep_starting || state_ == BenchState::sweeping ||
           state_ == BenchState::sweep_ending;
}

// Runs a whole sweep by calling tick() directly and returns the reason sweep_ended gave. It gives
// up when the bench is searching with no meters and no start pending; the connection is removed
// before returning, since the lambda refers to locals.
QString Bench::run_sweep(const SweepRequest &request)
{
    const QString refused = start_sweep(request);
    if (!refused.isEmpty())
        return refused;
    bool ended = false;
    QString reason;
    const auto ending = connect(this, &Bench::sweep_ended, this, [&](const QString &why) {
        ended = true;
        reason = why;
    });
    while (!ended && !shutdown_complete_ && !shutting_down_) {
        if (state_ == BenchState::searching && meter_count() == 0 && !start_request_)
            break;
        tick();
    }
    disconnect(ending);
    return reason;
}

QStringList Bench::data_header() const
{
    std::vector<QStringList> labels;
    // Labels are numbered per meter index, matching the per-meter cells of record_point().
    for (std::size_t i = 0; i < cycles_.size(); ++i) {
        const t_efficiency_meter_setup &s = cycles_[i]->setup();
        labels.push_back(numbered_meter_labels({s.voltage1_label, s.current1_label, s.voltage2_label, s.current2_label},
                                               static_cast<int>(i)));
    }
    return ::data_header(request_.settings.source, labels, {});
}

// The first sweep and step values are written into the setups before the sweep_starting tick sends
// settings; the probe time is reset for the new sweep.
void Bench::prepare_sweep()
{
    next_interval_ = poll_interval_ms;
    sweep_fault_.clear();
    begin_sweep(sweep_, request_.settings, request_.previous_curve);
    apply_sweep_value();
    if (sweep_.stepping)
        apply_step_value();
    last_sweep_probe_ms_ = 0;
    emit sweep_started(data_header());
}

// Load sources only store the current and flag it; distribute_sweep_currents() hands it out. Other
// sources write the target meter's setup, and a target outside the meter set, such as the group
// index, is ignored for them.
void Bench::apply_value(int source, int meter, double x, bool step)
{
    if (source == sweep_internal_load || source == sweep_gpib_load) {
        if (step) {
            step_current_ = x;
            step_value_changed_ = true;
        } else {
            sweep_current_ = x;
            sweep_value_changed_ = true;
        }
        return;
    }
    if (meter < 0 || meter >= meter_count())
        return;
    t_efficiency_meter_setup &s = cycles_[meter]->setup();
    switch (source) {
    case sweep_gpib_supply:
        s.gpib_ps_voltage = x;
        s.gpib_supply_changed = true;
        break;
    case sweep_regulator:
        s.regulator_voltage = x;
        s.regulator_changed = true;
        break;
    case sweep_servo_value:
        s.servo_enabled = true;
        s.servo_value = x;
        break;
    case sweep_duty_cycle:
    case sweep_clock_frequency:
        s.pwm_output_enabled = true;
        if (source == sweep_duty_cycle) {
            s.pwm_source = 1;
            // The value is a percentage: 25 becomes a duty cycle of 0.25.
            s.pwm_duty_cycle = x / 100;
        } else {
            s.pwm_source = 0;
            s.pwm_clock_frequency = x;
        }
        s.pwm_changed = true;
        break;
    case sweep_v1_plus:
    case sweep_v2_plus:
        (source == sweep_v1_plus ? s.voltage1 : s.voltage2) = x;
        s.voltages_changed = true;
        break;
    default:
        break; // Time: x only counts minutes
    }
}

void Bench::apply_sweep_value() { apply_value(sweep_.settings.source, request_.sweep_meter, sweep_.sweep_value, false); }

// A negative step source means no step variable.
void Bench::apply_step_value()
{
    if (sweep_.settings.step_source >= 0)
        apply_value(sweep_.settings.step_source, request_.step_meter, sweep_.step_value, true);
}

// With one meter, a step current changed on the same tick as the sweep current wins the load
// current, while the panel current always takes the sweep current.
void Bench::distribute_sweep_currents()
{
    if (shutting_down_ || meter_count() < 1)
        return;
    const auto give = [](MeterCycle &c, double amps) {
        t_efficiency_meter_setup &s = c.setup();
        s.load_current = s.panel_current = amps;
        s.load_changed = true;
    };
    if (meter_count() < 2) {
        if (sweep_value_changed_ || step_value_changed_) {
            t_efficiency_meter_setup &s = cycles_[0]->setup();
            if (sweep_value_changed_)
                s.load_current = sweep_current_;
            if (step_value_changed_)
                s.load_current = step_current_;
            s.panel_current = sweep_current_;
            s.load_changed = true;
        }
    } else {
        const bool group = summing_meters_ > 0 || tracking_meters_ > 0;
        // A target equal to the meter count with a group present becomes the master current shared
        // by the group; a single meter target gets the current alone.
        const auto hand_out = [&](bool changed, int target, double amps) {
            if (!changed)
                return;
            if (group && target == meter_count()) {
                // The master current: shared over the summing and tracking meters.
                master_current_ = amps;
                distribution_needed_ = true;
                distribute_master_current(amps);
                for (auto &cycle : cycles_)
                    cycle->setup().load_changed = true;
            } else if (target < meter_count()) {
                give(*cycles_[target], amps);
            }
        };
        const bool load_sweep =
            sweep_.settings.source == sweep_internal_load || sweep_.settings.source == sweep_gpib_load;
        if (load_sweep)
            hand_out(sweep_value_changed_, request_.sweep_meter, sweep_current_);
        hand_out(step_value_changed_, request_.step_meter, step_current_);
    }
    // Both flags are cleared even when nothing was handed out.
    sweep_value_changed_ = false;
    step_value_changed_ = false;
}

void Bench::sweep_step()
{
    // Selection 1 is efficiency, 2 the loss, and 3 onward the meter columns: 9 gives meter (9 - 3)
    // / 4 = 1 and column (9 - 3) % 4 = 2, that meter's v2. A selection beyond the meter set leaves
    // y_value as it was.
    const int selection = request_.y_selection;
    if (selection == 1) {
        sweep_.y_value = totals_.efficiency;
    } else if (selection == 2) {
        sweep_.y_value = totals_.input_power - totals_.output_power;
    } else if (selection >= 3 && (selection - 3) / 4 < meter_count()) {
        const t_efficiency_meter_setup &s = cycles_[(selection - 3) / 4]->setup();
        const double values[4] = {s.v1, s.i1, s.v2, s.i2};
        sweep_.y_value = values[(selection - 3) % 4];
    }
    last_point_ = ::sweep_step(sweep_);
    if (last_point_.accepted)
        record_point();
    if (last_point_.apply_sweep)
        apply_sweep_value();
    if (last_point_.apply_step)
        apply_step_value();
}

// For an Internal Load sweep on the group, the measured current is the sum of i2 over the summing
// and tracking meters.
double Bench::sweep_column_measurement() const
{
    SweepColumnInput in;
    in.source = sweep_.settings.source;
    in.set_value = last_point_.recorded_x;
    const bool on_group = request_.sweep_meter >= meter_count();
    if (in.source == sweep_internal_load) {
        const bool group = summing_meters_ > 0 || tracking_meters_ > 0;
        if (group && meter_count() >= 2 && on_group) {
            for (const auto &cycle : cycles_)
                if (cycle->setup().current_summing || cycle->setup().current_tracking)
                    in.measured_i2 += cycle->setup().i2;
        } else if (meter_count() > 0) {
            in.measured_i2 = cycles_[on_group ? 0 : request_.sweep_meter]->setup().i2;
        }
    } else if (in.source == sweep_servo_value && !on_group) {
        const t_efficiency_meter_setup &s = cycles_[request_.sweep_meter]->setup();
        in.measured_v1 = s.v1;
        in.measured_v2 = s.v2;
        in.servo_on_regulator = s.servo_control_source == 0;
    }
    return sweep_column_value(in);
}

// Row layout: curve number, sweep column, efficiency with one decimal, loss, then v1, i1, v2 and
// i2 of each meter in cycle order.
void Bench::record_point()
{
    QStringList cells;
    cells.reserve(4 + 4 * meter_count());
    cells << QString::number(last_point_.recorded_curve) << format_exponent_cell(sweep_column_measurement())
          << format_fixed_cell(totals_.efficiency, 1)
          << format_exponent_cell(totals_.input_power - totals_.output_power);
    for (const auto &cycle : cycles_) {
        const t_efficiency_meter_setup &s = cycle->setup();
        cells << format_fixed_cell(s.v1, 4) << format_exponent_cell(s.i1) << format_fixed_cell(s.v2, 4)
              << format_exponent_cell(s.i2);
    }
    emit point_recorded(cells);
}

void Bench::end_sweep()
{
    // The configured start: after a return pass the running start is the far end, and the
    // swept output must come back to where the sweep started it.
    sweep_.sweep_value = sweep_.time_sweep() ? 0.0 : sweep_.settings.start;
    apply_sweep_value();
    if (sweep_.stepping)
        apply_step_value();
}

// Checked in order: no meters, a changed meter count, then the per-meter probe; when nothing else
// is wrong the lost-reading text, possibly empty, is returned.
QString Bench::sweep_meter_failure()
{
    if (meter_count() == 0)
        return QStringLiteral("Sweep ended: no meter left");
    if (std::min(driver_->meter_count(), max_meters) != meter_count())
        return QStringLiteral("Sweep ended: a meter was unplugged");
    const QString lost =
        lost_reading_meter_.isEmpty()
            ? QString()
            : QStringLiteral("Sweep ended: no valid reading from meter %1; the point was not recorded").arg(lost_reading_meter_);
    // A meter that no longer answers ends the sweep; one lost reply does not. The probe runs
    // after an error and otherwise twice a second.
    const long long now = app_clock().now_ms();
    if (!driver_->error() && now - last_sweep_probe_ms_ < device_count_interval_ms && now >= last_sweep_probe_ms_)
        return lost;
    last_sweep_probe_ms_ = now;
    for (int i = 0; i < meter_count(); ++i) {
        driver_->clear_error();
        driver_->select_meter(cycles_[i]->meter_number());
        if (!driver_->is_responsive()) {
            driver_->clear_error();
            rediscover_ = true; // the next presence check rebuilds the meter set
            return QStringLiteral("Sweep ended: meter %1 stopped answering").arg(cycles_[i]->serial_number());
        }
    }
    driver_->clear_error();
    return lost;
}

// ---- Programs ----

void Bench::begin_program()
{
    // A running program keeps the bench in running_script until end_program() clears the flag and
    // a tick moves on.
    program_running_ = true;
    finish_meter_exchange();
    // A sweep under way finishes first; the program's state follows it.
    if (meter_count() > 0 && !sweep_running())
        set_state(BenchState::running_script);
}

void Bench::end_program() { program_running_ = false; }

// ---- Safe state ----

std::vector<MeterSafeState> Bench::make_all_safe()
{
    finish_meter_exchange();
    safe_problems_.clear();
    // A serial keeps one entry: a later attempt replaces the earlier problem.
    const auto note = [this](const QString &serial, const QString &problem) {
        for (auto &entry : safe_problems_)
            if (entry.first == serial) {
                entry.second = problem;
                return;
            }
        safe_problems_.emplace_back(serial, problem);
    };
    std::vector<int> unconfirmed;
    for (int i = 0; i < meter_count(); ++i) {
        MeterCycle &c = *cycles_[i];
        driver_->select_meter(c.meter_number());
        driver_->clear_error();
        const t_efficiency_meter::SafeStateReport report = driver_->make_safe();
        note(c.serial_number(), QString::fromStdString(report.problem));
        if (!report.confirmed)
            unconfirmed.push_back(i);
    }
    if (!unconfirmed.empty()) {
        // A meter that unplugged and came back sits elsewhere on the bus now: look again.
        driver_->discover();
        for (int i : unconfirmed) {
            MeterCycle &c = *cycles_[i];
            const QString serial = c.serial_number();
            bool found = false;
            for (int j = 0; j < driver_->meter_count(); ++j) {
                driver_->select_meter(j);
                if (QString::fromStdString(driver_->serial_number()) != serial)
                    continue;
                c.set_meter_number(j);
                driver_->clear_error();
                const t_efficiency_meter::SafeStateReport report = driver_->make_safe();
                note(serial, QString::fromStdString(report.problem));
                found = true;
                break;
            }
            if (!found)
                note(serial, QStringLiteral("unplugged"));
        }
        rediscover_ = true; // the meter numbers may have moved: the next presence check rebuilds
    }
    std::vector<MeterSafeState> states;
    for (const QString &serial : seen_meters_) {
        MeterSafeState state;
        state.serial = serial;
        state.problem = QStringLiteral("unplugged"); // not in the meter set any more
        for (const auto &entry : safe_problems_)
            if (entry.first == serial)
                state.problem = entry.second;
        state.confirmed = state.problem.isEmpty();
        states.push_back(state);
    }
    return states;
}

// With three meters seen and two confirmed, one line names the third and the last reads "shutdown
// complete: 2 meter(s) safe".
QStringList Bench::safe_state_lines() const
{
    QStringList lines;
    int safe = 0;
    for (const QString &serial : seen_meters_) {
        QString why = QStringLiteral("unplugged");
        for (const auto &entry : safe_problems_)
            if (entry.first == serial)
                why = entry.second;
        if (why.isEmpty()) {
            ++safe;
            continue;
        }
        lines << QStringLiteral("meter %1: not confirmed safe (%2)").arg(serial, why);
    }
    lines << QStringLiteral("shutdown complete: %1 meter(s) safe").arg(safe);
    return lines;
}

// Also true when no meter was ever seen.
bool Bench::all_meters_confirmed_safe() const
{
    for (const QString &serial : seen_meters_) {
        bool confirmed = false;
        for (const auto &entry : safe_problems_)
            if (entry.first == serial)
                confirmed = entry.second.isEmpty();
        if (!confirmed)
            return false;
    }
    return true;
}

// Outside a tick with the timer idle, a zero-delay start runs the shutdown on the next event-loop
// pass; otherwise the flag waits for the next tick.
void Bench::request_shutdown()
{
    shutdown_requested_ = true;
    if (!in_tick_ && !timer_->isActive())
        timer_->start(0);
}

// The order matters: the stop request ends servo loops and time-sweep waits, each cycle takes its
// safe outputs before its setup is saved, apply_meter_settings() sends them without any current
// distribution, make_all_safe() confirms each meter, and only then are the cycles suspended.
void Bench::shutdown()
{
    if (shutdown_complete_ || shutting_down_)
        return;
    shutting_down_ = true;
    timer_->stop();
    stop_request_ = true;
    for (auto &cycle : cycles_) {
        cycle->safe_outputs();
        try {
            cycle->save_setup(setup_file_name_);
        } catch (const std::exception &error) {
            // The meters still go to their safe state and the shutdown still ends.
            emit settings_not_saved(QString::fromLocal8Bit(error.what()));
        }
    }
    apply_meter_settings();
    make_all_safe();
    for (auto &cycle : cycles_)
        cycle->suspend();
    shutdown_complete_ = true;
    emit shutdown_finished();
}
