#pragma once
// The recording side of a sweep, free of widgets: the spreadsheet header and cell texts, the
// axis selector entries, the axis titles, units and Maximum dY units of each choice, and the
// removal of one curve's rows.

#include <QString>
#include <QStringList>

#include <vector>

// Cell texts of a data row. '.' is always the decimal separator (a comma would split a cell
// of the comma-delimited file).
// Fixed notation with the given decimals, fewer when the number would exceed 7 significant
// digits: 87.3, 12.0000, 123456.8.
QString format_fixed_cell(double value, int decimals);
// 4 significant digits, "E", the exponent's sign and its digits: 1.234E-3, 1.000E+0.
QString format_exponent_cell(double value);
// Reads a cell as a number ('.' decimal separator, surrounding blanks allowed).
bool read_cell_number(const QString &cell, double &value);
// Column 0 read as a curve number: a non-integer reads as 0.
int read_curve_number(const QString &cell);

// Curve numbers stay within 0..max_curve_number: far more curves than a bench records, and
// far from where counting them on could overflow.
inline constexpr int max_curve_number = 1'000'000;
// The number after n, held at max_curve_number.
inline int next_curve_number(int n) { return n < max_curve_number ? n + 1 : max_curve_number; }
// Empty when every data row's curve number (column 0, when it is an integer) lies within
// 0..max_curve_number; otherwise a message naming the first row outside, counting lines from
// first_line (the line of rows[0] in its file).
QString check_curve_numbers(const std::vector<QStringList> &rows, int first_line);

// Meter columns are numbered across meters, as the formula variables are: meter 1 is headed
// V1, I1, V2, I2, meter 2 V3, I3, V4, I4, and so on. A meter keeps its labels as its own
// channels' names (V1, I1, V2, I2 by default); these two turn them into the numbered headers of
// meter `meter_index` (0-based) and back. A label the user chose (Vin) is the same either way.
QStringList numbered_meter_labels(const QStringList &labels, int meter_index);
QString meter_label_from_header(const QString &header, int meter_index);

// Header of column 1: the sweep variable's name, a blank and its unit ("Internal Load (A)",
// "GPIB Load ").
QString sweep_column_header(int source);
// The whole header row: "Sweep", the sweep column, "Efficiency (%)", "Power Loss (W)", the four
// labels of every meter (V1, I1, V2, I2 order), the formula titles.
QStringList data_header(int source, const std::vector<QStringList> &meter_labels,
                        const QStringList &formula_titles);

// Entries of the three axis selectors for sweep data; y2 has "Disabled" in front.
struct AxisLists {
    QStringList x, y, y2;
};
AxisLists sweep_axis_lists(int source, const std::vector<QStringList> &meter_labels,
                           const QStringList &formula_titles);
// Entries taken from a header row (imported or script data): every column from 1 on, cut
// before its first "(".
AxisLists header_axis_lists(const QStringList &header);

// Title and unit of an axis.
struct AxisTitle {
    QString title;
    QString units;
};
// The sweep variable's axis title ("Load Current" "A", ... "Time" "min").
AxisTitle sweep_axis_title(int source);
// Whether an axis of this unit shows an SI prefix: "%" and "min" never do ("m%" means nothing).
bool unit_takes_prefix(const QString &units);

// The display prefix of an axis (its range: values shown times 10^(-3 range)) stays with the
// unit it was chosen for. The sweep sets an axis's unit from its own setup; a prefix chosen for
// milliamps then never turns an efficiency axis into "m%", and comes back with the current.
struct AxisPrefixMemory {
    int chosen = 0;       // the range last chosen (Graph Setup, a settings file)
    QString chosen_units; // the unit it was chosen for; empty: not known yet
    int applied = 0;      // the range this memory last gave the axis
    // The range for an axis now showing current_range in current_units, whose unit becomes
    // units. A range that differs from the one last applied was chosen since.
    int range_for(int current_range, const QString &current_units, const QString &units);
};

// Title of x or y selection i (0 the sweep variable, 1 Efficiency, 2 Power Loss, >= 3 a meter
// or formula column cut at "("); header is the spreadsheet's header row.
AxisTitle axis_title_for(int selection, int source, const QStringList &header);
// Title of y2 selection i (0 none, 1 the sweep variable, 2 Efficiency, 3 Power Loss, >= 4 a column).
AxisTitle y2_axis_title_for(int selection, int source, const QStringList &header);
// The smallest change of the sweep variable for which Maximum dY still retries, by y selection.
double dy_resolution_for(int y_selection, int source);

// The units, prefix bases and maximum the Max dY field takes for a y selection.
struct MaxDyField {
    QString units;
    int first_base = 0;
    int last_base = 0; // 0: same as first
    double maximum = 0;
    bool enabled = true; // false: the y axis shows the sweep variable itself
};
MaxDyField max_dy_field_for(int y_selection, int source);

// Removes the rows of curve n from the data rows (header excluded, each row's cell 0 the curve
// number); later rows move up with their curve number lowered by 1. Returns the rows removed.
int delete_curve_rows(std::vector<QStringList> &rows, int n);

// The value the sweep variable's column records for an Internal Load sweep with meters that sum
// or track: the sum of I2 over the group when the master current is the target.
struct SweepColumnInput {
    int source = 0;
    double set_value = 0;   // the sweep value
    double measured_i2 = 0; // I2 of the sweep target (or the group's sum)
    double measured_v1 = 0, measured_v2 = 0;
    bool servo_on_regulator = false;
};
double sweep_column_value(const SweepColumnInput &in);
