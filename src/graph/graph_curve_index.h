#pragma once
// What a redraw of a large curve needs to touch only the part of it the screen shows. Sweeps
// add their points in x order; while a curve's x values are finite and never decrease, its
// values are kept in arrays of their own with a min/max summary tree per value kind, so a
// pixel column's points are found by a search on x and their span of y values is read from
// a few summaries instead of from every point. A point out of order ends that for the curve
// (until it is cleared): it is then drawn point by point as before.

#include <algorithm>
#include <cstddef>
#include <vector>

struct TRPoint;

// The finite values among some points: smallest, largest, smallest above 0, and whether a
// value that is not finite (a gap in the line) is among them.
struct ValueSpan {
    double lo = kNone;
    double hi = -kNone;
    double lo_positive = kNone;
    bool gap = false;

    void add(double v)
    {
        if (!(v - v == 0)) { // infinite or NaN
            gap = true;
            return;
        }
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        lo_positive = v > 0 && v < lo_positive ? v : lo_positive;
    }
    void merge(const ValueSpan &other)
    {
        lo = other.lo < lo ? other.lo : lo;
        hi = other.hi > hi ? other.hi : hi;
        lo_positive = other.lo_positive < lo_positive ? other.lo_positive : lo_positive;
        gap = gap || other.gap;
    }

    static constexpr double kNone = __builtin_huge_val();
};

// Min/max summaries of an array of values, 16 to a node, for spans of consecutive values.
class SpanTree
{
  public:
    // Takes in values [summarised, values.size()).
    void extend(const std::vector<double> &values);
    ValueSpan query(const std::vector<double> &values, size_t begin, size_t end) const;
    size_t size() const { return count_; }
    void clear();

  private:
    ValueSpan query_level(const std::vector<double> &values, int level, size_t begin, size_t end) const;
    std::vector<std::vector<ValueSpan>> levels_;
    size_t count_ = 0;
};

class TRCurveIndex
{
  public:
    // Takes in the points added since the last call (all of them after a clear).
    void sync(const std::vector<TRPoint> &points);
    void clear();

    // Every point so far has a finite x, in non-decreasing order.
    bool sorted() const { return sorted_; }
    // Every x is above 0 (a log axis then maps them in order).
    bool positive() const { return positive_; }
    size_t size() const { return x_.size(); }

    const std::vector<double> &x() const { return x_; }
    // ln(x), kept once asked for (the coordinate a log axis works in).
    const std::vector<double> &ln_x();
    const std::vector<double> &values(int pass) const { return values_[pass]; }
    // Some y (pass 0) or y2 (pass 1) value of points [begin, end) is not finite.
    bool has_gap(int pass, size_t begin, size_t end) const
    {
        const std::vector<size_t> &gaps = gaps_[pass];
        if (gaps.empty() || gaps.back() < begin)
            return false;
        return *std::lower_bound(gaps.begin(), gaps.end(), begin) < end;
    }
    // The span of y (pass 0) or y2 (pass 1) values of points [begin, end).
    ValueSpan span(int pass, size_t begin, size_t end);

  private:
    bool sorted_ = true;
    bool positive_ = true;
    std::vector<double> x_;
    std::vector<double> ln_x_;
    std::vector<double> values_[2];
    // Where the y (pass 0) and y2 (pass 1) values that are not finite are, in order: gaps
    // are few, so a column's check reads no memory per point.
    std::vector<size_t> gaps_[2];
    SpanTree trees_[2];
};
