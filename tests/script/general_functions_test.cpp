// The general functions over an in-memory spreadsheet, graph and selectors, called both
// directly through the dispatcher and from programs compiled by the real engine.
#include "core/clock.h"
#include "script/basic/engine.h"
#include "script/general_functions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <map>

using px::basic::Value;

namespace {

// Tests the script's general functions against FakeTarget, which records in plain fields what each
// call does to a grid, a graph with three axes, the axis selectors, a memo, message boxes and
// script variables. Most tests go through the GeneralFunctionsTest fixture and then read the
// fake's fields. A refused argument shows up as a text in messages, so an empty messages list
// means no call paused. Delay tests install a manual clock and read the waited time from it. The
// last test registers every declaration with a real BasicEngine and routes the fake's variable
// lookups to that engine, so a compiled program reaches the same functions.
struct Point {
    int curve;
    double x, y, y2;
    bool operator==(const Point &) const = default;
};

// The window's objects as plain data.
class FakeTarget : public GeneralFunctionTarget {
public:
    // Starts as the grid that clear_grid leaves, two columns and one row; tests needing a larger
    // grid set these fields directly.
    int columns = 2, rows = 1;
    // Keyed by (column, row); a key that is absent reads back as empty text through grid_cell.
    std::map<std::pair<int, int>, QString> cells;
    std::vector<Point> points;
    // Counts repaint_graph calls, so a test can check that adding grid cells to the graph never
    // repaints.
    int graph_repaints = 0;
    std::map<GraphAxis, ScriptAxisSettings> axes;
    std::map<GraphAxis, bool> log_axes;
    bool y2_shown = false;
    QStringList x_items, y_items, y2_items;
    // Each axis starts at index -1, and axis_selector_index uses at(), so only these three axes
    // can be read without throwing.
    std::map<GraphAxis, int> selector{{GraphAxis::x, -1}, {GraphAxis::y, -1}, {GraphAxis::y2, -1}};
    // messages holds pause texts, boxes holds "caption|text" pairs, and saved and loaded hold the
    // paths passed to the spreadsheet calls.
    QStringList memo, messages, boxes, saved, loaded;
    QString memo_caption;
    // Consulted only while engine is null.
    std::map<QString, Value> variables;
    // When set, variable and add_variable go to this engine instead of the variables map.
    px::basic::BasicEngine *engine = nullptr;
    // Never asks to stop by default; the delay test swaps in a predicate that reads the clock.
    std::function<bool()> stop = [] { return false; };
    // When true, save_spreadsheet still records the path but reports failure.
    bool save_fails = false;

    int grid_column_count() const override { return columns; }
    int grid_row_count() const override { return rows; }
    void set_grid_column_count(int c) override { columns = c; }
    void set_grid_row_count(int r) override
    {
        rows = r;
        // Every resize is counted, which lets the growth test put a bound on how many resizes a
        // long run makes.
        ++row_count_changes;
    }
    int row_count_changes = 0;
    QString grid_cell(int c, int r) const override
    {
        const auto it = cells.find({c, r});
        return it == cells.end() ? QString() : it->second;
    }
    void set_grid_cell(int c, int r, const QString &text) override
    {
        // Writing outside the current size fails the test, so a function must grow the grid before
        // it writes a cell.
        EXPECT_TRUE(c >= 0 && c < columns && r >= 0 && r < rows) << c << "," << r;
        cells[{c, r}] = text;
    }
    void clear_grid_cells() override { cells.clear(); }
    void set_grid_fixed_columns(int) override {}
    void set_grid_column_width(int, int) override {}
    void repaint_grid() override {}
    void load_spreadsheet(const QString &path) override { loaded << path; }
    bool save_spreadsheet(const QString &path) override
    {
        saved << path;
        return !save_fails;
    }
    // Points are kept in call order, so tests compare the whole vector, curve number included.
    void add_graph_point(int curve, double x, double y, double y2) override { points.push_back({curve, x, y, y2}); }
    void repaint_graph() override { ++graph_repaints; }
    void clear_graph() override { points.clear(); }
    void set_graph_titles(const QString &, const QString &) override {}
    void set_graph_axis(GraphAxis axis, const ScriptAxisSettings &s) override { axes[axis] = s; }
    void title_graph_axis(GraphAxis axis, const QString &title, const std::optional<QString> &units,
                          std::optional<bool> log_scale) override
    {
        axes[axis].title = title;
        // Units are shown only when they are given, and stored units are overwritten only then.
        axes[axis].show_units = units.has_value();
        if (units)
            axes[axis].units = *units;
        // The scale is recorded only when given, so an axis missing from log_axes was never told
        // its scale.
        if (log_scale)
            log_axes[axis] = *log_scale;
    }
    bool graph_axis_is_log(GraphAxis axis) const override
    {
        const auto it = log_axes.find(axis);
        // An axis with no entry counts as linear.
        return it != log_axes.end() && it->second;
    }
    void show_y2_axis(bool shown) override { y2_shown = shown; }
    bool y2_axis_shown() const override { return y2_shown; }
    void set_axis_selector_items(const QStringList &x, const QStringList &y, const QStringList &y2) override
    {
        x_items = x;
        y_items = y;
        y2_items = y2;
    }
    int axis_selector_index(GraphAxis axis) const override { return selector.at(axis); }
    void set_axis_selector_index(GraphAxis axis, int index) override { selector[axis] = index; }
    void memo_show(const QString &caption) override { memo_caption = caption; }
    void memo_hide() override {}
    void memo_clear() override { memo.clear(); }
    void memo_add_line(const QString &line) override { memo << line; }
    // Acts as if the user accepted the default text.
    QString prompt_user(const QString &, const QString &, const QString &default_text) override { return default_text; }
    // Joined with '|', so a failed save reads "Error|Invalid File Name".
    void message_box(const QString &caption, const QString &text) override { boxes << caption + QLatin1Char('|') + text; }
    Value variable(const QString &name) const override
    {
        if (engine)
            return engine->variable(name);
        const auto it = variables.find(name);
        // An unknown name gives null rather than empty text.
        return it == variables.end() ? Value::null() : it->second;
    }
    void add_variable(const QString &name) override
    {
        if (engine)
            engine->addVariable(name);
        else
            variables.try_emplace(name, Value(QString()));
    }
    // Records the text instead of stopping, so a test can check exactly which pauses happened.
    void pause_with_message(const QString &text) override { messages << text; }
    void refresh_watch_values() override {}
    bool stop_requested() const override { return stop(); }
    void process_events() override {}
};

class GeneralFunctionsTest : public ::testing::Test {
protected:
    FakeTarget target;
    // Declared after target, so target exists before fns is built on it.
    GeneralFunctions fns{target};

    Value call(const char *name, std::vector<Value> args)
    {
        // Tests write names in lower case; the dispatcher is handed them upper-cased.
        return fns.call(QString::fromLatin1(name).toUpper(), args);
    }
    QString cell(int c, int r) const { return target.grid_cell(c, r); }
};

Value null() { return Value::null(); }

} // namespace

// The cases pin the rounding: -2.5 at 0 decimals gives -3, and 9.9999 at 2 decimals carries into a
// new digit as 10.00. Large values switch to exponent form, as 123456789 at 2 decimals becomes
// 1.2345679E+8 with eight significant digits. -0.001 loses its sign as 0.00, and negative decimals
// behave like 0, so 1.5 gives "2".
TEST(GeneralFunctionsPure, CellTextIsFixedWithEightSignificantDigits)
{
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    const Case cases[] = {
        {1.23456, 3, "1.235"},   {2.5, 2, "2.50"},         {1.2345, 3, "1.235"},        {-2.5, 0, "-3"},
        {0, 2, "0.00"},          {123.456789012, 6, "123.456790"}, {0.000123456, 4, "0.0001"}, {9.9999, 2, "10.00"},
        {-0.001, 2, "0.00"},     {123456789, 2, "1.2345679E+8"},   {5e12, 0, "5E+12"},          {1.5, -3, "2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(general_fns::cell_text(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value << " " << c.decimals;
    // Text passes through unchanged whatever the decimal count.
    EXPECT_EQ(general_fns::cell_text(QStringLiteral("abc"), 3), QStringLiteral("abc"));
}

TEST_F(GeneralFunctionsTest, ConversionsAndTextFunctions)
{
    struct Case {
        const char *function;
        std::vector<Value> args;
        Value expected;
    };
    // cint rounds halves to even (2.5 to 2, 3.5 to 4, -7.5 to -8), reads "$" as a hex prefix and
    // gives 0 for unreadable text. hex_to_int treats eight digits as 32 bits ("FFFFFFFF" is -1)
    // and gives 0 for nine. shl(1, 33) gives 2 and shr(-1, 28) gives 15, which fixes the shift
    // semantics these functions must keep.
    const std::vector<Case> cases = {
        {"cint", {Value(2.5)}, Value(2)},
        {"cint", {Value(3.5)}, Value(4)},
        {"cint", {Value("$1F")}, Value(31)},
        {"cint", {Value("abc")}, Value(0)},
        {"cint", {Value(" -7.5 ")}, Value(-8)},
        // beyond the 32-bit range: the nearest value the result holds
        {"cint", {Value(3e9)}, Value(2147483647)},
        {"cint", {Value(-3e9)}, Value(-2147483647 - 1)},
        {"cint", {Value(2147483647.4)}, Value(2147483647)},
        {"cint", {Value(2147483647.5)}, Value(2147483647)},
        {"cint", {Value(-2147483648.5)}, Value(-2147483647 - 1)},
        {"cint", {Value(1e300)}, Value(2147483647)},
        {"cint", {Value(std::int64_t(1) << 40)}, Value(2147483647)},
        {"cint", {Value("$FFFFFFFFFF")}, Value(2147483647)},
        {"cdbl", {Value("abc")}, Value(0.0)},
        {"cdbl", {Value("2.5e3")}, Value(2500.0)},
        {"cdbl", {Value("1e400")}, Value(0.0)},
        {"cstr", {null()}, Value("0")},
        {"cstr", {Value(0.1)}, Value("0.1")},
        {"hex_to_int", {Value("ff")}, Value(255)},
        {"hex_to_int", {Value("xyz")}, Value(0)},
        {"hex_to_int", {Value("FFFFFFFF")}, Value(-1)},
        {"hex_to_int", {Value("123456789")}, Value(0)},
        {"int_to_hex", {Value(255)}, Value("FF")},
        {"int_to_hex", {Value(0)}, Value("0")},
        {"int_to_hex", {Value(-1)}, Value("FFFFFFFF")},
        {"shr", {Value(-1), Value(28)}, Value(15)},
        {"shl", {Value(1), Value(33)}, Value(2)},
        {"shl", {Value(1), Value(31)}, Value(std::int32_t(INT32_MIN))},
        {"left", {Value("abc"), Value(2)}, Value("ab")},
        {"left", {Value("abc"), Value(-1)}, Value("")},
        {"right", {Value("abc"), Value(5)}, Value("abc")},
        {"right", {Value("abcdef"), Value(2)}, Value("ef")},
        {"mid", {Value("abcdef"), Value(2), Value(3)}, Value("bcd")},
        {"mid", {Value("abcdef"), Value(5), Value(9)}, Value("ef")},
        {"mid", {Value("abc"), Value(9), Value(1)}, Value("")},
        {"len", {Value("abcd")}, Value(4)},
        {"log", {Value(1000.0)}, Value(3.0)},
        {"power", {Value(2.0), Value(10.0)}, Value(1024.0)},
        {"power", {null(), null()}, Value(2.0)},
    };
    for (const Case &c : cases) {
        std::vector<Value> args = c.args;
        const Value got = fns.call(QString::fromLatin1(c.function).toUpper(), args);
        // Equality alone would let "0" match 0, so the string-ness of the result must match as
        // well.
        EXPECT_TRUE(px::basic::ops::compare(got, c.expected, px::basic::ops::Compare::Equal) &&
                    got.isString() == c.expected.isString())
            << c.function << " gave " << got.toText().toStdString() << ", expected " << c.expected.toText().toStdString();
    }
    // None of these arguments may be refused.
    EXPECT_TRUE(target.messages.isEmpty()) << target.messages.join(QLatin1Char('\n')).toStdString();
}

// The expected step is the top of the value's decade divided by steps: 25 lies in 10..100, so 100
// / 5 = 20, and 0.05 lies in 0.01..0.1, so 0.1 / 10 = 0.01. An exact decade start such as 1
// belongs to the decade above it, giving 10 / 10 = 1.
TEST_F(GeneralFunctionsTest, LogIncrementIsJustUnderTheDecadeStep)
{
    struct Case {
        double value;
        int steps;
        double step;
    };
    for (const Case &c : {Case{0.5, 10, 0.1}, Case{0.1, 10, 0.1}, Case{1, 10, 1}, Case{25, 5, 20}, Case{0.05, 10, 0.01},
                          Case{999, 10, 100}}) {
        const double got = call("log_increment", {Value(c.value), Value(c.steps)}).toDouble();
        EXPECT_LT(got, c.step) << c.value;
        // Below the step, but by no more than one part in 10^12 of it.
        EXPECT_NEAR(got, c.step, c.step * 1e-12) << c.value;
    }
}

// Each refused call must pause exactly once with a message that starts with the function name and
// names the argument, must return no nonzero number, and must leave both the graph and the grid
// untouched.
TEST_F(GeneralFunctionsTest, ValuesWithoutAResultPauseWithAMessageNamingTheArgument)
{
    struct Case {
        const char *function;
        std::vector<Value> args;
        const char *message_start;
    };
    const std::vector<Case> cases = {
        {"log", {Value(0.0)}, "log: value 0 has no logarithm"},
        {"log", {Value(-5.0)}, "log: value -5 has no logarithm"},
        {"log_increment", {Value(2.0), Value(0)}, "log_increment: step_per_decade is 0"},
        {"log_increment", {Value(-1.0), Value(10)}, "log_increment: value -1 has no decade"},
        {"hex_to_int", {null()}, "hex_to_int: hex_string has no value"},
        {"power", {Value(-8.0), Value(0.5)}, "power: "},
        {"write_to_graph", {Value(0), Value(1.0), Value(2.0), Value(3.0)}, "write_to_graph: sweep_number 0 is below 1"},
        {"write_to_graph", {Value(1), Value("abc"), Value(2.0), Value(3.0)}, "write_to_graph: x_data \"abc\" is not a number"},
        {"add_grid_cells_to_graph", {Value(-3), null(), null(), null(), null(), null(), null()},
         "add_grid_cells_to_graph: sweep_number -3 is below 1"},
        {"write_to_grid", {Value(1), Value(1), Value(2.5), null()}, "write_to_grid: digits has no value"},
    };
    for (const Case &c : cases) {
        target.messages.clear();
        std::vector<Value> args = c.args;
        const Value got = fns.call(QString::fromLatin1(c.function).toUpper(), args);
        // ASSERT ends the loop at the first case whose pause count is wrong, so later messages are
        // not misread.
        ASSERT_EQ(target.messages.size(), 1) << c.function;
        EXPECT_TRUE(target.messages[0].startsWith(QString::fromUtf8(c.message_start))) << target.messages[0].toStdString();
        EXPECT_FALSE(got.isNumber() && got.toDouble() != 0) << c.function;
    }
    EXPECT_TRUE(target.points.empty());
    EXPECT_TRUE(target.cells.empty());
}

TEST_F(GeneralFunctionsTest, WriteToGridGrowsTheGridWithinItsLimit)
{
    target.columns = 3;
    target.rows = 3;
    // Column 3 and row 4 on a 3-by-3 grid are indexes, so the grid grows to 4 columns and 5 rows
    // before the cell is written with 2 decimals.
    call("write_to_grid", {Value(3), Value(4), Value(2.5), Value(2)});
    EXPECT_EQ(target.columns, 4);
    EXPECT_EQ(target.rows, 5);
    EXPECT_EQ(cell(3, 4), QStringLiteral("2.50"));
    call("write_to_grid", {Value(2), Value(-4), Value("text, as it is"), Value(2)}); // row below 0 is row 0
    EXPECT_EQ(cell(2, 0), QStringLiteral("text, as it is"));
    const auto before = target.cells;
    // Column 0 holds the sweep number, so a write there is dropped without a pause.
    call("write_to_grid", {Value(0), Value(1), Value(9.0), Value(2)}); // column 0: nothing
    EXPECT_EQ(target.cells, before);
    EXPECT_TRUE(target.messages.isEmpty());

    // A runaway coordinate is refused before the grid grows.
    call("write_to_grid", {Value(1000000), Value(1000000), Value(1.0), Value(2)});
    call("write_to_grid", {Value(1), Value(100000000), Value(1.0), Value(2)});
    EXPECT_EQ(target.columns, 4);
    EXPECT_EQ(target.rows, 5);
    // Both refused writes pause, and the grid keeps the size it had before them.
    ASSERT_EQ(target.messages.size(), 2);
    EXPECT_TRUE(target.messages[0].startsWith(QStringLiteral("write_to_grid: cell (1000000, 1000000) is beyond")));
}

TEST_F(GeneralFunctionsTest, DefinedVariablesBecomeColumnsSelectorItemsAndRows)
{
    // The arguments run name, title, units, digits, log flag and column; the column count grows to
    // 3 and the title fills the header row.
    call("define_variable", {Value("vin"), Value("Input Voltage"), Value("V"), Value(3), Value(false), Value(2)});
    EXPECT_EQ(target.columns, 3);
    EXPECT_EQ(cell(2, 0), QStringLiteral("Input Voltage"));
    EXPECT_EQ(target.x_items, QStringList{"Input Voltage"});
    EXPECT_EQ(target.y_items, QStringList{"Input Voltage"});
    // The y2 list always starts with "Disabled", so a variable's y2 index is its define order plus
    // one.
    EXPECT_EQ(target.y2_items, (QStringList{"Disabled", "Input Voltage"}));
    call("define_variable", {Value("label"), Value("Label"), null(), null(), null(), Value(-4)}); // column below 1 is 1
    ASSERT_EQ(fns.script_variables.size(), 2u);
    EXPECT_EQ(fns.script_variables[1].grid_column, 1);
    // Digits given as null fall back to 3.
    EXPECT_EQ(fns.script_variables[1].digit_count, 3);
    EXPECT_EQ(target.variables.at(QStringLiteral("label")).toText(), QString()); // defined, holding empty text

    target.variables[QStringLiteral("vin")] = Value(1.23456);
    target.variables[QStringLiteral("label")] = Value("abc");
    fns.sweep_number = 2;
    // Rows are written from row_number, which starts at 1, and not from sweep_number; sweep_number
    // only fills column 0, here "2".
    call("write_variables_to_grid", {});
    EXPECT_EQ(cell(2, 1), QStringLiteral("1.235"));
    EXPECT_EQ(cell(1, 1), QStringLiteral("abc"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("2"));
    target.variables.erase(QStringLiteral("label")); // no such variable: "0"
    call("write_variables_to_grid", {});
    EXPECT_EQ(cell(1, 2), QStringLiteral("0"));
    // Two writes took rows 1 and 2, so the next free row is 3.
    EXPECT_EQ(fns.row_number, 3);
    fns.finish_run();
    // finish_run trims the grid to row_number rows, dropping any rows grown ahead.
    EXPECT_EQ(target.rows, 3);

    call("clear_grid", {});
    EXPECT_EQ(target.rows, 1);
    EXPECT_EQ(target.columns, 2);
    // Only the "Sweep" header cell survives clear_grid.
    EXPECT_EQ(target.cells.size(), 1u);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Sweep"));
    EXPECT_EQ(fns.row_number, 1);

    fns.run_started();
    fns.engine_prepared();
    // Variables defined in one run are gone after the next run starts, and sweep_number is back to
    // 1.
    EXPECT_TRUE(fns.script_variables.empty());
    EXPECT_EQ(fns.sweep_number, 1);
}

TEST_F(GeneralFunctionsTest, RowsPerWriteGrowTheGridGeometricallyAndOthersSeeOnlyTheRowsInUse)
{
    call("define_variable", {Value("v"), Value("V"), null(), Value(1), Value(false), Value(1)});
    target.variables[QStringLiteral("v")] = Value(1.5);
    // Each call writes one row, so this grows the grid by 100000 rows past the header.
    for (int i = 0; i < 100000; ++i)
        call("write_variables_to_grid", {});
    // One resize per doubling, not one per row.
    EXPECT_LT(target.row_count_changes, 40);
    // At least one header row plus 100000 data rows; the grid may hold extra rows grown ahead.
    EXPECT_GE(target.rows, 100001);
    EXPECT_EQ(cell(1, 100000), QStringLiteral("1.5"));

    // Saving (like any other use of the grid) sees exactly the rows written.
    call("save_data_to_file", {Value("data.csv")});
    // Saving trims the grid to exactly 100001 rows, the header plus the rows written.
    EXPECT_EQ(target.rows, 100001);
    call("write_variables_to_grid", {});
    call("write_to_grid", {Value(1), Value(2), Value(7.0), Value(1)});
    // A write_to_grid to an existing row still leaves the grid sized to the rows in use, now
    // 100002.
    EXPECT_EQ(target.rows, 100002);
    call("write_variables_to_grid", {});
    fns.finish_run(); // and the run's end leaves the grid as long as what was written
    EXPECT_EQ(target.rows, 100003);
    EXPECT_EQ(cell(1, 100002), QStringLiteral("1.5"));
}

TEST_F(GeneralFunctionsTest, VariablesToGraphWriteUsablePointsAndSelectTheirAxes)
{
    for (const char *n : {"a", "b", "c"})
        call("define_variable", {Value(n), Value(QStringLiteral("T") + QLatin1String(n)), null(), null(), null(), null()});
    target.variables[QStringLiteral("a")] = Value(1.0);
    target.variables[QStringLiteral("b")] = Value("2.5");
    fns.sweep_number = 3;
    target.y2_shown = true;
    call("write_variables_to_graph", {Value("a"), Value("b"), Value("missing")});
    // Names map to x, y and y2 in that order; "2.5" is read as a number, and the missing variable
    // gives 0 on y2 while the point is still written.
    ASSERT_EQ(target.points, (std::vector<Point>{{3, 1.0, 2.5, 0.0}}));
    EXPECT_EQ(target.selector[GraphAxis::x], 0);
    EXPECT_EQ(target.selector[GraphAxis::y], 1);
    // While y2 is shown, a name that is not defined sets the y2 selector to 0, the "Disabled"
    // entry.
    EXPECT_EQ(target.selector[GraphAxis::y2], 0);
    call("write_variables_to_graph", {Value("b"), Value("a"), Value("c")}); // c holds empty text: no point
    EXPECT_EQ(target.points.size(), 1u);
    EXPECT_EQ(target.selector[GraphAxis::x], 1);
    // c is the third variable defined, so its y2 index is 2 + 1 = 3.
    EXPECT_EQ(target.selector[GraphAxis::y2], 3);
    target.y2_shown = false;
    call("write_variables_to_graph", {Value("b"), Value("a"), Value("c")});
    // With y2 hidden, y2 is set to "Disabled" whatever name is given.
    EXPECT_EQ(target.selector[GraphAxis::y2], 0);
    EXPECT_TRUE(target.messages.isEmpty());

    // A zero on a log axis is written and pauses with the last axis named.
    target.log_axes[GraphAxis::x] = target.log_axes[GraphAxis::y2] = true;
    target.variables[QStringLiteral("a")] = Value(0);
    call("write_variables_to_graph", {Value("a"), Value("b"), Value("zero")});
    EXPECT_EQ(target.points.size(), 2u);
    // y is linear, so only the x and y2 zeros pause, in axis order.
    EXPECT_EQ(target.messages, (QStringList{"Writing 0 to log_scale x-axis", "Writing 0 to log_scale y2-axis"}));
    // Curves above 15 take nothing and say nothing.
    fns.sweep_number = 16;
    call("write_variables_to_graph", {Value("b"), Value("b"), Value("b")});
    // An explicit sweep number of 16 in write_to_graph is ignored in the same way.
    call("write_to_graph", {Value(16), Value(1.0), Value(2.0), Value(3.0)});
    EXPECT_EQ(target.points.size(), 2u);
    EXPECT_EQ(target.messages.size(), 2);
}

TEST_F(GeneralFunctionsTest, GridCellsToGraphReadNumbersOrZero)
{
    target.columns = 3;
    target.rows = 3;
    target.cells[{1, 1}] = QStringLiteral("1.5");
    target.cells[{2, 1}] = QStringLiteral("abc");
    target.cells[{2, 2}] = QStringLiteral("-4");
    // After the sweep come (column, row) pairs for x, y and y2; cells outside the grid or holding
    // non-numbers read as 0, so the first call gives (1.5, 0, 0) and the second (-4, 0 from "abc",
    // 1.5).
    call("add_grid_cells_to_graph", {Value(2), Value(1), Value(1), Value(2), Value(-1), Value(9), Value(9)});
    call("add_grid_cells_to_graph", {Value(2), Value(2), Value(2), Value(2), Value(1), Value(1), Value(1)});
    EXPECT_EQ(target.points, (std::vector<Point>{{2, 1.5, 0, 0}, {2, -4, 0, 1.5}}));
    EXPECT_EQ(target.graph_repaints, 0);
}

TEST_F(GeneralFunctionsTest, AxisTitlesAtTheEndOfARunFollowTheSelectors)
{
    call("define_variable", {Value("vin"), Value("Input Voltage"), Value("V"), null(), Value(true), Value(1)});
    call("define_variable", {Value("eff"), Value("Efficiency"), Value(""), null(), null(), Value(2)});
    call("define_variable", {Value("iout"), Value("Output Current"), Value("A"), null(), Value(true), Value(3)});
    target.selector = {{GraphAxis::x, 0}, {GraphAxis::y, 1}, {GraphAxis::y2, 3}};
    // Each title comes from the variable at the selector's index in define order, with y2 offset
    // by one for "Disabled".
    fns.apply_axis_titles();
    EXPECT_EQ(target.axes[GraphAxis::x].title, QStringLiteral("Input Voltage"));
    EXPECT_TRUE(target.axes[GraphAxis::x].show_units);
    EXPECT_TRUE(target.log_axes[GraphAxis::x]);
    EXPECT_EQ(target.axes[GraphAxis::y].title, QStringLiteral("Efficiency"));
    // Units given as empty text are hidden, just as units that are absent.
    EXPECT_FALSE(target.axes[GraphAxis::y].show_units);
    EXPECT_FALSE(target.log_axes[GraphAxis::y]);
    EXPECT_EQ(target.axes[GraphAxis::y2].title, QStringLiteral("Output Current"));
    EXPECT_EQ(target.axes[GraphAxis::y2].units, QStringLiteral("A"));
    EXPECT_EQ(target.log_axes.count(GraphAxis::y2), 0u); // the second y axis keeps its scale
}

TEST_F(GeneralFunctionsTest, SetAxisWithoutUnitsHidesThem)
{
    call("set_x_axis", {Value("Load"), Value(""), Value(1), Value(true), Value(0.5), Value(2.0), Value(2), Value(true),
                        Value(4), Value(5)});
    const ScriptAxisSettings &x = target.axes[GraphAxis::x];
    EXPECT_EQ(x.title, QStringLiteral("Load"));
    // Empty units are stored as a single space and hidden.
    EXPECT_EQ(x.units, QStringLiteral(" "));
    EXPECT_FALSE(x.show_units);
    EXPECT_TRUE(x.log_scale && x.with_scale && x.auto_range);
    EXPECT_EQ(std::make_tuple(x.range, x.minimum, x.maximum, x.decimal_count, x.major_inc, x.minor_inc),
              std::make_tuple(1, 0.5, 2.0, 2, 4, 5));
    call("set_y2_axis", {Value("Temp"), Value("C"), Value(0), Value(false), Value(0.0), Value(9.0), Value(1)});
    // With these seven arguments with_scale ends false, while the nonempty units "C" stay shown.
    EXPECT_FALSE(target.axes[GraphAxis::y2].with_scale);
    EXPECT_TRUE(target.axes[GraphAxis::y2].show_units);
}

TEST_F(GeneralFunctionsTest, FilesMemoAndUnknownNames)
{
    // The directory and the file made in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("data.csv"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A path that does not exist is skipped without a box or a pause, so only the existing file
    // reaches the target.
    call("load_data_from_file", {Value(dir.filePath(QStringLiteral("missing.csv")))});
    call("load_data_from_file", {Value(existing)});
    EXPECT_EQ(target.loaded, QStringList{existing});
    call("save_data_to_file", {Value(existing)});
    EXPECT_TRUE(target.boxes.isEmpty());
    target.save_fails = true;
    call("save_data_to_file", {Value(existing)});
    call("save_data_to_file", {null()});
    // A failed save and a null file name each produce the same error box.
    EXPECT_EQ(target.boxes, (QStringList{"Error|Invalid File Name", "Error|Invalid File Name"}));

    call("memo_show", {null()});
    // With no caption given, memo_show falls back to a fixed default.
    EXPECT_EQ(target.memo_caption, QStringLiteral("PX2400"));
    call("memo_add_line", {Value("one")});
    // A number is added to the memo as its text, "2.5".
    call("memo_add_line", {Value(2.5)});
    EXPECT_EQ(target.memo, (QStringList{"one", "2.5"}));
    EXPECT_EQ(call("prompt_user", {Value("c"), Value("p"), Value("given")}).toText(), QStringLiteral("given"));
    EXPECT_TRUE(call("send_spi_data", {Value(1), Value(2), Value(3)}).isEmpty());
    // An unknown name and a function with nothing behind it both return an empty value without
    // pausing.
    EXPECT_TRUE(call("no_such_function", {}).isEmpty());
    EXPECT_TRUE(target.messages.isEmpty());
}

TEST_F(GeneralFunctionsTest, DelaysRunOnTheApplicationClock)
{
    ManualClock clock(1'000'000);
    ScopedClock use(clock);
    struct Case {
        const char *function;
        int delay;
        std::int64_t waited_ms;
    };
    // delay_ms below 1 waits 1 ms when negative but nothing when 0, while delay_sec(0) still waits
    // one 500 ms tick.
    for (const Case &c : {Case{"delay_ms", 0, 0}, Case{"delay_ms", -5, 1}, Case{"delay_ms", 250, 250},
                          Case{"delay_sec", 0, 500}, Case{"delay_sec", 2, 2000}, Case{"delay_min", 1, 60000}}) {
        const std::int64_t start = clock.now_ms();
        call(c.function, {Value(c.delay)});
        EXPECT_EQ(clock.now_ms() - start, c.waited_ms) << c.function << " " << c.delay;
    }
    // Stop at 3.2 s into delay_sec(10): the wait ends at the next 500 ms tick.
    const std::int64_t start = clock.now_ms();
    // Captures clock and start by reference, so each check sees how much time the wait has used so
    // far.
    target.stop = [&] { return clock.now_ms() - start >= 3200; };
    call("delay_sec", {Value(10)});
    // The stop is checked once per 500 ms tick, so a request at 3200 ms ends the wait at 3500 ms,
    // not at 10 s.
    EXPECT_EQ(clock.now_ms() - start, 3500);
}

TEST_F(GeneralFunctionsTest, ProgramsCallEveryDeclaration)
{
    ScriptFunctionRegistry registry;
    fns.register_functions(registry);
    // One registry entry per declaration, so each declared function can be called from a program.
    EXPECT_EQ(registry.entries().size(), std::size_t(GeneralFunctions::declarations().size()));
    px::basic::BasicEngine engine;
    // From here on, variables defined and read by the functions live in the engine, the same store
    // the program uses.
    target.engine = &engine;
    engine.setLines(QStringList{
        QStringLiteral("Dim vin, h, p, s"),
        QStringLiteral("define_variable(\"vin\", \"Input Voltage\", \"V\", 2, False, 1)"),
        QStringLiteral("define_variable(\"made_by_host\", \"Host\", \"\", 2, False, 2)"),
        QStringLiteral("vin = 4.5"),
        QStringLiteral("write_variables_to_grid"),
        QStringLiteral("h = hex_to_int(\"1f\")"),
        QStringLiteral("p = power(3, 2)"),
        QStringLiteral("s = mid(\"abcdef\", 2, 3) + cstr(cint(2.5))"),
        QStringLiteral("memo_add_line(s)"),
    });
    QString error;
    // Registration runs before compile and execute, as the program calls these functions by name.
    ASSERT_TRUE(registry.register_into(engine, &error)) << error.toStdString();
    ASSERT_TRUE(engine.compile()) << engine.errorMessage().toStdString();
    ASSERT_TRUE(engine.execute()) << engine.errorMessage().toStdString();
    // vin was defined with 2 digits, so 4.5 is written as "4.50" in column 1 of row 1.
    EXPECT_EQ(cell(1, 1), QStringLiteral("4.50"));
    EXPECT_EQ(cell(2, 1), QString()); // a variable made by define_variable holds empty text
    EXPECT_EQ(engine.variable(QStringLiteral("h")).toInt64(), 31);
    EXPECT_EQ(engine.variable(QStringLiteral("p")).toDouble(), 9.0);
    // mid gives "bcd" and cint(2.5) rounds to 2, so s is "bcd2".
    EXPECT_EQ(target.memo, QStringList{"bcd2"});
}
