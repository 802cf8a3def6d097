#include "graph/graph_visible_line.h"

#include "graph/column_polyline.h"

#include <algorithm>
#include <climits>
#include <cmath>

VisibleLine::VisibleLine(TRCurveIndex &index, const AxisMap &x_map)
    : index_(index), x_map_(x_map), log_(x_map.is_log()),
      coordinates_(log_ ? index.ln_x().data() : index.x().data()), size_(index.size())
{
}

size_t VisibleLine::first_at_column(int column, size_t from, size_t to, size_t hint) const
{
    if (from >= to)
        return to;
    // Start where the inverse mapping puts the column's left edge; the pixel of the points
    // either side decides (a search by pixel when the guess is off). The point sought is
    // found by galloping from `hint` (where it is likely to be) up or down, then bisecting
    // the last step.
    const double edge = x_map_.coordinate_at(double(column - x_map_.origin()) - 0.5);
    hint = std::clamp(hint, from, to - 1);
    size_t window_from, window_to;
    if (coordinates_[hint] < edge) {
        window_from = hint + 1;
        window_to = to;
        for (size_t step = 1; hint + step < to; step *= 2) {
            if (coordinates_[hint + step] >= edge) {
                window_to = hint + step;
                break;
            }
            window_from = hint + step + 1;
        }
    } else {
        window_from = from;
        window_to = hint;
        for (size_t step = 1; hint - from >= step; step *= 2) {
            if (coordinates_[hint - step] < edge) {
                window_from = hint - step + 1;
                break;
            }
            window_to = hint - step;
        }
    }
    size_t k = size_t(std::lower_bound(coordinates_ + window_from, coordinates_ + window_to, edge) - coordinates_);
    if ((k == from || column_of(k - 1) < column) && (k == to || column_of(k) >= column))
        return k;
    size_t lo = from, hi = to;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (column_of(mid) < column)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void VisibleLine::build(int pass, const AxisMap &y_map, int first, int last, int margin, bool thin,
                        const std::function<void(const std::vector<QPoint> &, size_t)> &run)
{
    size_t begin = first_at_column(first - margin);
    if (begin > 0)
        --begin;
    size_t end = first_at_column(last + margin + 1, begin, size_);
    if (end < size_)
        ++end;
    const std::vector<double> &values = index_.values(pass);

    ColumnPolyline reduced(out_, column_);
    size_t pending = 0; // curve points in the run in progress
    auto end_run = [&] {
        if (thin)
            reduced.finish();
        if (pending > 0)
            run(out_, pending);
        out_.clear();
        column_.clear();
        pending = 0;
    };
    auto add = [&](int x, int y) {
        if (thin)
            reduced.add(x, y);
        else
            out_.emplace_back(x, y);
    };

    auto per_point = [&](int column, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            if (!std::isfinite(values[k])) {
                end_run();
                continue;
            }
            ++pending;
            add(column, y_map.to_pixel(values[k]));
        }
    };
    // Neighbouring columns of a sweep hold about as many points: the last column's count
    // is where the search for the next column's first point starts.
    size_t last_count = 1;
    for (size_t i = begin; i < end;) {
        const int column = column_of(i);
        const size_t next = last_count <= 2 && i + 1 < end && column_of(i + 1) > column
                                ? i + 1
                                : first_at_column(column + 1, i + 1, end, i + last_count);
        last_count = next - i;
        if (!thin || next - i <= 8 || index_.has_gap(pass, i, next)) {
            per_point(column, i, next);
            i = next;
            continue;
        }
        // A column of many points and no gap, as runs of equal positions: the first two runs
        // and the last two are kept as they are, the runs between them by their lowest and
        // highest position (the pixel rows the vertical segments between them cover, with
        // the same turning points at the ends of that span).
        auto at = [&](size_t k) { return y_map.to_pixel(values[k]); };
        const int head = at(i);
        size_t second_from = i + 1;
        while (second_from < next && at(second_from) == head)
            ++second_from;
        size_t middle_from = second_from + 1;
        const int second = second_from < next ? at(second_from) : head;
        while (middle_from < next && at(middle_from) == second)
            ++middle_from;
        const int tail = at(next - 1);
        size_t last_from = next - 1;
        while (last_from > middle_from && at(last_from - 1) == tail)
            --last_from;
        size_t middle_to = last_from;
        const int before_tail = middle_to > middle_from ? at(middle_to - 1) : tail;
        while (middle_to > middle_from && at(middle_to - 1) == before_tail)
            --middle_to;
        if (middle_to <= middle_from) { // four runs or fewer: nothing to leave out
            per_point(column, i, next);
            i = next;
            continue;
        }
        // A short middle is read directly (its values are finite: the column has no gap);
        // a long one from the summaries.
        ValueSpan span;
        if (middle_to - middle_from <= 32) {
            for (size_t k = middle_from; k < middle_to; ++k) {
                const double v = values[k];
                span.lo = v < span.lo ? v : span.lo;
                span.hi = v > span.hi ? v : span.hi;
            }
            if (span.lo > 0)
                span.lo_positive = span.lo;
            else if (y_map.is_log()) // the smallest value above 0 is needed too
                span = index_.span(pass, middle_from, middle_to);
        } else {
            span = index_.span(pass, middle_from, middle_to);
        }
        int low = INT_MAX, high = INT_MIN;
        auto take = [&](int y) {
            low = std::min(low, y);
            high = std::max(high, y);
        };
        if (!y_map.is_log()) {
            take(y_map.to_pixel(span.lo));
            take(y_map.to_pixel(span.hi));
        } else {
            // A log y axis puts 0 and negative values at its origin, the rest in order.
            if (span.lo <= 0)
                take(y_map.origin());
            if (span.hi > 0) {
                take(y_map.to_pixel(span.lo_positive));
                take(y_map.to_pixel(span.hi));
            }
        }
        pending += next - i;
        for (int y : {head, second, low, high, before_tail, tail})
            reduced.add(column, y);
        i = next;
    }
    end_run();
}
