#pragma once
// The resize rule: fonts, gaps, markers and the legend line scale with the control's size
// (a 500 by 500 graph uses the default sizes), and labels keep their relative positions.

#include "graph/graph_model.h"

#include <QSize>

void apply_resize_rule(TRGraphModel &model, QSize size);
