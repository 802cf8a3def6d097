#pragma once
// Range update: how the three axis ranges follow the data before every drawing. A pure
// function of the settings and the curves; apply_ranges writes its result back.

#include "graph/graph_types.h"

struct AxisRange {
    double MinVal = 0;
    double MaxVal = 0;
    int MajInc = 0;
    int MinInc = 0;
};

struct RangeUpdate {
    AxisRange x;
    AxisRange y;
    AxisRange y2;
    int SavedYMajInc = 0;
};

// Repairs fixed ranges, follows the data of curves 1..10 on auto-ranged axes, rounds log
// axes to whole decades (one major division per decade) and, with the y2 axis shown on a
// log y axis, extends the axis with fewer decades downward so both share the divisions.
RangeUpdate compute_ranges(const TRGraphArea &area, const TRCurves &curves);

void apply_ranges(TRGraphArea &area, const RangeUpdate &update);

inline void update_ranges(TRGraphArea &area, const TRCurves &curves)
{
    apply_ranges(area, compute_ranges(area, curves));
}
