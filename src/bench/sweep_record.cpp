/*
 * Builds and reads the spreadsheet side of a sweep. Numbers become cell text and back, and column
 * 0 carries curve numbers that are checked on import and renumbered when a curve is removed. Meter
 * labels are renamed between each meter's own channel names and the header's numbering across
 * meters. The header row, axis selector lists, axis titles and Maximum dY field settings all
 * derive from the sweep variable index and the selection index. X or y selection i is header
 * column i+1, and y2 selection i is header column i, because y2 has Disabled in front.
 */
#include "bench/sweep_record.h"

#include "bench/sweep_engine.h"

#include <algorithm>
#include <cmath>

QString format_fixed_cell(double value, int decimals)
{
    // NaN and infinities keep QString::number's own text.
    if (!std::isfinite(value))
        return QString::number(value);
    const double magnitude = std::abs(value);
    const int integer_digits = magnitude >= 1 ? int(std::floor(std::log10(magnitude))) + 1 : 1;
    // The digits before the point cap the decimals so that at most 7 digits show. For 123456.78,
    // log10 gives 5.09, so there are 6 integer digits and 1 decimal. Values below 1 count as one
    // integer digit, and 8 or more integer digits clamp to 0 decimals.
    const int shown = std::clamp(7 - integer_digits, 0, decimals);
    return QString::number(value, 'f', shown);
}

QString format_exponent_cell(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const QString text = QString::number(value, 'e', 3); // "1.234e-03"
    const int e = text.indexOf(QLatin1Char('e'));
    // The exponent is re-read as an integer so that its sign and leading zeros can be rewritten:
    // 1.234e-03 becomes 1.234E-3.
    const int exponent = text.mid(e + 1).toInt();
    return text.left(e) + QLatin1Char('E') + (exponent < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QString::number(std::abs(exponent));
}

bool read_cell_number(const QString &cell, double &value)
{
    bool ok = false;
    const double v = cell.trimmed().toDouble(&ok);
    if (ok)
        value = v;
    return ok;
}

int read_curve_number(const QString &cell)
{
    bool ok = false;
    const int n = cell.trimmed().toInt(&ok);
    return ok ? n : 0;
}

QString check_curve_numbers(const std::vector<QStringList> &rows, int first_line)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // An empty row gives an empty cell, which neither parses nor counts as too long, so the
        // row passes.
        const QString cell = rows[i].value(0).trimmed();
        bool integer = false;
        const qlonglong n = cell.toLongLong(&integer);
        // digits too many for 64 bits are as far out of range as any
        const bool too_long = !integer && !cell.isEmpty()
                              && std::all_of(cell.begin() + (cell.front() == QLatin1Char('-') || cell.front() == QLatin1Char('+')), cell.end(),
                                             [](QChar c) { return c.isDigit(); })
                              && cell.size() > 1;
        // Non-integer cells such as text or decimals pass. Only integers below 0 or above
        // max_curve_number, or digit strings too long to parse, stop the check.
        if (too_long || (integer && (n < 0 || n > max_curve_number)))
            return QStringLiteral("Line %1: curve number %2 is outside 0 to %3; nothing was imported.")
                .arg(first_line + qlonglong(i))
                .arg(cell.left(40))
                .arg(max_curve_number);
    }
    return QString();
}

namespace
{
// "V1" -> {'V', 1}; anything else gives channel 0.
struct ChannelName {
    QChar kind;
    int channel = 0;
};
ChannelName channel_name(const QString &label)
{
    if (label.size() < 2 || (label[0] != QLatin1Char('V') && label[0] != QLatin1Char('I')))
        return {};
    bool ok = false;
    const int n = label.mid(1).toInt(&ok);
    // The round trip accepts only the plain decimal spelling of the number after the letter.
    if (!ok || label.mid(1) != QString::number(n))
        return {}; // "V01", "V+1" are names of the user's own
    return {label[0], n};
}
} // namespace

QStringList numbered_meter_labels(const QStringList &labels, int meter_index)
{
    QStringList numbered;
    for (const QString &label : labels) {
        const ChannelName c = channel_name(label);
        // Only channels 1 and 2 belong to a meter. With meter_index 1, I2 becomes I4 (2·1+2),
        // while a label such as V3 or Vin is kept as it stands.
        numbered << (c.channel == 1 || c.channel == 2 ? c.kind + QString::number(2 * meter_index + c.channel)
                                                      : label);
    }
    return numbered;
}

QString meter_label_from_header(const QString &header, int meter_index)
{
    const ChannelName c = channel_name(header);
    // This inverts the numbering: header V3 with meter_index 1 gives own 1, so V1. A header
    // numbered for another meter falls outside 1..2 and comes back unchanged.
    const int own = c.channel - 2 * meter_index;
    if (own == 1 || own == 2)
        return c.kind + QString::number(own);
    return header;
}

QString sweep_column_header(int source)
{
    // Units follow the SweepSource order. GPIB Load has an empty unit, so its header ends in a
    // blank.
    static const char *units[sweep_source_count] = {"(A)", "",     "(V)", "(V)", "(V)",
                                                    "(%)", "(hz)", "(V)", "(V)", "(min)"};
    if (source < 0 || source >= sweep_source_count)
        return QString();
    return sweep_source_names()[source] + QLatin1Char(' ') + QLatin1String(units[source]);
}

QStringList data_header(int source, const std::vector<QStringList> &meter_labels,
                        const QStringList &formula_titles)
{
    QStringList h{QStringLiteral("Sweep"), sweep_column_header(source), QStringLiteral("Efficiency (%)"),
                  QStringLiteral("Power Loss (W)")};
    for (const QStringList &labels : meter_labels)
        for (int j = 0; j < 4; ++j)
            h << labels.value(j);
    h << formula_titles;
    return h;
}

AxisLists sweep_axis_lists(int source, const std::vector<QStringList> &meter_labels,
                           const QStringList &formula_titles)
{
    AxisLists a;
    a.x << sweep_source_names().value(source) << QStringLiteral("Efficiency") << QStringLiteral("Power Loss");
    for (const QStringList &labels : meter_labels)
        for (int j = 0; j < 4; ++j)
            a.x << labels.value(j);
    a.x << formula_titles;
    a.y = a.x;
    // y repeats x's entries. Disabled in front of y2 makes its index one higher than x's for the
    // same column.
    a.y2 = QStringList{QStringLiteral("Disabled")} + a.x;
    return a;
}

namespace
{
QString cut_at_parenthesis(const QString &header)
{
    const int p = header.indexOf(QLatin1Char('('));
    return p < 0 ? header : header.left(p);
}
} // namespace

AxisLists header_axis_lists(const QStringList &header)
{
    AxisLists a;
    // Column 0, the curve number, is skipped, so header column i+1 becomes entry i, as in
    // sweep_axis_lists.
    for (int i = 1; i < header.size(); ++i)
        a.x << cut_at_parenthesis(header[i]);
    a.y = a.x;
    a.y2 = QStringList{QStringLiteral("Disabled")} + a.x;
    return a;
}

AxisTitle sweep_axis_title(int source)
{
    switch (source) {
    case sweep_internal_load:
    case sweep_gpib_load:
        return {QStringLiteral("Load Current"), QStringLiteral("A")};
    case sweep_gpib_supply:
        return {QStringLiteral("Supply Voltage"), QStringLiteral("V")};
    case sweep_regulator:
        return {QStringLiteral("Regulator Voltage"), QStringLiteral("V")};
    case sweep_servo_value:
        return {QStringLiteral("Servo Voltage"), QStringLiteral("V")};
    case sweep_duty_cycle:
        return {QStringLiteral("Duty Cycle"), QStringLiteral("%")};
    case sweep_clock_frequency:
        return {QStringLiteral("Frequency"), QStringLiteral("hz")};
    case sweep_v1_plus:
        return {QStringLiteral("Control Voltage 1"), QStringLiteral("V")};
    case sweep_v2_plus:
        return {QStringLiteral("Control Voltage 2"), QStringLiteral("V")};
    case sweep_time:
        return {QStringLiteral("Time"), QStringLiteral("min")};
    default:
        return {};
    }
}

bool unit_takes_prefix(const QString &units)
{
    return !units.isEmpty() && units != QLatin1String("%") && units != QLatin1String("min");
}

int AxisPrefixMemory::range_for(int current_range, const QString &current_units, const QString &units)
{
    // Example: with applied 0, an axis showing range 1 in "A" sets chosen 1 for "A". A later "%"
    // axis gets 0 and applied becomes 0. The next "A" axis, still showing 0, gets 1 back.
    if (current_range != applied) {
        chosen = current_range;
        // A prefix found on a unit that takes none was not chosen for it.
        chosen_units = unit_takes_prefix(current_units) ? current_units : QString();
    }
    int range = 0;
    // An empty chosen_units lets the chosen range attach to the first unit that takes a prefix. A
    // non-zero range then claims that unit.
    if (unit_takes_prefix(units) && (chosen_units.isEmpty() || chosen_units == units)) {
        range = chosen;
        if (chosen != 0)
            chosen_units = units;
    }
    applied = range;
    return range;
}

AxisTitle axis_title_for(int selection, int source, const QStringList &header)
{
    if (selection <= 0)
        return sweep_axis_title(source);
    if (selection == 1)
        return {QStringLiteral("Efficiency"), QStringLiteral("%")};
    if (selection == 2)
        return {QStringLiteral("Power Loss"), QStringLiteral("W")};
    // From selection 3, even offsets read as volts and odd offsets as amperes; formula columns
    // follow the same alternation.
    return {cut_at_parenthesis(header.value(selection + 1)),
            (selection - 3) % 2 == 0 ? QStringLiteral("V") : QStringLiteral("A")};
}

AxisTitle y2_axis_title_for(int selection, int source, const QStringList &header)
{
    if (selection <= 0)
        return {};
    if (selection == 1)
        return sweep_axis_title(source);
    if (selection == 2)
        return {QStringLiteral("Efficiency"), QStringLiteral("%")};
    if (selection == 3)
        return {QStringLiteral("Power Loss"), QStringLiteral("W")};
    // A y2 selection names the same header column as x selection one lower, so its V/A alternation
    // counts from 4.
    return {cut_at_parenthesis(header.value(selection)),
            (selection - 4) % 2 == 0 ? QStringLiteral("V") : QStringLiteral("A")};
}

double dy_resolution_for(int y_selection, int source)
{
    if (y_selection == 1)
        return 1e-5;
    if (y_selection == 2)
        return 1e-7;
    // From selection 3, voltage columns get 0.001 and current columns get 1e-5. Selection 0 and
    // below fall through to the sweep variable's own resolution.
    if (y_selection >= 3)
        return (y_selection - 3) % 2 == 0 ? 0.001 : 1e-5;
    switch (source) {
    case sweep_internal_load:
    case sweep_gpib_load:
        return 1e-5;
    case sweep_duty_cycle:
        return 0.01;
    case sweep_clock_frequency:
        return 1000;
    case sweep_time:
        return 0.1;
    default:
        return 0.001;
    }
}

MaxDyField max_dy_field_for(int y_selection, int source)
{
    if (y_selection == 1)
        return {QStringLiteral("%"), 0, 0, 100, true};
    if (y_selection == 2)
        return {QStringLiteral("W"), -1, 0, 1000, true};
    if (y_selection >= 3) {
        // Meter columns run V1, I1, V2, I2 from selection 3: odd selections are voltages.
        if (y_selection % 2 == 1)
            return {QStringLiteral("V"), -2, 0, 200, true};
        return {QStringLiteral("A"), -2, 0, 30, true};
    }
    MaxDyField f;
    f.enabled = false;
    switch (source) {
    case sweep_internal_load:
    case sweep_gpib_load:
        f = {QStringLiteral("A"), -3, 0, 30, false};
        break;
    case sweep_gpib_supply:
    case sweep_servo_value:
        f = {QStringLiteral("V"), 0, 0, 200, false};
        break;
    case sweep_regulator:
        f = {QStringLiteral("V"), 0, 0, 4, false};
        break;
    case sweep_duty_cycle:
        f = {QStringLiteral("%"), 0, 0, 100, false};
        break;
    case sweep_clock_frequency:
        f = {QStringLiteral("hz"), 1, 2, 5e7, false};
        break;
    case sweep_time:
        f = {QStringLiteral("min"), 0, 0, 10000, false};
        break;
    default:
        f = {QStringLiteral("V"), -1, 0, 5.1, false};
        break;
    }
    return f;
}

int delete_curve_rows(std::vector<QStringList> &rows, int n)
{
    // Curve n is taken as the span from its first to its last row, and removed counts every row in
    // that span.
    int first = -1, last = -1;
    for (int i = 0; i < int(rows.size()); ++i)
        if (read_curve_number(rows[i].value(0)) == n) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return 0;
    const int removed = last - first + 1;
    // Every row after the span has its curve number lowered by one: with curves 1, 2 and 3,
    // deleting 2 turns 3 into 2. A non-integer cell becomes 0, and empty rows are skipped.
    for (int i = last + 1; i < int(rows.size()); ++i)
        if (!rows[i].isEmpty()) {
            bool integer = false;
            const int curve = rows[i][0].trimmed().toInt(&integer);
            rows[i][0] = QString::number(integer ? qlonglong(curve) - 1 : 0); // no overflow at the lowest int
        }
    // Renumbering happens before the erase, while last+1 still points at the first row after the
    // span.
    rows.erase(rows.begin() + first, rows.begin() + last + 1);
    return removed;
}

double sweep_column_value(const SweepColumnInput &in)
{
    // Internal Load records the measured I2, and a servo sweep records V1 or V2 depending on
    // servo_on_regulator. Every other source records the value it set.
    if (in.source == sweep_internal_load)
        return in.measured_i2;
    if (in.source == sweep_servo_value)
        return in.servo_on_regulator ? in.measured_v1 : in.measured_v2;
    return in.set_value;
}
