/*
 * Turns one axis's division counts and pixel step into grid-line offsets and tick-label values.
 * grid_lines walks the major divisions and emits each division's minor lines before the major line
 * that closes it. tick_values produces maj_inc + 1 label values, scaled into display units by
 * display_factor.
 */
#include "graph/graph_ticks.h"

#include <algorithm>
#include <cmath>

std::vector<GridLine> grid_lines(TRAxisStyle style, int maj_inc, int min_inc, int pixel_step, bool show_minor)
{
    std::vector<GridLine> lines;
    // When PixelStep is 0, at most one division is walked, because every division would land on
    // the edge anyway.
    const int divisions = pixel_step == 0 ? std::min(maj_inc, 1) : maj_inc;
    for (int i = 0; i < divisions; ++i) {
        const int base = i * pixel_step;
        if (show_minor) {
            if (style == TRAxisStyle::Log) {
                for (int j = 2; j <= 9; ++j)
                    lines.push_back(
                        {base + static_cast<int>(std::nearbyint(std::log10(j) * pixel_step)), false});
            } else if (min_inc > 0) {
                // Minor divisions narrower than a pixel all fall on the division's start.
                const int step = pixel_step / min_inc;
                // Example: pixel_step 100 and min_inc 4 give step 25 and minors at 25, 50, 75 and
                // 100. pixel_step 3 and min_inc 4 give step 0 and one minor at the division's
                // start.
                const int count = step == 0 ? 1 : min_inc;
                for (int j = 1; j <= count; ++j)
                    lines.push_back({base + step * j, false});
            }
        }
        lines.push_back({(i + 1) * pixel_step, true});
    }
    return lines;
}

std::vector<double> tick_values(TRAxisStyle style, double min_val, double value_step, int range, int maj_inc,
                                int pixel_step)
{
    const double factor = display_factor(range);
    // With pixel_step 0 and a non-negative maj_inc, last is 0, so only the first label is made.
    const int last = pixel_step == 0 ? std::min(maj_inc, 0) : maj_inc;
    std::vector<double> values;
    if (style == TRAxisStyle::Log && !(min_val > 0))
        min_val = 0.01 * factor;
    // Example: a linear axis with min 0, step 0.5, range -1 (factor 1000) and maj_inc 2 gives 0,
    // 500 and 1000.
    for (int k = 0; k <= last; ++k) {
        if (style == TRAxisStyle::Log)
            values.push_back(std::pow(10.0, k) * min_val * factor);
        else
            values.push_back((min_val + k * value_step) * factor);
    }
    return values;
}
