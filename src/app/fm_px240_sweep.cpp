// The main window's sweep: the Sweep page, the settings it gives, and the work of states 3, 5
// and 6 over the meters' setup records. The arithmetic of a point lives in sweep_engine; this
// file only wires it to the controls and the panels.
#include "app/fm_px240.h"
#include "script/script_panel.h"

#include "controls/engineering_edit.h"
#include "controls/engineering_format.h"
#include "controls/num_edit.h"
#include "controls/number_memo.h"
#include "core/clock.h"
#include "graph/trgraph.h"
#include "meter/PX2400_driver.h"
#include "panels/EfficiencyMeterFrame.h"
#include "panels/PWMFrame.h"
#include "panels/SetupFrame.h"
#include "panels/control_frame_unit.h"
#include "panels/current_control_form_unit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace
{
// Builds one of the four sweep fields with its caption shown and values below one allowed; every
// field on the page gets the same fixed inner geometry, so the grid cells line up.
TEngineeringEdit *make_sweep_edit(QWidget *parent, const char *name, const QString &caption)
{
    auto *e = new TEngineeringEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->set_Caption(caption);
    e->set_CaptionEnabled(true);
    e->set_AllowLessThanOne(true);
    // Room for a four-digit mantissa and a prefixed unit such as "mA" or "khz".
    e->number_field()->setGeometry(0, 17, 52, 20);
    e->prefix_list()->setGeometry(55, 17, 62, 20);
    e->setMinimumSize(118, 38);
    return e;
}

// Units, prefixes, limit and (optionally) value of one engineering field.
struct FieldSpec {
    const char *units;
    // Passed unchanged to set_FirstBase and set_LastBase of the field.
    int first_base, last_base;
    double maximum;
    double value; // NAN: keep the value shown
};

// The shown value is read before the units, bases and limit change, and is written back afterwards
// unless a default replaces it. A default replaces it only when keep_value is false and the spec's
// value is not NaN. For example, switching to Regulator with keep false sets Start to 0 and End to
// 4, while Max dX/Step has NaN and so keeps whatever number it showed.
void apply_field(TEngineeringEdit *e, const FieldSpec &f, bool keep_value)
{
    const double old = e->Value();
    e->set_Units(QString::fromUtf8(f.units));
    e->set_FirstBase(f.first_base);
    e->set_LastBase(f.last_base);
    e->set_MaxValue(f.maximum);
    // NaN marks a field whose default is the number it already holds, so only a real number may
    // overwrite it.
    if (!keep_value && !std::isnan(f.value))
        e->set_Value(f.value);
    else
        e->set_Value(old);
}
} // namespace

// ---- The page ----

void Tfm_px240::build_sweep_page()
{
    // The controls sit in a vertical column inside a scroll area that never scrolls sideways; the
    // graph takes the rest of the page.
    auto *page = new QHBoxLayout(ts_sweep);
    auto *scroll = new QScrollArea(ts_sweep);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pn_graph_control = new QWidget;
    pn_graph_control->setObjectName(QStringLiteral("pn_graph_control"));
    auto *controls = new QVBoxLayout(pn_graph_control);
    controls->setContentsMargins(4, 4, 4, 4);

    bt_start_sweep = new QPushButton(QStringLiteral("START"), pn_graph_control);
    bt_start_sweep->setObjectName(QStringLiteral("bt_start_sweep"));
    bt_start_sweep->setMinimumHeight(32);
    controls->addWidget(bt_start_sweep);
    lb_sweep_estimate = new QLabel(pn_graph_control);
    lb_sweep_estimate->setObjectName(QStringLiteral("lb_sweep_estimate"));
    lb_sweep_estimate->setWordWrap(true);
    controls->addWidget(lb_sweep_estimate);

    // "Sweep" group
    auto *sweep_box = new QGroupBox(QStringLiteral("Sweep"), pn_graph_control);
    auto *g = new QGridLayout(sweep_box);
    cb_sweep_meter_serial_number = new QComboBox(sweep_box);
    cb_sweep_meter_serial_number->setObjectName(QStringLiteral("cb_sweep_meter_serial_number"));
    g->addWidget(new QLabel(QStringLiteral("Meter Serial Number"), sweep_box), 0, 0);
    g->addWidget(cb_sweep_meter_serial_number, 0, 1);
    cb_sweep_source = new QComboBox(sweep_box);
    cb_sweep_source->setObjectName(QStringLiteral("cb_sweep_source"));
    cb_sweep_source->addItems(sweep_source_names());
    cb_sweep_source->setCurrentIndex(0);
    g->addWidget(new QLabel(QStringLiteral("Sweep Variable"), sweep_box), 1, 0);
    g->addWidget(cb_sweep_source, 1, 1);
    ee_sweep_start = make_sweep_edit(sweep_box, "ee_sweep_start", QStringLiteral("Start Value"));
    ee_sweep_end_value = make_sweep_edit(sweep_box, "ee_sweep_end_value", QStringLiteral("End Value"));
    g->addWidget(ee_sweep_start, 4, 0);
    g->addWidget(ee_sweep_end_value, 4, 1);
    cb_max_dx = new QCheckBox(QStringLiteral("Maximum dX"), sweep_box);
    cb_max_dx->setObjectName(QStringLiteral("cb_max_dx"));
    ee_sweep_max_increment =
        make_sweep_edit(sweep_box, "ee_sweep_max_increment", QStringLiteral("Max dX/Step"));
    ee_sweep_max_increment->set_Enabled(false);
    g->addWidget(cb_max_dx, 5, 0);
    g->addWidget(ee_sweep_max_increment, 5, 1);
    cb_max_dy = new QCheckBox(QStringLiteral("Maximum dY"), sweep_box);
    cb_max_dy->setObjectName(QStringLiteral("cb_max_dy"));
    ee_sweep_max_change = make_sweep_edit(sweep_box, "ee_sweep_max_change", QStringLiteral("Max dY/Step"));
    ee_sweep_max_change->set_Units(QStringLiteral("%"));
    ee_sweep_max_change->set_FirstBase(0);
    ee_sweep_max_change->set_LastBase(0);
    ee_sweep_max_change->set_Value(10);
    ee_sweep_max_change->set_Enabled(false);
    g->addWidget(cb_max_dy, 6, 0);
    g->addWidget(ee_sweep_max_change, 6, 1);
    rb_sweep_log = new QRadioButton(QStringLiteral("Log"), sweep_box);
    rb_sweep_log->setObjectName(QStringLiteral("rb_sweep_log"));
    rb_sweep_linear = new QRadioButton(QStringLiteral("Linear"), sweep_box);
    rb_sweep_linear->setObjectName(QStringLiteral("rb_sweep_linear"));
    auto *log_group = new QButtonGroup(sweep_box);
    log_group->addButton(rb_sweep_log);
    log_group->addButton(rb_sweep_linear);
    rb_sweep_log->setChecked(true);
    g->addWidget(rb_sweep_log, 7, 0);
    g->addWidget(rb_sweep_linear, 7, 1);
    cb_sweep_bidirectional = new QCheckBox(QStringLiteral("Bidirectional"), sweep_box);
    cb_sweep_bidirectional->setObjectName(QStringLiteral("cb_sweep_bidirectional"));
    cb_sweep_append = new QCheckBox(QStringLiteral("Append Data"), sweep_box);
    cb_sweep_append->setObjectName(QStringLiteral("cb_sweep_append"));
    g->addWidget(cb_sweep_bidirectional, 8, 0);
    g->addWidget(cb_sweep_append, 8, 1);
    lb_sweep_steps = new QLabel(QStringLiteral("Steps"), sweep_box);
    lb_sweep_steps->setObjectName(QStringLiteral("lb_sweep_steps"));
    cb_sweep_steps = new QComboBox(sweep_box);
    cb_sweep_steps->setObjectName(QStringLiteral("cb_sweep_steps"));
    for (int n : sweep_step_counts())
        cb_sweep_steps->addItem(QString::number(n));
    // The fourth entry of sweep_step_counts is the initial choice; show_settings_in_controls falls
    // back to the same index when a saved count is not in the list.
    cb_sweep_steps->setCurrentIndex(3);
    g->addWidget(lb_sweep_steps, 9, 0);
    g->addWidget(cb_sweep_steps, 9, 1);
    controls->addWidget(sweep_box);

    // "Step" group
    auto *step_box = new QGroupBox(QStringLiteral("Step"), pn_graph_control);
    auto *sg = new QGridLayout(step_box);
    cb_step_meter_serial_number = new QComboBox(step_box);
    cb_step_meter_serial_number->setObjectName(QStringLiteral("cb_step_meter_serial_number"));
    sg->addWidget(new QLabel(QStringLiteral("Meter Serial Number"), step_box), 0, 0);
    sg->addWidget(cb_step_meter_serial_number, 0, 1);
    cb_step_source = new QComboBox(step_box);
    cb_step_source->setObjectName(QStringLiteral("cb_step_source"));
    // Only the sources listed before sweep_time are offered, so Time can be swept but never
    // stepped.
    cb_step_source->addItems(sweep_source_names().mid(0, sweep_time));
    // No step variable at first: a step_source of -1 makes apply_step_value do nothing.
    cb_step_source->setCurrentIndex(-1);
    sg->addWidget(new QLabel(QStringLiteral("Step Variable"), step_box), 1, 0);
    sg->addWidget(cb_step_source, 1, 1);
    sg->addWidget(new QLabel(QStringLiteral("Step Values"), step_box), 2, 0, Qt::AlignTop);
    nm_step = new TNumberMemo(step_box);
    nm_step->setObjectName(QStringLiteral("nm_step"));
    // This limit holds only until a step variable is chosen (cb_step_sourceChange sets the bounds)
    // or read_app_settings widens the field to 0 through 1e8 to load a saved list.
    nm_step->set_MaxValue(5);
    nm_step->setFixedHeight(64);
    sg->addWidget(nm_step, 2, 1);
    controls->addWidget(step_box);

    // "Graph Data" group
    gb_graph_data = new QGroupBox(QStringLiteral("Graph Data"), pn_graph_control);
    gb_graph_data->setObjectName(QStringLiteral("gb_graph_data"));
    auto *gd = new QGridLayout(gb_graph_data);
    const auto axis_combo = [this](const char *name) {
        auto *c = new QComboBox(gb_graph_data);
        c->setObjectName(QLatin1String(name));
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
        return c;
    };
    cb_xaxis_data = axis_combo("cb_xaxis_data");
    cb_yaxis_data = axis_combo("cb_yaxis_data");
    cb_yaxis2_data = axis_combo("cb_yaxis2_data");
    gd->addWidget(new QLabel(QStringLiteral("X-Axis"), gb_graph_data), 0, 0);
    gd->addWidget(cb_xaxis_data, 0, 1);
    gd->addWidget(new QLabel(QStringLiteral("Y-Axis 1"), gb_graph_data), 1, 0);
    gd->addWidget(cb_yaxis_data, 1, 1);
    gd->addWidget(new QLabel(QStringLiteral("Y-Axis 2"), gb_graph_data), 2, 0);
    gd->addWidget(cb_yaxis2_data, 2, 1);
    controls->addWidget(gb_graph_data);
    controls->addStretch(1);

    scroll->setWidget(pn_graph_control);
    // The scroll area is made at least as wide as the column wants, so the controls are not
    // squeezed and no sideways scrolling is needed.
    scroll->setMinimumWidth(pn_graph_control->sizeHint().width() + 4);
    page->addWidget(scroll);
    graph = new TRGraph(ts_sweep);
    graph->setObjectName(QStringLiteral("graph"));
    graph->setMinimumSize(320, 240);
    // A new graph follows its data on every axis.
    graph->area().XAxis.AutoRange = true;
    graph->area().YAxis.AutoRange = true;
    graph->area().Y2Axis.AutoRange = true;
    page->addWidget(graph, 1);

    connect(bt_start_sweep, &QPushButton::clicked, this, [this] { bt_start_sweepClick(); });
    connect(cb_sweep_source, &QComboBox::currentIndexChanged, this, [this] { cb_sweep_sourceChange(); });
    connect(cb_step_source, &QComboBox::currentIndexChanged, this, [this] { cb_step_sourceChange(); });
    connect(rb_sweep_log, &QRadioButton::clicked, this, [this] { rb_sweep_logClick(); });
    connect(rb_sweep_linear, &QRadioButton::clicked, this, [this] { rb_sweep_linearClick(); });
    connect(cb_max_dx, &QCheckBox::clicked, this, [this] { cb_max_dxClick(); });
    connect(cb_max_dy, &QCheckBox::clicked, this, [this] { cb_max_dyClick(); });
    // The axis selectors react to activated, which fires only on a user's choice, so setting their
    // index from code, as show_saved_axis_selections does, does not run these handlers.
    connect(cb_xaxis_data, &QComboBox::activated, this, [this] { cb_xaxis_dataChange(); });
    connect(cb_yaxis_data, &QComboBox::activated, this, [this] { cb_yaxis_dataChange(); });
    connect(cb_yaxis2_data, &QComboBox::activated, this, [this] { cb_yaxis2_dataChange(); });
    // Every field, box and list that feeds sweep_settings_from_controls recomputes the estimate
    // label when it changes.
    const auto estimate = [this] { update_sweep_estimate(); };
    for (TEngineeringEdit *e :
         {ee_sweep_start, ee_sweep_end_value, ee_sweep_max_increment, ee_sweep_max_change})
        connect(e, &TEngineeringEdit::valueChange, this, estimate);
    connect(cb_sweep_steps, &QComboBox::currentIndexChanged, this, estimate);
    connect(cb_sweep_bidirectional, &QCheckBox::toggled, this, estimate);
    connect(nm_step, &QPlainTextEdit::textChanged, this, estimate);
    connect(cb_max_dx, &QCheckBox::toggled, this, estimate);
    connect(cb_max_dy, &QCheckBox::toggled, this, estimate);

    // The fields start out with the units, limits and defaults of an Internal Load sweep.
    apply_sweep_fields(sweep_internal_load);
}

// A selector's enabled state is set only when it differs from the wanted one.
void Tfm_px240::set_axis_selectors_enabled(bool enabled)
{
    for (QComboBox *c : {cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data})
        if (c->isEnabled() != enabled)
            c->setEnabled(enabled);
}

// ---- Handlers ----

void Tfm_px240::bt_start_sweepClick()
{
    // Only a request: the state step starts the sweep, or stops it after the running tick.
    start_stop_request_ = true;
    // The script panel may not exist, so it is checked before its activity is cleared.
    if (pn_script)
        pn_script->host().clear_script_activity(); // the spreadsheet now holds sweep data
}

// True only while a request is pending in one of the three sweep states; in any other state the
// same flag asks for a start, not a stop.
bool Tfm_px240::stop_pressed() const
{
    return start_stop_request_ && (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping ||
                                   state_ == BenchState::sweep_ending);
}

// Sets the caption, units, bases, limit and default of the sweep fields for one source, then
// enables or disables the mode buttons. Values are kept rather than replaced while
// keep_sweep_fields_ is set, which show_settings_in_controls does so that loaded values survive.
// An index not in the switch, such as -1, returns after setting the caption and leaves every field
// and button as it was.
void Tfm_px240::apply_sweep_fields(int source)
{
    const bool keep = keep_sweep_fields_;
    // The Internal Load limit grows by 30 A for each summing meter: two summing meters give 60 A,
    // and with none the limit is 0.
    const double load_max = summing_meters_ > 0 ? 30.0 * summing_meters_ : 0.0;
    // For Time the start field holds the interval between points in seconds, and the end field
    // holds the run length in minutes.
    const bool time = source == sweep_time;
    ee_sweep_start->set_Caption(time ? QStringLiteral("Interval") : QStringLiteral("Start Value"));
    bool log = false;
    switch (source) {
    case sweep_internal_load:
        apply_field(ee_sweep_start, {"A", -2, 0, load_max, 0.001}, keep);
        apply_field(ee_sweep_end_value, {"A", -2, 0, load_max, 0.1}, keep);
        apply_field(ee_sweep_max_increment, {"A", -2, 0, load_max, 0.1}, keep);
        log = true;
        break;
    case sweep_gpib_load:
        apply_field(ee_sweep_start, {"A", -2, 0, 100, 0.001}, keep);
        apply_field(ee_sweep_end_value, {"A", -2, 0, 100, 0.1}, keep);
        apply_field(ee_sweep_max_increment, {"A", -2, 0, 100, 0.1}, keep);
        log = true;
        break;
    case sweep_gpib_supply:
    case sweep_servo_value:
        apply_field(ee_sweep_start, {"V", -1, 0, 200, 3.3}, keep);
        apply_field(ee_sweep_end_value, {"V", -1, 0, 200, 5}, keep);
        apply_field(ee_sweep_max_increment, {"V", -1, 0, 200, 1}, keep);
        break;
    case sweep_regulator:
        apply_field(ee_sweep_start, {"V", -1, 0, 4, 0}, keep);
        apply_field(ee_sweep_end_value, {"V", -1, 0, 4, 4}, keep);
        apply_field(ee_sweep_max_increment, {"V", -1, 0, 200, NAN}, keep);
        break;
    case sweep_duty_cycle:
        apply_field(ee_sweep_start, {"%", 0, 0, 100, 0}, keep);
        apply_field(ee_sweep_end_value, {"%", 0, 0, 100, 100}, keep);
        apply_field(ee_sweep_max_increment, {"%", 0, 0, 100, 1}, keep);
        break;
    case sweep_clock_frequency:
        apply_field(ee_sweep_start, {"hz", 1, 2, 5e7, 100000}, keep);
        apply_field(ee_sweep_end_value, {"hz", 1, 2, 5e7, 1000000}, keep);
        apply_field(ee_sweep_max_increment, {"hz", 1, 2, 5e7, NAN}, keep);
        log = true;
        break;
    case sweep_v1_plus:
    case sweep_v2_plus:
        apply_field(ee_sweep_start, {"V", -1, 0, 5.1, 0}, keep);
        apply_field(ee_sweep_end_value, {"V", -1, 0, 5.1, 5}, keep);
        apply_field(ee_sweep_max_increment, {"V", -1, 0, 5.1, NAN}, keep);
        break;
    case sweep_time:
        apply_field(ee_sweep_start, {"sec", 0, 0, 10000, 5}, keep);
        apply_field(ee_sweep_end_value, {"min", 0, 0, 10000, 10}, keep);
        apply_field(ee_sweep_max_increment, {"min", 0, 0, 10000, NAN}, keep);
        break;
    default:
        return;
    }
    // A time sweep has no log scale, no return pass, no dX or dY rule and no step count, so those
    // controls are disabled for it and enabled for every other source.
    for (QWidget *w : std::initializer_list<QWidget *>{rb_sweep_log, rb_sweep_linear, cb_sweep_bidirectional,
                                                       cb_max_dx, cb_max_dy, lb_sweep_steps, cb_sweep_steps})
        w->setEnabled(!time);
    // The settings flags are cleared as well as the boxes, because app_settings saves
    // sweep_.settings and not the boxes.
    if (time) {
        rb_sweep_linear->setChecked(true);
        cb_sweep_bidirectional->setChecked(false);
        cb_max_dx->setChecked(false);
        cb_max_dy->setChecked(false);
        sweep_.settings.max_dx_on = sweep_.settings.max_dy_on = false;
    } else if (!keep) {
        (log ? rb_sweep_log : rb_sweep_linear)->setChecked(true);
    }
    ee_sweep_max_increment->set_Enabled(cb_max_dx->isChecked());
    ee_sweep_max_change->set_Enabled(cb_max_dy->isChecked());
    // An index of -1, with nothing chosen, is treated like index 0.
    if (!time && cb_yaxis_data->currentIndex() <= 0) {
        // The Maximum dY rule cannot act on the sweep variable itself.
        cb_max_dy->setEnabled(false);
        cb_max_dy->setChecked(false);
        ee_sweep_max_change->set_Enabled(false);
    }
}

// The meter selectors are refilled first, because whether "Master Current" is offered depends on
// the source just chosen; only then do the fields take that source's units.
void Tfm_px240::cb_sweep_sourceChange()
{
    fill_meter_selectors();
    apply_sweep_fields(cb_sweep_source->currentIndex());
    // The sweep reads its settings at START only: a running sweep keeps its spreadsheet.
    if (state_ != BenchState::sweep_starting && state_ != BenchState::sweeping) {
        build_data_header();
        cb_yaxis_dataChange();
    }
    update_sweep_estimate();
}

// Refills the selectors, then, for a valid step variable, stores its units and sets the allowed
// range of the step list. With -1 or Time it returns after the refill and leaves the previous
// bounds in place.
void Tfm_px240::cb_step_sourceChange()
{
    fill_meter_selectors();
    const int source = cb_step_source->currentIndex();
    if (source < 0 || source >= sweep_time)
        return;
    const StepBounds bounds = step_variable_bounds(source);
    // These units are kept in sweep_.settings and not in a control; sweep_settings_from_controls
    // copies them from here, and the status line uses them to show the step value.
    sweep_.settings.step_units = QString::fromUtf8(bounds.units);
    nm_step->set_MinValue(bounds.minimum);
    nm_step->set_MaxValue(bounds.maximum);
    if (source == sweep_regulator)
        for (int i = 0; i < panel_count_; ++i)
            panels_[i]->set_servo_enabled(false); // the regulator steps: no servo may move it
}

// A log axis cannot show 0, so a zero start or end is replaced by the same defaults an Internal
// Load sweep uses.
void Tfm_px240::rb_sweep_logClick()
{
    graph->setXStyle(TRAxisStyle::Log);
    if (ee_sweep_start->Value() == 0)
        ee_sweep_start->set_Value(0.001);
    if (ee_sweep_end_value->Value() == 0)
        ee_sweep_end_value->set_Value(0.1);
    sweep_.settings.log = true;
    update_sweep_estimate();
}

void Tfm_px240::rb_sweep_linearClick()
{
    graph->setXStyle(TRAxisStyle::Linear);
    sweep_.settings.log = false;
    update_sweep_estimate();
}

// The flag goes into sweep_.settings at once, so app_settings saves it even before
// read_sweep_settings runs.
void Tfm_px240::cb_max_dxClick()
{
    ee_sweep_max_increment->set_Enabled(cb_max_dx->isChecked());
    sweep_.settings.max_dx_on = cb_max_dx->isChecked();
}

// As with Maximum dX, the flag is stored at once for app_settings.
void Tfm_px240::cb_max_dyClick()
{
    ee_sweep_max_change->set_Enabled(cb_max_dy->isChecked());
    sweep_.settings.max_dy_on = cb_max_dy->isChecked();
}

// ---- Algorithms ----

void Tfm_px240::fill_meter_selectors()
{
    // Fills one selector for its source. With an Internal Load source, and with any meter summing
    // or tracking, "Master Current" comes first and the summing or tracking meters are left out.
    // For example, with three meters of which the second sums, the list is Master Current, then
    // the serials of the first and third meters; for any other source it is simply the three
    // serials. Signals are blocked while the list is rebuilt.
    const auto fill = [this](QComboBox *selector, int source) {
        const int remembered = selector->currentIndex();
        const QSignalBlocker block(selector);
        selector->clear();
        bool group = false;
        for (int i = 0; i < panel_count_; ++i)
            if (panels_[i]->current_sum() || panels_[i]->current_tracking())
                group = true;
        const bool load = source == sweep_internal_load;
        if (group && load)
            selector->addItem(QStringLiteral("Master Current"));
        for (int i = 0; i < panel_count_; ++i) {
            if (load && (panels_[i]->current_sum() || panels_[i]->current_tracking()))
                continue;
            selector->addItem(panels_[i]->serial_number());
        }
        // The old choice is kept by position when it still exists, otherwise the first entry is
        // chosen, or none in an empty list.
        selector->setCurrentIndex(remembered >= 0 && remembered < selector->count() ? remembered
                                  : selector->count() > 0                           ? 0
                                                                                    : -1);
    };
    fill(cb_sweep_meter_serial_number, cb_sweep_source->currentIndex());
    fill(cb_step_meter_serial_number, cb_step_source->currentIndex());
}

// Finds a panel by the selector's text, so "Master Current" or an empty selector matches no serial
// and gives nullptr.
Tefficiency_meter_frame *Tfm_px240::panel_of_selector(const QComboBox *selector) const
{
    const QString serial = selector->currentText();
    for (int i = 0; i < panel_count_; ++i)
        if (panels_[i]->serial_number() == serial)
            return panels_[i];
    return nullptr;
}

Tefficiency_meter_frame *Tfm_px240::load_target_of(const QComboBox *selector, int source) const
{
    Tefficiency_meter_frame *panel = panel_of_selector(selector);
    // A meter that sums or tracks takes its share of the master current; an Internal Load
    // sweep never drives it alone (nullptr: the master current is the target).
    if (panel && source == sweep_internal_load && (panel->current_sum() || panel->current_tracking()))
        return nullptr;
    return panel;
}

// Reads the page into a fresh SweepSettings. A time sweep never uses log, the dX or dY rules, or a
// return pass, whatever the disabled boxes still show. The step units come from sweep_.settings,
// and the step values are read from the list from entry 1 through ValueCount.
SweepSettings Tfm_px240::sweep_settings_from_controls() const
{
    SweepSettings s;
    s.source = cb_sweep_source->currentIndex();
    s.start = ee_sweep_start->Value();
    s.end = ee_sweep_end_value->Value();
    bool ok = false;
    s.steps = cb_sweep_steps->currentText().toInt(&ok);
    // A step count that does not parse, or is not one of sweep_step_counts, becomes 10.
    if (!ok || std::find(sweep_step_counts().begin(), sweep_step_counts().end(), s.steps) ==
                   sweep_step_counts().end())
        s.steps = 10;
    s.log = s.source != sweep_time && rb_sweep_log->isChecked();
    s.max_dx_on = s.source != sweep_time && cb_max_dx->isChecked();
    s.max_dx = ee_sweep_max_increment->Value();
    s.max_dx_units = ee_sweep_max_increment->Units();
    s.max_dy_on = s.source != sweep_time && cb_max_dy->isChecked();
    s.max_dy = ee_sweep_max_change->Value();
    s.max_dy_units = ee_sweep_max_change->Units();
    s.bidirectional = s.source != sweep_time && cb_sweep_bidirectional->isChecked();
    s.append = cb_sweep_append->isChecked();
    s.step_source = cb_step_source->currentIndex();
    s.step_units = sweep_.settings.step_units;
    for (int i = 1; i <= nm_step->ValueCount(); ++i)
        s.step_values.push_back(nm_step->value_at(i));
    return s;
}

// Shows saved settings without resetting them. keep_sweep_fields_ stops apply_sweep_fields from
// putting back the source's defaults or its log choice. The source box is set with signals
// blocked, so cb_sweep_sourceChange does not rebuild the spreadsheet header. The saved values are
// then written over the fields one by one.
void Tfm_px240::show_settings_in_controls(const SweepSettings &s)
{
    keep_sweep_fields_ = true;
    {
        const QSignalBlocker block(cb_sweep_source);
        cb_sweep_source->setCurrentIndex(s.source);
    }
    apply_sweep_fields(s.source);
    ee_sweep_start->set_Value(s.start);
    ee_sweep_end_value->set_Value(s.end);
    const int steps = cb_sweep_steps->findText(QString::number(s.steps));
    cb_sweep_steps->setCurrentIndex(steps >= 0 ? steps : 3);
    if (s.source != sweep_time) {
        (s.log ? rb_sweep_log : rb_sweep_linear)->setChecked(true);
        cb_max_dx->setChecked(s.max_dx_on);
        // Maximum dY is ticked only if apply_sweep_fields left it enabled; it disables the rule
        // when the Y axis shows the sweep variable or nothing.
        cb_max_dy->setChecked(s.max_dy_on && cb_max_dy->isEnabled());
        cb_sweep_bidirectional->setChecked(s.bidirectional);
    }
    ee_sweep_max_increment->set_Value(s.max_dx);
    ee_sweep_max_change->set_Value(s.max_dy);
    ee_sweep_max_increment->set_Enabled(cb_max_dx->isChecked());
    ee_sweep_max_change->set_Enabled(cb_max_dy->isChecked());
    cb_sweep_append->setChecked(s.append);
    {
        const QSignalBlocker block(cb_step_source);
        cb_step_source->setCurrentIndex(s.step_source);
    }
    QStringList lines;
    for (double v : s.step_values)
        lines << QString::number(v, 'g', 15);
    nm_step->setPlainText(lines.join(QLatin1Char('\n')));
    graph->setXStyle(s.log ? TRAxisStyle::Log : TRAxisStyle::Linear);
    // The selectors are refilled here because both source boxes changed while their signals were
    // blocked.
    fill_meter_selectors();
    // Cleared so that a user's later change of source puts back that source's defaults.
    keep_sweep_fields_ = false;
    update_sweep_estimate();
}

void Tfm_px240::show_sweep_settings()
{
    show_settings_in_controls(sweep_.settings);
}

// Takes the page into sweep_ and the selection members. The selectors are refilled first, and only
// then are their indices and target panels read.
void Tfm_px240::read_sweep_settings()
{
    // The selectors as the meters stand now (a setup file may have made them sum or track).
    fill_meter_selectors();
    sweep_meter_selection_ = cb_sweep_meter_serial_number->currentIndex();
    step_meter_selection_ = cb_step_meter_serial_number->currentIndex();
    // The meter numbers are counted from 1, so a selector with nothing chosen (-1) gives 0.
    sweep_meter_ = sweep_meter_selection_ + 1;
    step_meter_ = step_meter_selection_ + 1;
    sweep_panel_ = load_target_of(cb_sweep_meter_serial_number, cb_sweep_source->currentIndex());
    step_panel_ = load_target_of(cb_step_meter_serial_number, cb_step_source->currentIndex());
    // The running curve number is passed on, so an appended run goes on numbering its curves.
    begin_sweep(sweep_, sweep_settings_from_controls(), sweep_.curve_number);
    saved_axis_selections_ = {cb_xaxis_data->currentIndex(), cb_yaxis_data->currentIndex(),
                              cb_yaxis2_data->currentIndex()};
}

// Starts a sweep in order: settings are read, the first sweep value and any first step value are
// applied, the header and axes are rebuilt, and the graph and progress are reset.
void Tfm_px240::prepare_sweep()
{
    next_interval_ = poll_interval_ms;
    read_sweep_settings();
    sweep_fault_.clear();
    sweep_layout_ = true;
    apply_sweep_value();
    if (sweep_.stepping)
        apply_step_value();
    // Appending needs both the box ticked and rows already in the spreadsheet, and it is decided
    // before build_data_header runs.
    const bool appending = cb_sweep_append->isChecked() && data_rows_present();
    build_data_header();
    restore_sweep_axes(); // a program's axes end with its data
    update_axis_titles();
    // Without appending, the old curves go and numbering starts again at 1; when appending, the
    // curves and their numbering carry on.
    if (!appending) {
        graph->clear_curves();
        sweep_.curve_number = 1;
    }
    // The bench clock times the points: the settling waits run on it.
    sweep_progress_.start(double(app_clock().now_ms()), point_cost_ms());
    sweep_progress_.set_remaining(remaining_sweep_points(sweep_));
    show_sweep_progress();
    journal_begin_run();
    emit sweep_started(header_row());
}

// The cost of one point in ms: the longest settling time over all panels plus the mean duration of
// a tick. For example, panels settling in 20 and 50 with no ticks measured yet give 50 + 5 = 55.
double Tfm_px240::point_cost_ms() const
{
    // A point costs the settling of its setting plus the exchanges of a tick; the settling
    // times come from the panels' present current ranges.
    double settle = 0;
    for (int i = 0; i < panel_count_; ++i)
        settle = std::max(settle, double(panels_[i]->settling_time()));
    const double exchanges = tick_stats_.count() > 0 ? tick_stats_.mean() : 5.0;
    return settle + exchanges;
}

// Does nothing before the label exists. When validate_sweep_settings finds a problem, that problem
// is shown in place of the estimate.
void Tfm_px240::update_sweep_estimate()
{
    if (!lb_sweep_estimate)
        return;
    const SweepSettings s = sweep_settings_from_controls();
    const QString problem = validate_sweep_settings(s);
    if (!problem.isEmpty()) {
        lb_sweep_estimate->setText(problem);
        return;
    }
    lb_sweep_estimate->setText(estimate_text(estimate_sweep(s, point_cost_ms())));
}

// Applies one sweep or step value. A load source only stores the current and marks it changed;
// distribute_sweep_currents later hands it to the meters. Any other source writes into the target
// panel's setup record and sets that source's changed flag; without a panel nothing happens. A
// panel is refreshed here only when step is true.
void Tfm_px240::apply_value(int source, Tefficiency_meter_frame *panel, double x, bool step)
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
    if (!panel)
        return;
    t_efficiency_meter_setup &s = panel->setup();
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
        if (step)
            panel->control_frame->refresh_servo();
        break;
    case sweep_duty_cycle:
    case sweep_clock_frequency:
        s.pwm_output_enabled = true;
        if (source == sweep_duty_cycle) {
            s.pwm_source = 1;
            // The field shows percent and the record holds a fraction: 25 % is stored as 0.25.
            s.pwm_duty_cycle = x / 100;
        } else {
            s.pwm_source = 0;
            s.pwm_clock_frequency = x;
        }
        if (step)
            panel->pwm_frame->refresh_pwm_panel();
        s.pwm_changed = true;
        break;
    case sweep_v1_plus:
    case sweep_v2_plus:
        (source == sweep_v1_plus ? s.voltage1 : s.voltage2) = x;
        if (step)
            panel->pwm_frame->refresh_pwm_panel();
        s.voltages_changed = true;
        break;
    default:
        break; // Time: x only counts minutes
    }
}

void Tfm_px240::apply_sweep_value()
{
    apply_value(sweep_.settings.source, sweep_panel_, sweep_.sweep_value, false);
}

void Tfm_px240::apply_step_value()
{
    // A step_source of -1 means no step variable, so nothing is applied.
    if (sweep_.settings.step_source >= 0)
        apply_value(sweep_.settings.step_source, step_panel_, sweep_.step_value, true);
}

// Hands pending load currents to the meters, then clears both changed flags. On shutdown, or with
// no panel, it returns before the flags are cleared, so they stay set.
void Tfm_px240::distribute_sweep_currents()
{
    if (shutting_down_ || panel_count_ < 1)
        return;
    const auto give = [](Tefficiency_meter_frame *p, double amps) {
        t_efficiency_meter_setup &s = p->setup();
        s.load_current = s.panel_current = amps;
        p->control_frame->refresh_load();
        s.load_changed = true;
    };
    if (panel_count_ < 2) {
        Tefficiency_meter_frame *p = panels_[0];
        // With a single meter, a changed step current overrides a changed sweep current, while
        // panel_current always takes the sweep current. For example, sweep 0.5 A and step 1.0 A,
        // both changed, give a load_current of 1.0 and a panel_current of 0.5.
        if (sweep_value_changed_ || step_value_changed_) {
            t_efficiency_meter_setup &s = p->setup();
            if (sweep_value_changed_)
                s.load_current = sweep_current_;
            if (step_value_changed_)
                s.load_current = step_current_;
            s.panel_current = sweep_current_;
            p->control_frame->refresh_load();
            s.load_changed = true;
        }
    } else {
        const bool group = summing_meters_ > 0 || tracking_meters_ > 0;
        const auto hand_out = [&](bool changed, QComboBox *selector, Tefficiency_meter_frame *target,
                                  double amps) {
            if (!changed)
                return;
            // The master current is used only when meters are grouped, the selector shows its
            // first entry and load_target_of returned nullptr; otherwise a named meter gets the
            // current alone.
            if (group && selector->currentIndex() == 0 && target == nullptr) {
                // The master current: shared over the summing and tracking meters.
                fm_current_control_->set_master_current(amps);
                sweep_current_ = amps;
                distribution_needed_ = true;
                distribute_master_current(amps);
                for (int i = 0; i < panel_count_; ++i) {
                    panels_[i]->control_frame->refresh_load();
                    panels_[i]->setup().load_changed = true;
                }
            } else if (target) {
                give(target, amps);
            }
        };
        const bool load_sweep =
            sweep_.settings.source == sweep_internal_load || sweep_.settings.source == sweep_gpib_load;
        // The sweep current is handed out only for load sweeps, while a step current goes out
        // whenever it changed; hand_out ignores values that did not change.
        if (load_sweep)
            hand_out(sweep_value_changed_, cb_sweep_meter_serial_number, sweep_panel_, sweep_current_);
        hand_out(step_value_changed_, cb_step_meter_serial_number, step_panel_, step_current_);
    }
    sweep_value_changed_ = false;
    step_value_changed_ = false;
}

// Sets the Y value that the Maximum dY rule judges from the Y-axis choice: 1 is efficiency, 2 is
// input minus output power, and from 3 on there are four columns per meter. For example, selection
// 8 gives m = 1 and j = 1, which is current_1 of the second meter. Selections 0 and -1, and a
// meter past panel_count_, leave y_value unchanged.
void Tfm_px240::compute_y_value()
{
    const int selection = cb_yaxis_data->currentIndex();
    if (selection == 1) {
        sweep_.y_value = totals_.efficiency;
    } else if (selection == 2) {
        sweep_.y_value = totals_.input_power - totals_.output_power;
    } else if (selection >= 3) {
        const int m = (selection - 3) / 4;
        const int j = (selection - 3) % 4;
        if (m < panel_count_) {
            const Tefficiency_meter_frame *p = panels_[m];
            const double values[4] = {p->voltage_1(), p->current_1(), p->voltage_2(), p->current_2()};
            sweep_.y_value = values[j];
        }
    }
}

void Tfm_px240::sweep_step()
{
    // The Y value must be current before the engine judges the point.
    compute_y_value();
    last_point_ = ::sweep_step(sweep_);
    if (last_point_.accepted) {
        record_point();
        plot_point();
    }
    // Each value is applied only when the engine asks for it, so an unchanged setting is not sent
    // again.
    if (last_point_.apply_sweep)
        apply_sweep_value();
    if (last_point_.apply_step)
        apply_step_value();
    sweep_progress_.point_done(double(app_clock().now_ms()));
}

// Formats the running sweep value. Time values are minutes: 1.5 gives "1.5 min" and 0.25 gives "15
// sec".
QString Tfm_px240::sweep_value_text(double maximum) const
{
    const double x = sweep_.sweep_value;
    if (sweep_.time_sweep()) {
        if (x >= 1)
            return QString::number(x, 'f', 1) + QStringLiteral(" min");
        return QString::number(std::round(x * 60)) + QStringLiteral(" sec");
    }
    // The unit of the sweep that runs, whatever the page shows by now.
    return format_engineering(x, maximum, sweep_axis_title(sweep_.settings.source).units, 4, -6, -6);
}

void Tfm_px240::show_sweep_status()
{
    set_status(1, QStringLiteral(" Sweep Value : ") + sweep_value_text(5.1e7));
    // The step value is shown only while stepping and before the sweep has finished.
    if (sweep_.stepping && !sweep_.sweep_finished)
        set_status(2, QStringLiteral(" Step Value : ") +
                          format_engineering(sweep_.step_value, 5e7, sweep_.settings.step_units, 4, -6, -6));
}

QProgressBar *Tfm_px240::build_sweep_progress_bar(QWidget *parent)
{
    pb_sweep_progress = new QProgressBar(parent);
    pb_sweep_progress->setObjectName(QStringLiteral("pb_sweep_progress"));
    // The bar counts in thousandths of the sweep.
    pb_sweep_progress->setRange(0, 1000);
    pb_sweep_progress->setTextVisible(true);
    // Wide enough for the longest progress text plus a margin, so the text is not cut.
    pb_sweep_progress->setMinimumWidth(pb_sweep_progress->fontMetrics().horizontalAdvance(
                                           QStringLiteral("9999 of at least 9999 points, at least 99 min left")) +
                                       16);
    pb_sweep_progress->hide(); // shown while a sweep runs
    return pb_sweep_progress;
}

// Shows progress in the status bar, on the estimate label and on the bar.
void Tfm_px240::show_sweep_progress()
{
    // Counted again at every point from where the sweep stands, timed by the recent points
    // (a sweep too long to count at START is not counted again at every point).
    if (state_ == BenchState::sweeping && !sweep_progress_.remaining().capped)
        sweep_progress_.set_remaining(remaining_sweep_points(sweep_));
    const QString text = sweep_progress_.text();
    set_status(0, QStringLiteral(" Measuring: ") + text);
    if (lb_sweep_estimate)
        lb_sweep_estimate->setText(text);
    if (pb_sweep_progress) {
        const double f = sweep_progress_.fraction();
        // A negative fraction means the end is not known, and a 0 to 0 range makes the bar busy;
        // otherwise 0.4235 shows as 424 of 1000.
        pb_sweep_progress->setRange(0, f < 0 ? 0 : 1000); // busy bar when the end is not known
        if (f >= 0)
            pb_sweep_progress->setValue(int(std::lround(f * 1000)));
        pb_sweep_progress->setFormat(text);
        pb_sweep_progress->show();
    }
}

void Tfm_px240::end_sweep()
{
    // The configured start: after a return pass the running start is the far end, and the
    // swept output must come back to where the user started it.
    sweep_.sweep_value = sweep_.time_sweep() ? 0.0 : sweep_.settings.start;
    set_status(1, QStringLiteral(" Sweep Value : ") + sweep_value_text(1000));
    apply_sweep_value(); // the swept output goes back to its start value
    if (sweep_.stepping)
        apply_step_value();
    // The axis selectors are enabled again once the sweep has ended.
    set_axis_selectors_enabled(true);
    if (pb_sweep_progress)
        pb_sweep_progress->hide();
    update_sweep_estimate(); // the page shows what the next START would take
}

// Refreshes the panel controls that show the swept value and, when stepping, the stepped value; a
// null target, meaning the master current, is skipped.
void Tfm_px240::refresh_swept_panels()
{
    const auto refresh = [](int source, Tefficiency_meter_frame *p) {
        if (!p)
            return;
        switch (source) {
        case sweep_internal_load:
        case sweep_regulator:
        case sweep_servo_value:
            p->control_frame->refresh_regulator();
            p->control_frame->refresh_load();
            p->control_frame->refresh_servo();
            break;
        case sweep_gpib_supply:
            p->setup_frame->refresh_setup_panel();
            break;
        case sweep_duty_cycle:
        case sweep_clock_frequency:
        case sweep_v1_plus:
        case sweep_v2_plus:
            p->pwm_frame->refresh_pwm_panel();
            break;
        default:
            break;
        }
    };
    refresh(sweep_.settings.source, sweep_panel_);
    if (sweep_.stepping)
        refresh(sweep_.settings.step_source, step_panel_);
}

// Returns a reason to end the sweep, or what lost_reading_failure reports. Missing or unplugged
// meters end it at once.
QString Tfm_px240::sweep_meter_failure()
{
    if (panel_count_ == 0)
        return QStringLiteral("Sweep ended: no meter left");
    if (usable_meter_count() != panel_count_)
        return QStringLiteral("Sweep ended: a meter was unplugged");
    // A meter that no longer answers ends the sweep; one lost reply does not. The probe runs
    // after an error and otherwise twice a second, as the measuring state's presence check does.
    const long long now = app_clock().now_ms();
    // The probe is skipped only when there is no error, the interval has not passed and the clock
    // has not gone backwards; a clock that went back forces a probe.
    if (!meter_->error() && now - last_sweep_probe_ms_ < device_count_interval_ms &&
        now >= last_sweep_probe_ms_)
        return lost_reading_failure();
    last_sweep_probe_ms_ = now;
    for (int i = 0; i < panel_count_; ++i) {
        // Each meter is selected with a cleared error, so one meter's failure is not blamed on the
        // next.
        meter_->clear_error();
        meter_->select_meter(i);
        if (!meter_->is_responsive()) {
            meter_->clear_error();
            rediscover_ = true; // the next presence check rebuilds the panels
            return QStringLiteral("Sweep ended: meter %1 stopped answering").arg(panels_[i]->serial_number());
        }
    }
    meter_->clear_error();
    return lost_reading_failure();
}
