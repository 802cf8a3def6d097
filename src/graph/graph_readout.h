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
