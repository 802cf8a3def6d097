/*
 * Converts between load current track bar positions and amperes. Positions are split into decade
 * segments of 90 steps, each segment's step ten times the last, and the range index sets the base
 * step.
 */
#include "panels/load_current_scale.h"

#include <cmath>

// Range 0 gives 1 uA and range 3 gives 1 mA.
double track_step(int range_index) { return std::pow(10.0, range_index) * 1e-6; }

double track_current(int p, int range_index)
{
    const double d = track_step(range_index);
    double amps;
    // Example: on range 1 (d = 10 uA), position 150 gives (150 - 90) x 10 x 10 uA = 6 mA. Position
    // 100 ends the first segment at 100 d; position 101 gives 11 x 10 d.
    if (p <= 100)
        amps = p * d;
    else if (p <= 190)
        amps = (p - 90) * d * 10;
    else if (p <= 280)
        amps = (p - 180) * d * 100;
    else
        amps = (p - 270) * d * 1000;
    // Negative positions would give a negative product, so the result is held at 0.
    return amps < 0 ? 0 : amps;
}

std::optional<double> track_position(double amps, int range_index)
{
    // A hair of tolerance keeps the decade tops (100 d, 1000 d, ...) in their own segment
    // despite rounding of the products.
    const double step = track_step(range_index);
    const double d = step * (1 + 1e-12);
    if (amps <= 100 * d)
        return amps / step;
    if (amps <= 1000 * d)
        return 90 + amps / (10 * step);
    if (amps <= 10000 * d)
        return 180 + amps / (100 * step);
    if (amps <= 100000 * d)
        return 270 + amps / (1000 * step);
    return std::nullopt;
}

// Example: 0.05 A gives range 0, 5 A gives range 2, and 12 A gives range 3.
int track_range_for_current(double amps)
{
    if (amps < 0.1)
        return 0;
    if (amps < 1)
        return 1;
    if (amps >= 10)
        return 3;
    return 2;
}

// Example: 30 A gives 300, which equals track_top_30a.
int track_top_for_maximum(double maximum_current) { return 270 + static_cast<int>(std::lround(maximum_current)); }
