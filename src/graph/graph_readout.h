#pragma once
// Texts of the read-out of a data point: a value on an axis in its display unit, and the
// MouseDataString record of the point last found under the pointer.

#include "graph/graph_model.h"

#include <QString>

// format_significant(DecimalCount, value in the display unit), then prefix and unit without a
// blank when ShowUnits is set ("1.00mA", "85.3%").
QString readout_value_text(const TRAxis &axis, double value);

// "sweep:<curve>,axis:<1|2>,data:<index div 2>,x:<x text>,y:<value text>".
QString mouse_data_string(const TRGraphArea &area, const TRHit &hit);

// The read-out as the graph's tooltip shows it, every part captioned:
// "Curve 1, point 87 of Y Axis 1\nx: 1.00mA\ny: 85.3%". MouseDataString's "data:" field is the
// point's position halved, which means nothing to a reader; the tooltip gives the position.
QString mouse_data_caption(const TRGraphArea &area, const TRHit &hit);
