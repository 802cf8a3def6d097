// grid_rows_bench [ROWS] [--row-by-row]: the time write_variables_to_grid takes to add ROWS rows (default
// 1 000 000) of two variables to the spreadsheet widget `TRStringGrid`, shown on Qt's offscreen
// platform, as a program writing one row per measurement does. Prints rows, seconds and the
// final row count (which must be ROWS + 1). --row-by-row first grows the grid by exactly one
// row before each write, as write_variables_to_grid did before it grew the grid geometrically,
// for comparison.
#include "controls/r_string_grid.h"
#include "script/general_functions.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// The spreadsheet is the real widget; everything else a program could reach does nothing.
class GridOnlyTarget : public GeneralFunctionTarget {
public:
    // Holds a reference, so the grid must outlive the target. Grid calls go to the real widget.
    // Graph, memo, dialog and file calls do nothing or return fixed answers.
    explicit GridOnlyTarget(TRStringGrid &grid) : grid_(grid) {}
    int grid_column_count() const override { return grid_.ColCount(); }
    int grid_row_count() const override { return grid_.RowCount(); }
    void set_grid_column_count(int columns) override { grid_.set_ColCount(columns); }
    void set_grid_row_count(int rows) override { grid_.set_RowCount(rows); }
    QString grid_cell(int column, int row) const override { return grid_.Cells(column, row); }
    void set_grid_cell(int column, int row, const QString &text) override { grid_.set_Cells(column, row, text); }
    void clear_grid_cells() override {}
    void set_grid_fixed_columns(int) override {}
    void set_grid_column_width(int, int) override {}
    // This only schedules a viewport update. The paint itself waits for event processing.
    void repaint_grid() override { grid_.viewport()->update(); }
    void load_spreadsheet(const QString &) override {}
    bool save_spreadsheet(const QString &) override { return true; }
    void add_graph_point(int, double, double, double) override {}
    void repaint_graph() override {}
    void clear_graph() override {}
    void set_graph_titles(const QString &, const QString &) override {}
    void set_graph_axis(GraphAxis, const ScriptAxisSettings &) override {}
    void title_graph_axis(GraphAxis, const QString &, const std::optional<QString> &, std::optional<bool>) override {}
    bool graph_axis_is_log(GraphAxis) const override { return false; }
    void show_y2_axis(bool) override {}
    bool y2_axis_shown() const override { return false; }
    void set_axis_selector_items(const QStringList &, const QStringList &, const QStringList &) override {}
    int axis_selector_index(GraphAxis) const override { return -1; }
    void set_axis_selector_index(GraphAxis, int) override {}
    void memo_show(const QString &) override {}
    void memo_hide() override {}
    void memo_clear() override {}
    void memo_add_line(const QString &) override {}
    // Returning the default text answers every prompt without waiting for input.
    QString prompt_user(const QString &, const QString &, const QString &default_text) override { return default_text; }
    void message_box(const QString &, const QString &) override {}
    px::basic::Value variable(const QString &name) const override
    {
        // "vin" reads 12.3456 and every other name 0.875, so each row carries the same two values.
        return name == QLatin1String("vin") ? px::basic::Value(12.3456) : px::basic::Value(0.875);
    }
    void add_variable(const QString &) override {}
    // The message is printed instead of waited on, so a run never blocks here.
    void pause_with_message(const QString &text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void refresh_watch_values() override {}
    // With no stop request and no event processing, the loop always runs all ROWS writes.
    bool stop_requested() const override { return false; }
    void process_events() override {}

private:
    TRStringGrid &grid_;
};

} // namespace

int main(int argc, char **argv)
{
    // A platform the user already chose is kept. The variable must be set before QApplication is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so no rows are written and the expected final
    // count becomes 1.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    // The flag is recognised only as the second argument, so ROWS must come first.
    const bool row_by_row = argc > 2 && QByteArray(argv[2]) == "--row-by-row";
    TRStringGrid grid;
    grid.resize(800, 600);
    grid.show();
    GridOnlyTarget target(grid);
    GeneralFunctions functions(target);
    functions.clear_grid();
    t_program_variable vin;
    vin.name = QStringLiteral("vin");
    vin.axis_title = QStringLiteral("Input Voltage");
    vin.grid_column = 1;
    // eff copies all of vin's fields, then takes its own name, title and column 2.
    t_program_variable eff = vin;
    eff.name = QStringLiteral("eff");
    eff.axis_title = QStringLiteral("Efficiency");
    eff.grid_column = 2;
    functions.define_variable(vin);
    functions.define_variable(eff);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i) {
        // The grid grows by exactly one row only when it lacks row row_number. For example,
        // row_number 5 with RowCount 5 grows it to 6, so each write finds its row already present.
        if (row_by_row && grid.RowCount() <= functions.row_number)
            grid.set_RowCount(functions.row_number + 1);
        functions.write_variables_to_grid();
    }
    // finish_run and the event processing fall inside the timed span, so work queued during the
    // loop, such as the scheduled repaint, is counted.
    functions.finish_run();
    QCoreApplication::processEvents();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("rows %d  seconds %.2f  grid rows %d\n", rows, seconds, grid.RowCount());
    // The exit status is 0 only for ROWS + 1 rows, which is 1 000 001 by default.
    return grid.RowCount() == rows + 1 ? 0 : 1;
}
