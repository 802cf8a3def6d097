#pragma once
// Bench: the whole bench without widgets. It owns the meter driver over a USB backend, one
// meter cycle (with its MeterChannel) per meter found, and one timer whose ticks carry all
// meter traffic: discovery (a presence check, a rebuild when the device count changes, shared
// serial numbers named serial-2, serial-3 ...), the tick state machine (searching, measuring,
// idle, sweep, firmware, script), each tick's commands batched per meter (one USB write per
// meter, every reply read afterwards), the servo, the sweep, and the safe state on every exit
// path, counted from what the meters acknowledged.
//
// Any front end drives it: the window shows its channels and sends edits to them, a headless
// run prints its readings, programs and Python call it. What happened is told through
// signals; nothing here asks a question or shows anything.

#include "bench/bench_state.h"
#include "bench/meter_channel.h"
#include "bench/sweep_engine.h"
#include "bench/tick_statistics.h"
#include "panels/bench_totals.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class QTimer;
class UsbBackend;
class MeterCycle;
class t_efficiency_meter;

// The last readings of one meter (compensated), with the time they were taken.
struct MeterReadings {
    double v1 = 0, i1 = 0, v2 = 0, i2 = 0; // V, A
    double p1 = 0, p2 = 0;                  // W
    long long time_ms = 0;                  // app_clock() time of the reading
};

// What a sweep runs: the Sweep page's settings and the meters they act on.
struct SweepRequest {
    SweepSettings settings;
    // The meter (0-based) the sweep variable and the step variable act on. meter_count()
    // stands for "Master Current": the load current shared over the summing and tracking
    // meters of the group.
    int sweep_meter = 0;
    int step_meter = 0;
    // The y axis the Maximum dY rule watches (1 efficiency, 2 power loss, 3 + 4 m + j
    // meter m's V1, I1, V2, I2).
    int y_selection = 1;
    // Curve number to continue after when appending to recorded data (0: start at 1).
    int previous_curve = 0;
};

// One meter's safe state at the end of a session.
struct MeterSafeState {
    QString serial;
    bool confirmed = false; // every command of the safe state acknowledged
    QString problem;        // why not: "unplugged", "no answer", ...
};

class Bench : public QObject {
    Q_OBJECT

public:
    static constexpr int max_meters = 5;
    static constexpr const char *setup_file = "PX2400.ini";

    explicit Bench(UsbBackend &backend, QObject *parent = nullptr);
    ~Bench() override;

    // ---- Running ----
    // Starts the ticks on the event loop (the first after first_ms); stop() ends them and
    // leaves the outputs as they are (shutdown() makes them safe).
    void start(int first_ms = 0);
    void stop();
    bool running() const;
    // One tick now; public so tests and front ends can drive the bench tick by tick.
    void tick();
    BenchState state() const { return state_; }
    bool in_tick() const { return in_tick_; }
    // Measuring (every tick measures every meter) or idle (temperatures only). The window
    // measures while its Meters page shows; headless runs always measure.
    void set_measuring(bool on) { measuring_wanted_ = on; }
    bool measuring_wanted() const { return measuring_wanted_; }
    // A status text per status panel (0 state, 1 sweep value, 2 step value, 3 servo).
    QString status_text(int panel) const { return status_texts_.at(panel); }

    // ---- Meters ----
    t_efficiency_meter &driver() { return *driver_; }
    int meter_count() const { return int(cycles_.size()); }
    // Serial numbers of the meters, in meter order (serial-2 ... for shared numbers).
    QStringList meters() const;
    MeterChannel &channel(int i);
    const MeterChannel &channel(int i) const;
    MeterCycle &cycle(int i);
    MeterReadings readings(int i) const;
    // Discovery now: a presence check, and a rebuild of the meter set when it changed.
    // True when the set was (re)built.
    bool presence_check();
    // The settings file the meters' sections are read from and written to.
    void set_setup_file(const QString &file) { setup_file_name_ = file; }
    QString setup_file_name() const { return setup_file_name_; }

    // ---- Readings ----
    // One measurement of every meter now, each meter's command in one write and the replies
    // read afterwards. False when a meter gave no valid reading.
    bool measure_all();
    const BenchTotals &totals() const { return totals_; }
    const TickStatistics &tick_statistics() const { return tick_stats_; }
    // Time of the meter exchanges (apply, temperatures, measurement) of each measuring tick.
    const TickStatistics &link_statistics() const { return link_stats_; }
    // Wall time from the start of the first tick to the end of the last one (s).
    double ticking_seconds() const { return (last_tick_ended_ms_ - first_tick_started_ms_) / 1000.0; }

    // ---- Sweep ----
    // Starts a sweep at the next tick. Empty when it will start; otherwise why not (settings
    // that cannot give a finite sweep, no meter, a sweep already running).
    QString start_sweep(const SweepRequest &request);
    // Ends a running sweep at the next tick (the swept outputs go back to their start).
    void stop_sweep();
    // Starts a sweep and ticks until it ended; the reason it ended early, else empty.
    QString run_sweep(const SweepRequest &request);
    bool sweep_running() const;
    const SweepState &sweep() const { return sweep_; }
    QString sweep_fault() const { return sweep_fault_; }
    // The data header of the sweep (its first row): "Sweep", the sweep column, efficiency,
    // power loss and the four labels of every meter.
    QStringList data_header() const;

    // ---- Programs ----
    // A program runs: the ticks stop measuring and serve the program's calls (state script).
    void begin_program();
    void end_program();

    // ---- Safe state ----
    // Sends every meter its safe state (outputs and regulator 0 V, load off and disabled,
    // PWM and clock off) and records which meters acknowledged all of it; a meter that did
    // not is looked for again on the bus. One entry per meter seen this session.
    std::vector<MeterSafeState> make_all_safe();
    // The exit summary: one line per meter of the session not confirmed safe, then the count.
    QStringList safe_state_lines() const;
    bool all_meters_confirmed_safe() const;
    // The shutdown: settings saved, every meter safe and confirmed, then suspended; the
    // ticks end and shutdown_finished follows.
    void shutdown();
    // Asks for the shutdown; the next tick performs it (a tick under way finishes first).
    void request_shutdown();
    bool shutdown_complete() const { return shutdown_complete_; }

signals:
    // A meter joined (or came back); meter_number is 1-based.
    void meter_found(int meter_number, const QString &serial);
    // A meter of the last set is gone (the set is rebuilt without it).
    void meter_lost(const QString &serial);
    // The meter set was rebuilt; count meters now.
    void meters_changed(int count);
    // A setting cut to a power limit ("load current cut to ...").
    void limit_cut(int meter_number, const QString &what);
    // A heatsink latch set or released.
    void latch_changed(int meter_number, const QString &what);
    // A meter did not answer.
    void link_fault(int meter_number);
    // A discovery note (access problems, shared serial numbers), once per session.
    void discovery_note(const QString &text);
    void state_changed(BenchState state);
    // A tick measured the meters: readings(i) and totals() are new.
    void readings_updated();
    void sweep_started(const QStringList &header);
    // A point was accepted: the cells of its data row.
    void point_recorded(const QStringList &cells);
    // The sweep ended; reason is empty for a normal end or STOP.
    void sweep_ended(const QString &reason);
    void shutdown_finished();
    // A meter's settings could not be written at the shutdown (the text says which file).
    void settings_not_saved(const QString &text);

private:
    void state_step();
    void set_state(BenchState state);
    void rebuild();
    bool device_count_changed();
    void meter_came(int i);
    // The update cycle's parts, each over every meter in meter order.
    bool cycle_guard() const;
    bool tick_measures() const;
    void apply_meter_settings();
    void finish_meter_exchange();
    void poll_heatsink_temperatures();
    void measure_all_meters();
    void retry_failed_readings();
    void run_servo();
    void compute_totals();
    void update_current_group();
    void distribute_master_current(double master_current);
    // The sweep's parts.
    void prepare_sweep();
    void apply_value(int source, int meter, double value, bool step);
    void apply_sweep_value();
    void apply_step_value();
    void distribute_sweep_currents();
    void sweep_step();
    void record_point();
    void end_sweep();
    double sweep_column_measurement() const;
    QString sweep_meter_failure();
    void set_status(int panel, const QString &text) { status_texts_[panel] = text; }

    std::unique_ptr<t_efficiency_meter> driver_;
    std::vector<std::unique_ptr<MeterCycle>> cycles_;
    QTimer *timer_ = nullptr;
    BenchState state_ = BenchState::searching;
    int next_interval_ = search_interval_ms;
    int search_counter_ = 0, measure_counter_ = 0;
    bool measuring_wanted_ = true;
    bool rediscover_ = true;
    bool in_tick_ = false;
    bool exchange_open_ = false;
    bool start_request_ = false, stop_request_ = false;
    bool ticking_ = false; // start() was called and stop() not since
    bool program_running_ = false;
    bool shutting_down_ = false, shutdown_complete_ = false;
    QString setup_file_name_ = QString::fromLatin1(setup_file);
    std::array<QString, 4> status_texts_;
    long long last_heatsink_poll_ms_ = 0, last_device_count_ms_ = 0, last_sweep_probe_ms_ = 0;
    TickStatistics tick_stats_, link_stats_;
    double first_tick_started_ms_ = 0, last_tick_ended_ms_ = 0; // wall clock, ms
    bool shutdown_requested_ = false;
    BenchTotals totals_;
    // The master current group.
    int summing_meters_ = 0, tracking_meters_ = 0;
    bool distribution_needed_ = false;
    double master_current_ = 0; // A
    // The sweep.
    SweepRequest request_;
    SweepState sweep_;
    SweepPointResult last_point_;
    double sweep_current_ = 0, step_current_ = 0;
    bool sweep_value_changed_ = false, step_value_changed_ = false;
    QString sweep_fault_, lost_reading_meter_;
    // Safe-state accounting: meters seen this session (first sight order), what their safe
    // state came to (serial -> empty when confirmed, else why not), notes already told.
    QStringList seen_meters_;
    std::vector<std::pair<QString, QString>> safe_problems_;
    QStringList told_notes_;
};
