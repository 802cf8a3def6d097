/*
 * Keeps ValueSpan summaries of curve values so that ranges can be queried without scanning every
 * point. In SpanTree, each node at a level merges kFan nodes (or values) of the level below.
 * extend rebuilds only the nodes that cover appended values, and query combines whole nodes with
 * the leftover items at the edges. TRCurveIndex mirrors a curve's points while their x values are
 * finite and non-decreasing. It keeps x, ln|x| computed on demand, both y series, the indexes of
 * non-finite y values and one SpanTree per series. The first point out of order drops all of this.
 */
#include "graph/graph_curve_index.h"

#include "graph/graph_types.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr size_t kFan = 16;
} // namespace

void SpanTree::clear()
{
    levels_.clear();
    count_ = 0;
}

void SpanTree::extend(const std::vector<double> &values)
{
    const size_t n = values.size();
    if (n <= count_)
        return;
    // Level k summarises kFan items of level k-1 (level -1 being the values); only the nodes
    // that cover new items are made again.
    size_t first = count_ / kFan, items = n;
    for (int level = 0; items > 1; ++level) {
        if (levels_.size() <= size_t(level))
            levels_.emplace_back();
        std::vector<ValueSpan> &nodes = levels_[level];
        const size_t nodes_needed = (items + kFan - 1) / kFan;
        nodes.resize(nodes_needed);
        for (size_t node = first; node < nodes_needed; ++node) {
            ValueSpan s;
            const size_t end = std::min(items, (node + 1) * kFan);
            for (size_t i = node * kFan; i < end; ++i) {
                if (level == 0)
                    s.add(values[i]);
                else
                    s.merge(levels_[level - 1][i]);
            }
            nodes[node] = s;
        }
        first /= kFan;
        items = nodes_needed;
    }
    count_ = n;
}

ValueSpan SpanTree::query(const std::vector<double> &values, size_t begin, size_t end) const
{
    return query_level(values, -1, begin, std::min(end, count_));
}

ValueSpan SpanTree::query_level(const std::vector<double> &values, int level, size_t begin, size_t end) const
{
    // Items [begin, end) of a level: the whole nodes above them are read one level up, the
    // rest item by item.
    ValueSpan s;
    auto take = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (level < 0)
                s.add(values[i]);
            else
                s.merge(levels_[level][i]);
        }
    };
    // begin is rounded up and end rounded down to whole nodes. With begin 5 and end 70, items
    // 5..15 and 64..69 are read directly, and nodes 1..3 one level up.
    const size_t up_begin = (begin + kFan - 1) / kFan, up_end = end / kFan;
    if (up_begin >= up_end || size_t(level + 1) >= levels_.size()) {
        take(begin, end);
        return s;
    }
    take(begin, up_begin * kFan);
    s.merge(query_level(values, level + 1, up_begin, up_end));
    take(up_end * kFan, end);
    return s;
}

void TRCurveIndex::clear()
{
    *this = TRCurveIndex{};
}

void TRCurveIndex::sync(const std::vector<TRPoint> &points)
{
    // A shorter point list than the one indexed restarts the index from empty, and it is rebuilt
    // from the first point.
    if (points.size() < x_.size())
        clear();
    if (!sorted_)
        return;
    for (size_t i = x_.size(); i < points.size(); ++i) {
        const TRPoint &p = points[i];
        if (!std::isfinite(p.x) || (!x_.empty() && p.x < x_.back())) {
            // Out of order: the curve is drawn point by point from now on.
            sorted_ = false;
            x_ = {};
            ln_x_ = {};
            values_[0] = values_[1] = {};
            gaps_[0] = gaps_[1] = {};
            trees_[0].clear();
            trees_[1].clear();
            return;
        }
        // positive_ stays true only while every x seen is above 0.
        positive_ = positive_ && p.x > 0;
        x_.push_back(p.x);
        values_[0].push_back(p.y);
        values_[1].push_back(p.y2);
        if (!std::isfinite(p.y))
            gaps_[0].push_back(i);
        if (!std::isfinite(p.y2))
            gaps_[1].push_back(i);
    }
}

const std::vector<double> &TRCurveIndex::ln_x()
{
    // The logarithms are computed only for x values added since the last call.
    for (size_t i = ln_x_.size(); i < x_.size(); ++i)
        ln_x_.push_back(std::log(std::fabs(x_[i])));
    return ln_x_;
}

ValueSpan TRCurveIndex::span(int pass, size_t begin, size_t end)
{
    trees_[pass].extend(values_[pass]);
    return trees_[pass].query(values_[pass], begin, end);
}
