#pragma once
// Builds a thin polyline point by point and drops the points that cannot change a pixel:
// repeated points, and inside each run of consecutive points in one pixel column all but the
// first two, the lowest, the highest and the last two (in the order they came). Inside a
// column the dropped segments are vertical and lie within the lowest..highest span the kept
// ones cover, and every segment that enters or leaves the column, with its neighbours, is
// kept as it was. Dense curves (thousands of points across a few hundred columns) shrink to
// at most six points per column.
//
// Only for thin (1-pixel, non-antialiased) pens: wider pens draw joins whose shape depends on
// the direction of every segment.

#include <QPoint>

#include <algorithm>
#include <vector>

class ColumnPolyline
{
  public:
    // Appends to `out`, which it clears first; `run` is scratch space kept by the caller.
    ColumnPolyline(std::vector<QPoint> &out, std::vector<int> &run) : out_(out), run_(run)
    {
        out_.clear();
        run_.clear();
    }

    void add(int x, int y)
    {
        if (!run_.empty()) {
            if (x == run_x_ && y == run_.back())
                return; // a repeated point adds no segment
            if (x != run_x_)
                flush();
        }
        run_x_ = x;
        run_.push_back(y);
    }

    // Continues a path whose state was kept: `out` holds its finished columns, `run` the
    // y values taken so far in column `run_x` (nothing is cleared).
    ColumnPolyline(std::vector<QPoint> &out, std::vector<int> &run, int run_x)
        : out_(out), run_(run), run_x_(run_x)
    {
    }

    // Ends the path.
    void finish() { flush(); }
    // The column of the points taken last (to continue the path later).
    int run_x() const { return run_x_; }

  private:
    void keep(int y)
    {
        if (out_.empty() || out_.back() != QPoint(run_x_, y))
            out_.emplace_back(run_x_, y);
    }
    void flush()
    {
        const size_t n = run_.size();
        if (n <= 6) {
            for (int y : run_)
                out_.emplace_back(run_x_, y);
        } else {
            const auto [low, high] = std::minmax_element(run_.begin() + 2, run_.end() - 2);
            keep(run_[0]);
            keep(run_[1]);
            keep(*std::min(low, high));
            keep(*std::max(low, high));
            keep(run_[n - 2]);
            keep(run_[n - 1]);
        }
        run_.clear();
    }

    std::vector<QPoint> &out_;
    std::vector<int> &run_;
    int run_x_ = 0;
};
