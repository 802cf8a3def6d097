#pragma once
// Where the grid lines go and what the tick labels read, for one axis.

#include "graph/graph_types.h"

#include <vector>

// Pixel offsets of grid lines from the plot's left edge (x) or bottom edge (y), in drawing
// order: per major division its minor lines, then the major line that closes it. When the
// divisions are narrower than a pixel (PixelStep 0) every line falls on the edge and one
// division stands for all.
struct GridLine {
    int offset;
    bool major;
};
std::vector<GridLine> grid_lines(TRAxisStyle style, int maj_inc, int min_inc, int pixel_step,
                                 bool show_minor);

// Tick label values k = 0..maj_inc in display units (times 10^(-3 range)): min + k step on
// a linear axis, 10^k min on a log one. Only the first value when pixel_step is 0 (all
// labels would be written over each other).
std::vector<double> tick_values(TRAxisStyle style, double min_val, double value_step, int range, int maj_inc,
                                int pixel_step);
