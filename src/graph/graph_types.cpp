/*
 * Builds the default x, y and y2 axes that TRGraphArea starts from, and formats display units,
 * where Range counts powers of 1000. range_prefix picks the prefix letter, display_factor the
 * multiplier, and axis_caption joins the prefix and Units into the axis title.
 */
#include "graph/graph_types.h"

#include <cmath>

TRAxis default_x_axis()
{
    TRAxis axis;
    axis.DecimalCount = 0;
    axis.MajorGridWidth = 2;
    axis.MajInc = 0;
    axis.AutoRange = false;
    return axis;
}

TRAxis default_y_axis()
{
    TRAxis axis;
    axis.DecimalCount = 2;
    axis.Title = QStringLiteral("Efficiency");
    axis.MajorGridWidth = 1;
    axis.MajInc = 10;
    axis.AutoRange = false;
    // Fits (curves 11..15) show as bare lines.
    for (int n = kFitCurveBase; n < kCurveCount; ++n)
        axis.CurveStyles[n].ShowPoints = false;
    return axis;
}

TRAxis default_y2_axis()
{
    TRAxis axis;
    axis.DecimalCount = 2;
    axis.Title = QStringLiteral("Power Loss");
    axis.MajorGridWidth = 1;
    axis.MajInc = 10;
    axis.AutoRange = true;
    return axis;
}

QString range_prefix(int range)
{
    switch (range) {
    case 1:
        return QStringLiteral("k");
    case 2:
        return QStringLiteral("M");
    case 3:
        return QStringLiteral("G");
    case -1:
        return QStringLiteral("m");
    case -2:
        return QStringLiteral("u");
    case -3:
        return QStringLiteral("n");
    case -4:
        return QStringLiteral("p");
    default:
        return QString();
    }
}

double display_factor(int range)
{
    // Example: Range 2 gives 10^-6, so 3e6 in base units reads 3 and carries the prefix M.
    return std::pow(10.0, -3.0 * range);
}

QString axis_caption(const TRAxis &axis)
{
    QString caption = axis.Title;
    // Example: Title Power Loss, Units W and Range 1 give Power Loss (kW). Any Range not listed in
    // range_prefix adds no prefix.
    if (axis.ShowUnits)
        caption += QStringLiteral(" (") + range_prefix(axis.Range) + axis.Units + QStringLiteral(")");
    return caption;
}
