#pragma once
// The figures an engineer quotes from a sweep, per curve: the peak efficiency and the point
// where it occurs, the efficiency and the loss at 10 %, 50 % and 100 % of the swept range,
// and the range each measured column went through. Pure arithmetic over the recorded rows
// (no widgets, no drawing), so the report and its tests share one definition.

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// Columns of a recorded row (the spreadsheet's sweep layout).
inline constexpr int kCurveColumn = 0;
inline constexpr int kSweepColumn = 1;
inline constexpr int kEfficiencyColumn = 2;
inline constexpr int kLossColumn = 3;

// A value at a fraction of the swept range: x = first + fraction * (last - first), where first
// and last are the smallest and largest x the curve holds. Between two recorded points the
// efficiency and the loss are interpolated linearly in x; at a recorded x they are measured.
// An x recorded twice (a bidirectional sweep) counts with its first measurement; the peak
// looks at every row.
struct LevelFigure {
    double fraction = 0; // 0.1, 0.5, 1.0
    double x = 0;
    double efficiency = 0; // %
    double loss = 0;       // W
    bool interpolated = false;
    bool valid = false;    // false when the curve has no usable point around x
};

// A column whose smallest and largest value are reported (a meter's V1, I1, V2, I2).
struct RangeColumn {
    int column = 0;
    QString name;  // as the report shows it ("Meter 1 V1")
    QString units; // "V", "A"
    QString role;  // "input", "output" or empty
};

struct RangeSeen {
    RangeColumn column;
    double min = 0, max = 0;
    bool valid = false; // the column held at least one number on this curve
};

struct CurveSummary {
    int curve = 0;
    int points = 0;        // rows of this curve whose x, efficiency and loss read as numbers
    double x_min = 0, x_max = 0;
    double peak_efficiency = 0; // %
    double peak_x = 0;          // x of the first row that reaches the peak
    double peak_loss = 0;       // W, on that row
    std::array<LevelFigure, 3> levels{}; // 10 %, 50 %, 100 %
    std::vector<RangeSeen> ranges;
};

// One summary per curve number found in column 0, in order of first appearance. Rows whose
// curve number, x, efficiency or loss does not read as a number are left out of the figures
// (they still count for the ranges when their own cell reads). Curves without any usable row
// are left out.
std::vector<CurveSummary> summarize_curves(const std::vector<QStringList> &rows,
                                           const std::vector<RangeColumn> &range_columns);

// The value of y at x on a polyline through points sorted by x: linear between the two
// recorded neighbours; exact (not interpolated) at a recorded x. False outside [first, last].
struct Sample {
    double x, y;
};
bool interpolate_sorted(const std::vector<Sample> &points, double x, double &y, bool &interpolated);
