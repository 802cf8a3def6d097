// The general script functions on the main window: a program's spreadsheet columns and graph
// curves go into `sg_data` and `graph`, its variables into the axis selectors, its lines into
// the text window, its questions through the window's dialogs. The functions themselves are
// widget-free (script/general_functions); this file only lends them the window's objects and
// hooks their per-run state to the host's run start, engine preparation and run end.
#include "app/fm_px240.h"

#include "bench/csv_table.h"
#include "controls/r_string_grid.h"
#include "controls/r_string_grid_model.h"
#include "graph/trgraph.h"
#include "script/general_functions.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

#include <QComboBox>
#include <QHeaderView>
#include <QCoreApplication>
#include <QSignalBlocker>

#include <algorithm>

class Tfm_px240::ScriptDataLink final : public GeneralFunctionTarget {
public:
    explicit ScriptDataLink(Tfm_px240 &w) : w_(w), functions(*this) {}

    // ---- Spreadsheet ----
    int grid_column_count() const override { return w_.sg_data->ColCount(); }
    int grid_row_count() const override { return w_.sg_data->RowCount(); }
    void set_grid_column_count(int columns) override { w_.sg_data->set_ColCount(columns); }
    void set_grid_row_count(int rows) override { w_.sg_data->set_RowCount(rows); }
    QString grid_cell(int column, int row) const override { return w_.sg_data->Cells(column, row); }
    void set_grid_cell(int column, int row, const QString &text) override
    {
        w_.sg_data->set_Cells(column, row, text);
        w_.sg_data->set_data_changed(true);
        if (row == 0 && column > 0)
            fit_header(column, text);
    }
    // A column a program titles is widened to show its title whole (never narrowed).
    void fit_header(int column, const QString &title)
    {
        constexpr int padding = 12, widest = 400;
        const int needed = std::min(w_.sg_data->horizontalHeader()->fontMetrics().horizontalAdvance(title) + padding, widest);
        if (w_.sg_data->ColWidths(column) < needed)
            w_.sg_data->set_ColWidths(column, needed);
    }
    void clear_grid_cells() override { w_.sg_data->grid_model()->clear_cells(); }
    void set_grid_fixed_columns(int columns) override { w_.sg_data->set_fixed(columns, 1); }
    void set_grid_column_width(int column, int width) override { w_.sg_data->set_ColWidths(column, width); }
    void repaint_grid() override { w_.sg_data->viewport()->update(); }
    void load_spreadsheet(const QString &path) override
    {
        w_.read_csv(path);
        w_.cb_yaxis_dataChange();
    }
    bool save_spreadsheet(const QString &path) override { return write_csv_file(path, w_.spreadsheet_rows()); }

    // ---- Graph ----
    void add_graph_point(int curve, double x, double y, double y2) override { w_.graph->add_point(curve, x, y, y2); }
    // Redrawn at the display pace (the display timer runs while a program handles events), as
    // the sweep's points are: a redraw per point would cost far more than the point.
    void repaint_graph() override { w_.graph_dirty_ = true; }
    void clear_graph() override { w_.graph->clear_curves(); }
    void set_graph_titles(const QString &title, const QString &subtitle) override
    {
        w_.graph->area().Title = title;
        w_.graph->area().Subtitle = subtitle;
        w_.graph->refresh_graph();
    }
    void set_graph_axis(GraphAxis which, const ScriptAxisSettings &s) override
    {
        TRAxis &a = axis(which);
        if (s.with_scale) {
            a.Style = s.log_scale ? TRAxisStyle::Log : TRAxisStyle::Linear;
            a.MajInc = s.major_inc;
            a.MinInc = s.minor_inc;
        }
        a.Title = s.title;
        a.Units = s.units;
        a.ShowUnits = s.show_units;
        a.Range = s.range;
        a.AutoRange = s.auto_range;
        a.MinVal = s.minimum;
        a.MaxVal = s.maximum;
        a.DecimalCount = s.decimal_count;
        w_.graph->refresh_graph();
    }
    void title_graph_axis(GraphAxis which, const QString &title, const std::optional<QString> &units,
                          std::optional<bool> log_scale) override
    {
        TRAxis &a = axis(which);
        a.Title = title;
        if (log_scale)
            a.Style = *log_scale ? TRAxisStyle::Log : TRAxisStyle::Linear;
        a.ShowUnits = units.has_value();
        if (units)
            a.Units = *units;
    }
    bool graph_axis_is_log(GraphAxis which) const override
    {
        return const_cast<ScriptDataLink *>(this)->axis(which).Style == TRAxisStyle::Log;
    }
    void show_y2_axis(bool shown) override { w_.graph->setShowY2Axis(shown); }
    bool y2_axis_shown() const override { return w_.graph->showY2Axis(); }

    // ---- Axis selectors: filled and set without running their change handlers ----
    void set_axis_selector_items(const QStringList &x, const QStringList &y, const QStringList &y2) override
    {
        QComboBox *combos[3] = {w_.cb_xaxis_data, w_.cb_yaxis_data, w_.cb_yaxis2_data};
        const QStringList *items[3] = {&x, &y, &y2};
        for (int i = 0; i < 3; ++i) {
            const QSignalBlocker block(combos[i]);
            combos[i]->clear();
            combos[i]->addItems(*items[i]);
        }
    }
    int axis_selector_index(GraphAxis which) const override { return combo(which)->currentIndex(); }
    void set_axis_selector_index(GraphAxis which, int index) override
    {
        QComboBox *c = combo(which);
        const QSignalBlocker block(c);
        c->setCurrentIndex(index);
    }

    // ---- Text window and dialogs ----
    void memo_show(const QString &caption) override
    {
        w_.fm_program_memo->setWindowTitle(caption);
        w_.fm_program_memo->show();
    }
    void memo_hide() override { w_.fm_program_memo->hide(); }
    void memo_clear() override { w_.fm_program_memo->clear(); }
    void memo_add_line(const QString &line) override { w_.fm_program_memo->add_line(line); }
    QString prompt_user(const QString &caption, const QString &prompt, const QString &default_text) override
    {
        return w_.dialogs_.prompt_text ? w_.dialogs_.prompt_text(caption, prompt, default_text) : default_text;
    }
    void message_box(const QString &caption, const QString &text) override
    {
        if (w_.dialogs_.message)
            w_.dialogs_.message(caption, text);
    }

    // ---- Engine and host ----
    px::basic::Value variable(const QString &name) const override { return host().engine().variable(name); }
    void add_variable(const QString &name) override { host().engine().addVariable(name); }
    void pause_with_message(const QString &text) override { host().pause_with_message(text); }
    void refresh_watch_values() override { host().refresh_watch_values(); }
    bool stop_requested() const override { return host().stop_requested(); }
    void process_events() override { QCoreApplication::processEvents(); }

private:
    ScriptHost &host() const { return w_.pn_script->host(); }
    TRAxis &axis(GraphAxis which)
    {
        TRGraphArea &area = w_.graph->area();
        return which == GraphAxis::x ? area.XAxis : which == GraphAxis::y ? area.YAxis : area.Y2Axis;
    }
    QComboBox *combo(GraphAxis which) const
    {
        return which == GraphAxis::x ? w_.cb_xaxis_data : which == GraphAxis::y ? w_.cb_yaxis_data : w_.cb_yaxis2_data;
    }

    Tfm_px240 &w_;

public:
    GeneralFunctions functions;
};

void Tfm_px240::register_general_script_functions(ScriptFunctionRegistry &registry)
{
    script_data_ = std::make_shared<ScriptDataLink>(*this);
    GeneralFunctions &functions = script_data_->functions;
    functions.register_functions(registry);

    // The host's hooks; one set before ours still runs first.
    ScriptHostView &view = pn_script->host_view();
    view.run_starting = [this, &functions, previous = view.run_starting] {
        if (previous)
            previous();
        remember_sweep_axes(); // the next sweep starts from these again
        sweep_layout_ = false; // the spreadsheet and selectors hold the program's own data
        functions.run_started();
    };
    view.engine_prepared = [&functions, previous = view.engine_prepared] {
        if (previous)
            previous();
        functions.engine_prepared();
    };
    view.run_ended = [this, previous = view.run_ended] {
        if (previous)
            previous();
        apply_script_axis_titles();
        graph->refresh_graph();
        graph_dirty_ = false;
    };
}

void Tfm_px240::forget_script_variables()
{
    if (script_data_)
        script_data_->functions.script_variables.clear();
}

void Tfm_px240::apply_script_axis_titles()
{
    if (script_data_)
        script_data_->functions.finish_run();
}
