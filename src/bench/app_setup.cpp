/*
 * Reads and writes the program's settings in one section of an ini file. read_app_settings starts
 * from a default AppSettings and passes each key through a reader that keeps the default whenever
 * the value is missing, unreadable, too long, holds control characters or lies out of range. Some
 * out-of-range values are also named in `refused`. write_app_settings writes the values back under
 * the same keys, and the two step-list helpers convert between a list of lines and its
 * comma-joined form.
 */
#include "bench/app_setup.h"

#include "core/ini_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const QString main_section = QString::fromLatin1(app_settings_section);

// Longest texts taken from a file; a longer value is not something the program wrote.
constexpr qsizetype max_units_length = 16;
constexpr qsizetype max_title_length = 256;
constexpr qsizetype max_formula_length = 4096;
constexpr qsizetype max_step_list_length = 65536;

bool has_control_characters(const QString &text)
{
    // Characters below 0x20 and DEL count here, so a value holding a tab or a newline falls back
    // to its default.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString read_text(const IniFile &f, const QString &key, const QString &fallback, qsizetype max_length)
{
    const QString v = f.read_string(main_section, key, fallback);
    // A text that is too long or holds control characters falls back silently and is never named
    // in `refused`.
    if (v.size() > max_length || has_control_characters(v))
        return fallback;
    return v;
}

// Keys present in the file with a readable value the Sweep page would refuse are named in
// `refused`; missing and unreadable keys quietly take their defaults.
void refuse(QStringList *refused, const QString &key, const QString &value, const QString &why)
{
    // A null `refused` is allowed and records nothing.
    if (refused)
        refused->append(QStringLiteral("\"%1\" = %2: %3").arg(key, value, why));
}

double read_real(const IniFile &f, const QString &key, double fallback, QStringList *refused = nullptr,
                 double lowest = -setup_max_value, bool lowest_included = true)
{
    // NaN marks a missing or non-numeric value, so such keys, and a stored "nan", quietly take the
    // fallback.
    const double v = f.read_float(main_section, key, std::nan(""));
    if (std::isnan(v))
        return fallback;
    // Example: with a lowest of 0, max_dx excludes it and refuses 0, while max_dy includes it and
    // accepts 0.
    const bool too_low = lowest_included ? v < lowest : !(v > lowest);
    if (!std::isfinite(v) || too_low || v > setup_max_value) {
        const QString range = lowest_included ? QStringLiteral("from %1").arg(lowest) : QStringLiteral("above %1").arg(lowest);
        // The refusal quotes the raw text from the file rather than the parsed number.
        refuse(refused, key, f.read_string(main_section, key, {}),
               QStringLiteral("must be %1 up to %2").arg(range).arg(setup_max_value));
        return fallback;
    }
    return v;
}

int read_int(const IniFile &f, const QString &key, int fallback, int lowest, int highest, QStringList *refused = nullptr)
{
    // The lowest long long marks a missing key, so a stored value equal to it is also treated as
    // missing.
    constexpr long long missing = std::numeric_limits<long long>::min();
    const long long v = f.read_integer(main_section, key, missing);
    if (v == missing)
        return fallback;
    if (v < lowest || v > highest) {
        refuse(refused, key, QString::number(v), QStringLiteral("must be from %1 to %2").arg(lowest).arg(highest));
        return fallback;
    }
    return int(v);
}

bool read_flag(const IniFile &f, const QString &key, bool fallback)
{
    return f.read_bool(main_section, key, fallback);
}

} // namespace

const std::vector<int> &setup_step_counts()
{
    // The only step counts the Sweep page offers; the list is built once and shared.
    static const std::vector<int> counts{1, 2, 5, 10, 20, 50, 100};
    return counts;
}

AppSettings read_app_settings(const IniFile &f, QStringList *refused)
{
    AppSettings s;
    const AppSettings d;
    // Keys are numbered from 1, e.g. "formula 1" and "formula title 1" for index 0.
    for (int i = 0; i < formula_record_count; ++i) {
        t_math_record &r = s.formulas[std::size_t(i)];
        const QString n = QString::number(i + 1);
        r.formula = read_text(f, QStringLiteral("formula ") + n, {}, max_formula_length);
        r.title = read_text(f, QStringLiteral("formula title ") + n, {}, max_title_length);
        // A formula whose flag is absent comes back enabled, as long as its syntax check passes.
        r.enabled = read_flag(f, QStringLiteral("formula enabled ") + n, true);
        // A formula that cannot parse would fill its column with nothing; it comes back
        // disabled, its text kept for the user to mend.
        if (r.enabled && !check_formula_syntax(r.formula).ok)
            r.enabled = false;
    }

    s.sweep_start = read_real(f, "sweep start value", d.sweep_start, refused);
    s.sweep_end = read_real(f, "sweep end value", d.sweep_end, refused);
    s.max_dx = read_real(f, "sweep max increment", d.max_dx, refused, 0, false);
    s.max_dx_units = read_text(f, "sweep max increment units", d.max_dx_units, max_units_length);
    s.max_dy = read_real(f, "sweep max change", d.max_dy, refused, 0, true);
    s.max_dy_units = read_text(f, "sweep max change units", d.max_dy_units, max_units_length);
    // Two checks apply: 7 passes the range but is not a listed count, so it gets the default and
    // is named; 0 fails the range, is named by read_int, and since it comes back as the default no
    // second entry is added.
    const int steps = read_int(f, "sweep steps", d.steps, 1, 1000000, refused);
    const auto &counts = setup_step_counts();
    s.steps = std::find(counts.begin(), counts.end(), steps) != counts.end() ? steps : d.steps;
    if (s.steps != steps)
        refuse(refused, QStringLiteral("sweep steps"), QString::number(steps),
               QStringLiteral("must be one of 1, 2, 5, 10, 20, 50, 100"));
    s.sweep_source = read_int(f, "sweep source", d.sweep_source, 0, setup_sweep_source_count - 1, refused);
    // Keys read without `refused` fall back silently when they are out of range.
    s.sweep_meter_selection = read_int(f, "sweep meter index", d.sweep_meter_selection, 0, setup_max_meter_selection);
    s.append = read_flag(f, "sweep append", d.append);
    s.log_sweep = read_flag(f, "sweep log", d.log_sweep);
    s.max_dx_on = read_flag(f, "sweep dx control", d.max_dx_on);
    s.max_dy_on = read_flag(f, "sweep dy control", d.max_dy_on);
    s.bidirectional = read_flag(f, "sweep bidirectional", d.bidirectional);
    // The step start and end take any finite value within the ±setup_max_value range, without a
    // report.
    s.step_start = read_real(f, "step start value", d.step_start);
    s.step_end = read_real(f, "step end value", d.step_end);
    s.step_steps = read_int(f, "step steps", d.step_steps, 1, 1000000);
    s.step_source = read_int(f, "step source", d.step_source, 0, setup_step_source_count - 1, refused);
    s.step_meter_selection = read_int(f, "step meter index", d.step_meter_selection, 0, setup_max_meter_selection);
    s.stepping = read_flag(f, "step enabled", d.stepping);
    s.step_log = read_flag(f, "step log", d.step_log);
    s.step_units = read_text(f, "step units", d.step_units, max_units_length);
    s.step_list = read_text(f, "step list", d.step_list, max_step_list_length);

    s.y_axis_index = read_int(f, "y axis 1 index", d.y_axis_index, 0, setup_max_axis_index);
    s.y2_axis_index = read_int(f, "y axis 2 index", d.y2_axis_index, 0, setup_max_axis_index);
    s.x_axis_index = read_int(f, "x axis index", d.x_axis_index, 0, setup_max_axis_index);
    return s;
}

void write_app_settings(IniFile &f, const AppSettings &s)
{
    const QString &m = main_section;
    f.write_float(m, "sweep start value", s.sweep_start);
    f.write_float(m, "sweep end value", s.sweep_end);
    f.write_float(m, "sweep max increment", s.max_dx);
    f.write_string(m, "sweep max increment units", s.max_dx_units);
    f.write_float(m, "sweep max change", s.max_dy);
    f.write_string(m, "sweep max change units", s.max_dy_units);
    f.write_integer(m, "sweep steps", s.steps);
    f.write_integer(m, "sweep source", s.sweep_source);
    f.write_integer(m, "sweep meter index", s.sweep_meter_selection);
    f.write_bool(m, "sweep append", s.append);
    f.write_bool(m, "sweep log", s.log_sweep);
    f.write_bool(m, "sweep dx control", s.max_dx_on);
    f.write_bool(m, "sweep dy control", s.max_dy_on);
    f.write_bool(m, "sweep bidirectional", s.bidirectional);
    f.write_float(m, "step start value", s.step_start);
    f.write_float(m, "step end value", s.step_end);
    f.write_integer(m, "step steps", s.step_steps);
    f.write_integer(m, "step source", s.step_source);
    f.write_integer(m, "step meter index", s.step_meter_selection);
    f.write_bool(m, "step enabled", s.stepping);
    f.write_bool(m, "step log", s.step_log);
    f.write_string(m, "step units", s.step_units);
    f.write_string(m, "step list", s.step_list);
    f.write_integer(m, "y axis 1 index", s.y_axis_index);
    f.write_integer(m, "y axis 2 index", s.y2_axis_index);
    f.write_integer(m, "x axis index", s.x_axis_index);
    f.write_string(m, "formula 1", s.formulas[0].formula);
    f.write_string(m, "formula 2", s.formulas[1].formula);
    f.write_string(m, "formula title 1", s.formulas[0].title);
    f.write_string(m, "formula title 2", s.formulas[1].title);
    f.write_bool(m, "formula enabled 1", s.formulas[0].enabled);
    f.write_bool(m, "formula enabled 2", s.formulas[1].enabled);
    // Labels are written in groups of four per meter, so 9 labels give a meter count of 2 and only
    // labels 1 to 8 are written.
    const qsizetype meters = s.meter_labels.size() / 4;
    f.write_integer(m, "meter count", meters);
    for (qsizetype i = 0; i < 4 * meters; ++i)
        f.write_string(m, QStringLiteral("label %1").arg(i + 1), s.meter_labels[i]);
}

// Blank lines are dropped and kept lines are left untrimmed, e.g. {"1", " ", "2.5"} gives "1,2.5".
QString step_list_text(const QStringList &lines)
{
    QStringList kept;
    for (const QString &l : lines) {
        if (!l.trimmed().isEmpty())
            kept << l;
    }
    return kept.join(QLatin1Char(','));
}

// The reverse of step_list_text: "1,,2.5" gives {"1", "2.5"}, and a line that itself contained a
// comma comes back as two lines.
QStringList step_list_lines(const QString &text)
{
    QStringList lines;
    for (const QString &part : text.split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty())
            lines << part;
    }
    return lines;
}
