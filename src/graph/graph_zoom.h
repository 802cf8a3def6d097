#pragma once
// Zooming to a rubber band: the band's pixel rectangle mapped back to axis values with the
// ranges and plot of the last drawing.

#include "graph/graph_types.h"

#include <optional>

struct TRAxisRanges {
    double x_min = 0, x_max = 0;
    double y_min = 0, y_max = 0;
    double y2_min = 0, y2_max = 0;
};

// The value at a pixel of an axis drawn from `origin` (MinVal) to `end` (MaxVal), on a linear
// or log scale: the inverse of the graph's mapping.
double pixel_to_value(TRAxisStyle style, double min, double max, int origin, int end, int pixel);

// The ranges the band shows (its corners in any order). nullopt when the band has no width or
// height, or when a range cannot be shown: not finite, not increasing, no wider than the
// resolution of a double, or not positive on a log axis.
std::optional<TRAxisRanges> zoom_ranges(const TRGraphArea &area, const TRRect &band);
