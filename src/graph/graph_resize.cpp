/*
 * Scales the graph's font sizes, gaps, marker sizes and legend line length to the control's size,
 * with 500 by 500 as the unit, and moves stored labels in step with the change from the previous
 * size. Fonts and gaps follow the smaller of the two ratios, and the legend line follows the width
 * ratio alone.
 */
#include "graph/graph_resize.h"

#include <algorithm>
#include <cmath>

namespace
{

int rounded(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

void apply_resize_rule(TRGraphModel &model, QSize size)
{
    TRGraphArea &area = model.area;
    const double rw = size.width() / 500.0, rh = size.height() / 500.0;
    const double s = std::min(rw, rh);
    model.interaction.legend_line_length = rounded(rw * 50);

    area.TitleFontSize = rounded(s * 16);
    area.SubtitleFontSize = rounded(s * 10);
    area.TitleGap = rounded(s * 5);
    area.SubtitleGap = rounded(s * 5);
    for (TRAxis *axis : {&area.XAxis, &area.YAxis, &area.Y2Axis}) {
        axis->TitleFontSize = rounded(s * 10);
        axis->LabelFontSize = rounded(s * 8);
        axis->LabelGap = rounded(s * 5);
        axis->TitleGap = rounded(s * 5);
    }
    // Markers only grow. At 1000 by 600, s is 1.2 and markers become rounded(7.2) = 7, while any
    // size whose smaller ratio is at most 1 keeps 6.
    const int point_size = s > 1 ? rounded(s * 6) : 6;
    for (int n = 0; n < kDataCurveCount; ++n) {
        area.YAxis.CurveStyles[n].PointSize = point_size;
        area.Y2Axis.CurveStyles[n].PointSize = point_size;
    }

    // Labels keep their place relative to the control. The first real size (the widget's
    // size before it is first shown is a placeholder) only becomes the previous size.
    const QSize previous = model.interaction.previous_size;
    if (previous.width() > 0 && previous.height() > 0) {
        const double fx = double(size.width()) / previous.width();
        const double fy = double(size.height()) / previous.height();
        for (TRLabel &label : model.labels) {
            label.x = rounded(label.x * fx);
            label.y = rounded(label.y * fy);
        }
    }
    model.interaction.previous_size = size;
}
