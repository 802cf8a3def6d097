/*
 * Turns recorded sweep rows into per-curve figures. Rows are first grouped by the curve number in
 * column 0, keeping the order in which curves first appear. Each group is then scanned once for
 * the peak and the x span, and once per range column for its minimum and maximum. Its efficiency
 * and loss samples are sorted and thinned to one per x, so interpolate_sorted can read the 10 %,
 * 50 % and 100 % levels from them.
 */
#include "report/run_summary.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{

// False for a column outside the row, text that does not parse, or an infinite or NaN value, so
// the caller skips that cell instead of letting it move a minimum, maximum or peak.
bool number(const QStringList &row, int column, double &value)
{
    if (column < 0 || column >= row.size())
        return false;
    bool ok = false;
    value = row[column].trimmed().toDouble(&ok); // '.' always: the cells are written that way
    return ok && std::isfinite(value);
}

// Points into the caller's rows vector, so these pointers stay valid only while summarize_curves
// runs.
struct CurveRows {
    int curve = 0;
    std::vector<const QStringList *> rows;
};

} // namespace

// Binary search with points sorted ascending by x as a precondition. Example: points (0, 80) and
// (10, 90) with x = 4 give y = 80 + 10 * 4 / 10 = 84 and interpolated true; x = 10 gives 90 and
// false.
bool interpolate_sorted(const std::vector<Sample> &points, double x, double &y, bool &interpolated)
{
    if (points.empty() || x < points.front().x || x > points.back().x)
        return false;
    // First point at or beyond x: an exact match is a measurement.
    const auto at = std::lower_bound(points.begin(), points.end(), x,
                                     [](const Sample &p, double v) { return p.x < v; });
    if (at->x == x) {
        y = at->y;
        interpolated = false;
        return true;
    }
    const Sample &b = *at;
    const Sample &a = *(at - 1); // x > front().x, so at is not the first point
    // Here a.x < x < b.x, so the divisor is positive.
    y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    interpolated = true;
    return true;
}

std::vector<CurveSummary> summarize_curves(const std::vector<QStringList> &rows,
                                           const std::vector<RangeColumn> &range_columns)
{
    std::vector<CurveRows> curves;
    // Curve number to its slot in curves, so rows of a curve that shows up again later join its
    // first group.
    std::map<int, std::size_t> index;
    for (const QStringList &row : rows) {
        bool ok = false;
        const int curve = row.value(kCurveColumn).trimmed().toInt(&ok);
        if (!ok)
            continue;
        auto [it, added] = index.emplace(curve, curves.size());
        if (added)
            curves.push_back({curve, {}});
        curves[it->second].rows.push_back(&row);
    }

    std::vector<CurveSummary> result;
    for (const CurveRows &c : curves) {
        CurveSummary s;
        s.curve = c.curve;
        std::vector<Sample> efficiency, loss;
        bool first = true;
        for (const QStringList *row : c.rows) {
            double x = 0, e = 0, l = 0;
            if (!number(*row, kSweepColumn, x) || !number(*row, kEfficiencyColumn, e) ||
                !number(*row, kLossColumn, l))
                continue;
            ++s.points;
            efficiency.push_back({x, e});
            loss.push_back({x, l});
            // The strict comparison keeps the first row that reaches the peak; `first` seeds the
            // peak even when the efficiency is zero or negative.
            if (first || e > s.peak_efficiency) {
                s.peak_efficiency = e;
                s.peak_x = x;
                s.peak_loss = l;
            }
            s.x_min = first ? x : std::min(s.x_min, x);
            s.x_max = first ? x : std::max(s.x_max, x);
            first = false;
        }
        for (const RangeColumn &column : range_columns) {
            RangeSeen seen{column};
            for (const QStringList *row : c.rows) {
                double v = 0;
                if (!number(*row, column.column, v))
                    continue;
                // The first number seeds both min and max; later numbers only widen them.
                seen.min = seen.valid ? std::min(seen.min, v) : v;
                seen.max = seen.valid ? std::max(seen.max, v) : v;
                seen.valid = true;
            }
            s.ranges.push_back(seen);
        }
        // Ranges are already filled, but a curve with no row whose x, efficiency and loss all read
        // is dropped entirely.
        if (s.points == 0)
            continue;
        // A bidirectional sweep passes each x twice: an x measured again counts with its first
        // measurement (stable order, first of equals kept).
        const auto by_x = [](const Sample &a, const Sample &b) { return a.x < b.x; };
        const auto same_x = [](const Sample &a, const Sample &b) { return a.x == b.x; };
        for (std::vector<Sample> *samples : {&efficiency, &loss}) {
            std::stable_sort(samples->begin(), samples->end(), by_x);
            // std::unique keeps the first of each run of equal x, and stable_sort left runs in
            // recorded order, so the first measurement survives.
            samples->erase(std::unique(samples->begin(), samples->end(), same_x), samples->end());
        }
        const double fractions[3] = {0.1, 0.5, 1.0};
        for (int i = 0; i < 3; ++i) {
            LevelFigure &level = s.levels[i];
            level.fraction = fractions[i];
            // The end point itself, not first + 1.0 * span, which may round past it.
            level.x = i == 2 ? s.x_max : s.x_min + fractions[i] * (s.x_max - s.x_min);
            bool interpolated_loss = false;
            // A level is valid only when both lookups succeed; the loss lookup's interpolated flag
            // is merged in on the next line.
            level.valid = interpolate_sorted(efficiency, level.x, level.efficiency, level.interpolated) &&
                          interpolate_sorted(loss, level.x, level.loss, interpolated_loss);
            level.interpolated = level.interpolated || interpolated_loss;
        }
        result.push_back(std::move(s));
    }
    return result;
}
