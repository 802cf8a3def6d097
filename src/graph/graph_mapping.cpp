#include "graph/graph_mapping.h"

#include "graph/graph_model.h"

#include <array>

AxisMap AxisMap::linear(double min, double max, int origin, int end)
{
    AxisMap m;
    double span = max - min;
    if (span == 0 || !std::isfinite(span))
        span = 1;
    m.min_ = std::isfinite(min) ? min : 0;
    m.scale_ = (end - origin) / span;
    m.inverse_scale_ = 1 / m.scale_;
    m.origin_ = origin;
    return m;
}

AxisMap AxisMap::log(double min, double max, int origin, int end, LogDomain domain)
{
    AxisMap m;
    m.log_ = true;
    m.domain_ = domain;
    // The range update keeps log ranges positive; this guards ranges set directly.
    const double lo = std::fabs(min) > 0 && std::isfinite(min) ? std::fabs(min) : 1;
    double decades = std::log10(std::fabs(max) / lo);
    if (decades == 0 || !std::isfinite(decades))
        decades = 1;
    m.min_ = lo;
    m.log_min_ = std::log10(lo);
    m.scale_ = (end - origin) / decades;
    m.ln_scale_ = m.scale_ / std::log(10.0);
    m.log_offset_ = m.log_min_ * m.scale_;
    m.inverse_scale_ = 1 / m.ln_scale_;
    m.origin_ = origin;
    return m;
}

GraphMaps graph_maps(const TRGraphArea &area)
{
    const TRRect &r = area.PlotRect;
    const TRAxis &x = area.XAxis, &y = area.YAxis, &y2 = area.Y2Axis;
    GraphMaps maps;
    maps.x = x.Style == TRAxisStyle::Log
                 ? AxisMap::log(x.MinVal, x.MaxVal, r.left, r.right, AxisMap::LogDomain::Magnitude)
                 : AxisMap::linear(x.MinVal, x.MaxVal, r.left, r.right);
    if (y.Style == TRAxisStyle::Log) {
        maps.y = AxisMap::log(y.MinVal, y.MaxVal, r.bottom, r.top, AxisMap::LogDomain::PositiveOnly);
        maps.y2 = AxisMap::log(y2.MinVal, y2.MaxVal, r.bottom, r.top, AxisMap::LogDomain::PositiveOnly);
    } else {
        maps.y = AxisMap::linear(y.MinVal, y.MaxVal, r.bottom, r.top);
        maps.y2 = AxisMap::linear(y2.MinVal, y2.MaxVal, r.bottom, r.top);
    }
    return maps;
}

void map_point(TRPoint &p, const GraphMaps &maps, int half, bool with_y2)
{
    if (!std::isfinite(p.x)) {
        p.rect_y = p.rect_y2 = TRRect::none();
        return;
    }
    p.px = maps.x.to_pixel(p.x);
    if (std::isfinite(p.y)) {
        p.py = maps.y.to_pixel(p.y);
        p.rect_y = {p.px - half, p.py - half, p.px + half, p.py + half};
    } else {
        p.rect_y = TRRect::none();
    }
    // While the y2 axis is hidden its markers can be neither drawn, hovered nor selected.
    if (with_y2 && std::isfinite(p.y2)) {
        p.py2 = maps.y2.to_pixel(p.y2);
        p.rect_y2 = {p.px - half, p.py2 - half, p.px + half, p.py2 + half};
    } else {
        p.rect_y2 = TRRect::none();
    }
}

size_t map_curve_points(TRCurve &curve, const GraphMaps &maps, int half, bool with_y2)
{
    // Points mapped earlier with the same mapping keep their positions: only the points
    // added since are mapped.
    std::array<double, 17> key{};
    maps.x.key(&key[0]);
    maps.y.key(&key[5]);
    maps.y2.key(&key[10]);
    key[15] = half;
    key[16] = with_y2 ? 1 : 0;
    if (key != curve.mapped_key || curve.mapped > curve.points.size()) {
        curve.mapped = 0;
        curve.mapped_key = key;
    }
    // The lines kept hold only points whose mapping is kept.
    for (TRLineCache &cache : curve.line_cache)
        if (cache.consumed > curve.mapped)
            cache = TRLineCache{};
    // Local copies: the stores into the points cannot alias them, so their coefficients
    // stay in registers through the loop.
    const GraphMaps local = maps;
    const auto end = curve.points.end();
    for (auto it = curve.points.begin() + static_cast<std::ptrdiff_t>(curve.mapped); it != end; ++it)
        map_point(*it, local, half, with_y2);
    const size_t count = curve.points.size() - curve.mapped;
    curve.mapped = curve.points.size();
    return count;
}

void map_model_points(TRGraphModel &model)
{
    const TRGraphArea &area = model.area;
    const GraphMaps maps = graph_maps(area);
    for (int n = 0; n < kCurveCount; ++n) {
        TRCurve &curve = model.curves[n];
        if (curve.points.empty())
            continue;
        // A fitted line is a line in y only (see the renderer).
        const bool fit = n >= kFitCurveBase && n < kFitCurveBase + model.fit_count();
        map_curve_points(curve, maps, area.YAxis.CurveStyles[n].PointSize / 2, area.ShowY2Axis && !fit);
    }
}
