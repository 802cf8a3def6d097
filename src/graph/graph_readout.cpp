/*
 * Formats axis values for the point read-out and builds the MouseDataString and tooltip texts from
 * a TRHit, reading the y2 axis's settings when the hit is on axis 2.
 */
#include "graph/graph_readout.h"

#include "controls/engineering_format.h"

QString readout_value_text(const TRAxis &axis, double value)
{
    // The value is scaled by the axis range's display factor before formatting, so the unit prefix
    // added below matches it.
    QString text = format_significant(axis.DecimalCount, value * display_factor(axis.Range));
    if (axis.ShowUnits)
        text += range_prefix(axis.Range) + axis.Units;
    return text;
}

QString mouse_data_string(const TRGraphArea &area, const TRHit &hit)
{
    const TRAxis &value_axis = hit.axis == 2 ? area.Y2Axis : area.YAxis;
    // Integer division: index 87 gives data:43.
    return QStringLiteral("sweep:") + QString::number(hit.curve) + QStringLiteral(",axis:") +
           QString::number(hit.axis) + QStringLiteral(",data:") + QString::number(hit.index / 2) +
           QStringLiteral(",x:") + readout_value_text(area.XAxis, hit.x) + QStringLiteral(",y:") +
           readout_value_text(value_axis, hit.value);
}

QString mouse_data_caption(const TRGraphArea &area, const TRHit &hit)
{
    const TRAxis &value_axis = hit.axis == 2 ? area.Y2Axis : area.YAxis;
    return QStringLiteral("Curve %1, point %2 of %3\nx: %4\ny: %5")
        .arg(hit.curve)
        .arg(hit.index)
        .arg(hit.axis == 2 ? QStringLiteral("Y Axis 2") : QStringLiteral("Y Axis 1"))
        .arg(readout_value_text(area.XAxis, hit.x), readout_value_text(value_axis, hit.value));
}
