/*
 * The main window of a bench program for PX2400 efficiency meters: it builds the Meters, Sweep,
 * Spreadsheet and Script pages, the status bar and the menus, and runs all meter traffic from one
 * single-shot timer tick. Timer1Timer does the work of the current BenchState, then state_step
 * sets the status texts and picks the next state, and the timer is restarted with an interval for
 * that state. Menu commands and posted RequestEvents mostly set flags that a later tick acts on,
 * so file work and meter exchanges run between meter batches. Status texts and totals are only
 * stored by the tick and copied to the widgets by a separate display timer. A close goes through
 * request_shutdown, so the next tick runs shutdown_sequence, which puts the meters in their safe
 * states before the window really closes.
 */
#include "app/fm_px240.h"

#include "app/help_window.h"
#include "app/message_log_window.h"
#include "meter/HexFile.h"
#include "px_version.h"

#include "core/clock.h"
#include "core/delay.h"
#include "core/progress_dlg.h"
#include "controls/r_string_grid.h"
#include "graph/trgraph.h"
#include "meter/PX2400_driver.h"
#include "panels/EfficiencyMeterFrame.h"
#include "panels/current_control_form_unit.h"
#include "panels/panel_widgets.h"
#include "panels/request_event.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QKeySequence>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QScreen>
#include <QStatusBar>
#include <QTime>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {
// Shown in status panels 1 to 3 whenever no sweep, step or servo is running.
const QString idle_sweep_text = QStringLiteral("Sweep: ----");
const QString idle_step_text = QStringLiteral("Step: ----");
const QString idle_servo_text = QStringLiteral("Servo: ----");
// The totals read as "beyond range" while no meter is measured.
constexpr double totals_out_of_range = 1000000;

// Milliseconds on the monotonic steady clock; only differences are taken, for tick and link
// timing, so the epoch does not matter.
double wall_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// The meter object is owned here and lives as long as the window; the panels built later get a raw
// pointer to it.
Tfm_px240::Tfm_px240(UsbBackend &backend, QWidget *parent)
    : QMainWindow(parent), meter_(std::make_unique<t_efficiency_meter>(backend))
{
    setObjectName(QStringLiteral("fm_px240"));
    setWindowTitle(QStringLiteral("PX2400 Efficiency Meter"));
    progress_dialog_ = new TProgressDlg(this);
    progress_dialog_->hide();
    // Single-shot: each tick restarts the timer itself at its end, so a long tick never has
    // another queued behind it.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    display_timer_ = new QTimer(this);
    // Runs apart from the state machine, copying stored status texts, totals and panel readouts to
    // the screen at a steady rate.
    connect(display_timer_, &QTimer::timeout, this, [this] { refresh_displays(); });
    display_timer_->start(display_refresh_ms);

    // Formula variables: V1, I1, V2, I2 for meter 1, V3, I3, V4, I4 for meter 2, ...
    for (int m = 0; m < max_panels; ++m)
        for (int channel = 1; channel <= 2; ++channel) {
            // For m = 1 and channel = 2, n is "4", giving V4 and I4; the list ends with 4 ×
            // max_panels names in meter order.
            const QString n = QString::number(2 * m + channel);
            variable_names_ << QStringLiteral("V") + n << QStringLiteral("I") + n;
        }

    build_window();
    fm_current_control_ = new Tfm_current_control(this);
    fm_current_control_->hide();
    install_default_dialogs();
    // The Sweep page's dependent controls: header, axis lists, titles and the estimate.
    keep_sweep_fields_ = true;
    // The flag is true only for the length of this call; refill_meter_selectors brackets the same
    // call the same way.
    cb_sweep_sourceChange();
    keep_sweep_fields_ = false;
    // The axes start as the efficiency curve over the sweep variable, no second y axis.
    cb_xaxis_data->setCurrentIndex(0);
    cb_yaxis_data->setCurrentIndex(1);
    cb_yaxis2_data->setCurrentIndex(0);
    // Called directly so what depends on the y axis choice follows the indices just set.
    cb_yaxis_dataChange();
    build_math_menu();
    read_startup_settings(); // section "Main" of "PX2400.ini"
    // The heatsink polling interval is measured from construction.
    last_heatsink_poll_ms_ = app_clock().now_ms();
    // Registers this window as the receiver of posted requests; the destructor unregisters it only
    // if it is still the target.
    set_request_target(this);
}

Tfm_px240::~Tfm_px240()
{
    // Another window registered later is left as the target.
    if (request_target() == this)
        set_request_target(nullptr);
    // Deletes every panel and its tab page and resets the panel count.
    free_panels();
}

// Builds the pages, the totals displays, the status bar, the actions and menus, and wires each
// action to its handler.
void Tfm_px240::build_window()
{
    pc_main = new QTabWidget(this);
    pc_main->setObjectName(QStringLiteral("pc_main"));
    setCentralWidget(pc_main);

    ts_meters = new QWidget(pc_main);
    ts_meters->setObjectName(QStringLiteral("ts_meters"));
    auto *meters_layout = new QVBoxLayout(ts_meters);
    pc_meters = new QTabWidget(ts_meters);
    pc_meters->setObjectName(QStringLiteral("pc_meters"));
    meters_layout->addWidget(pc_meters, 1);
    auto *totals = new QGridLayout;
    ds_input_power = make_display(ts_meters, QStringLiteral("ds_input_power"), {QStringLiteral("W"), -6, 1000, -6, 4});
    ds_output_power = make_display(ts_meters, QStringLiteral("ds_output_power"), {QStringLiteral("W"), -6, 1000, -6, 4});
    ds_efficiency = make_display(ts_meters, QStringLiteral("ds_efficiency"), {QStringLiteral("%"), -2, 101, -1, 3});
    totals->addWidget(new QLabel(QStringLiteral("Input Power"), ts_meters), 0, 0);
    totals->addWidget(new QLabel(QStringLiteral("Output Power"), ts_meters), 0, 1);
    totals->addWidget(new QLabel(QStringLiteral("Efficiency"), ts_meters), 0, 2);
    totals->addWidget(ds_input_power, 1, 0);
    totals->addWidget(ds_output_power, 1, 1);
    totals->addWidget(ds_efficiency, 1, 2);
    meters_layout->addLayout(totals);

    ts_sweep = new QWidget(pc_main);
    ts_sweep->setObjectName(QStringLiteral("ts_sweep"));
    ts_spreadsheet = new QWidget(pc_main);
    ts_spreadsheet->setObjectName(QStringLiteral("ts_spreadsheet"));
    ts_script = new QWidget(pc_main);
    ts_script->setObjectName(QStringLiteral("ts_script"));
    build_sweep_page();
    build_spreadsheet_page();
    // The Meters page is added first, so it has index 0, which meters_page_showing relies on.
    pc_main->addTab(ts_meters, QStringLiteral("Meters"));
    pc_main->addTab(ts_sweep, QStringLiteral("Sweep"));
    pc_main->addTab(ts_spreadsheet, QStringLiteral("Spreadsheet"));
    pc_main->addTab(ts_script, QStringLiteral("Script"));

    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("status_bar"));
    setStatusBar(bar);
    // Fixed widths keep a new status text from re-laying out the bar; the servo panel takes
    // the rest of the bar. The sweep and step panels fit their longest text whole, unit
    // included, at the font in use.
    const int value_width =
        bar->fontMetrics().horizontalAdvance(QStringLiteral(" Sweep Value : -888.8 mhz ")) + 8;
    // Panel 0 gets 300 pixels, panels 1 and 2 the measured width; panel 3 has no fixed width.
    const int widths[3] = {300, value_width, value_width};
    // Four status panels, indexed 0 to 3 as set_status and refresh_displays use them; only index 3
    // gets a stretch factor.
    for (int i = 0; i < 4; ++i) {
        status_panels_[i] = new QLabel(bar);
        status_panels_[i]->setObjectName(QStringLiteral("status_panel_%1").arg(i));
        if (i < 3)
            status_panels_[i]->setFixedWidth(widths[i]);
        bar->addWidget(status_panels_[i], i == 3 ? 1 : 0);
    }
    // The oldest warning nobody has read (a setting cut to a power limit, a heatsink latch,
    // a servo that stopped, a meter that cannot be opened), with the time it happened and
    // how many more wait; OK acknowledges it. Long texts are cut on screen, never widen the
    // window; the tooltip holds the whole text, and View > Message Log every message.
    auto *notice = new QLabel(bar);
    notice->setObjectName(QStringLiteral("status_protective_action"));
    // An ignored horizontal policy means the text length never sets the label's width, so a long
    // warning cannot grow the window.
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The notice takes twice the stretch of the servo panel when the bar has spare room.
    bar->addWidget(notice, 2);
    bt_acknowledge_warning = new QToolButton(bar);
    bt_acknowledge_warning->setObjectName(QStringLiteral("bt_acknowledge_warning"));
    bt_acknowledge_warning->setText(QStringLiteral("OK"));
    bt_acknowledge_warning->setToolTip(QStringLiteral("Mark this warning as read"));
    bt_acknowledge_warning->hide();
    connect(bt_acknowledge_warning, &QToolButton::clicked, this, [this] { acknowledge_warning(); });
    bar->addWidget(bt_acknowledge_warning);
    // Permanent widgets sit at the right end of the bar, after the stretching panels.
    bar->addPermanentWidget(build_sweep_progress_bar(bar));
    journal_status_ = new QLabel(bar);
    journal_status_->setObjectName(QStringLiteral("status_journal"));
    journal_status_->hide();
    bar->addPermanentWidget(journal_status_);
    // Only stores the texts; the display timer puts them on the labels.
    show_idle_status_panels();

    auto make_action = [this](const QString &name, const QString &caption) {
        auto *a = new QAction(caption, this);
        a->setObjectName(name);
        return a;
    };
    ac_exit = make_action(QStringLiteral("ac_exit"), QStringLiteral("E&xit"));
    ac_open_setup = make_action(QStringLiteral("ac_open_setup"), QStringLiteral("&Load Setup"));
    ac_save_setup = make_action(QStringLiteral("ac_save_setup"), QStringLiteral("&Save Setup"));
    ac_update_firmware = make_action(QStringLiteral("ac_update_firmware"), QStringLiteral("Update Firmware"));
    ac_export_data = make_action(QStringLiteral("ac_export_data"), QStringLiteral("&Export Data"));
    ac_import_data = make_action(QStringLiteral("ac_import_data"), QStringLiteral("&Import Data"));
    ac_help_contents = make_action(QStringLiteral("ac_help_contents"), QStringLiteral("&Contents"));
    ac_help_contents->setShortcut(QKeySequence::HelpContents);
    ac_about = make_action(QStringLiteral("ac_about"), QStringLiteral("&About"));
    ac_delete = make_action(QStringLiteral("ac_delete"), QStringLiteral("&Delete Curve"));
    ac_edit_copy = make_action(QStringLiteral("ac_edit_copy"), QStringLiteral("&Copy"));
    ac_edit_copy->setShortcut(QKeySequence::Copy);
    ac_EditSelectAll = make_action(QStringLiteral("ac_EditSelectAll"), QStringLiteral("Select &All"));
    ac_EditSelectAll->setShortcut(QKeySequence::SelectAll);
    // The Meters page shows first: nothing to copy, select or delete there.
    ac_delete->setEnabled(false);
    ac_edit_copy->setEnabled(false);
    ac_EditSelectAll->setEnabled(false);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    // The report command runs at once rather than through a deferred flag.
    ac_report = make_action(QStringLiteral("ac_report"), QStringLiteral("&Report..."));
    connect(ac_report, &QAction::triggered, this, [this] { ac_reportExecute(); });
    file->addAction(ac_report);
    file->addSeparator();
    file->addAction(ac_exit);
    menu_setup_ = menuBar()->addMenu(QStringLiteral("&Setup"));
    menu_setup_->addAction(ac_open_setup);
    menu_setup_->addAction(ac_save_setup);
    menu_setup_->addAction(ac_update_firmware);
    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(ac_edit_copy);
    edit->addAction(ac_EditSelectAll);
    edit->addSeparator();
    edit->addAction(ac_delete);
    menu_data_ = menuBar()->addMenu(QStringLiteral("&Data"));
    menu_data_->addAction(ac_export_data);
    menu_data_->addAction(ac_import_data);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(ac_help_contents);
    help->addAction(ac_about);

    // File commands only raise a flag; the next tick runs them between meter batches.
    connect(ac_exit, &QAction::triggered, this, [this] {
        // The flag is true only during close(), whose closeEvent runs inside it, so that event
        // counts as the user's even though it is not spontaneous.
        closing_by_user_ = true;
        close();
        closing_by_user_ = false;
    });
    // These two flags are read and cleared by run_deferred_commands on the next tick that runs it.
    connect(ac_save_setup, &QAction::triggered, this, [this] { save_setup_requested_ = true; });
    connect(ac_open_setup, &QAction::triggered, this, [this] { load_setup_requested_ = true; });
    connect(ac_export_data, &QAction::triggered, this, [this] { ac_export_dataExecute(); });
    connect(ac_import_data, &QAction::triggered, this, [this] { ac_import_dataExecute(); });
    connect(ac_delete, &QAction::triggered, this, [this] { ac_deleteExecute(); });
    connect(ac_edit_copy, &QAction::triggered, this, [this] { ac_edit_copyExecute(); });
    connect(ac_EditSelectAll, &QAction::triggered, this, [this] { ac_EditSelectAllExecute(); });
    // A page change may move the state machine between measuring and idle on a later tick, through
    // meters_page_showing.
    connect(pc_main, &QTabWidget::currentChanged, this, [this] { pc_mainChange(); });
    connect(ac_about, &QAction::triggered, this, [this] {
        QMessageBox::about(this, QStringLiteral("About"),
                           QStringLiteral("PX2400 Efficiency Meter\nVersion : %1").arg(QStringLiteral(PX_VERSION)));
    });
    connect(ac_help_contents, &QAction::triggered, this, [this] {
        // The help window is made on first use and kept for later requests.
        if (!help_window_)
            help_window_ = new THelpWindow(this);
        help_window_->show_contents();
    });
    connect(ac_update_firmware, &QAction::triggered, this, [this] { ac_update_firmwareExecute(); });
    build_script_page();
    build_graph_windows();
    resize(1100, 760);
    // On a small screen the first size leaves room for a title bar and a task bar.
    if (const QScreen *shown_on = screen())
        resize(size().boundedTo(shown_on->availableGeometry().size() - QSize(0, 40)).expandedTo(minimumSizeHint()));
}

// The dialogs are held as replaceable function hooks; the window's code checks a hook before
// calling it, so an empty hook means no question is asked.
void Tfm_px240::install_default_dialogs()
{
    dialogs_.data_file = [this](bool save, const QString &proposed) {
        // The window asks its own overwrite question (" Already Exists. Overwrite?").
        return save ? QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("Comma Delimited File (*.csv)"),
                                                   nullptr, QFileDialog::DontConfirmOverwrite)
                    : QFileDialog::getOpenFileName(this, QString(), proposed, QStringLiteral("Data File (*.csv)"));
    };
    dialogs_.question = [this](const QString &caption, const QString &text) {
        // Only Yes gives true; No or closing the box counts as no.
        return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    dialogs_.message = [this](const QString &caption, const QString &text) {
        QMessageBox::warning(this, caption, text, QMessageBox::Ok);
    };
    dialogs_.stop_sweep_on_close = [this] {
        // No is the default button, so pressing Enter keeps the sweep running.
        return QMessageBox::question(this, QStringLiteral("Sweep Running"),
                                     QStringLiteral("A sweep is running. Stop the sweep and close the window?\n"
                                                    "The rows recorded so far are kept either way."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // A close put off by a running sweep finishes here; the flag is cleared first so the shutdown
    // is requested only once.
    connect(this, &Tfm_px240::sweep_ended, this, [this] {
        if (!close_after_sweep_)
            return;
        close_after_sweep_ = false;
        request_shutdown();
    });
    dialogs_.text_input = [this](const QString &caption, const QString &prompt) {
        // QInputDialog::getText gives a null string when cancelled.
        return QInputDialog::getText(this, caption, prompt);
    };
    dialogs_.prompt_text = [this](const QString &caption, const QString &prompt, const QString &default_text) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, default_text, &ok);
        // Cancelling keeps the proposed text instead of returning an empty one.
        return ok ? text : default_text;
    };
}

// ---- Timer and state machine ----

void Tfm_px240::start_timer(int first_ms) { Timer1->start(first_ms); }

// The span from the start of the first tick to the end of the latest; a first start at 1000 ms and
// a last end at 61000 ms give 60 s.
double Tfm_px240::ticking_seconds() const { return (last_tick_ended_ms_ - first_tick_started_ms_) / 1000.0; }

int Tfm_px240::timer_interval() const { return Timer1->interval(); }

bool Tfm_px240::timer_active() const { return Timer1->isActive(); }

// One tick of the bench: the work of the current state, then state_step, then the timer restart
// and timing statistics.
void Tfm_px240::Timer1Timer()
{
    if (in_tick_ || shutdown_complete_)
        return; // a wait inside a tick pumps events; ticks never nest
    in_tick_ = true;
    // Stopping here keeps a start made elsewhere, such as a postponed tick, from firing while this
    // tick pumps events; the tick restarts the timer at its end.
    Timer1->stop();
    const double started = wall_ms();

    // Shutdown replaces the state's work, and the tick returns without restarting the timer.
    if (shutdown_requested_) {
        shutdown_sequence();
        in_tick_ = false;
        return;
    }

    // Each case does only the work of its state; every change of state is made in state_step.
    switch (state_) {
    case BenchState::searching:
        run_deferred_commands();
        break;
    case BenchState::measuring: {
        set_menu_enabled(true);
        run_deferred_commands();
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
        set_menu_enabled(true);
        run_deferred_commands();
        poll_heatsink_temperatures();
        break;
    // The sweep's first tick turns off the menus, script run and axis selectors, then takes one
    // measurement unless STOP was pressed.
    case BenchState::sweep_starting:
        set_menu_enabled(false);
        set_script_run_enabled(false);
        set_axis_selectors_enabled(false);
        apply_meter_settings();
        if (!stop_pressed()) {
            poll_heatsink_temperatures();
            measure_all_meters();
            run_servo();
            compute_totals();
        }
        break;
    case BenchState::sweeping: {
        // Noted before the meter work, so a time sweep's interval counts from the start of the
        // tick, exchanges included.
        const long long noted_ms = app_clock().now_ms();
        apply_meter_settings();
        if (!stop_pressed()) {
            poll_heatsink_temperatures();
            measure_all_meters();
            // A meter failure skips the servo, totals and sweep step; state_step then ends the
            // sweep and shows the fault.
            sweep_fault_ = sweep_meter_failure();
            if (sweep_fault_.isEmpty()) {
                run_servo();
                compute_totals();
                sweep_step();
            }
        }
        // A time sweep waits for its interval, answering the window meanwhile.
        if (sweep_.time_sweep() && sweep_fault_.isEmpty() && !stop_pressed() && !sweep_.sweep_finished) {
            // Elapsed time is cut to whole seconds before the compare: with a 2 s interval, 1999
            // ms gives 1000 and waiting goes on, 2000 ms gives 2000 and it stops; llabs keeps a
            // clock that stepped back from stalling the wait.
            const long long interval_ms = 1000LL * time_sweep_interval_s(sweep_);
            while (!stop_pressed() && !shutdown_requested_ &&
                   (std::llabs(app_clock().now_ms() - noted_ms) / 1000) * 1000 < interval_ms)
                TDelay(20);
        }
        break;
    }
    // end_sweep runs before one last measurement; the servo runs only if the sweep ended neither
    // by STOP nor by a fault.
    case BenchState::sweep_ending:
        end_sweep();
        apply_meter_settings();
        poll_heatsink_temperatures();
        measure_all_meters();
        if (!stop_pressed() && sweep_fault_.isEmpty())
            run_servo();
        compute_totals();
        refresh_swept_panels();
        set_axis_selectors_enabled(true);
        set_script_run_enabled(true);
        break;
    case BenchState::running_script:
        set_menu_enabled(false);
        run_deferred_commands();
        // Cleared before the run, so a request made while the program runs is seen by state_step
        // afterwards.
        script_request_ = false;
        // A sweep cannot start inside a run: START would only be seen after it.
        bt_start_sweep->setEnabled(false);
        run_script();
        bt_start_sweep->setEnabled(true);
        // A program may have changed panel settings, so each panel's controls are brought up to
        // date afterwards.
        for (int i = 0; i < panel_count_; ++i)
            panels_[i]->update_panel_states();
        break;
    case BenchState::firmware_update:
        firmware_update_tick();
        break;
    }
    // The next state is chosen after the work, from the flags and results this tick left.
    state_step();

    if (!shutdown_complete_)
        Timer1->start(timer_interval_for(state_, next_interval_));
    const double ended = wall_ms();
    // Tick time includes any waiting inside the tick, such as a time sweep's interval.
    tick_stats_.add(ended - started);
    // Only the first tick's start is recorded, for ticking_seconds.
    if (tick_stats_.count() == 1)
        first_tick_started_ms_ = started;
    last_tick_ended_ms_ = ended;
    in_tick_ = false;
}

// Sets the status texts and the next interval for the state just worked, then the next state;
// later assignments win, so within a case the last matching test decides.
void Tfm_px240::state_step()
{
    switch (state_) {
    case BenchState::searching:
        next_interval_ = search_interval_ms;
        // The counter wraps at dot_cycle and sets how many dots follow the text.
        search_counter_ = (search_counter_ + 1) % dot_cycle;
        set_status(0, dotted_status(QStringLiteral(" Searching for Meters"), search_counter_));
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        set_status(3, idle_servo_text);
        // All three totals are set out of range while no meter is found.
        totals_shown_ = {totals_out_of_range, totals_out_of_range, totals_out_of_range};
        measure_counter_ = 0;
        // Checking a firmware file needs no meter traffic, so the action stays available.
        ac_update_firmware->setEnabled(true);
        // Panels left from before a firmware check: nothing to search for.
        if (presence_check() || panel_count_ > 0)
            state_ = meters_page_showing() ? BenchState::measuring : BenchState::idle;
        // A program request beats the move to measuring or idle, and a firmware request beats
        // both.
        if (script_request_)
            state_ = BenchState::running_script;
        if (firmware_request_)
            state_ = BenchState::firmware_update;
        break;
    case BenchState::measuring:
        set_master_controls_enabled(true);
        next_interval_ = poll_interval_ms;
        set_status(0, dotted_status(QStringLiteral(" Measuring"), measure_counter_));
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        ++measure_counter_;
        // On a wrap or a meter error the counter restarts and the state stays measuring for this
        // tick; a leave to idle is only checked on the other ticks.
        if (measure_counter_ >= dot_cycle || meter_->error())
            measure_counter_ = 0;
        else if (!meters_page_showing())
            state_ = BenchState::idle;
        // May rebuild the panels; the result is read through panel_count_ rather than the return
        // value.
        presence_check();
        if (panel_count_ == 0)
            state_ = BenchState::searching;
        else if (start_stop_request_)
            state_ = BenchState::idle;
        // A program request wins over the start request when meters are present.
        if (script_request_ && panel_count_ > 0)
            state_ = BenchState::running_script;
        break;
    case BenchState::idle:
        set_master_controls_enabled(true);
        ac_update_firmware->setEnabled(true);
        next_interval_ = poll_interval_ms;
        // A sweep that a failing meter ended keeps saying why until the next one starts.
        set_status(0, sweep_fault_.isEmpty() ? idle_text_ : QStringLiteral(" ") + sweep_fault_);
        set_status(1, idle_sweep_text);
        set_status(2, idle_step_text);
        set_status(3, idle_servo_text);
        presence_check();
        if (panel_count_ == 0) {
            state_ = BenchState::searching;
        } else if (script_request_) {
            state_ = BenchState::running_script;
        } else if (meters_page_showing()) {
            state_ = BenchState::measuring;
            measure_counter_ = 0;
        }
        if (start_stop_request_ && state_ != BenchState::searching) {
            // The request is cleared before the check, so settings that are rejected need a new
            // START.
            start_stop_request_ = false;
            // Settings that cannot give a finite sweep (a log sweep from 0, Maximum dX of 0,
            // a time sweep without an interval) never start: the message names the field.
            const QString problem = validate_sweep_settings(sweep_settings_from_controls());
            if (!problem.isEmpty()) {
                set_status(0, QStringLiteral(" ") + problem);
                if (dialogs_.message)
                    dialogs_.message(QStringLiteral("Sweep"), problem);
                // Leaves the switch with the state chosen above; the firmware check after the
                // switch still runs.
                break;
            }
            bt_start_sweep->setText(QStringLiteral("STOP"));
            set_master_controls_enabled(false);
            set_status(0, QStringLiteral(" Measuring"));
            set_axis_selectors_enabled(false);
            // Each panel is marked as sweeping so its controls can reflect it.
            prepare_sweep();
            state_ = BenchState::sweep_starting;
            for (int i = 0; i < panel_count_; ++i) {
                panels_[i]->setup().sweep_running = true;
                panels_[i]->update_panel_states();
            }
            cb_step_sourceChange();
        }
        break;
    // The start lasts one tick; STOP during it goes straight to sweep_ending.
    case BenchState::sweep_starting:
        set_master_controls_enabled(false);
        state_ = BenchState::sweeping;
        if (stop_pressed()) {
            set_status(0, QStringLiteral(" Aborting Sweep"));
            state_ = BenchState::sweep_ending;
        }
        break;
    case BenchState::sweeping:
        set_status(0, QStringLiteral(" Measuring"));
        // The next sweep value is sent only when the step moved on, for the next tick's
        // measurement.
        if (sweep_step_advance(sweep_))
            apply_sweep_value();
        if (sweep_.sweep_finished)
            state_ = BenchState::sweep_ending;
        // A fault is shown before STOP; a finished sweep that neither faulted nor was stopped
        // still shows its progress once more.
        if (!sweep_fault_.isEmpty()) {
            set_status(0, QStringLiteral(" ") + sweep_fault_);
            state_ = BenchState::sweep_ending;
        } else if (stop_pressed()) {
            set_status(0, QStringLiteral(" Aborting Sweep"));
            state_ = BenchState::sweep_ending;
        } else {
            show_sweep_progress();
        }
        break;
    case BenchState::sweep_ending:
        // The request is cleared so a START pressed while ending does not start a new sweep at
        // once.
        start_stop_request_ = false;
        bt_start_sweep->setText(QStringLiteral("START"));
        state_ = BenchState::idle;
        journal_finish_run();
        // Carries the fault text, empty when the sweep finished or was stopped; a close waiting on
        // the sweep is taken up by its handler.
        emit sweep_ended(sweep_fault_);
        for (int i = 0; i < panel_count_; ++i) {
            panels_[i]->setup().sweep_running = false;
            panels_[i]->update_panel_states();
        }
        break;
    case BenchState::running_script:
        script_request_ = false;
        set_master_controls_enabled(false);
        presence_check();
        if (panel_count_ == 0)
            state_ = BenchState::searching;
        else if (script_request_)
            state_ = BenchState::running_script;
        else if (meters_page_showing()) {
            state_ = BenchState::measuring;
            measure_counter_ = 0;
        } else {
            state_ = BenchState::idle;
        }
        break;
    case BenchState::firmware_update:
        // The file was checked and the user told; the meters were never touched.
        state_ = BenchState::searching;
        next_interval_ = search_interval_ms;
        break;
    }
    // A firmware file chosen while the meters are measured or idle is taken up between ticks,
    // as in the searching state: no meter traffic runs in the firmware state.
    if (firmware_request_ && (state_ == BenchState::measuring || state_ == BenchState::idle))
        state_ = BenchState::firmware_update;
}

// ---- Presence check and rebuild ----

int Tfm_px240::usable_meter_count() const { return std::min(meter_->meter_count(), max_panels); }

// True only with panels built and one for each usable meter, such as 2 panels for 2 usable meters.
bool Tfm_px240::cycle_guard() const { return panel_count_ > 0 && usable_meter_count() == panel_count_; }

// Returns true after a rebuild that changed the meters or left panels present, false when the
// count matches and nothing changed.
bool Tfm_px240::presence_check()
{
    bool changed = false;
    // A rediscovery asked for on an earlier call runs now; with no panels and none found it stays
    // asked for, so a search repeats it every call.
    if (rediscover_) {
        meter_->discover();
        show_discovery_notes();
    } else if (!meter_->is_responsive()) {
        rediscover_ = true;
        changed = true;
    } else if (device_count_changed()) {
        // A meter plugged in (or out) while the others keep answering.
        rediscover_ = true;
        changed = true;
    }
    if (usable_meter_count() == panel_count_ && !changed)
        return false; // nothing changed
    // rebuild_panels runs its own discovery, so the new panels match the meters found now.
    rebuild_panels();
    if (panel_count_ > 0)
        rediscover_ = false;
    refill_meter_selectors();
    return changed || panel_count_ > 0;
}

// The attached device count is listed at most once per device_count_interval_ms; a clock that went
// back lets the listing run at once.
bool Tfm_px240::device_count_changed()
{
    const long long now = app_clock().now_ms();
    if (now - last_device_count_ms_ < device_count_interval_ms && now >= last_device_count_ms_)
        return false;
    last_device_count_ms_ = now;
    t_ftdi &link = meter_->link();
    const bool had_error = link.error();
    const std::int32_t attached = link.list_count();
    const bool listed = link.status == usb_ok;
    // Only an error raised by this listing is cleared; one present before is left for its owner.
    if (!had_error && link.error())
        link.clear_error();
    // A failed listing says nothing about the meters, which answer: no rediscovery, which
    // would drop their panels and rebuild them from the stored settings.
    return listed && attached != link.listed_count();
}

// Each meter selector starts on its first entry, or on none when empty.
void Tfm_px240::refill_meter_selectors()
{
    fill_meter_selectors();
    for (QComboBox *combo : {cb_sweep_meter_serial_number, cb_step_meter_serial_number})
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    // The new panels' labels head their columns. Recorded rows are never dropped by a
    // rebuild (an unplugged meter mid-sweep): with data present the spreadsheet keeps its
    // layout until the next sweep starts.
    if (state_ != BenchState::sweep_starting && state_ != BenchState::sweeping && sweep_layout_) {
        if (data_rows_present())
            return;
        keep_sweep_fields_ = true;
        cb_sweep_sourceChange();
        keep_sweep_fields_ = false;
    }
}

// Every slot is cleared, not only the built ones; the panel is deleted before its tab page, which
// removes the page's tab from pc_meters.
void Tfm_px240::free_panels()
{
    for (int i = 0; i < max_panels; ++i) {
        delete panels_[i];
        panels_[i] = nullptr;
        delete tab_sheets_[i];
        tab_sheets_[i] = nullptr;
    }
    panel_count_ = 0;
}

// Rebuilds every panel from the meters found now, one tab per usable meter.
void Tfm_px240::rebuild_panels()
{
    free_panels();
    meter_->clear_error();
    meter_->discover();
    show_discovery_notes();
    int built = 0;
    // The loop stops at the first meter error, so panel_count_ counts only panels built before it;
    // an error raised while building the second of three meters leaves 2.
    for (int i = 0; i < usable_meter_count() && !meter_->error(); ++i) {
        auto *tab = new QWidget;
        auto *layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        // Tabs are numbered from 1 while the meter number stays 0-based.
        pc_meters->addTab(tab, QStringLiteral("Meter %1").arg(i + 1));
        auto *panel = new Tefficiency_meter_frame(tab);
        layout->addWidget(panel);
        // Each protective action goes to three places: the status bar warning, the journal, and a
        // running program's text window.
        connect(panel, &Tefficiency_meter_frame::protective_action, this,
                [this, panel](const QString &text) { panel_warning(panel, text); });
        connect(panel, &Tefficiency_meter_frame::protective_action, this, &Tfm_px240::journal_warning);
        // While a program runs, what the meter did on its own is also told in the program's
        // text window (headless: on stdout), next to what the program wrote.
        connect(panel, &Tefficiency_meter_frame::protective_action, this, [this](const QString &text) {
            if (pn_script && fm_program_memo && pn_script->host().script_running())
                fm_program_memo->add_line(text);
        });
        panel->set_meter(meter_.get());
        panel->set_setup_file_name(QString::fromLatin1(setup_file));
        panel->set_meter_number(i);
        // The meter is selected before reading the serial number, so the panel gets its own
        // meter's serial.
        meter_->select_meter(i);
        panel->set_serial_number(QString::fromStdString(meter_->serial_number()));
        panels_[i] = panel;
        tab_sheets_[i] = tab;
        ++built;
        panel->initialize();
        panel->show_firmware_version();
        // Set after initialize, so these values take the place of whatever it loaded.
        panel->setup().single_meter = false;
        panel->setup().maximum_current = 30;
        tab->setObjectName(QStringLiteral("ts_") + panel->serial_number());
        meter_found(i);
    }
    panel_count_ = built;
    update();
}

// ---- Deferred commands and requests ----

void Tfm_px240::run_deferred_commands()
{
    // Save Setup, Load Setup, Export Data and Import Data run here, between meter batches,
    // in this order.
    if (save_setup_requested_) {
        // Each flag is cleared before its command, so a request made during the command's dialogs
        // runs on a later tick.
        save_setup_requested_ = false;
        save_setup_file();
    }
    if (load_setup_requested_) {
        load_setup_requested_ = false;
        load_setup_file();
    }
    if (export_data_requested_) {
        export_data_requested_ = false;
        export_data();
    }
    if (import_data_requested_) {
        import_data_requested_ = false;
        import_data();
    }
}

// Handles the window's first show and the posted requests; every other event goes to QMainWindow.
bool Tfm_px240::event(QEvent *e)
{
    // The saved layout is applied once, as the window first shows (before it is mapped).
    if (e->type() == QEvent::Show && !layout_applied_) {
        layout_applied_ = true;
        apply_window_layout();
    }
    if (e->type() == RequestEvent::event_type()) {
        const auto *request = static_cast<RequestEvent *>(e);
        handle_request(request->code, request->arg);
        // The request is consumed here and never reaches QMainWindow.
        return true;
    }
    return QMainWindow::event(e);
}

void Tfm_px240::handle_request(int code, int arg)
{
    switch (code) {
    case request_postpone_tick:
        // Only a pending tick is pushed back; a stopped timer, as during a tick or after shutdown,
        // is not started.
        if (Timer1->isActive())
            Timer1->start(postponed_interval_ms);
        break;
    case request_start_stop:
    case request_start_stop_dock:
        bt_start_sweepClick();
        break;
    case request_copy:
        // An argument of 1 copies through the Edit command; any other copies the grid's selection.
        if (arg == 1)
            ac_edit_copyExecute();
        else
            sg_data->copy_selection();
        break;
    case request_select_all:
        sg_data->select_all();
        break;
    case request_export_data:
        ac_export_dataExecute();
        break;
    case request_delete_curve:
        delete_curve(arg);
        break;
    case request_dock_script:
        if (pn_script)
            pn_script->dock();
        break;
    default:
        // Any code not handled above is passed on to the graph handling.
        handle_graph_request(code, arg);
        break;
    }
}

// ---- Closing ----

void Tfm_px240::request_shutdown()
{
    shutdown_requested_ = true;
    if (!in_tick_ && !Timer1->isActive())
        Timer1->start(0);
}

// The close is refused until shutdown_sequence has finished; its own close() then comes through
// and is accepted.
void Tfm_px240::closeEvent(QCloseEvent *e)
{
    if (shutdown_complete_) {
        e->accept();
        return;
    }
    if (!shutdown_requested_ && !script_allows_close()) {
        e->ignore(); // Cancel on the modified program's question
        return;
    }
    // Only a user's close asks about a running sweep; a termination signal or a program's
    // own close stops at once, as a headless run does.
    if (!shutdown_requested_ && !sweep_allows_close(e->spontaneous() || closing_by_user_)) {
        e->ignore();
        return;
    }
    request_shutdown();
    // Ignored even when accepted in spirit: the window stays open until the shutdown tick has made
    // the meters safe.
    e->ignore();
}

// Lets a close go ahead with no sweep running, when not asked by a user, or with no question hook;
// otherwise the close waits for the sweep to end.
bool Tfm_px240::sweep_allows_close(bool by_user)
{
    const bool sweep_running = state_ == BenchState::sweep_starting || state_ == BenchState::sweeping ||
                               state_ == BenchState::sweep_ending;
    if (!sweep_running || !by_user || !dialogs_.stop_sweep_on_close)
        return true;
    // A second close while the sweep ends asks nothing again.
    if (close_after_sweep_)
        return false; // already stopping; the window closes when the sweep has ended
    if (!dialogs_.stop_sweep_on_close())
        return false;
    close_after_sweep_ = true;
    if (!stop_pressed())
        bt_start_sweepClick(); // STOP: the sweep ends after this point, its rows kept
    return false;
}

// Runs inside a tick: saves each panel's setup, then the main settings, brings the meters to their
// safe states, and closes.
void Tfm_px240::shutdown_sequence()
{
    shutting_down_ = true;
    progress_dialog_->setWindowTitle(QStringLiteral("Shutdown Progress"));
    progress_dialog_->show();
    progress_dialog_->show_progress(QStringLiteral("Saving Data"), 0);
    for (int i = 0; i < panel_count_; ++i) {
        // Outputs go to their safe state before the setup is saved, so a failed save still leaves
        // them safe.
        panels_[i]->safe_outputs();
        try {
            panels_[i]->save_setup(QString::fromLatin1(setup_file));
        } catch (const std::exception &error) {
            // The meters still go to their safe state and the program still ends.
            std::fprintf(stderr, "%s\n", error.what());
            // Not modal, so the shutdown goes on while the message is shown; the box deletes
            // itself when closed.
            auto *box = new QMessageBox(QMessageBox::Warning, QString(), QString::fromLocal8Bit(error.what()),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    }
    write_shutdown_settings(); // section "Main" of "PX2400.ini", after the meters' sections
    // The waits pump events, so the progress dialog is drawn between steps.
    TDelay(500);
    progress_dialog_->show_progress(QStringLiteral("Shuting Down Meter"), 50);
    TDelay(500);
    // Sent once more after every panel's safe_outputs, before the safe states are confirmed.
    apply_meter_settings();
    confirm_safe_states(); // only acknowledged safe states count in the exit summary
    // Set before close(), so closeEvent accepts it and any later tick returns at once.
    shutdown_complete_ = true;
    progress_dialog_->show_progress(QStringLiteral("Shut Down Complete"), 100);
    TDelay(1000);
    progress_dialog_->hide();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->shutdown_meter();
    fm_current_control_->hide();
    emit shutdown_finished();
    close();
    if (quit_on_shutdown_)
        QCoreApplication::quit();
}

// ---- Small helpers ----

QString Tfm_px240::status_text(int panel) const { return status_texts_.at(panel); }

QString Tfm_px240::journal_status() const { return journal_status_->text(); }

void Tfm_px240::set_status(int panel, const QString &text) { status_texts_[panel] = text; }

// Copies the stored texts and values to the widgets; only labels whose text differs are set, which
// saves relayouts.
void Tfm_px240::refresh_displays()
{
    flush_graph();
    for (int i = 0; i < 4; ++i)
        if (status_panels_[i]->text() != status_texts_[i])
            status_panels_[i]->setText(status_texts_[i]);
    display_show(ds_input_power, totals_shown_[0]);
    display_show(ds_output_power, totals_shown_[1]);
    display_show(ds_efficiency, totals_shown_[2]);
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->refresh_readouts();
}

// ---- Warnings and the message log ----

void Tfm_px240::warn(const QString &text, const QString &condition)
{
    warnings_.warn(QDateTime::currentDateTime(), text, condition);
    show_standing_warning();
}

void Tfm_px240::end_warning_condition(const QString &condition, const QString &note)
{
    warnings_.condition_ended(condition);
    warnings_.note(QDateTime::currentDateTime(), note);
    show_standing_warning();
}

void Tfm_px240::acknowledge_warning()
{
    warnings_.acknowledge();
    show_standing_warning();
}

// Turns a panel's protective action into a warning tied to a heatsink latch, or a plain one; meter
// number 0 gives conditions such as "meter 1 regulator heatsink".
void Tfm_px240::panel_warning(Tefficiency_meter_frame *panel, const QString &text)
{
    const QString meter = QStringLiteral("meter %1 ").arg(panel->meter_number() + 1);
    const struct {
        QString condition;
        bool latched;
    } latches[] = {{meter + QStringLiteral("regulator heatsink"), panel->channel().regulator_latch().latched()},
                   {meter + QStringLiteral("load heatsink"), panel->channel().load_latch().latched()}};
    // A latch released: its warning ends and the release is noted.
    for (const auto &latch : latches)
        if (!latch.latched && warnings_.condition_standing(latch.condition)) {
            end_warning_condition(latch.condition, text);
            return;
        }
    // A latch just set: its warning stands until the heatsink has cooled.
    for (const auto &latch : latches)
        if (latch.latched && !warnings_.condition_standing(latch.condition)) {
            warn(text, latch.condition);
            return;
        }
    // Neither latch changed: a warning with no condition.
    warn(text);
}

// Shows the oldest unread warning with its time and the count waiting behind it; three standing
// give " (2 more)".
void Tfm_px240::show_standing_warning()
{
    auto *notice = findChild<QLabel *>(QStringLiteral("status_protective_action"));
    const std::optional<LoggedMessage> shown = warnings_.shown();
    QString text;
    if (shown) {
        text = shown->time.toString(QStringLiteral("HH:mm:ss ")) + shown->text;
        if (warnings_.standing() > 1)
            text += QStringLiteral(" (%1 more)").arg(warnings_.standing() - 1);
    }
    if (notice) {
        notice->setText(text);
        notice->setToolTip(text);
    }
    // The OK button shows only while a warning is unread.
    bt_acknowledge_warning->setVisible(shown.has_value());
    if (message_log_)
        message_log_->refresh();
}

void Tfm_px240::show_message_log()
{
    // The log window is made on first use and kept; it reads the same warning store.
    if (!message_log_)
        message_log_ = new TMessageLogWindow(warnings_, this);
    message_log_->refresh();
    message_log_->show();
    message_log_->raise();
}

void Tfm_px240::show_idle_status_panels()
{
    set_status(0, idle_text_);
    set_status(1, idle_sweep_text);
    set_status(2, idle_step_text);
    set_status(3, idle_servo_text);
}

// setEnabled is only called on a change, since every tick asks for a state.
void Tfm_px240::set_menu_enabled(bool enabled)
{
    if (menuBar()->isEnabled() != enabled)
        menuBar()->setEnabled(enabled);
}

void Tfm_px240::set_master_controls_enabled(bool enabled)
{
    if (enabled)
        fm_current_control_->enable_controls();
    else
        fm_current_control_->disable_controls();
}

// True when the Meters tab, index 0, is shown.
bool Tfm_px240::meters_page_showing() const { return pc_main->currentIndex() == 0; }

// ---- Firmware entry ----

void Tfm_px240::ac_update_firmwareExecute()
{
    // The tick timer is held while the modal file dialog runs its own event loop, then restarted
    // if it was running and no shutdown finished.
    const bool was_running = Timer1->isActive();
    Timer1->stop();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Update Firmware"), QString(),
                                                      QStringLiteral("HEX File (*.HEX *.hex)"));
    if (!file.isEmpty() && QFileInfo::exists(file))
        request_firmware_check(file);
    if (was_running && !shutdown_complete_)
        Timer1->start(timer_interval_for(state_, next_interval_));
}

void Tfm_px240::request_firmware_check(const QString &file)
{
    firmware_file_ = file;
    firmware_request_ = true;
}

// Reads the chosen hex file and tells the user what it holds; no meter is written.
void Tfm_px240::firmware_update_tick()
{
    // Cleared first, so state_step's check after the switch does not re-enter the firmware state.
    firmware_request_ = false;
    THexFile hex;
    const QString name = QFileInfo(firmware_file_).fileName();
    if (hex.load(firmware_file_))
        firmware_message_ = hex.summary(name) + QStringLiteral(" This version cannot load firmware into the meter.");
    else
        firmware_message_ = QStringLiteral("%1 is not a firmware file. %2").arg(name, hex.error());
    // Not modal: the tick must end, and the timer go on polling, while the message is read.
    auto *box = new QMessageBox(hex.error().isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                QStringLiteral("Update Firmware"), firmware_message_, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("firmware_message"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
