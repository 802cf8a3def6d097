// The main window's record of a sweep: the spreadsheet rows, the graph built from them, the
// axis selectors, curve removal and the spreadsheet and page events. The texts and tables live
// in sweep_record; this file wires them to the grid and the graph.
#include "app/fm_px240.h"

#include "controls/engineering_edit.h"
#include "controls/number_memo.h"
#include "controls/r_string_grid.h"
#include "controls/r_string_grid_model.h"
#include "graph/trgraph.h"
#include "panels/EfficiencyMeterFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr int meters_page = 0, sweep_page = 1, spreadsheet_page = 2, script_page = 3;
} // namespace

// Puts the grid on the Spreadsheet tab with no margins, starting as four columns and only the
// header row, and routes its selection, edit and exit signals to the sg_data handlers further
// down.
void Tfm_px240::build_spreadsheet_page()
{
    auto *layout = new QVBoxLayout(ts_spreadsheet);
    layout->setContentsMargins(0, 0, 0, 0);
    sg_data = new TRStringGrid(ts_spreadsheet);
    sg_data->setObjectName(QStringLiteral("sg_data"));
    layout->addWidget(sg_data);
    sg_data->set_ColCount(4);
    sg_data->set_RowCount(1);
    sg_data->set_ColWidths(0, 45);
    connect(sg_data, &TRStringGrid::selectCell, this, &Tfm_px240::sg_dataSelectCell);
    connect(sg_data, &TRStringGrid::setEditText, this, &Tfm_px240::sg_dataSetEditText);
    connect(sg_data, &TRStringGrid::endEdit, this, &Tfm_px240::sg_dataEndEdit);
    connect(sg_data, &TRStringGrid::exit, this, &Tfm_px240::sg_dataExit);
}

// Gives one list of four labels per panel, taken from that panel's setup in the order V1, I1, V2,
// I2, which is the order of its grid columns.
std::vector<QStringList> Tfm_px240::meter_labels() const
{
    std::vector<QStringList> labels;
    for (int i = 0; i < panel_count_; ++i) {
        const t_efficiency_meter_setup &s = panels_[i]->setup();
        // Numbered across meters: the second meter's columns are V3, I3, V4, I4.
        labels.push_back(
            numbered_meter_labels({s.voltage1_label, s.current1_label, s.voltage2_label, s.current2_label}, i));
    }
    return labels;
}

// Reads row 0 across every current column, so the list is exactly ColCount long and shifts when
// the column count changes.
QStringList Tfm_px240::header_row() const
{
    QStringList h;
    for (int c = 0; c < sg_data->ColCount(); ++c)
        h << sg_data->Cells(c, 0);
    return h;
}

// Both tests must hold: a grid that still has rows but whose next_data_row_ is back at 1 counts as
// having no data.
bool Tfm_px240::data_rows_present() const
{
    return sg_data->RowCount() > 1 && next_data_row_ > 1;
}

// Skipped while a script runs, and when Append is checked with data present, so earlier curves and
// their header survive the new sweep.
void Tfm_px240::build_data_header()
{
    if (state_ == BenchState::running_script)
        return;
    if (cb_sweep_append->isChecked() && data_rows_present())
        return;
    sg_data->set_ColWidths(0, 45);
    sg_data->set_RowCount(1);
    // Four fixed columns, four per meter, then one per enabled formula: two meters and one formula
    // give 4 + 8 + 1 = 13 columns.
    sg_data->set_ColCount(4 * panel_count_ + 4 + enabled_formula_count_);
    sg_data->grid_model()->clear_cells();
    const QStringList h = data_header(cb_sweep_source->currentIndex(), {}, {});
    // Only the four fixed titles come from data_header; the meter and formula titles are written
    // by fill_axis_lists in sweep layout.
    for (int c = 0; c < 4; ++c)
        sg_data->set_Cells(c, 0, h[c]);
    fill_axis_lists();
    sg_data->set_ColWidths(0, 52);
    next_data_row_ = 1;
    // Clearing the changed flag keeps pc_mainChange from reading panel labels back out of this
    // freshly written header.
    sg_data->set_data_changed(false);
}

void Tfm_px240::fill_axis_lists()
{
    // The three selections are read before the combos are cleared, so each can be put back
    // afterwards.
    const std::array<int, 3> remembered{cb_xaxis_data->currentIndex(), cb_yaxis_data->currentIndex(),
                                        cb_yaxis2_data->currentIndex()};
    AxisLists lists;
    if (!sweep_layout_) {
        lists = header_axis_lists(header_row());
    } else {
        // In sweep layout the header cells are rewritten as well: meter k, channel j sits in
        // column 4 + 4k + j, so k = 1, j = 2 is column 10, and formula titles follow after the
        // last meter.
        sg_data->set_ColCount(4 * panel_count_ + 4 + enabled_formula_count_);
        const std::vector<QStringList> labels = meter_labels();
        const int source = cb_sweep_source->currentIndex();
        const QStringList titles = formula_titles();
        lists = sweep_axis_lists(source, labels, titles);
        for (int k = 0; k < int(labels.size()); ++k)
            for (int j = 0; j < 4; ++j)
                sg_data->set_Cells(4 + 4 * k + j, 0, labels[k][j]);
        for (int i = 0; i < int(titles.size()); ++i)
            sg_data->set_Cells(4 + 4 * panel_count_ + i, 0, titles[i]);
    }
    const QComboBox *combos[3] = {cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data};
    const QStringList *entries[3] = {&lists.x, &lists.y, &lists.y2};
    for (int i = 0; i < 3; ++i) {
        auto *c = const_cast<QComboBox *>(combos[i]);
        // The blocker keeps clearing and refilling the combo from emitting change signals while it
        // is rebuilt.
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(*entries[i]);
        int selection = remembered[i];
        // An empty selection stays empty in sweep layout; with a header-derived list it falls back
        // to the first entry.
        if (selection < 0 && !sweep_layout_)
            selection = 0;
        // A selection past the new list's end moves to its last entry; on an empty list that is
        // -1.
        if (selection >= c->count())
            selection = c->count() - 1;
        c->setCurrentIndex(selection);
    }
}

// Builds the input for sweep_column_value from the sweep's source and the recorded set value; only
// internal load and servo sources add measurements.
double Tfm_px240::sweep_column_measurement() const
{
    SweepColumnInput in;
    in.source = sweep_.settings.source;
    in.set_value = last_point_.recorded_x;
    if (in.source == sweep_internal_load) {
        // With summing or tracking meters, at least two panels and no single sweep panel, the load
        // current is the sum of current_2 over the panels flagged sum or tracking.
        const bool group = summing_meters_ > 0 || tracking_meters_ > 0;
        if (group && panel_count_ >= 2 && sweep_panel_ == nullptr) {
            for (int i = 0; i < panel_count_; ++i)
                if (panels_[i]->current_sum() || panels_[i]->current_tracking())
                    in.measured_i2 += panels_[i]->current_2();
        } else {
            const Tefficiency_meter_frame *p =
                sweep_panel_ ? sweep_panel_ : (panel_count_ > 0 ? panels_[0] : nullptr);
            in.measured_i2 = p ? p->current_2() : 0.0;
        }
    } else if (in.source == sweep_servo_value && sweep_panel_) {
        in.measured_v1 = sweep_panel_->voltage_1();
        in.measured_v2 = sweep_panel_->voltage_2();
        in.servo_on_regulator = sweep_panel_->setup().servo_control_source == 0;
    }
    return sweep_column_value(in);
}

// Appends the current measurement as a new row at next_data_row_, growing the grid by one row.
void Tfm_px240::record_point()
{
    const int row = next_data_row_;
    sg_data->set_RowCount(row + 1);
    QStringList cells;
    cells.reserve(4 + 4 * panel_count_);
    // Fixed cells: curve number, sweep column, efficiency to one decimal, and loss as input power
    // minus output power.
    cells << QString::number(last_point_.recorded_curve) << format_exponent_cell(sweep_column_measurement())
          << format_fixed_cell(totals_.efficiency, 1)
          << format_exponent_cell(totals_.input_power - totals_.output_power);
    for (int i = 0; i < panel_count_; ++i) {
        const Tefficiency_meter_frame *p = panels_[i];
        cells << format_fixed_cell(p->voltage_1(), 4) << format_exponent_cell(p->current_1())
              << format_fixed_cell(p->voltage_2(), 4) << format_exponent_cell(p->current_2());
    }
    sg_data->set_row_texts(row, cells);
    // Formulas run only after the row's texts are in the grid because they read that row; their
    // results are then copied from the columns past the meters.
    evaluate_formulas(row);
    for (int c = 4 + 4 * panel_count_; c < sg_data->ColCount(); ++c)
        cells << sg_data->Cells(c, row);
    // The row counter moves on before the journal and listeners see the row, so plot_point's row -
    // 1 is this row.
    ++next_data_row_;
    journal_append(cells); // on disk before anyone is told of the row
    emit point_recorded(cells);
}

// Plots the row just recorded, so it must follow record_point; the graph is marked dirty even when
// a cell is not a number and no point is added.
void Tfm_px240::plot_point()
{
    const int row = next_data_row_ - 1;
    const int xs = cb_xaxis_data->currentIndex(), ys = cb_yaxis_data->currentIndex();
    const int y2s = cb_yaxis2_data->currentIndex();
    double x = 0, y = 0, y2 = 0;
    // X and Y entry i reads grid column i + 1, past the curve column, while Y2 entry n reads
    // column n and entry 0 means no Y2: xs = 0 reads column 1, y2s = 3 reads column 3.
    const bool ok = xs >= 0 && ys >= 0 && read_cell_number(sg_data->Cells(xs + 1, row), x) &&
                    read_cell_number(sg_data->Cells(ys + 1, row), y) &&
                    (y2s <= 0 || read_cell_number(sg_data->Cells(y2s, row), y2));
    if (ok)
        graph->add_point(last_point_.recorded_curve, x, y, y2);
    // Redrawn at the display pace: a redraw per point would cost more than the point.
    graph_dirty_ = true;
}

// Redraws only when points were added since the last refresh; exports and copies call it first so
// the picture includes every point.
void Tfm_px240::flush_graph()
{
    if (!graph_dirty_)
        return;
    graph_dirty_ = false;
    graph->refresh_graph();
}

void Tfm_px240::update_axis_titles()
{
    // Curves are cleared and numbering restarts at 1 unless appending to existing rows or in the
    // middle of a sweep.
    if (!(cb_sweep_append->isChecked() && data_rows_present()) && state_ != BenchState::sweeping) {
        graph->model().clear_all_curves();
        sweep_.curve_number = 1;
    }
    // A running or starting sweep uses its own stored source, not whatever the combo shows now.
    const int source = state_ == BenchState::sweeping || state_ == BenchState::sweep_starting
                           ? sweep_.settings.source
                           : cb_sweep_source->currentIndex();
    TRGraphArea &area = graph->area();
    area.XAxis.Style =
        rb_sweep_log->isChecked() && source != sweep_time ? TRAxisStyle::Log : TRAxisStyle::Linear;
    const QStringList header = header_row();
    // Title and unit from the sweep's own setup; the display prefix stays with its unit.
    const auto set_axis = [](TRAxis &axis, AxisPrefixMemory &prefix, const AxisTitle &t) {
        // The range is recomputed from the old and new units before the units are replaced, so
        // this order matters.
        axis.Range = prefix.range_for(axis.Range, axis.Units, t.units);
        axis.Title = t.title;
        axis.Units = t.units;
    };
    set_axis(area.XAxis, axis_prefixes_[0], axis_title_for(cb_xaxis_data->currentIndex(), source, header));
    // For a time sweep plotted against the first X entry, or none, the X range is set to 0.
    if (cb_xaxis_data->currentIndex() <= 0 && source == sweep_time)
        area.XAxis.Range = 0;
    set_axis(area.YAxis, axis_prefixes_[1], axis_title_for(cb_yaxis_data->currentIndex(), source, header));
    sweep_.dy_resolution = dy_resolution_for(cb_yaxis_data->currentIndex(), source);
    set_axis(area.Y2Axis, axis_prefixes_[2], y2_axis_title_for(cb_yaxis2_data->currentIndex(), source, header));
    area.Y2Axis.ShowUnits = true;
    area.ShowY2Axis = cb_yaxis2_data->currentIndex() > 0;
    graph->refresh_graph();
    // The refresh just made has drawn every point, so no flush is pending.
    graph_dirty_ = false;
}

// A copy of the three axes and both titles of the graph area.
struct Tfm_px240::SavedAxes {
    TRAxis x, y, y2;
    QString title, subtitle;
};

void Tfm_px240::remember_sweep_axes()
{
    // The first program after a sweep: what it does to the axes lasts until the next START.
    if (axes_before_program_)
        return;
    const TRGraphArea &area = graph->area();
    // A non-null pointer marks a snapshot in place; later calls keep the first one until restore
    // resets it.
    axes_before_program_ =
        std::make_shared<SavedAxes>(SavedAxes{area.XAxis, area.YAxis, area.Y2Axis, area.Title, area.Subtitle});
}

// Puts the snapshot back and drops it, so the next remember takes a fresh one; does nothing
// without a snapshot.
void Tfm_px240::restore_sweep_axes()
{
    if (!axes_before_program_)
        return;
    TRGraphArea &area = graph->area();
    area.XAxis = axes_before_program_->x;
    area.YAxis = axes_before_program_->y;
    area.Y2Axis = axes_before_program_->y2;
    area.Title = axes_before_program_->title;
    area.Subtitle = axes_before_program_->subtitle;
    axes_before_program_.reset();
}

// Rebuilds every curve from the grid's data rows, using the same column mapping as plot_point.
void Tfm_px240::change_data()
{
    graph->model().clear_all_curves();
    if (sweep_layout_) {
        update_axis_titles();
    } else {
        // Script data: the selected columns' headers title the axes.
        const QStringList header = header_row();
        // QStringList::value gives an empty string for an index outside the header.
        graph->area().XAxis.Title = header.value(cb_xaxis_data->currentIndex() + 1);
        graph->area().YAxis.Title = header.value(cb_yaxis_data->currentIndex() + 1);
        apply_script_axis_titles(); // the program's own titles, units and scales, when it defined them
    }
    const int xs = cb_xaxis_data->currentIndex(), ys = cb_yaxis_data->currentIndex();
    const int y2s = cb_yaxis2_data->currentIndex();
    if (xs >= 0 && ys >= 0) {
        for (int row = 1; row < sg_data->RowCount(); ++row) {
            double x = 0, y = 0, y2 = 0;
            // A row missing any selected number is skipped silently.
            if (!read_cell_number(sg_data->Cells(xs + 1, row), x) ||
                !read_cell_number(sg_data->Cells(ys + 1, row), y) ||
                (y2s > 0 && !read_cell_number(sg_data->Cells(y2s, row), y2)))
                continue;
            bool integer = false;
            const QString curve_text = sg_data->Cells(0, row);
            const int curve = curve_text.trimmed().toInt(&integer);
            // A curve cell that is not an integer shows an error and stops the loop; points
            // already added stay on the graph.
            if (!integer) {
                if (dialogs_.message)
                    dialogs_.message(QStringLiteral("Error"),
                                     QStringLiteral("'%1' is not a valid integer value").arg(curve_text));
                break;
            }
            graph->add_point(curve, x, y, y2);
        }
    }
    graph->refresh_graph();
    graph_dirty_ = false;
}

void Tfm_px240::take_labels_from_header()
{
    // On the script page the panels' labels are left alone.
    if (pc_main->currentIndex() == script_page)
        return;
    if (sweep_layout_) {
        // A panel is relabelled only when all four of its columns exist in the grid.
        for (int k = 0; k < panel_count_ && 4 + 4 * k + 3 < sg_data->ColCount(); ++k) {
            const int c = 4 + 4 * k;
            // The panel keeps its labels as V1, V2, I1, I2, in its own channels' names.
            const auto label = [&](int column) { return meter_label_from_header(sg_data->Cells(column, 0), k); };
            panels_[k]->set_labels({label(c), label(c + 2), label(c + 1), label(c + 3)});
        }
    }
    // The formula variable names follow the headers too, once formulas exist.
    fill_axis_lists();
}

// Removes every data row of curve n and redraws; the header row is never touched.
void Tfm_px240::delete_curve(int n)
{
    std::vector<QStringList> rows;
    const int cols = sg_data->ColCount();
    for (int r = 1; r < sg_data->RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < cols; ++c)
            cells << sg_data->Cells(c, r);
        rows.push_back(cells);
    }
    // delete_curve_rows edits the copied rows in place and returns how many it removed; zero
    // leaves the grid unchanged.
    const int removed = delete_curve_rows(rows, n);
    if (removed == 0)
        return;
    sg_data->set_RowCount(int(rows.size()) + 1);
    for (int r = 0; r < int(rows.size()); ++r)
        sg_data->set_row_texts(r + 1, rows[r]);
    // The row counter drops by the removed count but never below 1: 11 with 4 rows removed becomes
    // 7.
    next_data_row_ = std::max(1, next_data_row_ - removed);
    take_labels_from_header();
    change_data();
}

void Tfm_px240::cb_xaxis_dataChange()
{
    if (!sweep_layout_)
        graph->area().XAxis.Title = sg_data->Cells(cb_xaxis_data->currentIndex() + 1, 0);
    change_data();
}

void Tfm_px240::cb_yaxis2_dataChange()
{
    // Y2 is shown only for entries past the first, and its header title uses the entry index
    // directly, as its column mapping does.
    graph->area().ShowY2Axis = cb_yaxis2_data->currentIndex() > 0;
    if (!sweep_layout_ && cb_yaxis2_data->currentIndex() > 0)
        graph->area().Y2Axis.Title = sg_data->Cells(cb_yaxis2_data->currentIndex(), 0);
    change_data();
}

void Tfm_px240::cb_yaxis_dataChange()
{
    const int selection = cb_yaxis_data->currentIndex();
    if (sweep_layout_) {
        // The max-change field is reconfigured for the selected Y quantity; its value is read
        // first and written back so the number survives the unit and base changes.
        const MaxDyField f = max_dy_field_for(selection, cb_sweep_source->currentIndex());
        const double value = ee_sweep_max_change->Value();
        ee_sweep_max_change->set_Units(f.units);
        ee_sweep_max_change->set_FirstBase(f.first_base);
        // The last base is never set below the first.
        ee_sweep_max_change->set_LastBase(std::max(f.first_base, f.last_base));
        ee_sweep_max_change->set_MaxValue(f.maximum);
        ee_sweep_max_change->set_Value(value);
        const bool time = cb_sweep_source->currentIndex() == sweep_time;
        // With no usable quantity or no selection the option is switched off and disabled; for a
        // time sweep the box is disabled but keeps its state.
        if (!f.enabled || selection < 0) {
            cb_max_dy->setChecked(false);
            cb_max_dy->setEnabled(false);
            ee_sweep_max_change->set_Enabled(false);
        } else {
            cb_max_dy->setEnabled(!time);
            ee_sweep_max_change->set_Enabled(cb_max_dy->isChecked());
        }
        sweep_.settings.max_dy_on = cb_max_dy->isChecked();
    } else if (selection >= 0 && selection + 1 < sg_data->ColCount()) {
        graph->area().YAxis.Title = sg_data->Cells(selection + 1, 0);
    }
    change_data();
}

// Only the row being left matters here; the new cell's position is unused.
void Tfm_px240::sg_dataSelectCell(int, int, int, int previous_row)
{
    // Leaving a row re-evaluates its formulas (row 0 is the header).
    if (previous_row > 0)
        evaluate_formulas(previous_row);
}

void Tfm_px240::sg_dataSetEditText(int, int, const QString &)
{
    // Any typing marks the grid edited, so leaving it rereads labels and redraws.
    grid_edited_ = true;
}

void Tfm_px240::sg_dataEndEdit()
{
    grid_edited_ = true;
    evaluate_formulas(sg_data->Row());
}

void Tfm_px240::sg_dataExit()
{
    // Leaving an unedited grid does nothing; pc_mainChange clears the flag on the Sweep page.
    if (!grid_edited_)
        return;
    take_labels_from_header();
    change_data();
}

void Tfm_px240::ac_deleteExecute()
{
    if (!dialogs_.text_input)
        return;
    const QString reply =
        dialogs_.text_input(QStringLiteral("Delete Curve"), QStringLiteral("Enter Curve Number to Delete"));
    bool ok = false;
    // A reply that is not an integer, or 0, deletes nothing; negative numbers are passed on as
    // given.
    const int n = reply.trimmed().toInt(&ok);
    if (ok && n != 0)
        delete_curve(n);
}

void Tfm_px240::pc_mainChange()
{
    switch (pc_main->currentIndex()) {
    case meters_page:
        ac_edit_copy->setEnabled(false);
        ac_EditSelectAll->setEnabled(false);
        ac_delete->setEnabled(false);
        idle_text_ = QStringLiteral(" Idle");
        break;
    case sweep_page:
        ac_edit_copy->setEnabled(true);
        ac_EditSelectAll->setEnabled(false);
        // Labels are taken from the header only when the grid changed and neither a sweep nor a
        // script is writing to it.
        if (sg_data->data_changed() && state_ != BenchState::sweeping &&
            state_ != BenchState::running_script) {
            sg_data->set_data_changed(false);
            take_labels_from_header();
        }
        // Combos left with no selection get their first entry so the graph has axes to draw.
        for (QComboBox *c : {cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data})
            if (c->currentIndex() < 0 && c->count() > 0)
                c->setCurrentIndex(0);
        ac_delete->setEnabled(true);
        idle_text_ = QStringLiteral(" Idle");
        grid_edited_ = false;
        break;
    case spreadsheet_page:
        ac_edit_copy->setEnabled(true);
        ac_EditSelectAll->setEnabled(true);
        ac_delete->setEnabled(true);
        idle_text_ = QStringLiteral(" Idle");
        break;
    default:
        break;
    }
}

void Tfm_px240::ac_edit_copyExecute()
{
    // On the Sweep page Copy places the graph on the clipboard as a JPEG, flushing pending points
    // first.
    if (pc_main->currentIndex() == sweep_page) {
        flush_graph();
        graph->copy_jpeg_to_clipboard();
    } else if (pc_main->currentIndex() == spreadsheet_page) {
        sg_data->copy_selection();
    }
}

void Tfm_px240::ac_EditSelectAllExecute()
{
    if (pc_main->currentIndex() == spreadsheet_page)
        sg_data->select_all();
}

// Returns every row whose first cell is not empty, header included, each with ColCount cells.
std::vector<QStringList> Tfm_px240::spreadsheet_rows() const
{
    std::vector<QStringList> rows;
    const int cols = sg_data->ColCount();
    for (int r = 0; r < sg_data->RowCount(); ++r) {
        if (sg_data->Cells(0, r).isEmpty())
            continue;
        QStringList cells;
        cells.reserve(cols);
        for (int c = 0; c < cols; ++c)
            cells << sg_data->Cells(c, r);
        rows.push_back(cells);
    }
    return rows;
}

void Tfm_px240::restore_rows(const QStringList &header, const std::vector<QStringList> &rows)
{
    // Columns are set to the widest of the header and the rows, so no row is cut.
    int cols = int(header.size());
    for (const QStringList &r : rows)
        cols = std::max(cols, int(r.size()));
    // Shrinking to one row and clearing before resizing leaves no old text in the new cells.
    sg_data->set_RowCount(1);
    sg_data->grid_model()->clear_cells();
    sg_data->set_ColCount(cols);
    sg_data->set_RowCount(int(rows.size()) + 1);
    sg_data->set_row_texts(0, header);
    for (int r = 0; r < int(rows.size()); ++r)
        sg_data->set_row_texts(r + 1, rows[r]);
    // The counter points after the last restored row, and the curve number resumes at the highest
    // found, at least 1.
    next_data_row_ = int(rows.size()) + 1;
    int last_curve = 0;
    for (const QStringList &r : rows)
        last_curve = std::max(last_curve, read_curve_number(r.value(0)));
    sweep_.curve_number = std::max(1, last_curve);
    sg_data->set_ColWidths(0, 52);
    // Rows laid out for another bench (more or fewer meters or formulas) keep their own
    // layout: the axis lists then come from their header, and rebuilding the sweep layout
    // (a formula edit, a return to the Sweep page) can never cut their columns away.
    sweep_layout_ = cols == 4 * panel_count_ + 4 + enabled_formula_count_;
    if (sweep_layout_) {
        // Files written before the meter columns were numbered head every meter V1, I1, V2, I2:
        // their later meters take their own numbers, so formulas and axes tell them apart.
        for (int k = 0; k < panel_count_; ++k)
            for (int j = 0; j < 4; ++j) {
                const int c = 4 + 4 * k + j;
                sg_data->set_Cells(
                    c, 0, numbered_meter_labels({meter_label_from_header(sg_data->Cells(c, 0), k)}, k).front());
            }
    }
    forget_script_variables(); // the rows are no longer a program's: its titles no longer apply
}
