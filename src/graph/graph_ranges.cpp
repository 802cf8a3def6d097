#include "graph/graph_ranges.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kLogFloor = 0.01; // lowest start of a log axis whose data reach 0 or below
constexpr double kWidestEnd = 8e307;

struct Span {
    double lo;
    double hi;
};

// A span that is empty or reversed gets a usable top: ten times its bottom; a bottom of 0
// gets a top of 10 and a negative bottom b the top b/10, so the span never collapses to
// zero width or turns upside down. Spans that are still unusable (NaN, overflow) fall back
// to 0..10 (linear) or 1..10 (log), so no mapping divides by zero.
Span repaired(Span s, bool log)
{
    if (log && !(s.lo > 0))
        s.lo = kLogFloor;
    if (!(s.hi > s.lo)) {
        if (s.lo > 0)
            s.hi = s.lo * 10;
        else if (s.lo == 0)
            s.hi = 10;
        else
            s.hi = s.lo / 10;
    }
    if (!std::isfinite(s.lo) || !std::isfinite(s.hi) || !(s.hi > s.lo))
        return log ? Span{1, 10} : Span{0, 10};
    // A span wider than the largest double (data near +-1e308) is narrowed until its width
    // and value steps are finite; the outermost points then lie just outside the plot.
    if (!std::isfinite(s.hi - s.lo)) {
        s.lo = std::max(s.lo, -kWidestEnd);
        s.hi = std::min(s.hi, kWidestEnd);
    }
    return s;
}

// Largest max and smallest min over the data curves (1..10) that hold points; values that
// are not finite were never recorded in the extents. False when no curve has a finite value.
template <typename MaxOf, typename MinOf>
bool data_span(const TRCurves &curves, MaxOf max_of, MinOf min_of, Span &out)
{
    double hi = -9.99e99, lo = 9.99e99;
    bool found = false;
    for (int n = 0; n < kDataCurveCount; ++n) {
        const TRCurve &c = curves[n];
        if (c.points.empty())
            continue;
        const double cmax = max_of(c), cmin = min_of(c);
        if (!std::isfinite(cmax) || !std::isfinite(cmin))
            continue;
        found = true;
        if (cmax > hi)
            hi = cmax;
        if (cmin < lo)
            lo = cmin;
    }
    if (found)
        out = {lo, hi};
    return found;
}

double pow10i(int d)
{
    return std::pow(10.0, d);
}

// Whole decades around the span: one major division per decade, ten minor ones.
AxisRange decades(Span s)
{
    int d_lo = static_cast<int>(std::nearbyint(std::log10(s.lo + 1e-20)));
    if (pow10i(d_lo) > s.lo)
        --d_lo;
    int d_hi = static_cast<int>(std::nearbyint(std::log10(s.hi)));
    if (s.hi > pow10i(d_hi) + 1e-20)
        ++d_hi;
    if (d_hi <= d_lo) // spans below 1e-20, where the tolerance above swallows a decade
        d_hi = d_lo + 1;
    return {pow10i(d_lo), pow10i(d_hi), d_hi - d_lo, 10};
}

AxisRange committed(const TRAxis &axis, Span s, bool log)
{
    if (log)
        return decades(s);
    return {s.lo, s.hi, axis.MajInc, axis.MinInc};
}

} // namespace

RangeUpdate compute_ranges(const TRGraphArea &area, const TRCurves &curves)
{
    const bool x_log = area.XAxis.Style == TRAxisStyle::Log;
    const bool y_log = area.YAxis.Style == TRAxisStyle::Log;
    // The y2 axis is drawn on the y axis's scale, so a log y axis needs a positive y2 start
    // too, whatever y2's own Style says.
    const bool y2_log_floor = y_log || area.Y2Axis.Style == TRAxisStyle::Log;

    Span x = repaired({area.XAxis.MinVal, area.XAxis.MaxVal}, x_log);
    Span y = repaired({area.YAxis.MinVal, area.YAxis.MaxVal}, y_log);
    Span y2 = repaired({area.Y2Axis.MinVal, area.Y2Axis.MaxVal}, y_log);

    Span data{};
    if (area.XAxis.AutoRange &&
        data_span(
            curves, [](const TRCurve &c) { return c.x_max; }, [](const TRCurve &c) { return c.x_min; }, data))
        x = repaired(data, x_log);
    if (area.YAxis.AutoRange &&
        data_span(
            curves, [](const TRCurve &c) { return c.y_max; }, [](const TRCurve &c) { return c.y_min; }, data))
        y = repaired(data, y_log);
    if (area.Y2Axis.AutoRange && area.ShowY2Axis &&
        data_span(
            curves, [](const TRCurve &c) { return c.y2_max; }, [](const TRCurve &c) { return c.y2_min; },
            data))
        y2 = repaired(data, y2_log_floor);

    RangeUpdate update;
    update.x = committed(area.XAxis, x, x_log);
    update.y = committed(area.YAxis, y, y_log);
    update.SavedYMajInc = y_log ? area.SavedYMajInc : update.y.MajInc;

    if (y_log) {
        update.y2 = decades(y2);
        if (area.ShowY2Axis) {
            const int more = update.y2.MajInc - update.y.MajInc;
            if (more > 0) {
                update.y.MinVal /= pow10i(more);
                update.y.MajInc = update.y2.MajInc;
            } else {
                update.y2.MinVal /= pow10i(-more);
                update.y2.MajInc = update.y.MajInc;
            }
        }
    } else {
        update.y2 = {y2.lo, y2.hi, area.Y2Axis.MajInc, area.Y2Axis.MinInc};
    }
    return update;
}

void apply_ranges(TRGraphArea &area, const RangeUpdate &update)
{
    auto put = [](TRAxis &axis, const AxisRange &r) {
        axis.MinVal = r.MinVal;
        axis.MaxVal = r.MaxVal;
        axis.MajInc = r.MajInc;
        axis.MinInc = r.MinInc;
    };
    put(area.XAxis, update.x);
    put(area.YAxis, update.y);
    put(area.Y2Axis, update.y2);
    area.SavedYMajInc = update.SavedYMajInc;
}
