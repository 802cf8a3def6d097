/*
 * Maps a rubber band's pixel rectangle back to axis values and decides whether the result can be
 * shown. pixel_to_value inverts the linear or logarithmic axis mapping. zoom_ranges applies it to
 * each band edge for the x, y and y2 axes, and rejects the whole zoom through showable when any
 * range in use cannot be drawn.
 */
#include "graph/graph_zoom.h"

#include <algorithm>
#include <cmath>

double pixel_to_value(TRAxisStyle style, double min, double max, int origin, int end, int pixel)
{
    // A plot with no extent would divide by zero below.
    if (end == origin)
        return min;
    const double t = double(pixel - origin) / double(end - origin);
    if (style == TRAxisStyle::Log) {
        if (!(min > 0) || !(max > 0))
            return std::nan("");
        // Log axes interpolate in powers of ten: min 1, max 1000 and t 0.5 give 10^1.5, about
        // 31.6.
        return min * std::pow(10.0, t * std::log10(max / min));
    }
    return min + t * (max - min);
}

namespace
{

bool showable(TRAxisStyle style, double lo, double hi)
{
    // The NaN that pixel_to_value returns for a log axis with non-positive bounds fails here.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        return false;
    if (style == TRAxisStyle::Log && !(lo > 0))
        return false;
    // A span the doubles cannot divide into pixels.
    return hi - lo > 1e-12 * std::max(std::fabs(lo), std::fabs(hi));
}

} // namespace

std::optional<TRAxisRanges> zoom_ranges(const TRGraphArea &area, const TRRect &band)
{
    const int left = std::min(band.left, band.right), right = std::max(band.left, band.right);
    const int top = std::min(band.top, band.bottom), bottom = std::max(band.top, band.bottom);
    if (left == right || top == bottom)
        return std::nullopt;
    const TRRect &p = area.PlotRect;
    const TRAxis &x = area.XAxis, &y = area.YAxis, &y2 = area.Y2Axis;
    TRAxisRanges r;
    r.x_min = pixel_to_value(x.Style, x.MinVal, x.MaxVal, p.left, p.right, left);
    r.x_max = pixel_to_value(x.Style, x.MinVal, x.MaxVal, p.left, p.right, right);
    // The y axis runs upward, so the band's bottom pixel gives the minimum and its top pixel the
    // maximum.
    r.y_min = pixel_to_value(y.Style, y.MinVal, y.MaxVal, p.bottom, p.top, bottom);
    r.y_max = pixel_to_value(y.Style, y.MinVal, y.MaxVal, p.bottom, p.top, top);
    // The y2 axis is drawn on the y axis's scale.
    r.y2_min = pixel_to_value(y.Style, y2.MinVal, y2.MaxVal, p.bottom, p.top, bottom);
    r.y2_max = pixel_to_value(y.Style, y2.MinVal, y2.MaxVal, p.bottom, p.top, top);
    if (!showable(x.Style, r.x_min, r.x_max) || !showable(y.Style, r.y_min, r.y_max))
        return std::nullopt;
    // The y2 range only blocks the zoom while that axis is shown.
    if (area.ShowY2Axis && !showable(y.Style, r.y2_min, r.y2_max))
        return std::nullopt;
    return r;
}
