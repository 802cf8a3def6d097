/*
 * Builds and drives the main window of a meter calibration tool: ten tab pages, a wrapping message
 * line and a three-panel status bar, with each button or selector sending commands to the meter
 * through meter_. A timer polls for the meter, and each new meter or lost connection bumps
 * connection_, so Set Low/High points, T1 readings and load settings made on an earlier connection
 * are refused. Every meter action goes through run_step, which refuses overlapping or disconnected
 * steps, greys out the pages while the body runs, and on a meter error marks the step failed and
 * drops the connection. Steps that store, calibrate or save track unsaved_ and step_failed_, and
 * closeEvent uses both to offer a save and to put the meter back in its neutral state.
 */
#include "calibration/calibration_form.h"

#include "calibration/calibration_logic.h"
#include "controls/num_edit.h"
#include "core/delay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

// Polling interval while no meter is found; the connected interval below replaces it once a meter
// answers.
constexpr int search_interval_ms = 500;
constexpr int connected_interval_ms = 5000;
// Raw codes sent by the Set Low and Set High buttons; the same code is later passed to the meter's
// calibrate command and to check_two_point with the DVM readings.
constexpr std::uint16_t regulator_low_code = 63950, regulator_high_code = 1720;
constexpr std::uint16_t pwm_low_code = 62950, pwm_high_code = 3016;
constexpr std::uint16_t vout_low_code = 1290, vout_high_code = 64700;
// Placeholder shown in the read-only load fields until a load of nonzero digit has been applied.
const QString no_value = QStringLiteral("     ----");

QPushButton *make_button(QWidget *parent, const char *name, const QString &caption)
{
    // Auto-default is turned off so pressing Enter in a reading field does not click a step
    // button.
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

// A reading field: real, no negatives, with the character, digit and decimal budgets given.
TNumEdit *make_entry(QWidget *parent, const char *name, int characters, int digits, int decimals, double maximum,
                     bool below_one = true)
{
    // The maximum and the below_one flag are read back by entry_value: a field with below_one
    // false accepts nothing under 1.0, so the PWM and heatsink fields start at 1.
    auto *e = new TNumEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->set_DataType(tReal);
    e->setMaxLength(characters);
    e->set_DigitCount(digits);
    e->set_MaxDecimalPos(decimals);
    e->set_AllowNegative(false);
    e->set_AllowLessThanOne(below_one);
    e->set_MaxValue(maximum);
    e->setFixedWidth(90);
    return e;
}

// The field with its unit beside it; the unit label is named after the field.
QWidget *with_unit(TNumEdit *field, const QString &unit)
{
    // The box is created on the field's current parent and the field is reparented into it, so the
    // caller can place the box where it would have placed the field.
    auto *box = new QWidget(field->parentWidget());
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    field->setParent(box);
    h->addWidget(field);
    auto *label = new QLabel(unit, box);
    label->setObjectName(field->objectName() + QLatin1String("_unit"));
    h->addWidget(label);
    h->addStretch(1);
    return box;
}

const QString volts = QStringLiteral("V");
const QString amps = QStringLiteral("A");
const QString ohms = QStringLiteral("ohm");
const QString degrees = QStringLiteral("\u00B0C");

QLabel *make_result(QWidget *parent, const char *name)
{
    // Result labels start empty and are filled by the Measure and Test steps.
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setMinimumWidth(90);
    l->setFrameShape(QFrame::StyledPanel);
    return l;
}

QComboBox *make_combo(QWidget *parent, const char *name, const QStringList &items)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(items);
    return c;
}

QLineEdit *make_read_only(QWidget *parent, const char *name)
{
    // Read-only: only apply_load writes it, with the nominal current or the expected
    // sense-resistor voltage.
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setFixedWidth(110);
    e->setText(no_value);
    return e;
}

// A page: the wiring picture on top, the steps in a grid below.
struct Page {
    // Owned by the caller once returned; the page's builder hands it to addTab, which takes
    // ownership.
    QWidget *widget;
    QGridLayout *grid;
    // Next free grid row; step and add_row both advance it, and the current-page builders advance
    // it themselves for their selector rows.
    int row = 0;

    Page(const char *name, const QString &wiring)
    {
        widget = new QWidget;
        widget->setObjectName(QLatin1String(name));
        auto *v = new QVBoxLayout(widget);
        auto *picture = new QLabel(wiring, widget);
        picture->setObjectName(QLatin1String(name) + QLatin1String("_picture"));
        picture->setFrameShape(QFrame::Box);
        picture->setAlignment(Qt::AlignCenter);
        picture->setMinimumHeight(56);
        picture->setWordWrap(true);
        picture->setStyleSheet(QStringLiteral("background: #f3f1e4; color: #333; padding: 6px;"));
        v->addWidget(picture);
        // Columns: 0 step number or caption, 1 step text or value, 2 the step's button, 3 its
        // entry with unit, 4 an extra selector or result; column 5 stretches so the rest stay
        // packed to the left.
        grid = new QGridLayout;
        grid->setColumnStretch(5, 1);
        grid->setHorizontalSpacing(10);
        v->addLayout(grid);
        v->addStretch(1);
    }
    // STEP #n with its text; returns the grid row for the step's controls.
    int step(int n, const QString &text)
    {
        // The number and text go in columns 0 and 1 of the current row; the caller then puts its
        // controls in the returned row, since row has already moved on.
        auto *number = new QLabel(QStringLiteral("STEP #%1").arg(n), widget);
        QFont f = number->font();
        f.setBold(true);
        number->setFont(f);
        grid->addWidget(number, row, 0, Qt::AlignTop);
        grid->addWidget(new QLabel(text, widget), row, 1, Qt::AlignTop);
        return row++;
    }
    void add(QWidget *w, int r, int column) { grid->addWidget(w, r, column, Qt::AlignTop); }
    // A step's button, in the column where every step has its button.
    QPushButton *button(int r, const char *name, const QString &caption)
    {
        // Every step button lands in column 2, so buttons line up down the page.
        QPushButton *b = make_button(widget, name, caption);
        add(b, r, 2);
        return b;
    }
    void add_row(QWidget *caption, QWidget *w)
    {
        // A caption/value row under the steps, in columns 0 and 1, taking a fresh row.
        grid->addWidget(caption, row, 0);
        grid->addWidget(w, row++, 1, Qt::AlignLeft);
    }
};

// Parentless: the grid that receives it reparents it to the page.
QLabel *caption(const QString &text) { return new QLabel(text); }

} // namespace

// Tab titles in tab order: build_pages adds the pages in this order and pc_mainChange looks up a
// tab's title by its index here.
const std::array<const char *, 10> TForm1::page_names{"VM Zero", "VM FS", "Regulator", "PWM", "V1",
                                                      "V2",      "Low I", "High I",    "HS1", "HS2"};

TForm1::TForm1(UsbBackend &backend, QWidget *parent) : QMainWindow(parent), meter_(backend)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("PX2400 Calibration"));

    // The pages, and under them the message line: it wraps instead of widening the window.
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(4, 4, 4, 0);
    // Tabs take all spare height (stretch 1); the message line below keeps its own height.
    pc_main = new QTabWidget(central);
    pc_main->setObjectName(QStringLiteral("pc_main"));
    column->addWidget(pc_main, 1);
    lb_message = new QLabel(central);
    lb_message->setObjectName(QStringLiteral("lb_message"));
    lb_message->setStyleSheet(QStringLiteral("color: #a00000;"));
    lb_message->setWordWrap(true);
    lb_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored horizontal policy lets a long message wrap instead of forcing the window wider.
    lb_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(lb_message);
    setCentralWidget(central);
    // The pages are built before currentChanged is connected, so adding the first tab does not run
    // a step.
    build_pages();
    connect(pc_main, &QTabWidget::currentChanged, this, &TForm1::pc_mainChange);

    sb_main = new QStatusBar(this);
    sb_main->setObjectName(QStringLiteral("sb_main"));
    sb_main->setSizeGripEnabled(false);
    // Minimum widths of the three panels: meter and serial, firmware version, and a third panel
    // not written in this file.
    const std::array<int, 3> widths{100, 130, 50};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(sb_main);
        panels_[i]->setObjectName(QStringLiteral("sb_main_panel%1").arg(i));
        panels_[i]->setMinimumWidth(widths[i]); // wider when the text needs it
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        sb_main->addWidget(panels_[i]);
    }
    setStatusBar(sb_main);

    // Form creation: the regulator test value, then the search timer.
    ed_regulator_value->set_Value(1);
    // The timer is created but not started; start_timer starts polling.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(search_interval_ms);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    resize(minimumSizeHint().expandedTo(QSize(860, 440)));
}

void TForm1::start_timer() { Timer1->start(); }

bool TForm1::show_page(const QString &title)
{
    // Returns false when no tab has exactly this title; the current page is then left as it was.
    for (int i = 0; i < pc_main->count(); ++i)
        if (pc_main->tabText(i) == title) {
            pc_main->setCurrentIndex(i);
            return true;
        }
    return false;
}

// at() range-checks the panel index; set_panel below indexes directly.
QString TForm1::panel_text(int panel) const { return panels_.at(panel)->text(); }
QString TForm1::message_text() const { return lb_message->text(); }

void TForm1::set_panel(int panel, const QString &text)
{
    // An unchanged text emits nothing, so the per-tick firmware refresh does not raise
    // status_changed every five seconds.
    if (panels_[panel]->text() == text)
        return;
    panels_[panel]->setText(text);
    emit status_changed();
}

void TForm1::show_message(const QString &text)
{
    // Clearing the message emits nothing; only a new, non-empty message raises status_changed.
    lb_message->setText(text);
    if (!text.isEmpty())
        emit status_changed();
}

// ---- Timer and connection ----

void TForm1::Timer1Timer()
{
    // The timer is stopped on entry and started on exit, so the next interval counts from the end
    // of this handler and takes any interval set below.
    const bool was_active = Timer1->isActive();
    Timer1->stop();
    if (busy_) {
        // A step is between two of its commands (in one of its waits); rediscovering now
        // would reopen the meter under it. Look again later.
        if (was_active)
            Timer1->start();
        return;
    }
    // discover runs on every tick, so unplugging or adding a meter changes the count and the
    // branch taken below.
    meter_.discover();
    const int n = meter_.meter_count();
    // No meter: the status is cleared and polling falls back to the short search interval.
    if (n == 0) {
        set_panel(0, QStringLiteral(" No Meter Found"));
        set_panel(1, QString());
        connected_ = false;
        last_meter_count_ = 0;
        Timer1->setInterval(search_interval_ms);
    } else {
        connected_ = true;
        // Only a change in meter count reopens the connection; with the same count the tick is a
        // liveness check through the firmware query below.
        if (n != last_meter_count_) {
            ++connection_; // what was set on an earlier meter (or connection) no longer counts
            meter_.connect();
            meter_.resume();
            set_panel(0, QStringLiteral(" PX2400:") + QString::fromStdString(meter_.serial_number()));
            // These timeouts and the choice of meter 0 are set only after connecting, on each
            // reconnection.
            meter_.set_timeouts(2000, 2000);
            meter_.select_meter(0);
            Timer1->setInterval(connected_interval_ms);
        }
        // The firmware query is the heartbeat: a failed answer drops the connection through
        // meter_lost.
        const std::string version = meter_.get_firmware_version();
        if (meter_.error()) {
            meter_lost();
        } else {
            set_panel(1, QStringLiteral(" Firmware Version ") + QString::fromStdString(version));
            // The count is remembered only after a good answer, so a meter that fails here is
            // reconnected from scratch on the next tick.
            last_meter_count_ = n;
        }
    }
    Timer1->start();
}

void TForm1::meter_lost()
{
    // Bumping connection_ invalidates every Set point, T1 reading and load setting recorded on the
    // lost connection, even if the same meter comes back.
    ++connection_;
    set_panel(0, QStringLiteral(" No Meter Found"));
    set_panel(1, QString());
    connected_ = false;
    last_meter_count_ = 0;
    Timer1->setInterval(search_interval_ms);
}

bool TForm1::run_step(StepKind kind, const std::function<void()> &body)
{
    // Checks run in this order: busy, then connected, then a save after a failed step; each
    // refusal only shows a message and sends nothing.
    if (busy_) {
        show_message(QStringLiteral("Wait until the step in progress has finished."));
        return false;
    }
    if (!connected_) {
        show_message(QStringLiteral("No meter connected"));
        return false;
    }
    if (kind == StepKind::saves && step_failed_) {
        show_message(QStringLiteral("Not saved: the last step failed. Repeat it before saving the calibration."));
        return false;
    }
    // busy_ stays set for the whole body, including its waits, so the timer and closeEvent hold
    // back until the body returns.
    busy_ = true;
    set_steps_enabled(false); // a selector changed during a step's wait would not be the step's
    // The error flag is cleared first so an error seen afterwards belongs to this body alone.
    meter_.clear_error();
    show_message(QString());
    body();
    busy_ = false;
    set_steps_enabled(true);
    // A close asked for during the body is reissued once the event loop is back, running
    // closeEvent again with busy_ clear.
    if (close_requested_)
        QTimer::singleShot(0, this, &QWidget::close);
    // Any meter error fails the step whatever its kind: the step is flagged failed, so saves are
    // refused until a storing or calibrating step succeeds.
    if (meter_.error()) {
        step_failed_ = true;
        meter_lost();
        show_message(QStringLiteral("The step failed: the meter did not answer, so the step was stopped and nothing "
                                    "of it will be used to calibrate. Reconnect the meter and repeat the step."));
        return false;
    }
    // plain leaves both flags alone; stores clears the failure and marks data held on the meter
    // but not saved; calibrates clears both since its body saves; saves only clears unsaved_.
    switch (kind) {
    case StepKind::plain: break;
    case StepKind::stores:
        step_failed_ = false;
        unsaved_ = true;
        break;
    case StepKind::calibrates:
        step_failed_ = false;
        unsaved_ = false; // the step's own SAVE_CALIBRATION stored everything the meter holds
        break;
    case StepKind::saves: unsaved_ = false; break;
    }
    return true;
}

void TForm1::set_steps_enabled(bool enabled)
{
    // Disabling the tab widget takes focus away from the field in use, so the focused widget is
    // remembered first and given focus back on re-enable if it is still inside this window.
    if (!enabled)
        focus_before_step_ = QApplication::focusWidget();
    pc_main->setEnabled(enabled);
    if (enabled && focus_before_step_ && isAncestorOf(focus_before_step_))
        focus_before_step_->setFocus();
}

std::optional<double> TForm1::entry_value(TNumEdit *field, const QString &what)
{
    // Fields built with below_one false read with a minimum of 1.0; e.g. a PWM entry of 0.8 is
    // refused, while a regulator entry of 0.8 is accepted.
    const double minimum = field->AllowLessThanOne() ? 0.0 : 1.0;
    QString why;
    const auto v = calibration::read_entry(field->text(), minimum, field->MaxValue(), why);
    // On a bad entry the reason is shown, focus goes to the field, and the empty result tells the
    // caller to send nothing.
    if (!v) {
        show_message(what + QStringLiteral(": ") + why + QStringLiteral(" Nothing was sent."));
        field->setFocus();
    }
    return v;
}

std::optional<std::pair<double, double>> TForm1::two_point_readings(TNumEdit *low_field, TNumEdit *high_field,
                                                                   const SetPoint &low_point, const SetPoint &high_point,
                                                                   double (*nominal)(std::uint16_t))
{
    // Checks needing no command come first: connection, then both Set points on this connection,
    // then the two entries, then their consistency with the codes.
    if (!connected_) {
        show_message(QStringLiteral("No meter connected"));
        return std::nullopt;
    }
    if (!on_this_meter(low_point.connection) || !on_this_meter(high_point.connection)) {
        show_message(QStringLiteral("Set Low and Set High must both have succeeded on the meter connected now: "
                                    "click them again and read the DVM at each. Nothing was sent."));
        return std::nullopt;
    }
    const auto low = entry_value(low_field, QStringLiteral("Low DVM value"));
    if (!low)
        return std::nullopt;
    const auto high = entry_value(high_field, QStringLiteral("High DVM value"));
    if (!high)
        return std::nullopt;
    // check_two_point gets both readings, both codes and the page's nominal function; a non-empty
    // result is the reason shown to the user.
    const QString why = calibration::check_two_point(*low, *high, low_point.code, high_point.code, nominal);
    if (!why.isEmpty()) {
        show_message(why);
        return std::nullopt;
    }
    return std::make_pair(*low, *high);
}

// ---- Page change ----

void TForm1::pc_mainChange(int index)
{
    // With no meter the tab change sends nothing and shows no message.
    if (!connected_)
        return;
    // Each page change starts from the neutral state, so outputs or a load left on by one page do
    // not carry over to the next.
    run_step(StepKind::plain, [&] {
        send_neutral_state();
        // The index is checked before indexing page_names, since currentChanged can report -1 when
        // no tab is current.
        if (index >= 0 && QLatin1String(page_names[std::size_t(index)]) == QLatin1String("VM FS")) {
            // On the VM FS page both outputs go to the full-scale nominal, matching the wiring
            // note on that page.
            meter_.set_vout(meter_protocol::channel_vout2, calibration::voltmeter_fs_nominal);
            meter_.set_vout(meter_protocol::channel_vout1, calibration::voltmeter_fs_nominal);
        }
    });
}

void TForm1::send_neutral_state()
{
    meter_.current_meter1_autorange(true);
    meter_.current_meter2_autorange(true);
    meter_.load_off();
    meter_.set_vout(meter_protocol::channel_vout1, 0.0);
    meter_.set_vout(meter_protocol::channel_vout2, 0.0);
    meter_.disable_pwm_clock();
    meter_.set_regulator(0.0);
}

QMessageBox::StandardButton TForm1::ask(const QString &text, QMessageBox::StandardButtons buttons)
{
    // When question_ is set it answers in place of the modal box, with the same text and buttons.
    if (question_)
        return question_(text, buttons);
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, buttons, this);
    return QMessageBox::StandardButton(box.exec());
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A close during a step is postponed: run_step calls close again once the body has returned.
    if (busy_) {
        close_requested_ = true;
        event->ignore();
        return;
    }
    close_requested_ = false;
    // With unsent-to-flash data the user chooses Save, Discard or Cancel; Cancel, or closing the
    // box, keeps the window open.
    if (unsaved_ && ask_on_close_) {
        const auto answer =
            ask(QStringLiteral("Calibrations were sent to the meter but not saved: the meter loses them when it is "
                               "switched off or unplugged.\nSave them before closing?"),
                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Save) {
            // A refused or failed save keeps the window open; the save step's failure also marks
            // the step failed, so the next close attempt offers the same choice.
            if (!run_step(StepKind::saves, [this] { meter_.save_calibration(); })) {
                event->ignore(); // the message line says why; closing again offers Discard
                return;
            }
        } else if (answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
    }
    // Polling stops before the last commands so a tick cannot run between them.
    Timer1->stop();
    if (send_neutral_state_on_close()) {
        // connection_ above zero means a meter was connected at some point during this session, so
        // the message is shown only then.
        if (connection_ > 0)
            show_message(QStringLiteral("The meter was left in its safe state: load off, outputs and regulator at "
                                        "0 V, PWM clock off."));
    } else {
        const QString text = QStringLiteral("The meter did not acknowledge its safe state (load off, outputs and "
                                            "regulator at 0 V, PWM clock off): check that its load and outputs "
                                            "are off before touching the converter.");
        show_message(text);
        // Also written to standard error, so the warning is kept even after the window has closed.
        std::fprintf(stderr, "metercal: %s\n", qPrintable(text));
        // When ask_on_close_ is false no dialog is shown, only the message line and the error
        // output.
        if (ask_on_close_)
            ask(text, QMessageBox::Ok);
    }
    event->accept();
}

bool TForm1::send_neutral_state_on_close()
{
    // This check leaves the connected_ flag as it is; it only decides whether the commands below
    // are sent.
    if (!connected_) {
        // A step failed or the meter was unplugged: look for it once more, so a meter that is
        // still there is not left with its load or outputs on.
        meter_.discover();
        if (meter_.meter_count() == 0)
            return !step_failed_; // unplugged meters are off; a meter lost mid-step may not be
    }
    // Every command is tried, even after one fails: each one switches something off.
    bool acknowledged = true;
    // Each command clears the error first, so one failure does not hide the result of the others,
    // and any failure turns the overall result false.
    const auto send = [&](const std::function<void()> &command) {
        meter_.clear_error();
        command();
        acknowledged = acknowledged && !meter_.error();
    };
    send([this] { meter_.current_meter1_autorange(true); });
    send([this] { meter_.current_meter2_autorange(true); });
    send([this] { meter_.load_off(); });
    send([this] { meter_.set_vout(meter_protocol::channel_vout1, 0.0); });
    send([this] { meter_.set_vout(meter_protocol::channel_vout2, 0.0); });
    send([this] { meter_.disable_pwm_clock(); });
    send([this] { meter_.set_regulator(0.0); });
    // The error is cleared last so nothing after closing sees a stale error.
    meter_.clear_error();
    return acknowledged;
}

// ---- Pages ----

void TForm1::build_pages()
{
    // Tab indices follow page_names, which pc_mainChange relies on to recognise the VM FS page.
    pc_main->addTab(page_vm_zero(), QLatin1String(page_names[0]));
    pc_main->addTab(page_vm_fs(), QLatin1String(page_names[1]));
    pc_main->addTab(page_regulator(), QLatin1String(page_names[2]));
    pc_main->addTab(page_pwm(), QLatin1String(page_names[3]));
    pc_main->addTab(page_vout(0), QLatin1String(page_names[4]));
    pc_main->addTab(page_vout(1), QLatin1String(page_names[5]));
    pc_main->addTab(page_low_current(), QLatin1String(page_names[6]));
    pc_main->addTab(page_high_current(), QLatin1String(page_names[7]));
    pc_main->addTab(page_heatsink(0), QLatin1String(page_names[8]));
    pc_main->addTab(page_heatsink(1), QLatin1String(page_names[9]));
}

QWidget *TForm1::page_vm_zero()
{
    // The wiring picture is plain text shown in the framed label at the top of the page.
    Page p("ts_vm_zero", QStringLiteral("Short the V1 and V2 inputs together (+ to -) before the offset calibration."));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Click the Calibrate button to calibrate the voltmeter offsets"));
    auto *cal = p.button(r, "bt_calibrate_voltmeter_offset", QStringLiteral("Calibrate"));
    r = p.step(2, QStringLiteral("Measure the voltages"));
    auto *test = p.button(r, "bt_test_voltmeter_offset", QStringLiteral("Measure"));
    lb_voltmeter1_offset = make_result(w, "lb_voltmeter1_offset");
    lb_voltmeter2_offset = make_result(w, "lb_voltmeter2_offset");
    p.add_row(caption(QStringLiteral("V1")), lb_voltmeter1_offset);
    p.add_row(caption(QStringLiteral("V2")), lb_voltmeter2_offset);
    // Calibrate stores both offsets and saves in one step; Measure only reads.
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_calibrate_voltmeter_offsetClick);
    connect(test, &QPushButton::clicked, this, &TForm1::bt_test_voltmeter_offsetClick);
    return w;
}

QWidget *TForm1::page_vm_fs()
{
    Page p("ts_vm_fs", QStringLiteral("V1 and V2 inputs in parallel on voltage output 2, DVM across them. "
                                      "Both outputs are at 5 V while this page shows."));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Enter the DVM voltage value (~5.0V) and click the Calibrate button"));
    // Up to 7 characters and 5 decimals, at most 6 V.
    ed_voltmeter_fs_cal = make_entry(w, "ed_voltmeter_fs_cal", 7, 6, 5, 6);
    auto *cal = p.button(r, "bt_calibrate_voltmeter_fs", QStringLiteral("Calibrate"));
    p.add(with_unit(ed_voltmeter_fs_cal, volts), r, 3);
    r = p.step(2, QStringLiteral("Enter a test value (0-5V) and click the Test \nbutton"));
    ed_voltmeter_fs_test = make_entry(w, "ed_voltmeter_fs_test", 5, 4, 4, 5);
    auto *test = p.button(r, "bt_test_voltmeter_fs", QStringLiteral("Test"));
    p.add(with_unit(ed_voltmeter_fs_test, volts), r, 3);
    // The test results land in the V1 and V2 rows under the steps.
    lb_voltmeter1_fs = make_result(w, "lb_voltmeter1_fs");
    lb_voltmeter2_fs = make_result(w, "lb_voltmeter2_fs");
    p.add_row(caption(QStringLiteral("V1")), lb_voltmeter1_fs);
    p.add_row(caption(QStringLiteral("V2")), lb_voltmeter2_fs);
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_calibrate_voltmeter_fsClick);
    connect(test, &QPushButton::clicked, this, &TForm1::bt_test_voltmeter_fsClick);
    return w;
}

QWidget *TForm1::page_regulator()
{
    Page p("ts_regulator", QStringLiteral("DVM on the regulator output."));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Click Set Low button, then enter the DVM value."));
    auto *low = make_button(w, "bt_regulator_low", QStringLiteral("Set Low"));
    // Both DVM fields accept up to 4.5 V; the nominal check compares them with the voltage
    // expected from each code.
    ed_regulator_low = make_entry(w, "ed_regulator_low", 7, 6, 6, 4.5);
    p.add(low, r, 2);
    p.add(with_unit(ed_regulator_low, volts), r, 3);
    r = p.step(2, QStringLiteral("Click Set High button, then enter the DVM value."));
    auto *high = make_button(w, "Button2", QStringLiteral("Set High"));
    ed_regulator_high = make_entry(w, "ed_regulator_high", 7, 6, 6, 4.5);
    p.add(high, r, 2);
    p.add(with_unit(ed_regulator_high, volts), r, 3);
    r = p.step(3, QStringLiteral("Click the Calibrate button to save the calibration values."));
    auto *cal = p.button(r, "bt_calibrate_regulator", QStringLiteral("Calibrate"));
    r = p.step(4, QStringLiteral("Test different values between 0V and 4V."));
    auto *set = make_button(w, "bt_set_regulator", QStringLiteral("Set"));
    // A maximum of 4.001 lets a 4 V test value through whatever rounding the field applies.
    ed_regulator_value = make_entry(w, "ed_regulator_value", 5, 4, 4, 4.001);
    p.add(set, r, 2);
    p.add(with_unit(ed_regulator_value, volts), r, 3);
    // The code and the low/high side are bound here; set_regulator_code records which Set point
    // succeeded and on what connection.
    connect(low, &QPushButton::clicked, this, [this] { set_regulator_code(regulator_low_code, false); });
    connect(high, &QPushButton::clicked, this, [this] { set_regulator_code(regulator_high_code, true); });
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_calibrate_regulatorClick);
    connect(set, &QPushButton::clicked, this, &TForm1::bt_set_regulatorClick);
    return w;
}

QWidget *TForm1::page_pwm()
{
    Page p("ts_pwm", QStringLiteral("DVM on the PWM output (high level)."));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Click the Set Low button, then enter the DVM value."));
    auto *low = make_button(w, "bt_set_pwm_low", QStringLiteral("Set Low"));
    // below_one false: the PWM fields take no value under 1.0.
    ed_pwm_low = make_entry(w, "ed_pwm_low", 6, 6, 6, 5.6, false);
    p.add(low, r, 2);
    p.add(with_unit(ed_pwm_low, volts), r, 3);
    r = p.step(2, QStringLiteral("Click Set High button, then enter the DVM value."));
    auto *high = make_button(w, "bt_set_pwm_high", QStringLiteral("Set High"));
    ed_pwm_high = make_entry(w, "ed_pwm_high", 6, 6, 6, 5.6, false);
    p.add(high, r, 2);
    p.add(with_unit(ed_pwm_high, volts), r, 3);
    r = p.step(3, QStringLiteral("Click the Calibrate button to save the calibration values."));
    auto *cal = p.button(r, "bt_calibrate_pwm", QStringLiteral("Calibrate"));
    // The test field caps at 5.25 V, matching the range in the step text.
    r = p.step(4, QStringLiteral("Test different values between 1.2V and 5.25V."));
    auto *test = make_button(w, "bt_test_pwm", QStringLiteral("Test"));
    ed_test_pwm = make_entry(w, "ed_test_pwm", 6, 6, 6, 5.25, false);
    p.add(test, r, 2);
    p.add(with_unit(ed_test_pwm, volts), r, 3);
    connect(low, &QPushButton::clicked, this, [this] { set_pwm_code(pwm_low_code, false); });
    connect(high, &QPushButton::clicked, this, [this] { set_pwm_code(pwm_high_code, true); });
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_calibrate_pwmClick);
    connect(test, &QPushButton::clicked, this, &TForm1::bt_test_pwmClick);
    return w;
}

QWidget *TForm1::page_vout(int channel)
{
    // channel 0 builds the V1 page and channel 1 the V2 page; the per-channel arrays are indexed
    // by it.
    const bool one = channel == 0;
    Page p(one ? "ts_v1" : "ts_v2", QStringLiteral("DVM on voltage output %1.").arg(channel + 1));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Click Set Low button, then enter the DVM value."));
    auto *low = make_button(w, one ? "bt_set_voltage1_low" : "bt_set_voltage2_low", QStringLiteral("Set Low"));
    // Eight characters and eight decimals, at most 5.5 V.
    ed_voltage_low[channel] = make_entry(w, one ? "ed_voltage1_low" : "ed_voltage2_low", 8, 8, 8, 5.5);
    p.add(low, r, 2);
    p.add(with_unit(ed_voltage_low[channel], volts), r, 3);
    r = p.step(2, QStringLiteral("Click Set High button, then enter the DVM value."));
    auto *high = make_button(w, one ? "bt_set_voltage1_high" : "bt_set_voltage2_high", QStringLiteral("Set High"));
    ed_voltage_high[channel] = make_entry(w, one ? "ed_voltage1_high" : "ed_voltage2_high", 8, 8, 8, 5.5);
    p.add(high, r, 2);
    p.add(with_unit(ed_voltage_high[channel], volts), r, 3);
    r = p.step(3, QStringLiteral("Click the Calibrate button to save the calibration values."));
    auto *cal = make_button(w, one ? "bt_calibrate_voltage1" : "bt_calibrate_voltage2", QStringLiteral("Calibrate"));
    p.add(cal, r, 2);
    r = p.step(4, QStringLiteral("Test different values between 0V and 5.0V."));
    auto *test = make_button(w, one ? "bt_voltage1_test" : "bt_test_voltage2", QStringLiteral("Test"));
    ed_voltage_test_value[channel] =
        make_entry(w, one ? "ed_voltage1_test_value" : "ed_voltage2_test_value", 6, 6, 6, 5);
    p.add(test, r, 2);
    p.add(with_unit(ed_voltage_test_value[channel], volts), r, 3);
    // The channel is captured by value, so each page's buttons act on their own output.
    connect(low, &QPushButton::clicked, this, [this, channel] { set_vout_code(channel, vout_low_code, false); });
    connect(high, &QPushButton::clicked, this, [this, channel] { set_vout_code(channel, vout_high_code, true); });
    connect(cal, &QPushButton::clicked, this, [this, channel] { calibrate_vout(channel); });
    connect(test, &QPushButton::clicked, this, [this, channel] { test_vout(channel); });
    return w;
}

QWidget *TForm1::page_low_current()
{
    Page p("ts_low_current",
           QStringLiteral("Current meter in series with the I1 and I2 inputs and the internal load, on the load supply."));
    QWidget *w = p.widget;
    // The selector row takes a grid row of its own above the steps and spans columns 0 to 4.
    auto *selectors = new QWidget(w);
    auto *h = new QHBoxLayout(selectors);
    h->setContentsMargins(0, 0, 0, 0);
    // Range order matters: selected_load turns index 0 ("10uA") into range 7 and index 5 ("1A")
    // into range 2.
    cb_current_range = make_combo(selectors, "cb_current_range",
                                  {QStringLiteral("10uA"), QStringLiteral("100uA"), QStringLiteral("1mA"),
                                   QStringLiteral("10mA"), QStringLiteral("100mA"), QStringLiteral("1A")});
    // Digits 0 to 9; digit 0 means no load current, which apply_load turns into load off.
    QStringList digits;
    for (int d = 0; d <= 9; ++d)
        digits << QString::number(d);
    cb_current_digit = make_combo(selectors, "cb_current_digit", digits);
    ed_current_low_value = make_read_only(selectors, "ed_current_low_value");
    h->addWidget(new QLabel(QStringLiteral("Range"), selectors));
    h->addWidget(cb_current_range);
    h->addWidget(new QLabel(QStringLiteral("Digit"), selectors));
    h->addWidget(cb_current_digit);
    h->addWidget(new QLabel(QStringLiteral("Current"), selectors));
    h->addWidget(ed_current_low_value);
    h->addStretch(1);
    p.grid->addWidget(selectors, p.row++, 0, 1, 5);

    int r = p.step(1, QStringLiteral("Click the Calibrate button to calibrate the current meter \noffset."));
    auto *offset = p.button(r, "bt_calibrate_current_meter_offset", QStringLiteral("Calibrate"));
    r = p.step(2, QStringLiteral("Select a range and digit, then increment or decrement the \nvalue until  the current "
                                 "meter reads the proper value."));
    // Steppers for the low page; the false flag makes them act on the low-page load setting.
    p.add(load_code_steppers(w, {"bt_current_minus_10", "bt_current_minus_1", "bt_current_plus_1", "bt_current_plus_10"}, false), r, 2);
    r = p.step(3, QStringLiteral("Select a range, enter the current meter value, then click \nCalibrate."));
    // Same range names as the range selector with "off" in front, so index minus one picks the
    // same range.
    cb_calibrate_current_meter = make_combo(w, "cb_calibrate_current_meter",
                                            {QStringLiteral("off"), QStringLiteral("10uA"), QStringLiteral("100uA"),
                                             QStringLiteral("1mA"), QStringLiteral("10mA"), QStringLiteral("100mA"),
                                             QStringLiteral("1A")});
    // Up to 9 characters and 8 decimals, at most 5.5 A.
    ed_current_meter = make_entry(w, "ed_current_meter", 9, 9, 8, 5.5);
    auto *cal = p.button(r, "bt_calibrate_current_meter", QStringLiteral("Calibrate"));
    p.add(with_unit(ed_current_meter, amps), r, 3);
    p.add(cb_calibrate_current_meter, r, 4);
    r = p.step(4, QStringLiteral("Click the Save button to store the current calibrations."));
    auto *save = p.button(r, "bt_save_current_load_calibration", QStringLiteral("Save"));
    r = p.step(5, QStringLiteral("Set the current in step #2, then click test."));
    auto *test = p.button(r, "bt_test_low_current", QStringLiteral("Test"));
    lb_low_current_1 = make_result(w, "lb_low_current_1");
    lb_low_current_2 = make_result(w, "lb_low_current_2");
    p.add(lb_low_current_1, r, 3);
    p.add(lb_low_current_2, r, 4);

    // Any change of range or digit applies the load at once as a plain step.
    connect(cb_current_range, &QComboBox::currentIndexChanged, this, &TForm1::low_current_selection_changed);
    connect(cb_current_digit, &QComboBox::currentIndexChanged, this, &TForm1::low_current_selection_changed);
    connect(offset, &QPushButton::clicked, this, &TForm1::bt_calibrate_current_meter_offsetClick);
    connect(cb_calibrate_current_meter, &QComboBox::currentIndexChanged, this,
            &TForm1::cb_calibrate_current_meterChange);
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_calibrate_current_meterClick);
    // Both current pages share one save step.
    connect(save, &QPushButton::clicked, this, &TForm1::save_calibration_step);
    connect(test, &QPushButton::clicked, this, [this] { test_current(false); });
    return w;
}

QWidget *TForm1::page_high_current()
{
    Page p("ts_high_current", QStringLiteral("Sense resistor in series with the I1 and I2 inputs and the internal load; "
                                             "DVM across the sense resistor."));
    QWidget *w = p.widget;
    auto *selectors = new QWidget(w);
    auto *h = new QHBoxLayout(selectors);
    h->setContentsMargins(0, 0, 0, 0);
    // Range order: selectedLoad turns "10A" (index 0) into range 1 and "30A" (index 1) into range
    // 0.
    cb_high_current_range = make_combo(selectors, "cb_high_current_range", {QStringLiteral("10A"), QStringLiteral("30A")});
    // Created empty and filled below once the range selector exists, since the digit count depends
    // on it.
    cb_high_current_digit = make_combo(selectors, "cb_high_current_digit", {});
    // The sense resistor value is read when the load is applied, to show the expected voltage
    // across it, and again at calibration.
    ed_sense_resistor = make_entry(selectors, "ed_sense_resistor", 10, 10, 10, 5.5);
    ed_high_current_value = make_read_only(selectors, "ed_high_current_value");
    h->addWidget(new QLabel(QStringLiteral("Range"), selectors));
    h->addWidget(cb_high_current_range);
    h->addWidget(new QLabel(QStringLiteral("Digit"), selectors));
    h->addWidget(cb_high_current_digit);
    h->addWidget(new QLabel(QStringLiteral("Sense resistor"), selectors));
    h->addWidget(with_unit(ed_sense_resistor, ohms));
    h->addWidget(new QLabel(QStringLiteral("Expected"), selectors));
    h->addWidget(ed_high_current_value);
    h->addStretch(1);
    p.grid->addWidget(selectors, p.row++, 0, 1, 5);
    // Fills digits 0 to 9 for the starting "10A" range, without signals.
    fill_high_current_digits();

    int r = p.step(1, QStringLiteral("Enter the sense resistor value. Select a range and digit, \nthen increment or "
                                     "decrement the value until  the current \nmeter reads the proper value."));
    // Steppers for the high page; the true flag makes them act on the high-page load setting.
    p.add(load_code_steppers(w, {"bt_high_current_decrease_10", "Button1", "Button3", "bt_high_current_increase_10"}, true), r, 2);
    r = p.step(2, QStringLiteral("Select a range, enter the voltage value, then click \nCalibrate."));
    cb_high_current_calibrate = make_combo(w, "cb_high_current_calibrate",
                                           {QStringLiteral("off"), QStringLiteral("10A"), QStringLiteral("30A")});
    // The reading here is a voltage across the sense resistor, turned into amps by dividing by the
    // resistor value.
    ed_high_current_calibrate_value = make_entry(w, "ed_high_current_calibrate_value", 9, 9, 8, 5.5);
    auto *cal = p.button(r, "bt_high_current_calibrate", QStringLiteral("Calibrate"));
    p.add(with_unit(ed_high_current_calibrate_value, volts), r, 3);
    p.add(cb_high_current_calibrate, r, 4);
    r = p.step(3, QStringLiteral("Click the Save button to store the current calibrations."));
    auto *save = p.button(r, "bt_high_current_save_calibration", QStringLiteral("Save"));
    r = p.step(4, QStringLiteral("Set the current in step #1, then click test."));
    auto *test = p.button(r, "Button9", QStringLiteral("Test"));
    lb_high_current_1 = make_result(w, "lb_high_current_1");
    lb_high_current_2 = make_result(w, "lb_high_current_2");
    p.add(lb_high_current_1, r, 3);
    p.add(lb_high_current_2, r, 4);

    // A range change refills the digit list first, resetting the digit to 0, then applies the
    // selection.
    connect(cb_high_current_range, &QComboBox::currentIndexChanged, this, [this] {
        fill_high_current_digits();
        high_current_selection_changed();
    });
    connect(cb_high_current_digit, &QComboBox::currentIndexChanged, this, &TForm1::high_current_selection_changed);
    connect(cb_high_current_calibrate, &QComboBox::currentIndexChanged, this, &TForm1::cb_high_current_calibrateChange);
    connect(cal, &QPushButton::clicked, this, &TForm1::bt_high_current_calibrateClick);
    connect(save, &QPushButton::clicked, this, &TForm1::save_calibration_step);
    connect(test, &QPushButton::clicked, this, [this] { test_current(true); });
    return w;
}

QWidget *TForm1::page_heatsink(int sensor)
{
    // sensor 0 is the load heatsink and 1 the regulator heatsink; the step texts and the extra
    // regulator commands follow from it.
    const bool load = sensor == 0;
    Page p(load ? "ts_hs1" : "ts_hs2", load ? QStringLiteral("Thermometer probe on the load heatsink sensor.")
                                            : QStringLiteral("Thermometer probe on the regulator heatsink sensor."));
    QWidget *w = p.widget;
    int r = p.step(1, QStringLiteral("Enter the temperature, then Click the Set T1 Button"));
    // below_one false and a 125 degree cap: temperatures from 1 to 125.
    ne_hs_t1[sensor] = make_entry(w, load ? "ne_hs1_t1" : "ne_hs2_t1", 6, 6, 6, 125, false);
    auto *t1 = make_button(w, load ? "bt_HS1_Set_t1" : "bt_hs2_set_t1", QStringLiteral("Set T1"));
    p.add(t1, r, 2);
    p.add(with_unit(ne_hs_t1[sensor], degrees), r, 3);
    r = p.step(2, QStringLiteral("The current will be set to 5A. Let the temperature rise about 10 \ndegrees, then "
                                 "click the Off Button"));
    auto *off = make_button(w, load ? "bt_hs1_current_off" : "bt_hs2_off", QStringLiteral("Off"));
    p.add(off, r, 2);
    r = p.step(3, QStringLiteral("Let the temperature stabilize, then enter the temperature value and \nclick the "
                                 "Calibrate Button."));
    ne_hs_t2[sensor] = make_entry(w, load ? "ne_hs1_t2" : "ne_hs2_t2", 6, 6, 6, 125, false);
    auto *cal = make_button(w, load ? "bt_HS1_set_t2" : "bt_hs2_calibrate", QStringLiteral("Calibrate"));
    p.add(cal, r, 2);
    p.add(with_unit(ne_hs_t2[sensor], degrees), r, 3);
    r = p.step(4, load ? QStringLiteral("Test the Current 2 heatsink temperature sensor.")
                       : QStringLiteral("Test the Regulator heatsink temperature sensor."));
    auto *test = make_button(w, load ? "bt_hs1_test" : "bt_hs2_test", QStringLiteral("Test"));
    // Read-only: heatsink_test writes the meter's reading here.
    ne_hs_test[sensor] = make_entry(w, load ? "ne_HS1_test" : "ne_hs2_test", 8, 3, 4, 125);
    ne_hs_test[sensor]->setReadOnly(true);
    p.add(test, r, 2);
    p.add(with_unit(ne_hs_test[sensor], degrees), r, 3);
    // The sensor index is captured by value for each page's four buttons.
    connect(t1, &QPushButton::clicked, this, [this, sensor] { heatsink_set_t1(sensor); });
    connect(off, &QPushButton::clicked, this, [this, sensor] { heatsink_off(sensor); });
    connect(cal, &QPushButton::clicked, this, [this, sensor] { heatsink_calibrate(sensor); });
    connect(test, &QPushButton::clicked, this, [this, sensor] { heatsink_test(sensor); });
    return w;
}

// ---- VM Zero, VM FS ----

void TForm1::bt_calibrate_voltmeter_offsetClick()
{
    // Both offsets are calibrated and saved in one body, so the step counts as calibrates and
    // leaves nothing unsaved.
    run_step(StepKind::calibrates, [this] {
        meter_.calibrate_v1_offset();
        meter_.calibrate_v2_offset();
        meter_.save_calibration();
    });
}

void TForm1::bt_test_voltmeter_offsetClick()
{
    meter_protocol::Measurement m{};
    // The labels change only when the step succeeded; a failed read leaves the previous values.
    if (run_step(StepKind::plain, [&] { m = meter_.measure_with_load(); })) {
        lb_voltmeter1_offset->setText(calibration::format_value(m.v1, QStringLiteral("V")));
        lb_voltmeter2_offset->setText(calibration::format_value(m.v2, QStringLiteral("V")));
    }
}

void TForm1::bt_calibrate_voltmeter_fsClick()
{
    // The DVM entry is checked for form and then for plausibility before anything is sent.
    const auto v = entry_value(ed_voltmeter_fs_cal, QStringLiteral("DVM voltage"));
    if (!v)
        return;
    if (const QString why = calibration::check_voltmeter_fullscale(*v); !why.isEmpty()) {
        show_message(why);
        return;
    }
    // Both inputs get the same DVM value since they are wired in parallel on output 2.
    run_step(StepKind::calibrates, [&] {
        meter_.calibrate_v1_fullscale(*v);
        meter_.calibrate_v2_fullscale(*v);
        meter_.save_calibration();
    });
}

void TForm1::bt_test_voltmeter_fsClick()
{
    const auto v = entry_value(ed_voltmeter_fs_test, QStringLiteral("Test value"));
    if (!v)
        return;
    meter_protocol::Measurement m{};
    if (run_step(StepKind::plain, [&] {
            // The test voltage goes to output 2, which feeds both inputs on this page.
            meter_.set_vout(meter_protocol::channel_vout2, *v);
            m = meter_.measure_with_load();
        })) {
        lb_voltmeter1_fs->setText(calibration::format_value(m.v1, QStringLiteral("V")));
        lb_voltmeter2_fs->setText(calibration::format_value(m.v2, QStringLiteral("V")));
    }
}

// The row "--", "-", "+", "++" that moves the load code by -10, -1, +1 and +10 until the
// external meter reads the value shown (the low or the high current page).
QWidget *TForm1::load_code_steppers(QWidget *parent, std::array<const char *, 4> names, bool high_current)
{
    // Returns a row of four fixed-width buttons to put in column 2 of the step's row.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::array<std::pair<const char *, int>, 4> steps{
        {{"--", -10}, {"-", -1}, {"+", 1}, {"++", 10}}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        QPushButton *b = make_button(row, names[i], QString::fromLatin1(steps[i].first));
        b->setFixedWidth(34);
        layout->addWidget(b);
        const int delta = steps[i].second;
        // Each button captures its own delta and the page's high flag.
        connect(b, &QPushButton::clicked, this, [this, high_current, delta] { step_load_code(high_current, delta); });
    }
    return row;
}

// ---- Regulator ----

// The Set steps keep their code only when they succeeded, with the connection they ran on.
void TForm1::set_regulator_code(std::uint16_t code, bool high)
{
    // The Set point is marked not set before the step, so a failed or refused step leaves no
    // usable code.
    SetPoint &point = high ? regulator_high_ : regulator_low_;
    point.connection = -1;
    if (run_step(StepKind::plain, [&] {
            // The load is set and a TDelay(200) wait follows before the regulator code, which is
            // sent last.
            meter_.set_load_current(0.01);
            TDelay(200);
            // The code is stored before it is sent; the connection stamp below is what makes it
            // count.
            point.code = code;
            meter_.set_regulator_code(code);
        }))
        point.connection = connection_;
}

void TForm1::bt_calibrate_regulatorClick()
{
    // Both readings and both Set points are checked before any command; a refusal sends nothing.
    const auto dvm = two_point_readings(ed_regulator_low, ed_regulator_high, regulator_low_, regulator_high_,
                                        calibration::regulator_nominal);
    if (!dvm)
        return;
    run_step(StepKind::calibrates, [&] {
        // The codes passed are the ones recorded by the successful Set steps on this connection.
        meter_.calibrate_regulator(dvm->first, dvm->second, regulator_low_.code, regulator_high_.code);
        meter_.save_calibration();
    });
}

void TForm1::bt_set_regulatorClick()
{
    const auto v = entry_value(ed_regulator_value, QStringLiteral("Regulator test value"));
    if (!v)
        return;
    run_step(StepKind::plain, [&] {
        // Same load and wait as the Set steps before the voltage is set.
        meter_.set_load_current(0.01);
        TDelay(200);
        meter_.set_regulator(*v);
    });
}

// ---- PWM level ----

void TForm1::set_pwm_code(std::uint16_t code, bool high)
{
    // Same pattern as the regulator: cleared first, stamped only on success.
    SetPoint &point = high ? pwm_high_ : pwm_low_;
    point.connection = -1;
    if (run_step(StepKind::plain, [&] {
            // PWM is enabled and prepared before each code, so Set Low and Set High work from any
            // starting state.
            meter_.enable_pwm();
            meter_.prepare_pwm_voltage();
            point.code = code;
            meter_.set_pwm_voltage_code(code);
        }))
        point.connection = connection_;
}

void TForm1::bt_calibrate_pwmClick()
{
    const auto dvm =
        two_point_readings(ed_pwm_low, ed_pwm_high, pwm_low_, pwm_high_, calibration::pwm_level_nominal);
    if (!dvm)
        return;
    run_step(StepKind::calibrates, [&] {
        meter_.calibrate_pwm_voltage(dvm->first, dvm->second, pwm_low_.code, pwm_high_.code);
        meter_.save_calibration();
    });
}

void TForm1::bt_test_pwmClick()
{
    const auto v = entry_value(ed_test_pwm, QStringLiteral("PWM test value"));
    if (!v)
        return;
    // Enabled and prepared again before each test value, in case a page change turned the PWM
    // clock off.
    run_step(StepKind::plain, [&] {
        meter_.enable_pwm();
        meter_.prepare_pwm_voltage();
        meter_.set_pwm_voltage(*v);
    });
}

// ---- Voltage outputs ----

void TForm1::set_vout_code(int channel, std::uint16_t code, bool high)
{
    // Picks the low or high array, then the channel's entry within it.
    SetPoint &point = (high ? vout_high_ : vout_low_)[std::size_t(channel)];
    point.connection = -1;
    if (run_step(StepKind::plain, [&] {
            point.code = code;
            // The channel index doubles as the meter's output channel number here.
            meter_.set_vout_code(std::uint8_t(channel), code);
        }))
        point.connection = connection_;
}

void TForm1::calibrate_vout(int channel)
{
    const std::size_t c = std::size_t(channel);
    // Uses the channel's own fields and Set points; the nominal check uses the output's nominal
    // function.
    const auto dvm = two_point_readings(ed_voltage_low[c], ed_voltage_high[c], vout_low_[c], vout_high_[c],
                                        calibration::vout_nominal);
    if (!dvm)
        return;
    // The accepted readings are kept per channel as soon as they pass the checks.
    vout_low_value_[c] = dvm->first;
    vout_high_value_[c] = dvm->second;
    run_step(StepKind::calibrates, [&] {
        meter_.calibrate_vout(std::uint8_t(channel), dvm->first, dvm->second, vout_low_[c].code, vout_high_[c].code);
        meter_.save_calibration();
    });
}

void TForm1::test_vout(int channel)
{
    const auto v = entry_value(ed_voltage_test_value[std::size_t(channel)], QStringLiteral("Test value"));
    if (!v)
        return;
    // The channel index is sent as the output channel, as in the Set steps.
    run_step(StepKind::plain, [&] { meter_.set_vout(std::uint8_t(channel), *v); });
}

// ---- Load and current meters ----

std::pair<int, int> TForm1::selected_load(bool high) const
{
    // Range and digit of the page's selectors (Low I: 7 for "10uA" down to 2 for "1A";
    // High I: 1 for "10A", 0 for "30A").
    const int range = high ? 1 - cb_high_current_range->currentIndex() : 7 - cb_current_range->currentIndex();
    // An empty digit list gives index -1, which counts as digit 0 (no current).
    const int digit = std::max(high ? cb_high_current_digit->currentIndex() : cb_current_digit->currentIndex(), 0);
    return {range, digit};
}

bool TForm1::load_ready(bool high)
{
    if (!connected_) {
        show_message(QStringLiteral("No meter connected"));
        return false;
    }
    // The selection is read afresh, so a change since the last apply shows up as a mismatch below.
    const auto [range, digit] = selected_load(high);
    // Digit 0 is refused before the stored setting is compared.
    if (digit == 0) {
        show_message(QStringLiteral("Digit 0 has no current: select a digit from 1 to 9 first. Nothing was sent."));
        return false;
    }
    // The load must have been applied for this exact page, range and digit on the current
    // connection; anything else means the stored code belongs to another setting.
    if (!load_setting_ || load_setting_->high != high || load_setting_->range != range ||
        load_setting_->digit != digit || !on_this_meter(load_setting_->connection)) {
        show_message(QStringLiteral("The load of this range and digit is not set on the meter connected now: select "
                                    "the range and the digit again. Nothing was sent."));
        return false;
    }
    return true;
}

void TForm1::apply_load(bool high)
{
    const auto [range, digit] = selected_load(high);
    current_range_ = std::uint8_t(range);
    QLineEdit *shown = high ? ed_high_current_value : ed_current_low_value;
    // The old setting is dropped first, so any early return leaves the steppers and calibration
    // refusing until a good apply.
    load_setting_.reset();
    if (digit != 0) {
        // The code is read from the meter for this digit and range; it is the starting point for
        // the steppers.
        const std::uint16_t code = meter_.get_load_code(std::uint8_t(digit), current_range_);
        if (meter_.error()) {
            // The code was not read: the step stops here, the load is not driven with a code
            // nobody knows and the buttons keep away from this digit until it is set again.
            shown->setText(no_value);
            nominal_current_ = 0;
            return;
        }
        load_code_ = code;
        // The load is switched off before the new code is written.
        meter_.load_off();
        meter_.set_load_code(current_range_, load_code_);
        nominal_current_ = calibration::nominal_current(range, digit);
        // The high page shows the expected voltage across the sense resistor: a 5 A nominal across
        // 0.01 ohm shows 0.05 V.
        if (high)
            shown->setText(calibration::format_value(nominal_current_ * ed_sense_resistor->Value(), QStringLiteral("V")));
        else
            shown->setText(calibration::format_value(nominal_current_, QStringLiteral("A")));
        // The setting is kept only when the whole sequence got through without a meter error.
        if (!meter_.error())
            load_setting_ = LoadSetting{high, range, digit, connection_};
    } else {
        meter_.load_off();
        shown->setText(no_value);
        nominal_current_ = 0;
    }
}

void TForm1::low_current_selection_changed()
{
    // Run as a plain step, so it is refused with a message while another step runs or no meter is
    // connected.
    run_step(StepKind::plain, [this] { apply_load(false); });
}

void TForm1::step_load_code(bool high, int delta)
{
    // Only the code of a digit with a nominal current, read from this meter for the range and
    // digit selected now, is moved and stored: digit 0 has no code to store.
    if (!load_ready(high))
        return;
    // Each button moves the code only while the result stays a 16-bit code; the code is
    // stored (and drives the load) either way.
    std::uint16_t code = load_code_;
    // Worked cases: code 5 with "--" stays 5; code 0 with "-" stays 0; code 1000 with "++" becomes
    // 1010.
    switch (delta) {
    case -1:
        if (code > 0)
            --code;
        break;
    case 1:
        if (code < 65535)
            ++code;
        break;
    case -10:
        if (code > 9)
            code -= 10;
        break;
    case 10:
        if (high ? code < 65525 : code <= 65525)
            code += 10;
        break;
    default: break;
    }
    // The range and digit are read again to address the store; load_ready has just confirmed they
    // match the stored setting.
    const auto [range, digit] = selected_load(high);
    // The moved code is kept before the step, so the next press starts from it.
    load_code_ = code;
    // store_load_code writes the code for this digit and range; as a storing step it leaves
    // unsaved data until Save.
    run_step(StepKind::stores, [&] { meter_.store_load_code(std::uint8_t(digit), std::uint8_t(range), code); });
}

void TForm1::bt_calibrate_current_meter_offsetClick()
{
    run_step(StepKind::stores, [this] {
        // The meter is suspended for the whole loop and resumed at the end of the body.
        meter_.suspend();
        // The load is switched off and the body waits via TDelay(1000) before the offsets are
        // taken.
        meter_.load_off();
        TDelay(1000);
        // Every range is visited for both current meters, setting the range before each offset
        // calibration.
        for (std::uint8_t r = 0; r < meter_protocol::range_count; ++r) {
            meter_.set_current_meter1_range(r);
            meter_.calibrate_current_meter1_offset();
            meter_.set_current_meter2_range(r);
            meter_.calibrate_current_meter2_offset();
        }
        meter_.resume();
    });
}

void TForm1::cb_calibrate_current_meterChange(int index)
{
    // Index -1 (no selection) does nothing.
    if (index < 0)
        return;
    {
        // The range and digit selectors are changed without signals, so the load is applied once,
        // below, instead of once per change.
        const QSignalBlocker digit_block(cb_current_digit);
        const QSignalBlocker range_block(cb_current_range);
        if (index > 0) {
            // Digit 9 is chosen for a full-scale calibration; e.g. entry 3 ("1mA") selects range
            // entry 2, also "1mA".
            cb_current_digit->setCurrentIndex(9);
            cb_current_range->setCurrentIndex(index - 1); // the same range names, without "off"
        } else {
            cb_current_digit->setCurrentIndex(0); // "off": digit 0 switches the load off
        }
    }
    // Applies the selection made above as one plain step.
    run_step(StepKind::plain, [this] { apply_load(false); });
}

void TForm1::calibrate_current_meters(double amps, bool high)
{
    // The load must already match the page's selection on this connection, which also gives
    // nominal_current_ for the check below.
    if (!load_ready(high))
        return;
    // The measured current is checked against the nominal of the applied digit before anything is
    // sent.
    if (const QString why = calibration::check_current_fullscale(amps, nominal_current_); !why.isEmpty()) {
        show_message(why);
        return;
    }
    run_step(StepKind::stores, [&] {
        // Both meters are put on the range of the applied load before their full-scale
        // calibration.
        meter_.set_current_meter1_range(current_range_);
        meter_.calibrate_current_meter1_fullscale(amps);
        meter_.set_current_meter2_range(current_range_);
        meter_.calibrate_current_meter2_fullscale(amps);
    });
}

void TForm1::bt_calibrate_current_meterClick()
{
    // The low page's current meter reading is in amps and goes through unchanged.
    if (const auto amps = entry_value(ed_current_meter, QStringLiteral("Current meter value")))
        calibrate_current_meters(*amps, false);
}

void TForm1::save_calibration_step()
{
    // Refused by run_step while the last step is marked failed.
    run_step(StepKind::saves, [this] { meter_.save_calibration(); });
}

void TForm1::test_current(bool high)
{
    meter_protocol::Measurement m{};
    const bool ok = run_step(StepKind::plain, [&] {
        // The low page applies its load again before setting the current; the high page uses the
        // load applied by its selectors.
        if (!high)
            apply_load(false);
        // With digit 0 the nominal is 0, so the load current is set to 0.
        meter_.set_load_current(nominal_current_);
        TDelay(100);
        m = meter_.measure_with_load();
    });
    // The result labels change only after a successful step.
    if (!ok)
        return;
    (high ? lb_high_current_1 : lb_low_current_1)->setText(calibration::format_value(m.i1, QStringLiteral("A")));
    (high ? lb_high_current_2 : lb_low_current_2)->setText(calibration::format_value(m.i2, QStringLiteral("A")));
}

void TForm1::fill_high_current_digits()
{
    // Cleared and refilled without signals; the caller applies the new selection itself.
    const QSignalBlocker block(cb_high_current_digit);
    cb_high_current_digit->clear();
    // e.g. "10A" gives digits 0 to 9, "30A" digits 0 to 2.
    const int last = cb_high_current_range->currentIndex() == 1 ? 2 : 9; // "30A": 0 to 2
    for (int d = 0; d <= last; ++d)
        cb_high_current_digit->addItem(QString::number(d));
    // Digit 0 after each refill, so a range change applies no current until a digit is chosen.
    cb_high_current_digit->setCurrentIndex(0);
}

void TForm1::high_current_selection_changed()
{
    run_step(StepKind::plain, [this] {
        // Same range mapping as selected_load: "10A" gives 1, "30A" gives 0.
        const std::uint8_t range = std::uint8_t(1 - cb_high_current_range->currentIndex());
        // Autorange is turned off on both meters and their range fixed before the load is applied;
        // send_neutral_state turns autorange back on.
        meter_.current_meter1_autorange(false);
        meter_.current_meter2_autorange(false);
        meter_.set_current_meter1_range(range);
        meter_.set_current_meter2_range(range);
        apply_load(true);
    });
}

void TForm1::cb_high_current_calibrateChange(int index)
{
    // Index 0 ("off") and -1 do nothing on this page.
    if (index <= 0)
        return;
    {
        // The range is set without signals, so the range lambda does not run a step of its own.
        const QSignalBlocker range_block(cb_high_current_range);
        cb_high_current_range->setCurrentIndex(index - 1);
        // Refilling first makes digit 9 exist for "10A"; "30A" only has 0 to 2, so it gets digit
        // 1.
        fill_high_current_digits();
        const QSignalBlocker digit_block(cb_high_current_digit);
        cb_high_current_digit->setCurrentIndex(index == 1 ? 9 : 1);
        const QSignalBlocker self(cb_high_current_calibrate);
        // The selector goes back to "off", so choosing the same range again fires a change.
        cb_high_current_calibrate->setCurrentIndex(0);
    }
    // One plain step applies the range and digit chosen above.
    high_current_selection_changed();
}

void TForm1::bt_high_current_calibrateClick()
{
    // Both entries are read and checked before the division, each naming its own field on failure.
    const auto volts = entry_value(ed_high_current_calibrate_value, QStringLiteral("Sense resistor voltage"));
    if (!volts)
        return;
    const auto ohms = entry_value(ed_sense_resistor, QStringLiteral("Sense resistor"));
    if (!ohms)
        return;
    // Written as a negated comparison so that a zero or a non-number is refused.
    if (!(*ohms > 0)) {
        show_message(QStringLiteral("Sense resistor: enter its value in ohms (above 0). Nothing was sent."));
        return;
    }
    // E.g. 0.1 V across 0.01 ohm gives 10 A, checked against the nominal of the applied load.
    calibrate_current_meters(*volts / *ohms, true);
}

// ---- Heatsink sensors ----

void TForm1::heatsink_set_t1(int sensor)
{
    // The entered temperature is checked before anything is sent.
    const auto t = entry_value(ne_hs_t1[std::size_t(sensor)], QStringLiteral("Temperature T1"));
    if (!t)
        return;
    const std::size_t s = std::size_t(sensor);
    // T1 is marked as not set on any connection until the step succeeds.
    heatsink_t1_connection_[s] = -1;
    if (run_step(StepKind::stores, [&] {
            // The first calibration point is sent with the entered temperature.
            meter_.calibrate_heatsink_1(std::uint8_t(sensor), *t);
            // The regulator heatsink sensor also gets 4 V on the regulator before the 5 A load
            // current, to heat it.
            if (sensor == 1)
                meter_.set_regulator(4.0);
            meter_.set_load_current(5.0);
            // The meter's own reading at the first point, to check the slope at the second.
            heatsink_meter_t1_[s] = meter_.get_heatsink_temperature(std::uint8_t(sensor));
        })) {
        // The entered T1 and the connection are kept only on success; heatsink_calibrate needs
        // both.
        heatsink_t1_[s] = *t;
        heatsink_t1_connection_[s] = connection_;
    }
}

void TForm1::heatsink_off(int sensor)
{
    run_step(StepKind::plain, [&] {
        // The regulator is set back to 0 V before the load current, for the regulator heatsink
        // only.
        if (sensor == 1)
            meter_.set_regulator(0.0);
        meter_.set_load_current(0.0);
    });
}

void TForm1::heatsink_calibrate(int sensor)
{
    const auto t = entry_value(ne_hs_t2[std::size_t(sensor)], QStringLiteral("Temperature T2"));
    if (!t)
        return;
    const std::size_t s = std::size_t(sensor);
    // A T1 below zero is treated as not set.
    const double t1 = heatsink_t1_[s];
    if (!connected_) {
        show_message(QStringLiteral("No meter connected"));
        return;
    }
    // T1 must have been set on the current connection; a reconnect since then means Set T1 again.
    if (t1 < 0 || !on_this_meter(heatsink_t1_connection_[s])) {
        show_message(QStringLiteral("Set T1 first (step #1), on the meter connected now. Nothing was sent."));
        return;
    }
    // The two entered temperatures are checked against each other before the meter is read.
    if (const QString why = calibration::check_heatsink_points(t1, *t); !why.isEmpty()) {
        show_message(why);
        return;
    }
    // The meter's reading now, against its reading at T1: the slope it is about to compute.
    double meter_t2 = 0;
    // The meter's current reading is taken in its own plain step; a failure stops here with
    // nothing calibrated.
    if (!run_step(StepKind::plain, [&] { meter_t2 = meter_.get_heatsink_temperature(std::uint8_t(sensor)); }))
        return;
    // The meter's change between its T1 and T2 readings is checked against the entered change
    // before the second point is sent.
    if (const QString why = calibration::check_heatsink_slope(t1, *t, heatsink_meter_t1_[s], meter_t2);
        !why.isEmpty()) {
        show_message(why);
        return;
    }
    // The second point and the save run together, so a success leaves nothing unsaved.
    run_step(StepKind::calibrates, [&] {
        meter_.calibrate_heatsink_2(std::uint8_t(sensor), *t);
        meter_.save_calibration();
    });
}

void TForm1::heatsink_test(int sensor)
{
    double t = 0;
    // The field shows the reading only when the step succeeded; otherwise it keeps its last value.
    if (run_step(StepKind::plain, [&] { t = meter_.get_heatsink_temperature(std::uint8_t(sensor)); }))
        ne_hs_test[std::size_t(sensor)]->set_Value(t);
}
