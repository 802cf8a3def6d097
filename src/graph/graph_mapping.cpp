#include "graph/graph_mapping.h"

AxisMap AxisMap::linear(double min, double max, int origin, int end)
{
    AxisMap m;
    double span = max - min;
    if (span == 0 || !std::isfinite(span))
        span = 1;
    m.min_ = std::isfinite(min) ? min : 0;
    m.scale_ = (end - origin) / span;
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
