#pragma once
// Value-to-pixel mapping of one axis, with its coefficients computed once per drawing so
// mapping a point is a multiply and an add (linear) or a log10, a multiply and an add (log).

#include "graph/graph_types.h"

#include <cmath>

class AxisMap
{
  public:
    // How a log axis places values it cannot take the logarithm of.
    enum class LogDomain {
        Magnitude,   // x axis: 0 at the origin, negatives by their magnitude
        PositiveOnly // y axes: 0 and negatives at the origin
    };

    AxisMap() = default;
    // Pixel `origin` stands for `min`, pixel `end` for `max` (end < origin on the y axes).
    // A span of zero (or one that is not finite) is taken as 1 (a decade on log axes).
    static AxisMap linear(double min, double max, int origin, int end);
    static AxisMap log(double min, double max, int origin, int end, LogDomain domain);

    // Rounded to the nearest pixel, ties to even. Values far outside the plot are held at
    // +-1e8 pixels so the result stays an int; NaN maps to the origin.
    int to_pixel(double v) const
    {
        if (!log_)
            return pixel_at_offset((v - min_) * scale_);
        if (domain_ == LogDomain::Magnitude) {
            if (v == 0)
                return origin_;
            return to_pixel_from_ln(std::log(std::fabs(v)));
        }
        if (!(v > 0))
            return origin_;
        return to_pixel_from_ln(std::log(v));
    }

    // Log axes: the pixel of a value from the natural log of its magnitude (a value of 0, or
    // a negative one on a y axis, is not given this way). The same arithmetic as to_pixel.
    int to_pixel_from_ln(double ln_magnitude) const
    {
        return pixel_at_offset(ln_magnitude * ln_scale_ - log_offset_);
    }

    bool is_log() const { return log_; }
    // Pixels grow with the value (and with its magnitude on a log axis).
    bool increasing() const { return scale_ > 0; }
    // Roughly where a pixel offset from the origin lies in the axis's own coordinate: the
    // value on a linear axis, the natural log of the magnitude on a log axis. For starting
    // a search; to_pixel decides.
    double coordinate_at(double offset) const
    {
        return log_ ? (offset + log_offset_) * inverse_scale_ : min_ + offset * inverse_scale_;
    }

    // Nearest integer, ties to even, for |v| < 2^51: adding and taking away 1.5 * 2^52 leaves
    // the rounding to the FPU's default mode (IEEE arithmetic keeps the compiler from folding
    // the two steps), without a library call per point.
    static int round_half_even(double v)
    {
        constexpr double kShift = 6755399441055744.0;
        return static_cast<int>((v + kShift) - kShift);
    }

    int origin() const { return origin_; }
    // Five numbers that fix the mapping: two maps with equal keys place every value alike.
    void key(double *out) const
    {
        out[0] = log_ ? (domain_ == LogDomain::Magnitude ? 2 : 1) : 0;
        out[1] = min_;
        out[2] = scale_;
        out[3] = log_offset_;
        out[4] = origin_;
    }

  private:
    int pixel_at_offset(double offset) const
    {
        if (!(offset > -kLimit)) // also catches NaN
            offset = std::isnan(offset) ? 0 : -kLimit;
        else if (offset > kLimit)
            offset = kLimit;
        return round_half_even(offset) + origin_;
    }

    static constexpr double kLimit = 1e8;
    bool log_ = false;
    LogDomain domain_ = LogDomain::PositiveOnly;
    double min_ = 0;
    double log_min_ = 0;
    double scale_ = 0; // pixels per unit (linear) or per decade (log)
    // Log axes: offset = ln(v) * ln_scale_ - log_offset_, the natural log being the cheaper.
    double ln_scale_ = 0;
    double log_offset_ = 0;
    double inverse_scale_ = 0; // 1 / scale_ (linear) or 1 / ln_scale_ (log), for coordinate_at
    int origin_ = 0;
};

struct GraphMaps {
    AxisMap x;
    AxisMap y;
    AxisMap y2;
};

// The three maps of the last layout: x over the plot's width, y and y2 (on the y axis's
// Style) over its height.
GraphMaps graph_maps(const TRGraphArea &area);

class TRGraphModel;

// A point's pixel positions and marker rectangles (h = half the marker side); a value that
// is not finite gets no marker, nor does y2 without `with_y2`.
void map_point(TRPoint &p, const GraphMaps &maps, int half, bool with_y2);
// Maps the points of a curve not mapped yet under these maps (all of them when the maps
// changed since) and returns how many; resets the kept lines that hold stale positions.
size_t map_curve_points(TRCurve &curve, const GraphMaps &maps, int half, bool with_y2);
// Brings every point's pixel positions and marker rectangles up to the last layout. A drawing
// leaves them stale on large sorted curves (it reads only what the screen shows): code that
// reads positions (hit tests, band selection) calls this first.
void map_model_points(TRGraphModel &model);
