/*
 * Stores points per curve with running extents, clears curves and adds least-squares fit lines.
 * add_point widens the x, y and y2 extents before appending, so they cover each finite value added
 * since the curve's last first point. clear_curve also drops the curve's mapped count, line cache
 * and index. fit_line puts each fit on the next curve after kFitCurveBase with a label, which
 * remove_fit deletes by its text.
 */
#include "graph/graph_model.h"

#include "graph/graph_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double kNoExtent = std::numeric_limits<double>::quiet_NaN();

// Sets (first point) or widens one pair of extents with a finite value; NaN extents mean
// "no finite value yet".
void widen(double &max, double &min, double value, bool first)
{
    if (first) {
        // Example: a first point with x NaN leaves both extents NaN; a later x of 3 then sets both
        // to 3 through the isnan checks below.
        max = min = std::isfinite(value) ? value : kNoExtent;
        return;
    }
    if (!std::isfinite(value))
        return;
    if (std::isnan(max) || value > max)
        max = value;
    if (std::isnan(min) || value < min)
        min = value;
}

bool valid_curve(int curve)
{
    return curve >= 1 && curve <= kCurveCount;
}

} // namespace

void TRGraphModel::add_point(int curve, double x, double y, double y2)
{
    if (!valid_curve(curve))
        return;
    TRCurve &c = curves[curve - 1];
    // Taken before push_back: on an empty curve the extents are reset, not widened.
    const bool first = c.points.empty();
    widen(c.x_max, c.x_min, x, first);
    widen(c.y_max, c.y_min, y, first);
    widen(c.y2_max, c.y2_min, y2, first);
    TRPoint p;
    p.x = x;
    p.y = y;
    p.y2 = y2;
    c.points.push_back(p);
}

void TRGraphModel::clear_curve(int curve)
{
    if (!valid_curve(curve))
        return;
    curves[curve - 1].points.clear();
    curves[curve - 1].mapped = 0;
    // Cleared with the points so no cached line run or index refers to points that are gone.
    curves[curve - 1].line_cache = {};
    curves[curve - 1].index.clear();
}

void TRGraphModel::clear_all_curves()
{
    for (int n = 1; n <= kCurveCount; ++n)
        clear_curve(n);
}

bool TRGraphModel::has_data() const
{
    return std::any_of(curves.begin(), curves.begin() + kDataCurveCount,
                       [](const TRCurve &c) { return !c.points.empty(); });
}

FitOutcome TRGraphModel::fit_line(QPoint label_position)
{
    if (fit_count_ >= kMaxFits)
        return FitOutcome::LimitReached;
    const auto pairs = selected_fit_pairs(curves);
    if (pairs.empty())
        return FitOutcome::NothingSelected;
    const auto fit = least_squares_line(pairs);
    if (!fit)
        return FitOutcome::VerticalLine;

    ++fit_count_;
    // Incremented first, so the first fit lands on kFitCurveBase + 1.
    const int fit_curve = kFitCurveBase + fit_count_;
    const double x_lo = area.XAxis.MinVal;
    const double x_hi = area.XAxis.MaxVal;
    // Two points at the current x axis ends, y2 fixed at 0.
    add_point(fit_curve, x_lo, fit->slope * x_lo + fit->intercept, 0);
    add_point(fit_curve, x_hi, fit->slope * x_hi + fit->intercept, 0);

    TRLabel label;
    label.x = label_position.x();
    label.y = label_position.y();
    label.text = fit_label_text(*fit);
    labels.push_back(label);
    return FitOutcome::Added;
}

void TRGraphModel::remove_fit()
{
    for (int k = 1; k <= fit_count_; ++k)
        clear_curve(kFitCurveBase + k);
    fit_count_ = 0;
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [](const TRLabel &l) { return l.text.contains(QStringLiteral("Slope")); }),
                 labels.end());
}
