/*
 * Provides the general script functions: graph and spreadsheet-grid recording, the memo, prompts,
 * delays, conversions, string and bit helpers, logarithms and powers. Each declaration registers
 * the same callback into call, which finds the operation by its upper-case name, wraps the
 * arguments in ScriptArguments, runs dispatch and pauses the program with the message of any
 * failed argument. The value-only conversions live in general_fns and dispatch uses them. Per-run
 * state (sweep_number, row_number, the defined variables and a reserve of grid rows) is reset by
 * run_started and engine_prepared. It is settled by finish_run, which trims the reserve and titles
 * the axes.
 */
#include "script/general_functions.h"

#include "core/clock.h"
#include "script/basic/builtins.h"
#include "script/script_arguments.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using px::basic::RuntimeError;
using px::basic::Value;

namespace {

// The declarations as programs see them, in the order of `Op`. power and hex_to_int are
// procedures whose call-backs still give a value; the engine lets a program use it.
const QStringList declaration_texts = {
    QStringLiteral("procedure define_variable(name:string; axis_title:string; units:string; digit_count:integer; "
                   "log_scale:boolean; grid_column:integer)"),
    QStringLiteral("procedure write_variables_to_graph(x_variable:string; y_variable:string; y2_variable:string)"),
    QStringLiteral("procedure write_variables_to_grid()"),
    QStringLiteral("procedure write_to_graph(sweep_number:integer; x_data:extended; y_data:extended; y2_data:extended)"),
    QStringLiteral("procedure write_to_grid(column:integer; row:integer; value:variant; digits:integer)"),
    QStringLiteral("procedure add_grid_cells_to_graph(sweep_number:integer; columnx:integer; rowx:integer; "
                   "columny:integer; rowy:integer; columny2:integer; rowy2:integer)"),
    QStringLiteral("procedure set_sweep_number(sweep_number:integer)"),
    QStringLiteral("procedure set_row_number(row_number:integer)"),
    QStringLiteral("procedure clear_graph()"),
    QStringLiteral("procedure clear_grid()"),
    QStringLiteral("procedure set_graph_title(title:string; subtitle:string)"),
    QStringLiteral("procedure set_x_axis(title:string; units:string; range:integer; auto_range:Boolean; "
                   "min_value:extended; max_value:extended; digit_count:integer; log_scale:boolean; "
                   "major_inc:integer; minor_inc:integer)"),
    QStringLiteral("procedure set_y_axis(title:string; units:string; range:integer; auto_range:Boolean; "
                   "min_value:extended; max_value:extended; digit_count:integer; log_scale:boolean; "
                   "major_inc:integer; minor_inc:integer)"),
    QStringLiteral("procedure set_y2_axis(title:string; units:string; range:integer; auto_range:Boolean; "
                   "min_value:extended; max_value:extended; digit_count:integer)"),
    QStringLiteral("procedure show_y2_axis()"),
    QStringLiteral("procedure hide_y2_axis()"),
    QStringLiteral("procedure load_data_from_file(filename:string)"),
    QStringLiteral("procedure save_data_to_file(filename:string)"),
    QStringLiteral("procedure memo_show(title:string)"),
    QStringLiteral("procedure memo_hide()"),
    QStringLiteral("procedure memo_clear()"),
    QStringLiteral("procedure memo_add_line(s:string)"),
    QStringLiteral("function prompt_user(caption:string; prompt:string; default:string):string"),
    QStringLiteral("procedure update_watch_list()"),
    QStringLiteral("procedure delay_ms(delay:integer)"),
    QStringLiteral("procedure delay_sec(delay:integer)"),
    QStringLiteral("procedure delay_min(delay:integer)"),
    QStringLiteral("function cdbl(value:variant):double"),
    QStringLiteral("function cint(value:variant):integer"),
    QStringLiteral("function cstr(value:variant):string"),
    QStringLiteral("function left(s:string; count:integer):string"),
    QStringLiteral("function right(s:string; count:integer):string"),
    QStringLiteral("function mid(s:string; start:integer; count:integer):string"),
    QStringLiteral("function len(s:string):integer"),
    QStringLiteral("procedure hex_to_int(hex_string:string)"),
    QStringLiteral("function int_to_hex(value:integer):string"),
    QStringLiteral("function shl(value:integer; count:byte):integer"),
    QStringLiteral("function shr(value:integer; count:byte):integer"),
    QStringLiteral("function log(value:extended):extended"),
    QStringLiteral("function log_increment(value:extended; step_per_decade:integer):extended"),
    QStringLiteral("procedure power(base:extended; exponent:extended)"),
    QStringLiteral("procedure send_spi_data(index:integer; data:longint; byte_count:byte)"),
};

// The enumerators must stay in the same order as declaration_texts, because op_index stores each
// declaration's position and dispatch casts that position to Op; a new declaration needs its
// enumerator at the same place.
enum Op {
    op_define_variable,
    op_write_variables_to_graph,
    op_write_variables_to_grid,
    op_write_to_graph,
    op_write_to_grid,
    op_add_grid_cells_to_graph,
    op_set_sweep_number,
    op_set_row_number,
    op_clear_graph,
    op_clear_grid,
    op_set_graph_title,
    op_set_x_axis,
    op_set_y_axis,
    op_set_y2_axis,
    op_show_y2_axis,
    op_hide_y2_axis,
    op_load_data_from_file,
    op_save_data_to_file,
    op_memo_show,
    op_memo_hide,
    op_memo_clear,
    op_memo_add_line,
    op_prompt_user,
    op_update_watch_list,
    op_delay_ms,
    op_delay_sec,
    op_delay_min,
    op_cdbl,
    op_cint,
    op_cstr,
    op_left,
    op_right,
    op_mid,
    op_len,
    op_hex_to_int,
    op_int_to_hex,
    op_shl,
    op_shr,
    op_log,
    op_log_increment,
    op_power,
    op_send_spi_data,
};

// Declared spelling and parameter names of one operation, handed to ScriptArguments so its
// messages name the function and parameter as the program declared them.
struct OpInfo {
    QString name; // as declared
    QStringList parameters;
};

// Upper-case name to operation, with the declared names for the argument messages.
const QHash<QString, int> &op_index()
{
    // Built once: the name is the text between the first space and the '(', e.g. "function
    // cdbl(value:variant):double" gives "cdbl", stored as "CDBL" with position 27.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int i = 0; i < declaration_texts.size(); ++i) {
            const QString &d = declaration_texts[i];
            const qsizetype start = d.indexOf(QLatin1Char(' ')) + 1;
            h.insert(d.mid(start, d.indexOf(QLatin1Char('(')) - start).toUpper(), i);
        }
        return h;
    }();
    return index;
}

const std::vector<OpInfo> &op_infos()
{
    // Same name cut as op_index, keeping the declared case; the parameter list is filled from the
    // declaration text by the registry's parser, in declaration order.
    static const std::vector<OpInfo> infos = [] {
        std::vector<OpInfo> v;
        for (const QString &d : declaration_texts) {
            OpInfo info;
            const qsizetype start = d.indexOf(QLatin1Char(' ')) + 1;
            info.name = d.mid(start, d.indexOf(QLatin1Char('(')) - start);
            ScriptFunctionRegistry::hint_from_declaration(d, nullptr, &info.parameters);
            v.push_back(std::move(info));
        }
        return v;
    }();
    return infos;
}

// True only when parseReal accepts the whole text; out is the parsed number then.
bool number_of(const QString &text, double &out) { return px::basic::parseReal(text, out); }

} // namespace

// ---- Pure functions ----

namespace general_fns {

// Formats a number for a grid cell with a fixed count of decimals (clamped to 0..18), working on
// the number's first eight significant digits; non-finite values become NAN, INF or -INF and zero
// becomes "0" or "0." followed by the zeros.
QString cell_text(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 18);
    if (!std::isfinite(value))
        return value != value ? QStringLiteral("NAN") : value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return decimals == 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(decimals, QLatin1Char('0'));
    // Eight significant digits as decimal digits d1..d8 with value = d1.d2...d8 x 10^exponent;
    // the decimals are then cut from these digits, rounding half away from zero.
    const QString e_form = QString::number(std::fabs(value), 'e', 7); // "1.2345600e+00"
    // The eight significant digits without the point, e.g. 3.14159 gives "31415900" with exponent
    // 0.
    QString digits = e_form.left(1) + e_form.mid(2, 7);
    int exponent = e_form.mid(e_form.indexOf(QLatin1Char('e')) + 1).toInt();
    const bool negative = value < 0;
    // Values of 1e8 or more keep exponent form: 123456789 gives "1.2345679E+8", its trailing zeros
    // removed, and the decimals are not applied.
    if (exponent + 1 > 8) {
        // More than eight digits before the point: exponent form with the eight digits.
        QString mantissa = digits.left(1);
        QString rest = digits.mid(1);
        while (rest.endsWith(QLatin1Char('0')))
            rest.chop(1);
        if (!rest.isEmpty())
            mantissa += QLatin1Char('.') + rest;
        return (negative ? QStringLiteral("-") : QString()) + mantissa + QStringLiteral("E+") + QString::number(exponent);
    }
    // E.g. 3.14159 with 2 decimals keeps 0 + 1 + 2 = 3 digits, "314", and the fourth digit '4'
    // rounds nothing, giving "3.14".
    const int keep = exponent + 1 + decimals; // digits kept from d1
    // The value lies wholly below the last kept decimal, e.g. 0.0001 with 2 decimals (keep -1), so
    // it shows as zero.
    if (keep < 0) {
        digits = QStringLiteral("0");
        exponent = 0;
    } else if (keep < 8) {
        // With keep 0 the test digit is d1 itself: 0.006 with 2 decimals truncates to nothing and
        // rounds up to "1" at exponent -2, giving "0.01", while 0.004 gives "0.00".
        const bool up = digits.at(keep) >= QLatin1Char('5');
        digits.truncate(keep);
        // The carry runs from the last kept digit toward d1; if every kept digit was 9 they all
        // become 0 and a leading 1 is added, e.g. 9.996 with 2 decimals becomes "1000" with
        // exponent 1, giving "10.00".
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (digits[i] == QLatin1Char('9')) {
                    digits[i] = QLatin1Char('0');
                } else {
                    digits[i] = QChar(digits[i].unicode() + 1);
                    break;
                }
            }
            if (i < 0) {
                digits.prepend(QLatin1Char('1'));
                ++exponent;
            }
        }
        // Reached when keep is 0 and the test digit is below 5.
        if (digits.isEmpty()) {
            digits = QStringLiteral("0");
            exponent = 0;
        }
    }
    // Place the point: integer digits are exponent + 1 (at least the one zero).
    QString integer_part, fraction;
    // A negative exponent places leading zeros after "0.": digits "1" at exponent -2 give the
    // fraction "01".
    const int int_digits = exponent + 1;
    if (int_digits > 0) {
        integer_part = digits.left(int_digits);
        while (integer_part.size() < int_digits)
            integer_part += QLatin1Char('0');
        fraction = digits.mid(int_digits);
    } else {
        integer_part = QStringLiteral("0");
        fraction = QString(-int_digits, QLatin1Char('0')) + digits;
    }
    // Fewer than eight significant digits in the fraction are padded with zeros, e.g. 1.5 with 10
    // decimals gives "1.5000000000".
    if (fraction.size() > decimals)
        fraction.truncate(decimals);
    while (fraction.size() < decimals)
        fraction += QLatin1Char('0');
    // A negative value that rounds to all zeros, such as -0.001 with 2 decimals, is shown as
    // "0.00" without a sign.
    bool all_zero = true;
    for (const QChar c : integer_part + fraction)
        all_zero = all_zero && c == QLatin1Char('0');
    QString text = integer_part;
    if (decimals > 0)
        text += QLatin1Char('.') + fraction;
    return negative && !all_zero ? QLatin1Char('-') + text : text;
}

// Text that parses as a number is formatted as above; any other text is returned unchanged.
QString cell_text(const QString &text, int decimals)
{
    double v = 0;
    return number_of(text, v) ? cell_text(v, decimals) : text;
}

// A value the engine cannot turn into text gives an empty string instead of raising the error.
QString text_of(const Value &value)
{
    try {
        return value.toText();
    } catch (const RuntimeError &) {
        return QString();
    }
}

// Text that is not a number gives 0.
double cdbl(const QString &text)
{
    double v = 0;
    return number_of(text, v) && std::isfinite(v) ? v : 0.0; // "1e400" is no usable number either
}

// Numbers are rounded half to even ("2.5" gives 2, "3.5" gives 4) and clamped to the 32-bit range,
// NaN gives 0; text parseReal rejects is tried as an integer and clamped the same way; anything
// else gives 0.
std::int32_t cint(const QString &text)
{
    constexpr std::int64_t lowest = INT32_MIN, highest = INT32_MAX;
    double v = 0;
    if (number_of(text, v)) {
        // Beyond the integer range the result is the nearest end of it.
        if (std::isnan(v))
            return 0;
        // The range ends are tested on the double before rounding, so values past either end never
        // reach the conversion.
        if (v <= double(lowest))
            return std::int32_t(lowest);
        if (v >= double(highest))
            return std::int32_t(highest);
        return std::int32_t(std::clamp(px::basic::roundHalfEven(v), lowest, highest));
    }
    std::int64_t n = 0;
    if (px::basic::parseInteger(text, n))
        return std::int32_t(std::clamp(n, lowest, highest));
    return 0;
}

// A count of 0 or below gives an empty string; a count above the length gives the whole string.
QString left(const QString &s, std::int64_t count)
{
    return count <= 0 ? QString() : s.left(qsizetype(std::min<std::int64_t>(count, s.size())));
}

QString right(const QString &s, std::int64_t count)
{
    return count <= 0 ? QString() : s.right(qsizetype(std::min<std::int64_t>(count, s.size())));
}

// E.g. mid("abcdef", 3, 2) gives "cd" and mid("abc", 0, 2) gives "ab"; a start past the end or a
// count of 0 or below gives an empty string.
QString mid(const QString &s, std::int64_t start, std::int64_t count)
{
    // Positions count from 1; a start before 1 reads from the first character.
    start = std::max<std::int64_t>(start, 1);
    if (count <= 0 || start > s.size())
        return QString();
    // The count is capped at the length, and QString::mid stops at the end of the string anyway.
    return s.mid(qsizetype(start - 1), qsizetype(std::min<std::int64_t>(count, s.size())));
}

// One to eight hexadecimal digits after trimming, read as unsigned 32 bits and returned as a
// signed value, so "FFFFFFFF" gives -1 and "1A" gives 26; empty, longer, signed, "0x"-prefixed or
// non-hex text gives 0.
std::int32_t hex_to_int(const QString &hex_string)
{
    const QString t = hex_string.trimmed();
    if (t.isEmpty() || t.size() > 8)
        return 0;
    bool ok = false;
    const std::uint32_t n = t.toUInt(&ok, 16);
    if (!ok || t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-')) ||
        t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return 0;
    return std::int32_t(n);
}

// Written as unsigned, so -1 becomes "FFFFFFFF"; letters are upper-case and there are no leading
// zeros.
QString int_to_hex(std::int32_t value) { return QString::number(std::uint32_t(value), 16).toUpper(); }

// The shift count is taken modulo 32, so shl(1, 33) gives 2; bits shifted past bit 31 are lost.
std::int32_t shl(std::int32_t value, int count) { return std::int32_t(std::uint32_t(value) << (unsigned(count) % 32u)); }

// A logical shift on the unsigned bits: no sign fill, so shr(-1, 28) gives 15.
std::int32_t shr(std::int32_t value, int count) { return std::int32_t(std::uint32_t(value) >> (unsigned(count) % 32u)); }

// Gives just under one step of a decade split into step_per_decade parts for the decade holding
// value; e.g. value 20 with 10 steps has step 10 * 10 / 10 = 10 and returns just under 10.
double log_increment(double value, int step_per_decade)
{
    // The 1e-8 nudge puts an exact decade start into its own decade: 0.1 becomes 0.10000001, whose
    // log -0.99999996 truncates to 0, then e = -1 and the step is 0.1 rather than 0.01.
    const double v = value + 1e-8;
    const double l = std::trunc(std::log10(v));
    // trunc moves values below 1 toward zero, so one is taken off there: 0.5 has log -0.301,
    // truncated to 0, so e = -1.
    const double e = v >= 1 ? l : l - 1;
    const double step = std::pow(10.0, e) * 10.0 / step_per_decade;
    // Just under the step; from about 8 up a double cannot hold 1e-15 less, so the next
    // smaller double stands for it.
    const double under = step - 1e-15;
    // For a negative step (negative step_per_decade) the next double is taken toward zero, which
    // is again the smaller magnitude.
    return under != step ? under : std::nextafter(step, step > 0 ? -HUGE_VAL : HUGE_VAL);
}

} // namespace general_fns

// ---- Registration and dispatch ----

const QStringList &GeneralFunctions::declarations() { return declaration_texts; }

// Each callback captures this, so the object must outlive the registry's use of them.
void GeneralFunctions::register_functions(ScriptFunctionRegistry &registry)
{
    for (const QString &d : declaration_texts)
        registry.add(d, [this](const QString &name, std::vector<Value> &args) { return call(name, args); });
}

Value GeneralFunctions::call(const QString &name, std::vector<Value> &args)
{
    // Lookup is case-insensitive because the upper-cased name is matched against the upper-cased
    // keys.
    const auto it = op_index().constFind(name.toUpper());
    // send_spi_data is declared here but answered like an unknown name: pending events are
    // processed and an empty value returned, with no argument checks.
    if (it == op_index().constEnd() || it.value() == op_send_spi_data) {
        target_.process_events();
        return Value();
    }
    const OpInfo &info = op_infos()[std::size_t(it.value())];
    // Arguments are read in dispatch; any failure is collected in a and reported once afterwards,
    // while the failure value dispatch chose is still returned.
    ScriptArguments a(info.name, info.parameters, args);
    Value result = dispatch(it.value(), a);
    if (a.failed())
        target_.pause_with_message(a.message());
    return result;
}

// A curve below 1 fails the argument; a curve above max_curve returns false without a message, so
// the caller silently records nothing.
bool GeneralFunctions::curve_usable(ScriptArguments &a, int parameter, int curve)
{
    if (curve < 1) {
        a.fail(parameter, QStringLiteral("%1 is below 1 (curves are 1 to %2)").arg(curve).arg(max_curve));
        return false;
    }
    return curve <= max_curve; // curves above 15 take nothing
}

// Makes room for a cell at (column, row) within max_grid_columns and max_grid_cells; column needs
// column + 1 columns because column 0 holds the sweep numbers. With reserve the grid grows ahead
// of need and the surplus is tracked for drop_reserved_rows.
bool GeneralFunctions::grow_grid(ScriptArguments *a, const QString &function, int column, int row, bool reserve)
{
    const int columns = std::max(target_.grid_column_count(), column + 1);
    int rows = std::max(target_.grid_row_count(), row + 1);
    if (column >= max_grid_columns || std::int64_t(columns) * rows > max_grid_cells) {
        const QString problem = QStringLiteral("cell (%1, %2) is beyond the spreadsheet's limit of %3 columns and %4 cells")
                                    .arg(column)
                                    .arg(row)
                                    .arg(max_grid_columns)
                                    .arg(max_grid_cells);
        // A caller with argument state reports through it; write_variables_to_grid has none and
        // passes null, so the report pauses directly.
        if (a)
            a->fail_with(function + QStringLiteral(": ") + problem);
        else
            target_.pause_with_message(function + QStringLiteral(": ") + problem);
        return false;
    }
    if (columns > target_.grid_column_count())
        target_.set_grid_column_count(columns);
    // A write without reserve first gives back any reserved rows, so the row count it then
    // computes counts real rows only.
    if (!reserve) {
        drop_reserved_rows();
        rows = std::max(target_.grid_row_count(), row + 1);
    } else {
        // reserved_until_ is the row count the last reserve left; any other count means the
        // reserve was dropped or the grid was resized elsewhere, so every present row counts as in
        // use.
        if (reserved_until_ < 0 || target_.grid_row_count() != reserved_until_)
            rows_in_use_ = target_.grid_row_count(); // no reserve (or someone else resized)
        rows_in_use_ = std::max(rows_in_use_, row + 1);
        // Growth doubles the row count, capped at the cells limit for this many columns, but never
        // below row + 1: with 10 rows and row 10 written, rows_in_use_ becomes 11 and the grid
        // becomes 20 rows, reserved up to 20; a later write to row 11 then fits without resizing.
        if (rows > target_.grid_row_count()) {
            const std::int64_t doubled = std::min<std::int64_t>(2 * std::int64_t(target_.grid_row_count()), max_grid_cells / columns);
            rows = int(std::max<std::int64_t>(rows, doubled));
        }
    }
    if (rows > target_.grid_row_count())
        target_.set_grid_row_count(rows);
    if (reserve)
        reserved_until_ = target_.grid_row_count() > rows_in_use_ ? target_.grid_row_count() : -1;
    return true;
}

// Shrinks the grid back to the rows in use, but only when the row count is still what the reserve
// left, so a resize made elsewhere is kept.
void GeneralFunctions::drop_reserved_rows()
{
    if (reserved_until_ < 0)
        return;
    if (target_.grid_row_count() == reserved_until_ && rows_in_use_ < reserved_until_)
        target_.set_grid_row_count(rows_in_use_);
    reserved_until_ = -1;
}

// Called at the end of a run, so a finished grid shows no reserved empty rows.
void GeneralFunctions::finish_run()
{
    drop_reserved_rows();
    apply_axis_titles();
}

// An unset variable is recorded as "0"; numeric text is formatted to digit_count decimals and
// other text kept as it is.
QString GeneralFunctions::recorded_text(const Value &value, int digit_count) const
{
    if (value.isNull())
        return QStringLiteral("0");
    return general_fns::cell_text(general_fns::text_of(value), digit_count);
}

Value GeneralFunctions::dispatch(int index, ScriptArguments &a)
{
    using namespace general_fns;
    switch (Op(index)) { // whatever else reads or changes the grid sees only the rows in use
    case op_write_to_grid:
    case op_add_grid_cells_to_graph:
    case op_clear_grid:
    case op_load_data_from_file:
    case op_save_data_to_file:
        drop_reserved_rows();
        break;
    default:
        break;
    }
    switch (Op(index)) {
    // digit_count defaults to 3 and grid_column is at least 1; the column is checked against the
    // grid limits, with row 0, before the variable is added.
    case op_define_variable: {
        t_program_variable v;
        v.name = a.text(0, QString());
        v.axis_title = a.text(1, QString());
        v.units = a.text(2, QString());
        v.digit_count = a.integer(3, 3);
        v.log_scale = a.boolean(4, false);
        v.grid_column = std::max(a.integer(5, 1), 1);
        if (a.failed() || !grow_grid(&a, a.function(), v.grid_column, 0))
            return Value();
        define_variable(v);
        return Value();
    }
    case op_write_variables_to_graph: {
        const QString x = a.text(0, QStringLiteral(" "));
        const QString y = a.text(1, QStringLiteral(" "));
        const QString y2 = a.text(2, QStringLiteral(" "));
        if (!a.failed())
            write_variables_to_graph(x, y, y2);
        return Value();
    }
    case op_write_variables_to_grid:
        write_variables_to_grid();
        return Value();
    case op_write_to_graph: {
        // The curve is checked after every argument is read, so one report covers whichever failed
        // first.
        const int curve = a.integer(0, 1);
        const double x = a.real(1, 0), y = a.real(2, 0), y2 = a.real(3, 0);
        if (a.failed() || !curve_usable(a, 0, curve))
            return Value();
        target_.add_graph_point(curve, x, y, y2);
        target_.repaint_graph();
        return Value();
    }
    case op_write_to_grid: {
        const int column = a.integer(0, 1);
        // Rows below 0 go to row 0, which holds the variables' titles.
        const int row = std::max(a.integer(1, 1), 0);
        const QString text = a.text(2, QString());
        // A missing decimals argument is reported rather than taking the default of 0.
        if (a.is_null(3))
            a.fail(3, QStringLiteral("has no value (the number of decimals is needed)"));
        const int digits = a.integer(3, 0);
        // A column below 1 is silently ignored; column 0 is the sweep-number column.
        if (a.failed() || column < 1 || !grow_grid(&a, a.function(), column, row))
            return Value();
        target_.set_grid_cell(column, row, cell_text(text, digits));
        return Value();
    }
    case op_add_grid_cells_to_graph: {
        const int curve = a.integer(0, 1);
        int coordinates[6];
        for (int i = 0; i < 6; ++i)
            coordinates[i] = std::max(a.integer(i + 1, 0), 0);
        if (a.failed() || !curve_usable(a, 0, curve))
            return Value();
        double values[3];
        for (int k = 0; k < 3; ++k) {
            const int column = coordinates[2 * k], row = coordinates[2 * k + 1];
            double v = 0;
            // A cell outside the grid, or one whose text is not a number, plots as 0.
            if (column >= target_.grid_column_count() || row >= target_.grid_row_count() ||
                !number_of(target_.grid_cell(column, row), v))
                v = 0;
            values[k] = v;
        }
        target_.add_graph_point(curve, values[0], values[1], values[2]);
        return Value();
    }
    case op_set_sweep_number: {
        const int n = a.integer(0, 1);
        if (!a.failed())
            sweep_number = n;
        return Value();
    }
    case op_set_row_number: {
        const int n = a.integer(0, 1);
        if (!a.failed())
            row_number = n;
        return Value();
    }
    case op_clear_graph:
        target_.clear_graph();
        return Value();
    case op_clear_grid:
        clear_grid();
        return Value();
    case op_set_graph_title: {
        const QString title = a.text(0, QString()), subtitle = a.text(1, QString());
        if (!a.failed())
            target_.set_graph_titles(title, subtitle);
        return Value();
    }
    case op_set_x_axis:
    case op_set_y_axis:
    case op_set_y2_axis: {
        ScriptAxisSettings s;
        s.title = a.text(0, QString());
        s.units = a.text(1, QString());
        s.range = a.integer(2, 0);
        s.auto_range = a.boolean(3, false);
        s.minimum = a.real(4, 0);
        s.maximum = a.real(5, 0);
        s.decimal_count = a.integer(6, 0);
        // The y2 axis declares only seven parameters, so log scale and the increments are read
        // only for x and y.
        s.with_scale = Op(index) != op_set_y2_axis;
        if (s.with_scale) {
            s.log_scale = a.boolean(7, false);
            s.major_inc = a.integer(8, 0);
            s.minor_inc = a.integer(9, 0);
            // An axis without units shows none and keeps one space as its units.
            s.show_units = !s.units.isEmpty();
            if (s.units.isEmpty())
                s.units = QStringLiteral(" ");
        } else {
            s.show_units = !s.units.isEmpty();
        }
        if (a.failed())
            return Value();
        target_.set_graph_axis(Op(index) == op_set_x_axis ? GraphAxis::x
                               : Op(index) == op_set_y_axis ? GraphAxis::y
                                                            : GraphAxis::y2,
                               s);
        return Value();
    }
    case op_show_y2_axis:
        target_.show_y2_axis(true);
        return Value();
    case op_hide_y2_axis:
        target_.show_y2_axis(false);
        return Value();
    case op_load_data_from_file: {
        const QString file = a.text(0, QString());
        // A name that is empty or is not an existing regular file loads nothing and reports
        // nothing.
        if (!a.failed() && !file.isEmpty() && QFileInfo(file).isFile())
            target_.load_spreadsheet(file);
        return Value();
    }
    case op_save_data_to_file: {
        const QString file = a.text(0, QString());
        // Failure is shown in a message box, not as a paused program.
        if (!a.failed() && (file.isEmpty() || !target_.save_spreadsheet(file)))
            target_.message_box(QStringLiteral("Error"), QStringLiteral("Invalid File Name"));
        return Value();
    }
    case op_memo_show: {
        const QString title = a.text(0, QStringLiteral("PX2400"));
        if (!a.failed())
            target_.memo_show(title);
        return Value();
    }
    case op_memo_hide:
        target_.memo_hide();
        return Value();
    case op_memo_clear:
        target_.memo_clear();
        return Value();
    case op_memo_add_line: {
        const QString s = a.text(0, QString());
        if (!a.failed())
            target_.memo_add_line(s);
        return Value();
    }
    case op_prompt_user: {
        const QString caption = a.text(0, QString()), prompt = a.text(1, QString());
        const QString default_text = a.text(2, QString());
        if (a.failed())
            return Value(QString());
        // The default text is returned so the program keeps a usable value.
        if (target_.stop_requested()) // stopped: no question, the run ends at the next line
            return Value(default_text);
        return Value(target_.prompt_user(caption, prompt, default_text));
    }
    case op_update_watch_list:
        target_.refresh_watch_values();
        return Value();
    case op_delay_ms: {
        const int ms = a.integer(0, 0);
        // A delay of 0 returns at once; any negative delay waits 1 ms.
        if (a.failed() || ms == 0)
            return Value();
        delay_ms(ms < 0 ? 1 : ms);
        return Value();
    }
    case op_delay_sec:
    case op_delay_min: {
        // Read into 64 bits so that minutes times 60 cannot overflow an int.
        const std::int64_t n = a.integer(0, 0);
        if (!a.failed())
            delay_sec(Op(index) == op_delay_min ? n * 60 : n);
        return Value();
    }
    case op_cdbl:
        return Value(cdbl(a.text(0, QStringLiteral("0"))));
    case op_cint: {
        const QString text = a.text(0, QStringLiteral("0"));
        // A failed argument gives 0 rather than converting the fallback text.
        return Value(a.failed() ? 0 : cint(text));
    }
    case op_cstr:
        return Value(a.text(0, QStringLiteral("0")));
    case op_left:
    case op_right: {
        const QString s = a.text(0, QString());
        const int count = a.integer(1, 1);
        if (a.failed())
            return Value(QString());
        return Value(Op(index) == op_left ? left(s, count) : right(s, count));
    }
    case op_mid: {
        const QString s = a.text(0, QString());
        const int start = a.integer(1, 1), count = a.integer(2, 1);
        return Value(a.failed() ? QString() : mid(s, start, count));
    }
    case op_len:
        // The length counts UTF-16 code units, as QString::size does.
        return Value(int(a.text(0, QString()).size()));
    case op_hex_to_int: {
        // A null argument is reported here instead of being read as text.
        if (a.is_null(0)) {
            a.fail(0, QStringLiteral("has no value (hexadecimal text is needed)"));
            return Value(0);
        }
        const QString text = a.text(0, QString());
        return Value(a.failed() ? 0 : hex_to_int(text));
    }
    case op_int_to_hex: {
        const int n = a.integer(0, 0);
        return Value(a.failed() ? QString() : int_to_hex(n));
    }
    case op_shl:
    case op_shr: {
        const int n = a.integer(0, 0);
        // The count is read as a byte; shl and shr then take it modulo 32.
        const int count = a.byte(1, 0);
        if (a.failed())
            return Value(0);
        return Value(Op(index) == op_shl ? shl(n, count) : shr(n, count));
    }
    case op_log: {
        const double v = a.real(0, 0.001);
        if (a.failed())
            return Value(0.0);
        if (v <= 0) {
            a.fail(0, QStringLiteral("%1 has no logarithm (it must be above 0)").arg(px::basic::formatReal(v)));
            return Value(0.0);
        }
        return Value(std::log10(v));
    }
    case op_log_increment: {
        const double v = a.real(0, 0.001);
        const int steps = a.integer(1, 10);
        if (a.failed())
            return Value(0.0);
        // The same 1e-8 nudge as log_increment, so only values it leaves above 0 have a decade.
        if (v + 1e-8 <= 0) {
            a.fail(0, QStringLiteral("%1 has no decade (it must be above 0)").arg(px::basic::formatReal(v)));
            return Value(0.0);
        }
        // Zero steps would divide by zero in the step calculation.
        if (steps == 0) {
            a.fail(1, QStringLiteral("is 0 (a decade needs at least one step)"));
            return Value(0.0);
        }
        return Value(log_increment(v, steps));
    }
    case op_power: {
        const double base = a.real(0, 2), exponent = a.real(1, 1);
        if (a.failed())
            return Value(0.0);
        double r = 0;
        try {
            // powerOf may raise a RuntimeError, whose message is reported under the function's
            // name.
            r = px::basic::powerOf(base, exponent);
        } catch (const RuntimeError &e) {
            a.fail_with(a.function() + QStringLiteral(": ") + e.message());
            return Value(0.0);
        }
        if (!std::isfinite(r)) {
            a.fail_with(a.function() + QStringLiteral(": %1 raised to %2 has no finite result")
                                           .arg(px::basic::formatReal(base), px::basic::formatReal(exponent)));
            return Value(0.0);
        }
        return Value(r);
    }
    case op_send_spi_data:
        break;
    }
    return Value();
}

// ---- Per-run state and the recording algorithms ----

void GeneralFunctions::run_started()
{
    // Row 0 holds the titles, so recording starts at row 1 and curve 1.
    sweep_number = 1;
    row_number = 1;
}

// Definitions are dropped when the engine is prepared, so each program defines its variables anew.
void GeneralFunctions::engine_prepared() { script_variables.clear(); }

void GeneralFunctions::rebuild_axis_selectors()
{
    QStringList titles;
    for (const t_program_variable &v : script_variables)
        titles << v.axis_title;
    // The y2 selector starts with "Disabled", so its items sit one place after the x and y items:
    // variable i is y2 item i + 1.
    target_.set_axis_selector_items(titles, titles, QStringList{QStringLiteral("Disabled")} + titles);
}

// Grows the grid to hold the variable's column, writes its axis title into row 0, and lists it for
// the axis selectors; defining a name again adds a second entry rather than replacing the first.
void GeneralFunctions::define_variable(const t_program_variable &variable)
{
    t_program_variable v = variable;
    v.grid_column = std::max(v.grid_column, 1);
    if (v.grid_column >= target_.grid_column_count())
        target_.set_grid_column_count(v.grid_column + 1);
    target_.set_grid_cell(v.grid_column, 0, v.axis_title);
    target_.add_variable(v.name);
    script_variables.push_back(v);
    rebuild_axis_selectors();
}

void GeneralFunctions::write_variables_to_graph(const QString &x_variable, const QString &y_variable,
                                                const QString &y2_variable)
{
    const QString names[3] = {x_variable, y_variable, y2_variable};
    double values[3] = {0, 0, 0};
    bool usable = true;
    // Unset variables count as 0; if any of the three values is not a number, no point is added
    // and nothing is reported.
    for (int k = 0; k < 3; ++k) {
        const Value v = target_.variable(names[k]);
        const QString text = v.isNull() ? QStringLiteral("0") : general_fns::text_of(v);
        if (!number_of(text, values[k]))
            usable = false;
    }
    if (usable) {
        if (sweep_number < 1) {
            target_.pause_with_message(QStringLiteral("write_variables_to_graph: sweep_number %1 is below 1 (curves are 1 to %2)")
                                           .arg(sweep_number)
                                           .arg(max_curve));
        } else {
            static const GraphAxis axes[3] = {GraphAxis::x, GraphAxis::y, GraphAxis::y2};
            static const char *const axis_names[3] = {"x", "y", "y2"};
            // Writing 0 to a log-scale axis pauses the program with a warning, but the point is
            // still added.
            for (int k = 0; k < 3; ++k)
                if (values[k] == 0 && target_.graph_axis_is_log(axes[k]))
                    target_.pause_with_message(QStringLiteral("Writing 0 to log_scale %1-axis").arg(QLatin1String(axis_names[k])));
            // A sweep above max_curve adds no point, matching curve_usable.
            if (sweep_number <= max_curve) {
                target_.add_graph_point(sweep_number, values[0], values[1], values[2]);
                target_.repaint_graph();
            }
        }
    }
    // The selectors follow the names given: y2 falls back to "Disabled"; x and y keep their item
    // when no name matches, and with duplicate names the last match wins.
    target_.set_axis_selector_index(GraphAxis::y2, 0);
    for (int i = 0; i < int(script_variables.size()); ++i) {
        const QString &name = script_variables[std::size_t(i)].name;
        if (name == x_variable)
            target_.set_axis_selector_index(GraphAxis::x, i);
        if (name == y_variable)
            target_.set_axis_selector_index(GraphAxis::y, i);
        if (name == y2_variable)
            target_.set_axis_selector_index(GraphAxis::y2, i + 1);
    }
    // A hidden y2 axis always leaves its selector on "Disabled".
    if (!target_.y2_axis_shown())
        target_.set_axis_selector_index(GraphAxis::y2, 0);
}

void GeneralFunctions::write_variables_to_grid()
{
    static const QString function = QStringLiteral("write_variables_to_grid");
    // Checked here, because grow_grid would size the grid from a negative row.
    if (row_number < 0) {
        target_.pause_with_message(function + QStringLiteral(": row_number %1 is below 0").arg(row_number));
        return;
    }
    int last_column = 0;
    for (const t_program_variable &v : script_variables)
        last_column = std::max(last_column, std::max(v.grid_column, 1));
    // Reserving rows keeps a long recording from resizing the grid on every row.
    if (!grow_grid(nullptr, function, last_column, row_number, true))
        return;
    for (const t_program_variable &v : script_variables) {
        const QString text = recorded_text(target_.variable(v.name), v.digit_count);
        const int column = std::max(v.grid_column, 1);
        if (column >= target_.grid_column_count())
            target_.set_grid_column_count(column + 1);
        target_.set_grid_cell(column, row_number, text);
        // The sweep number goes into column 0 only inside the loop, so with no variables defined
        // nothing is written, yet row_number still advances.
        target_.set_grid_cell(0, row_number, QString::number(sweep_number));
        target_.repaint_grid();
    }
    // The row count stops at INT32_MAX instead of wrapping to a negative row.
    if (row_number < INT32_MAX)
        ++row_number;
}

void GeneralFunctions::clear_grid()
{
    // Leaves one header row with "Sweep" in the fixed column 0 and one data column, and starts
    // recording at row 1 again.
    target_.clear_grid_cells();
    target_.set_grid_row_count(1);
    target_.set_grid_column_count(2);
    target_.set_grid_fixed_columns(1);
    target_.set_grid_column_width(0, 45);
    target_.set_grid_cell(0, 0, QStringLiteral("Sweep"));
    row_number = 1;
}

void GeneralFunctions::delay_ms(std::int64_t ms)
{
    // In short slices, so that Stop (or SIGTERM, which stops the program) ends a long wait at
    // once instead of after it.
    Clock &clock = app_clock();
    // Remaining time is rounded up to whole milliseconds, so 1 µs left still waits 1 ms; the stop
    // request is checked before every slice.
    const std::int64_t end_us = clock.now_us() + ms * 1000;
    for (;;) {
        const std::int64_t left_ms = (end_us - clock.now_us() + 999) / 1000;
        if (left_ms <= 0 || target_.stop_requested())
            return;
        clock.wait_ms(int(std::min<std::int64_t>(left_ms, delay_slice_ms)));
    }
}

void GeneralFunctions::delay_sec(std::int64_t seconds)
{
    Clock &clock = app_clock();
    const std::int64_t start_us = clock.now_us();
    for (;;) {
        // Waits one tick before the first check, so even 0 or negative seconds wait one tick.
        clock.wait_ms(delay_tick_ms);
        if (target_.stop_requested())
            return;
        // The absolute difference counts a clock reading before the start as elapsed time too.
        const std::int64_t elapsed = std::llabs(clock.now_us() - start_us) / 1'000'000;
        if (elapsed >= seconds)
            return;
    }
}

// Titles the axes from the variables the selectors point at: empty units are passed as absent and
// y2 gets no scale setting; an index outside the variables leaves that axis untitled.
void GeneralFunctions::apply_axis_titles()
{
    const int count = int(script_variables.size());
    auto title_from = [this](GraphAxis axis, const t_program_variable &v, bool with_scale) {
        target_.title_graph_axis(axis, v.axis_title,
                                 v.units.isEmpty() ? std::nullopt : std::optional<QString>(v.units),
                                 with_scale ? std::optional<bool>(v.log_scale) : std::nullopt);
    };
    const int xs = target_.axis_selector_index(GraphAxis::x);
    const int ys = target_.axis_selector_index(GraphAxis::y);
    const int y2s = target_.axis_selector_index(GraphAxis::y2);
    // Item 0 of the x and y selectors is the first variable, so it titles its axis too.
    if (xs >= 0 && xs < count)
        title_from(GraphAxis::x, script_variables[std::size_t(xs)], true);
    if (ys >= 0 && ys < count)
        title_from(GraphAxis::y, script_variables[std::size_t(ys)], true);
    // The y2 item index is one above its variable index because of the "Disabled" item; y2 is
    // titled only when the x index is not negative and the y index is below the variable count.
    if (ys < count && xs >= 0 && y2s > 0 && y2s - 1 < count)
        title_from(GraphAxis::y2, script_variables[std::size_t(y2s - 1)], false);
}
