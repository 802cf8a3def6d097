#pragma once
// The part of a sorted curve (see TRCurveIndex) that a drawing shows, found by pixel column:
// which points fall in a span of columns, and the curve's line over the visible columns
// reduced column by column to what can change a pixel. For a thin pen the reduced line sets
// exactly the pixels the whole polyline sets inside those columns: per column it keeps the
// first two and the last two distinct positions (the segments into and out of the column
// stay as they were) and the lowest and the highest, read from the index's summaries; the
// vertical segments between them cover the same pixels as all the column's points would.
// Points are mapped only where the line needs them, so the cost follows the columns on
// screen, not the points held.

#include "graph/graph_curve_index.h"
#include "graph/graph_mapping.h"

#include <QPoint>

#include <cstddef>
#include <functional>
#include <vector>

class VisibleLine
{
  public:
    // Uses the curve's x in the coordinate the x map works in; the map must be increasing,
    // and on a log axis every x must be above 0.
    VisibleLine(TRCurveIndex &index, const AxisMap &x_map);

    // Index of the first point whose column is `column` or later, among points [from, to);
    // the search starts at `hint` (any index: a good guess makes it short).
    size_t first_at_column(int column, size_t from, size_t to, size_t hint) const;
    size_t first_at_column(int column, size_t from, size_t to) const { return first_at_column(column, from, to, from); }
    size_t first_at_column(int column) const { return first_at_column(column, 0, size_); }

    // The line of the y (pass 0) or y2 (pass 1) values over columns first..last, one run
    // between gaps at a time: `run` gets its points and how many curve points it stands for
    // (a run of one point draws nothing). `thin`: 1-pixel pen, columns reduced; otherwise
    // every point of the span (joins of wide pens depend on every segment). `margin`
    // columns beyond each end are taken too, and one point more on each side.
    void build(int pass, const AxisMap &y_map, int first, int last, int margin, bool thin,
               const std::function<void(const std::vector<QPoint> &, size_t)> &run);

  private:
    int column_of(size_t i) const
    {
        return log_ ? x_map_.to_pixel_from_ln(coordinates_[i]) : x_map_.to_pixel(coordinates_[i]);
    }

    TRCurveIndex &index_;
    const AxisMap &x_map_;
    bool log_;
    const double *coordinates_;
    size_t size_;
    std::vector<QPoint> out_;
    std::vector<int> column_;
};
