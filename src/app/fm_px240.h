#pragma once
// Tfm_px240: the bench application's main window. One timer drives a state machine
// (searching, measuring, idle; the sweep, firmware and script states join later) whose ticks
// carry all meter traffic: discovery and the rebuild of the meter tabs, the meter update
// cycle over every panel, the deferred file commands, and the shutdown sequence that leaves
// every meter in its safe state before the program ends.

#include "app/status_warnings.h"
#include "bench/app_setup.h"
#include "bench/bench_state.h"
#include "bench/sweep_engine.h"
#include "bench/sweep_progress.h"
#include "bench/sweep_record.h"
#include "bench/tick_statistics.h"
#include "formulas/t_math.h"
#include "panels/bench_totals.h"

#include <QMainWindow>
#include <QMap>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class THelpWindow;
class TMessageLogWindow;
class QToolButton;
class QMenu;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class ScriptPanel;
class Tfm_program_memo;
class ScriptFunctionRegistry;
class TEngineeringEdit;
class TNumberMemo;
class TRGraph;
class TGraphDock;
class TSweepDock;
class TRStringGrid;
class RunJournal;
class TProgressDlg;
class Tefficiency_meter_frame;
class Tfm_current_control;
class UsbBackend;
class t_efficiency_meter;
class FormulaEvaluator;
class IniFile;
class TGPIBDeviceDriver;
class TSerialPort;

// The window's questions and file dialogs, replaceable so tests and headless runs answer them
// without a modal dialog.
struct WindowDialogs {
    // A file name to save (or open) data; empty when cancelled. proposed: the last name used.
    std::function<QString(bool save, const QString &proposed)> data_file;
    // A Yes/No question (" Already Exists. Overwrite?", the restore offer): true for Yes.
    std::function<bool(const QString &caption, const QString &text)> question;
    // A message with an OK button ("Invalid File Name" captioned "Error", a sweep that cannot start).
    std::function<void(const QString &caption, const QString &text)> message;
    // "Enter Curve Number to Delete": the reply text; empty when cancelled.
    std::function<QString(const QString &caption, const QString &prompt)> text_input;
    // A program's input box (prompt_user): the text entered; Cancel answers the default text.
    std::function<QString(const QString &caption, const QString &prompt, const QString &default_text)> prompt_text;
    // A setup file (".ems") to save or load; empty when cancelled.
    std::function<QString(bool save, const QString &proposed)> setup_file;
    // The formula dialog: edits math in place from the variable list; the records are taken
    // back whichever way it closed.
    std::function<void(t_math &math, const t_variable_list &variables)> edit_formulas;
    // File > Report...: a PDF file name to save; empty when cancelled.
    std::function<QString(const QString &proposed)> report_file;
    // The user closes the window while a sweep runs: true stops the sweep and then closes,
    // false keeps both going. Unset (headless runs): closing stops at once, without a question.
    std::function<bool()> stop_sweep_on_close;
};

struct SweepReport;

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
    // Whether the window's size, place, undocked windows and splitters are restored when it is
    // first shown and kept at shutdown (off for headless runs, whose window nobody arranges).
    void set_layout_remembered(bool remembered) { layout_remembered_ = remembered; }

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
    // ---- Warnings and the message log (status bar) ----
    // A warning on the status bar that stays until acknowledged or, with a condition, until
    // end_warning_condition names it; it also goes to the message log.
    void warn(const QString &text, const QString &condition = {});
    // The condition is over: its warning leaves the status bar; note goes to the log.
    void end_warning_condition(const QString &condition, const QString &note);
    void acknowledge_warning(); // the warning shown is read
    const StatusWarnings &warnings() const { return warnings_; }
    // View > Message Log: the log's window (created on first use).
    void show_message_log();
    TMessageLogWindow *message_log_window() const { return message_log_; }
    QAction *ac_message_log = nullptr;
    QToolButton *bt_acknowledge_warning = nullptr;
    Tfm_current_control *current_control() const { return fm_current_control_; }
    // The master current group as last counted (S and T).
    int summing_meters() const { return summing_meters_; }
    int tracking_meters() const { return tracking_meters_; }

    // ---- Main-window routines of the meter update cycle (EfficiencyMeterUnit) ----
    void apply_meter_settings();
    // ---- USB care (EfficiencyMeterUnit.cpp) ----
    // Sends every meter its safe state and records which meters acknowledged all of it; a
    // meter that does not is looked for again on the bus (it may have come back elsewhere).
    void confirm_safe_states();
    // The exit summary: one line per meter of the session not confirmed safe, then the count.
    QStringList safe_state_lines() const;
    bool all_meters_confirmed_safe() const;
    void poll_heatsink_temperatures();
    void measure_all_meters();
    void run_servo();
    void compute_totals();
    // ---- Master current group (current group routines) ----
    void update_current_group();
    void distribute_master_current(double master_current);

    // ---- Sweep (fm_px240_sweep.cpp) ----
    void bt_start_sweepClick();
    void cb_sweep_sourceChange();
    void cb_step_sourceChange();
    void cb_sweep_meter_serial_numberChange() {}
    void rb_sweep_logClick();
    void rb_sweep_linearClick();
    void cb_max_dxClick();
    void cb_max_dyClick();
    void fill_meter_selectors();
    void read_sweep_settings();
    void show_sweep_settings();
    void prepare_sweep();
    void apply_sweep_value();
    void apply_step_value();
    void distribute_sweep_currents();
    void sweep_step();
    void show_sweep_status();
    void end_sweep();
    void refresh_swept_panels();
    // The settings the Sweep page holds now (what read_sweep_settings copies at START).
    SweepSettings sweep_settings_from_controls() const;
    // Shows settings in the Sweep page's controls (restore, headless options).
    void show_settings_in_controls(const SweepSettings &settings);
    // Refreshes the "points, about ..." line under START.
    void update_sweep_estimate();
    const SweepState &sweep() const { return sweep_; }
    // Why the last sweep ended early (a meter that stopped answering); empty otherwise.
    QString sweep_fault() const { return sweep_fault_; }

    // ---- Recording and exchange (fm_px240_data.cpp) ----
    void build_data_header();
    void fill_axis_lists();
    void record_point();
    void plot_point();
    void update_axis_titles();
    void change_data();
    void take_labels_from_header();
    void delete_curve(int n);
    void export_data();
    void import_data();
    bool write_csv(const QString &file);
    void read_csv(const QString &file);
    void cb_xaxis_dataChange();
    void cb_yaxis_dataChange();
    void cb_yaxis2_dataChange();
    void sg_dataSelectCell(int col, int row, int previous_col, int previous_row);
    void sg_dataSetEditText(int col, int row, const QString &text);
    void sg_dataEndEdit();
    void sg_dataExit();
    void ac_deleteExecute();
    void ac_export_dataExecute() { export_data_requested_ = true; }
    void ac_import_dataExecute() { import_data_requested_ = true; }
    void pc_mainChange();
    void ac_edit_copyExecute();
    void ac_EditSelectAllExecute();
    // Every row of the spreadsheet whose column 0 is not empty, header first.
    std::vector<QStringList> spreadsheet_rows() const;
    // Replaces the spreadsheet with header + rows and rebuilds the graph (a restored run).
    void restore_rows(const QStringList &header, const std::vector<QStringList> &rows);
    // restore_rows, then the axis lists from that header and the graph (a run read back).
    void show_run_rows(const QStringList &header, const std::vector<QStringList> &rows);
    int next_data_row() const { return next_data_row_; }
    bool sweep_layout() const { return sweep_layout_; }
    WindowDialogs &dialogs() { return dialogs_; }
    // The graph is redrawn at most every display_refresh_ms while points arrive.
    void flush_graph();

    // ---- Report (fm_px240_report.cpp) ----
    // File > Report...: the run on screen as a PDF; asks the file name through dialogs().
    void ac_reportExecute();
    // The report of what the window shows: the spreadsheet, the graph as set, the setup of
    // the sweep and of every meter, and the journal's warnings of the run shown.
    SweepReport report_of_screen();
    // The setup as Save Setup would write it (section "Main" and every meter), as text.
    QString setup_text();
    // Records a warning with the journal's run in progress (protective actions, faults).
    void journal_warning(const QString &text);

    // ---- Formulas and setup files (fm_px240_setup.cpp) ----
    void ac_edit_mathExecute();
    // Writes the enabled formulas' results into row r's formula cells (r >= 1).
    void evaluate_formulas(int row);
    void evaluate_all_formulas();
    const t_math &formulas() const { return formulas_; }
    // Formula columns: enabled formulas with an expression.
    int enabled_formula_count() const { return enabled_formula_count_; }
    // The names the formula dialog offers: the meter columns' headers.
    t_variable_list formula_variable_list() const;
    QStringList formula_titles() const;
    void read_app_settings(const IniFile &file);
    void write_app_settings(IniFile &file);
    // The settings of section "Main" as the window holds them now.
    AppSettings app_settings() const;
    void save_setup_file();
    void load_setup_file();
    // Save Setup and Load Setup without their dialogs. save_setup_to throws FileWriteError.
    void save_setup_to(const QString &file);
    // Empty when loaded; else why the file was refused (nothing changed then).
    QString load_setup_from(const QString &file);
    // Selects the saved axis selections in the three axis selectors (none beyond a list).
    void show_saved_axis_selections();

    // ---- Run journal (fm_px240_exchange.cpp) ----
    // The journal every accepted point is written to (not owned; nullptr: none). A journal that
    // did not open shows its error on the status bar and the window goes on without it.
    void set_journal(RunJournal *journal);
    // Offers the latest unfinished run back ("Restore the unfinished run of <date>, <n> points?");
    // either answer marks it finished. True when it was restored.
    bool offer_unfinished_run();
    QString journal_status() const;

    // Controls that tests and later issues reach by name.
    QTabWidget *pc_main;
    QTabWidget *pc_meters;
    QWidget *ts_meters, *ts_sweep, *ts_spreadsheet, *ts_script;
    QWidget *ds_input_power, *ds_output_power, *ds_efficiency;
    QComboBox *cb_sweep_meter_serial_number, *cb_step_meter_serial_number;
    QAction *ac_open_setup, *ac_save_setup, *ac_export_data, *ac_import_data, *ac_update_firmware;
    QAction *ac_help_contents, *ac_about, *ac_exit;
    ScriptPanel *pn_script = nullptr; // the Script page's panel and its script host
    Tfm_program_memo *fm_program_memo = nullptr; // the programs' text window
    // Loads a program into the Script page and shows the page; `run` presses Run.
    bool open_script_program(const QString &path, bool run);
    QString script_status() const; // the script panel's run status text
    QAction *ac_delete, *ac_edit_copy, *ac_EditSelectAll;
    QAction *ac_edit_math = nullptr;
    // The graph's pictures and windows (fm_px240_graph.cpp).
    QAction *ac_export_bitmap = nullptr, *ac_export_jpeg = nullptr;
    QAction *ac_report = nullptr;
    QAction *ac_graph_undock = nullptr, *ac_graph_dock = nullptr;
    void ac_export_bitmapExecute();
    void ac_export_jpegExecute();
    // Floats the graph, the data grid and the sweep controls into their own windows, and back.
    void undock_graph();
    void dock_graph();
    bool graph_undocked() const { return graph_undocked_; }
    TGraphDock *graph_dock() const { return graph_dock_; }
    TSweepDock *sweep_dock() const { return sweep_dock_; }
    QWidget *pn_graph_control;
    QPushButton *bt_start_sweep;
    QComboBox *cb_sweep_source, *cb_step_source, *cb_sweep_steps;
    QLabel *lb_sweep_steps, *lb_sweep_estimate;
    QProgressBar *pb_sweep_progress = nullptr; // status bar: share of the running sweep and time left
    TEngineeringEdit *ee_sweep_start, *ee_sweep_end_value, *ee_sweep_max_increment, *ee_sweep_max_change;
    QCheckBox *cb_max_dx, *cb_max_dy, *cb_sweep_bidirectional, *cb_sweep_append;
    QRadioButton *rb_sweep_log, *rb_sweep_linear;
    TNumberMemo *nm_step;
    QGroupBox *gb_graph_data;
    QComboBox *cb_xaxis_data, *cb_yaxis_data, *cb_yaxis2_data;
    TRGraph *graph;
    TRStringGrid *sg_data;

signals:
    // The shutdown sequence has finished: every meter is safe and suspended.
    void shutdown_finished();
    // A sweep point was accepted and written as a spreadsheet row (its cells).
    void point_recorded(const QStringList &cells);
    // A sweep has begun (header: the spreadsheet's header row).
    void sweep_started(const QStringList &header);
    // The sweep ended (state 6 finished); reason is empty for a normal end or STOP.
    void sweep_ended(const QString &reason);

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
    // ---- Script page (fm_px240_script.cpp) ----
    void build_script_page();
    void run_script();           // the script state's run, to the program's end
    // While a program runs, the live limit check goes on between its meter and bus calls:
    // every channel cuts what its operating point put over a power limit.
    void guard_program_limits();
    int script_exchanges_ = 0;   // meter or bus calls of a program under way (their waits pump events)
    QTimer *program_guard_ = nullptr;
    bool script_allows_close();  // asks about a modified program; stops a running one
    // Closed by the user while a sweep runs: asks whether to stop it; Yes presses STOP and
    // closes when the sweep has ended (its rows kept). False while the window stays open.
    bool sweep_allows_close(bool by_user);
    bool closing_by_user_ = false;  // File > Exit is closing the window
    bool close_after_sweep_ = false; // the user chose to stop the sweep and close
    void set_script_run_enabled(bool enabled); // Run, Step and Stop (off while a sweep runs)
    // ---- Script function library: what programs call, registered at every run start ----
    // Meter functions (fm_px240_script_meters.cpp).
    void register_meter_script_functions(ScriptFunctionRegistry &registry);
    // At the end of a run: the PWM panels of the meters whose PWM or clock a program set
    // show the new settings.
    void refresh_script_pwm_panels();
    // Data, graph, text and utility functions (fm_px240_script_data.cpp).
    void register_general_script_functions(ScriptFunctionRegistry &registry);
    class ScriptDataLink; // the functions' per-run state and their view of this window
    std::shared_ptr<ScriptDataLink> script_data_;
    // The axis titles, units and scales of the variables the axis selectors show.
    void apply_script_axis_titles();
    void forget_script_variables(); // rows that replace a program's are titled by their header
    // GPIB, RS232, Modbus and USB-to-serial functions (fm_px240_script_buses.cpp).
    void register_bus_script_functions(ScriptFunctionRegistry &registry);
    // The serial port's device pattern and the VISA GPIB gateway from section "Main".
    void read_bus_settings(const IniFile &file);
    TSerialPort *serial_port = nullptr;               // RS232 and Modbus of the programs
    TGPIBDeviceDriver *script_gpib_driver_ = nullptr; // the programs' VISA GPIB driver
    QString serial_command_buffer;                    // letters for the USB-to-serial adapters
public:
    // Pushes the latest status texts, totals and readings into their controls; runs every
    // display_refresh_ms, and tests call it before looking at a control.
    void refresh_displays();

private:
    void show_idle_status_panels();
    // What a meter panel did on its own: a heatsink latch stands as a condition until it is
    // released; anything else stands until acknowledged.
    void panel_warning(Tefficiency_meter_frame *panel, const QString &text);
    void show_standing_warning();
    StatusWarnings warnings_;
    TMessageLogWindow *message_log_ = nullptr;
    void set_menu_enabled(bool enabled);
    void set_master_controls_enabled(bool enabled);
    bool meters_page_showing() const;
    // Meters the window can serve: the discovered ones, at most five.
    int usable_meter_count() const;
    bool cycle_guard() const;
    // STOP: the START/STOP button pressed again while a sweep runs.
    bool stop_pressed() const;
    void refill_meter_selectors();
    void build_sweep_page();
    void build_graph_windows();
    // The requests of the graph and its window (codes 3-11); false for any other code.
    bool handle_graph_request(int code, int arg);
    TGraphDock *graph_dock_ = nullptr;
    TSweepDock *sweep_dock_ = nullptr;
    bool graph_undocked_ = false;
    QString last_picture_file_;
    void build_spreadsheet_page();
    void apply_sweep_fields(int source);
    void set_axis_selectors_enabled(bool enabled);
    // The panel whose serial number a meter selector shows; nullptr for "Master Current".
    Tefficiency_meter_frame *panel_of_selector(const QComboBox *selector) const;
    // The panel a sweep or step of `source` drives from this selector; nullptr for the master
    // current (a summing or tracking meter is never an Internal Load target of its own).
    Tefficiency_meter_frame *load_target_of(const QComboBox *selector, int source) const;
    void apply_value(int source, Tefficiency_meter_frame *panel, double value, bool step);
    QString sweep_value_text(double maximum) const;
    // Points done and the time left, in status panel 0, the progress bar and the page's
    // estimate line while sweeping.
    void show_sweep_progress();
    QProgressBar *build_sweep_progress_bar(QWidget *parent);
    // What one point costs: the longest settling time of the panels and a tick's exchanges (ms).
    double point_cost_ms() const;
    void install_default_dialogs();
    // A meter that stopped answering mid-sweep: the reason, or empty.
    QString sweep_meter_failure();
    double sweep_column_measurement() const;
    bool data_rows_present() const;
    void compute_y_value();
    std::vector<QStringList> meter_labels() const;
    // The graph's axes and titles as the sweep left them, kept while a program sets its own;
    // START puts them back, so a program's axes never carry into the next sweep.
    struct SavedAxes;
    std::shared_ptr<SavedAxes> axes_before_program_;
    std::array<AxisPrefixMemory, 3> axis_prefixes_{}; // x, y, y2
    void remember_sweep_axes();
    void restore_sweep_axes();
    QStringList header_row() const;
    void show_header_axis_lists();
    void show_journal_status(const QString &text);
    void journal_begin_run();
    void journal_append(const QStringList &cells);
    void journal_finish_run();
    void journal_run_notes(); // setup, bench and firmware of the run just begun
    // Whether the number of attached USB devices differs from the last discovery; looked
    // at no more often than every device_count_interval_ms, since listing costs time.
    bool device_count_changed();

    std::unique_ptr<t_efficiency_meter> meter_;
    std::array<Tefficiency_meter_frame *, max_panels> panels_{};
    std::array<bool, max_panels> script_pwm_set_{}; // a program set meter k+1's PWM or clock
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

    // ---- Sweep state ----
    SweepState sweep_;
    Tefficiency_meter_frame *sweep_panel_ = nullptr, *step_panel_ = nullptr; // resolved at START
    int sweep_meter_ = 1, step_meter_ = 1;                 // selector index + 1
    int sweep_meter_selection_ = 0, step_meter_selection_ = 0;
    double step_current_ = 0;                              // A
    bool sweep_value_changed_ = false, step_value_changed_ = false;
    bool keep_sweep_fields_ = false;
    bool sweep_layout_ = true;
    std::array<int, 3> saved_axis_selections_{{0, 1, 0}};
    QString sweep_fault_;
    // USB care: the meters seen this session (in order of first sight), what their safe
    // state came to at shutdown (serial -> empty when confirmed, else why not), the
    // discovery notes already shown, the meter whose reading a sweep point lost, and whether
    // a tick's held writes still await their replies.
    QStringList seen_meters_;
    QMap<QString, QString> safe_problems_;
    QStringList shown_discovery_notes_;
    QString lost_reading_meter_;
    bool exchange_open_ = false;
    bool tick_measures() const;
    void finish_meter_exchange();
    void retry_failed_readings();
    void show_discovery_notes();
    void meter_found(int panel);
    QString lost_reading_failure() const;
    long long last_sweep_probe_ms_ = 0;
    SweepProgress sweep_progress_;
    SweepPointResult last_point_;

    // ---- Recording state ----
    int next_data_row_ = 1;
    bool grid_edited_ = false;
    bool graph_dirty_ = false;
    QString last_data_file_;
    WindowDialogs dialogs_;
    RunJournal *journal_ = nullptr;
    qint64 journal_run_ = 0;
    qint64 shown_run_ = 0; // the journal's run whose rows the spreadsheet shows (0: none)
    QLabel *journal_status_ = nullptr;

    // ---- Formulas and carried setup fields ----
    void build_math_menu();
    void read_startup_settings();
    void write_shutdown_settings();
    // ---- The window's layout (fm_px240_layout.cpp), section "Window" ----
    void read_window_layout(const IniFile &file);
    void apply_window_layout();
    void write_window_layout(IniFile &file);
    QMap<QString, QString> saved_layout_;
    bool layout_remembered_ = true;
    bool layout_applied_ = false; // the window has been shown and its saved layout applied
    void write_setup_side_file(const QString &data_file);
    void read_setup_side_file(const QString &data_file);
    t_math formulas_;
    int enabled_formula_count_ = 0;
    std::unique_ptr<FormulaEvaluator> evaluator_; // compiled for evaluator_headers_ and evaluator_math_
    QStringList evaluator_headers_;
    t_math evaluator_math_;
    AppSettings carried_; // fields only carried from read to write (step start, end, steps, log)
    QString last_setup_file_;
};
