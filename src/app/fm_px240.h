#pragma once
// Tfm_px240: the bench application's main window. One timer drives a state machine
// (searching, measuring, idle; the sweep, firmware and script states join later) whose ticks
// carry all meter traffic: discovery and the rebuild of the meter tabs, the meter update
// cycle over every panel, the deferred file commands, and the shutdown sequence that leaves
// every meter in its safe state before the program ends.

#include "app/bench_state.h"
#include "app/tick_statistics.h"
#include "panels/bench_totals.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <memory>

class QAction;
class THelpWindow;
class QMenu;
class QComboBox;
class QLabel;
class QTabWidget;
class QTimer;
class TProgressDlg;
class Tefficiency_meter_frame;
class Tfm_current_control;
class UsbBackend;
class t_efficiency_meter;

class Tfm_px240 : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int max_panels = 5;
    static constexpr const char *setup_file = "PX2400.ini";

    explicit Tfm_px240(UsbBackend &backend, QWidget *parent = nullptr);
    ~Tfm_px240() override;

    // Starts the timer: the first tick comes 2 s later (tests drive Timer1Timer themselves).
    void start_timer(int first_ms = first_tick_ms);
    // The timer tick; public so tests can drive the state machine one tick at a time.
    void Timer1Timer();
    // Closing the window only asks for the shutdown; the next tick performs it.
    void request_shutdown();
    // Whether the shutdown sequence ends the application's event loop (off in tests).
    void set_quit_on_shutdown(bool quit) { quit_on_shutdown_ = quit; }

    // ---- State for tests, the headless report and later issues ----
    BenchState state() const { return state_; }
    int panel_count() const { return panel_count_; }
    Tefficiency_meter_frame *panel(int i) const { return panels_[i]; } // 0-based
    t_efficiency_meter &meter() { return *meter_; }
    QString status_text(int panel) const;
    const BenchTotals &totals() const { return totals_; }
    bool shutdown_complete() const { return shutdown_complete_; }
    bool in_tick() const { return in_tick_; }
    int timer_interval() const;
    bool timer_active() const;
    const TickStatistics &tick_statistics() const { return tick_stats_; }
    // Wall time from the start of the first tick to the end of the last one (s).
    double ticking_seconds() const;
    const TickStatistics &measure_statistics() const { return measure_stats_; }
    // Time of the meter exchanges (apply, temperatures, measurement) of each measuring tick.
    const TickStatistics &link_statistics() const { return link_stats_; }
    const QStringList &variable_names() const { return variable_names_; }
    // The firmware entry: the action opens a file dialog and hands the file to
    // request_firmware_check; the firmware state's tick checks it and says what it found.
    void ac_update_firmwareExecute();
    void request_firmware_check(const QString &file);
    QString firmware_message() const { return firmware_message_; }
    THelpWindow *help_window() const { return help_window_; }
    Tfm_current_control *current_control() const { return fm_current_control_; }
    // The master current group as last counted (S and T).
    int summing_meters() const { return summing_meters_; }
    int tracking_meters() const { return tracking_meters_; }

    // ---- Main-window routines of the meter update cycle (EfficiencyMeterUnit) ----
    void apply_meter_settings();
    void poll_heatsink_temperatures();
    void measure_all_meters();
    void run_servo();
    void compute_totals();
    // ---- Master current group (current group routines) ----
    void update_current_group();
    void distribute_master_current(double master_current);

    // Controls that tests and later issues reach by name.
    QTabWidget *pc_main;
    QTabWidget *pc_meters;
    QWidget *ts_meters, *ts_sweep, *ts_spreadsheet, *ts_script;
    QWidget *ds_input_power, *ds_output_power, *ds_efficiency;
    QComboBox *cb_sweep_meter_serial_number, *cb_step_meter_serial_number;
    QAction *ac_open_setup, *ac_save_setup, *ac_export_data, *ac_import_data, *ac_update_firmware;
    QAction *ac_help_contents, *ac_about, *ac_exit;

signals:
    // The shutdown sequence has finished: every meter is safe and suspended.
    void shutdown_finished();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void build_window();
    void state_step();
    bool presence_check();
    void rebuild_panels();
    void free_panels();
    void run_deferred_commands();
    void shutdown_sequence();
    void firmware_update_tick();
    void handle_request(int code, int arg);
    void set_status(int panel, const QString &text);
public:
    // Pushes the latest status texts, totals and readings into their controls; runs every
    // display_refresh_ms, and tests call it before looking at a control.
    void refresh_displays();

private:
    void show_idle_status_panels();
    void set_menu_enabled(bool enabled);
    void set_master_controls_enabled(bool enabled);
    bool meters_page_showing() const;
    // Meters the window can serve: the discovered ones, at most five.
    int usable_meter_count() const;
    bool cycle_guard() const;
    // Seams for the sweep engine and the script host; until they exist a sweep or script
    // request ends at once and the window returns to measuring or idle.
    void sweep_step() {}
    bool stop_pressed() const { return false; }
    void refill_meter_selectors();
    // Whether the number of attached USB devices differs from the last discovery; looked
    // at no more often than every device_count_interval_ms, since listing costs time.
    bool device_count_changed();

    std::unique_ptr<t_efficiency_meter> meter_;
    std::array<Tefficiency_meter_frame *, max_panels> panels_{};
    std::array<QWidget *, max_panels> tab_sheets_{};
    int panel_count_ = 0;
    BenchState state_ = BenchState::searching;
    int next_interval_ = search_interval_ms;
    int search_counter_ = 0;
    int measure_counter_ = 0;
    bool rediscover_ = true;
    bool in_tick_ = false;
    bool start_stop_request_ = false;
    bool script_request_ = false;
    bool firmware_request_ = false;
    bool shutdown_requested_ = false;
    bool shutdown_complete_ = false;
    bool quit_on_shutdown_ = true;
    bool shutting_down_ = false;       // the shutdown sequence runs: no master current distribution
    bool distribution_needed_ = false; // the group update found a change to distribute
    bool save_setup_requested_ = false, load_setup_requested_ = false;
    bool export_data_requested_ = false, import_data_requested_ = false;
    QString idle_text_ = QStringLiteral(" Idle");
    QString firmware_file_, firmware_message_;
    THelpWindow *help_window_ = nullptr;
    long long last_heatsink_poll_ms_ = 0;
    long long last_device_count_ms_ = 0;
    int summing_meters_ = 0, tracking_meters_ = 0;
    double sweep_current_ = 0; // A, the master current handed to the group
    BenchTotals totals_;
    QStringList variable_names_;
    TickStatistics tick_stats_, measure_stats_, link_stats_;
    double first_tick_started_ms_ = 0, last_tick_ended_ms_ = 0; // wall clock, ms

    QTimer *Timer1;
    TProgressDlg *progress_dialog_;
    Tfm_current_control *fm_current_control_;
    std::array<QLabel *, 4> status_panels_{};
    std::array<QString, 4> status_texts_;
    std::array<double, 3> totals_shown_{}; // W, W, %: what the totals displays show next
    QTimer *display_timer_;
    QMenu *menu_setup_ = nullptr, *menu_data_ = nullptr;
};
