#pragma once
// The general functions programs call: their own spreadsheet columns and graph curves, the
// graph's titles and axes, the spreadsheet's files, the text window, the input box, the watch
// list, delays, and the conversion, text, shift and logarithm helpers.
//
// Widget-free: the spreadsheet, graph, axis selectors, text window, dialogs and the engine's
// variables are reached through `GeneralFunctionTarget`, which the main window implements
// (fm_px240_script_data.cpp) and tests implement in memory. Every function is registered with
// one call-back, `GeneralFunctions::call`, which picks the operation by the upper-case name.
// A failed call (an argument that is no number, a value a function cannot take) pauses the
// program with a message naming the function and the argument and writes nothing.

#include "script/basic/value.h"
#include "script/script_functions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class ScriptArguments;

// One variable a program recorded with define_variable.
struct t_program_variable {
    QString name;       // the program variable whose value is recorded
    QString axis_title; // column header and axis title
    QString units;      // axis units; empty for none
    int digit_count = 3;
    bool log_scale = false;
    int grid_column = 1; // 1 or more
};

enum class GraphAxis { x, y, y2 };

// What set_x_axis, set_y_axis and set_y2_axis give an axis. The second y axis takes neither
// the scale nor the increments (`with_scale` false).
struct ScriptAxisSettings {
    QString title;
    QString units;
    bool show_units = false;
    int range = 0;
    bool auto_range = false;
    double minimum = 0;
    double maximum = 0;
    int decimal_count = 0;
    bool with_scale = true;
    bool log_scale = false;
    int major_inc = 0;
    int minor_inc = 0;
};

// What the functions act on. The spreadsheet is addressed (column, row) with the header row 0
// and the sweep-number column 0.
class GeneralFunctionTarget {
public:
    virtual ~GeneralFunctionTarget() = default;

    // ---- Spreadsheet ----
    virtual int grid_column_count() const = 0;
    virtual int grid_row_count() const = 0;
    virtual void set_grid_column_count(int columns) = 0;
    virtual void set_grid_row_count(int rows) = 0;
    virtual QString grid_cell(int column, int row) const = 0;
    virtual void set_grid_cell(int column, int row, const QString &text) = 0;
    virtual void clear_grid_cells() = 0;
    virtual void set_grid_fixed_columns(int columns) = 0;
    virtual void set_grid_column_width(int column, int width) = 0;
    virtual void repaint_grid() = 0;
    // Reads a comma-delimited file into the spreadsheet and redraws the graph from it.
    virtual void load_spreadsheet(const QString &path) = 0;
    // Writes the spreadsheet as a comma-delimited file; false when it cannot be written.
    virtual bool save_spreadsheet(const QString &path) = 0;

    // ---- Graph ----
    virtual void add_graph_point(int curve, double x, double y, double y2) = 0;
    virtual void repaint_graph() = 0;
    virtual void clear_graph() = 0;
    virtual void set_graph_titles(const QString &title, const QString &subtitle) = 0;
    virtual void set_graph_axis(GraphAxis axis, const ScriptAxisSettings &settings) = 0;
    // The title of an axis; `units` set: shown with these units, unset: units hidden;
    // `log_scale` set: the axis's scale follows it, unset: the scale stays.
    virtual void title_graph_axis(GraphAxis axis, const QString &title, const std::optional<QString> &units,
                                  std::optional<bool> log_scale) = 0;
    virtual bool graph_axis_is_log(GraphAxis axis) const = 0;
    virtual void show_y2_axis(bool shown) = 0;
    virtual bool y2_axis_shown() const = 0;

    // ---- Axis selectors (cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data) ----
    virtual void set_axis_selector_items(const QStringList &x, const QStringList &y, const QStringList &y2) = 0;
    virtual int axis_selector_index(GraphAxis axis) const = 0;
    virtual void set_axis_selector_index(GraphAxis axis, int index) = 0;

    // ---- Text window, dialogs ----
    virtual void memo_show(const QString &caption) = 0;
    virtual void memo_hide() = 0;
    virtual void memo_clear() = 0;
    virtual void memo_add_line(const QString &line) = 0;
    // The input box; Cancel answers the default text.
    virtual QString prompt_user(const QString &caption, const QString &prompt, const QString &default_text) = 0;
    virtual void message_box(const QString &caption, const QString &text) = 0;

    // ---- Engine and host ----
    // The program's variable of that name; Null when there is none.
    virtual px::basic::Value variable(const QString &name) const = 0;
    // A global variant variable holding empty text, unless the program has one of that name.
    virtual void add_variable(const QString &name) = 0;
    virtual void pause_with_message(const QString &text) = 0;
    virtual void refresh_watch_values() = 0;
    virtual bool stop_requested() const = 0;
    virtual void process_events() = 0;
};

class GeneralFunctions {
public:
    // Spreadsheet growth a program may ask for; beyond this a write is refused with a message,
    // so a stray write_to_grid(1e6, 1e6, ...) cannot exhaust the memory.
    static constexpr int max_grid_columns = 1024;
    static constexpr std::int64_t max_grid_cells = 4'000'000;
    static constexpr int max_curve = 15;
    static constexpr int delay_tick_ms = 500;
    static constexpr int delay_slice_ms = 100; // delay_ms looks for Stop this often

    explicit GeneralFunctions(GeneralFunctionTarget &target) : target_(target) {}

    // Registers every general function by its declaration, each with `call` as call-back.
    void register_functions(ScriptFunctionRegistry &registry);
    // The general dispatcher: the operation of the function named (upper case); any other name
    // only processes pending window events.
    px::basic::Value call(const QString &name, std::vector<px::basic::Value> &args);

    // ---- Per-run state ----
    void run_started();      // sweep and row number back to 1
    void engine_prepared();  // the program's variables are forgotten
    // The selected variables' titles, units and scales on the graph's axes (end of a run).
    void apply_axis_titles();
    // End of a run: the spreadsheet loses the rows held in reserve, then the axis titles.
    void finish_run();
    std::int32_t sweep_number = 1;
    std::int32_t row_number = 1;
    std::vector<t_program_variable> script_variables;

    // ---- Operations (also reached through call) ----
    void define_variable(const t_program_variable &variable);
    void write_variables_to_graph(const QString &x_variable, const QString &y_variable, const QString &y2_variable);
    void write_variables_to_grid();
    void clear_grid();
    void delay_ms(std::int64_t ms);
    void delay_sec(std::int64_t seconds);

    static const QStringList &declarations();

private:
    px::basic::Value dispatch(int index, ScriptArguments &a);
    bool curve_usable(ScriptArguments &a, int parameter, int curve);
    // Makes room for cell (column, row); false (and the call failed) beyond the limits.
    // With `reserve`, rows grow geometrically (write_variables_to_grid adds one row per call,
    // and growing the grid one row at a time costs time in proportion to its size); the rows
    // beyond the last one written are dropped again before anything else uses the grid.
    bool grow_grid(ScriptArguments *a, const QString &function, int column, int row, bool reserve = false);
    void drop_reserved_rows();
    void rebuild_axis_selectors();
    QString recorded_text(const px::basic::Value &value, int digit_count) const;

    GeneralFunctionTarget &target_;
    int reserved_until_ = -1; // the grid's row count while rows are held in reserve, else -1
    int rows_in_use_ = 0;     // the row count the grid would have without the reserve
};

namespace general_fns {
// A value as the spreadsheet shows it: rounded to 8 significant digits, then fixed notation
// with `decimals` digits after the point (0..18); a number whose integer part needs more than
// 8 digits is written with an exponent ("1.2345679E+9").
QString cell_text(double value, int decimals);
// A cell text rewritten as cell_text when it reads as a number, else unchanged.
QString cell_text(const QString &text, int decimals);
// The text of a variant: Null and Empty give "", numbers their shortest decimal form.
QString text_of(const px::basic::Value &value);
double cdbl(const QString &text);
// Rounded half to even; text that is no real is read as an integer ("$1F" hexadecimal); a value
// beyond 32 bits gives the nearest end of the range (cint(3e9) = 2147483647); 0 when it is not
// a number.
std::int32_t cint(const QString &text);
QString left(const QString &s, std::int64_t count);
QString right(const QString &s, std::int64_t count);
QString mid(const QString &s, std::int64_t start, std::int64_t count);
std::int32_t hex_to_int(const QString &hex_string);
QString int_to_hex(std::int32_t value);
std::int32_t shl(std::int32_t value, int count);
std::int32_t shr(std::int32_t value, int count);
// The step that divides value's decade into step_per_decade steps (just under it).
double log_increment(double value, int step_per_decade);
} // namespace general_fns
