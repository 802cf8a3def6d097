#include "graph/graph_layout.h"

#include "controls/engineering_format.h"

#include <algorithm>

namespace
{

int at_least_one(int increment)
{
    return increment < 1 ? 1 : increment;
}

// Width of the wider of the two end tick labels of an axis.
int end_label_width(const TRAxis &axis, const GraphTextMetrics &metrics)
{
    const double factor = display_factor(axis.Range);
    const int lo =
        metrics.width(format_significant(axis.DecimalCount, axis.MinVal * factor), axis.LabelFontSize);
    const int hi =
        metrics.width(format_significant(axis.DecimalCount, axis.MaxVal * factor), axis.LabelFontSize);
    return std::max(lo, hi);
}

// Side margin of a y axis: outer gap, tick labels and their gap, and the rotated title.
int side_margin(const TRGraphArea &area, const TRAxis &axis, const GraphTextMetrics &metrics)
{
    int margin = area.OuterGap + end_label_width(axis, metrics) + axis.LabelGap;
    if (axis.ShowTitle)
        margin += metrics.height(axis.TitleFontSize) + axis.TitleGap;
    return margin;
}

} // namespace

GraphLayout compute_layout(const TRGraphArea &area, QSize client, const GraphTextMetrics &metrics)
{
    GraphLayout out;
    const TRAxis &x = area.XAxis;
    const TRAxis &y = area.YAxis;
    const TRAxis &y2 = area.Y2Axis;

    out.x_maj_inc = at_least_one(x.MajInc);
    out.x_min_inc = at_least_one(x.MinInc);
    out.y_maj_inc = at_least_one(y.MajInc);
    out.y_min_inc = at_least_one(y.MinInc);

    out.margins.top = metrics.height(area.TitleFontSize) + area.OuterGap +
                      metrics.height(area.SubtitleFontSize) + area.TitleGap + area.SubtitleGap;

    out.x_caption = area.XCaption;
    if (x.ShowTitle) {
        out.x_caption = axis_caption(x);
        out.margins.bottom = metrics.height(x.TitleFontSize) + area.OuterGap +
                             metrics.height(x.LabelFontSize) + x.TitleGap + x.LabelGap;
    } else {
        // Without its title the x axis still has its tick labels: keep a row for them, as
        // the y axes keep their label column, instead of writing them over the plot.
        out.margins.bottom = area.OuterGap + metrics.height(x.LabelFontSize) + x.LabelGap;
    }

    out.y_caption = y.ShowTitle ? axis_caption(y) : area.YCaption;
    out.margins.left = side_margin(area, y, metrics);
    // Reserved whether or not the y2 axis is shown, so showing it does not move the plot.
    out.y2_caption = y2.ShowTitle ? axis_caption(y2) : area.Y2Caption;
    out.margins.right = side_margin(area, y2, metrics);

    out.plot.left = out.margins.left;
    out.plot.top = out.margins.top;
    out.plot.right = client.width() - out.margins.right;
    out.plot.bottom = client.height() - out.margins.bottom;

    // Whole pixels per minor division; the plot ends on the last one.
    out.x_value_step = (x.MaxVal - x.MinVal) / out.x_maj_inc;
    out.x_pixel_step = (out.plot.right - out.plot.left) / out.x_maj_inc;
    out.x_pixel_step = out.x_pixel_step / out.x_min_inc * out.x_min_inc;
    out.plot.right = out.plot.left + out.x_maj_inc * out.x_pixel_step;

    out.y_value_step = (y.MaxVal - y.MinVal) / out.y_maj_inc;
    out.y2_value_step = (y2.MaxVal - y2.MinVal) / out.y_maj_inc;
    out.y_pixel_step = (out.plot.top - out.plot.bottom) / out.y_maj_inc;
    out.y_pixel_step = out.y_pixel_step / out.y_min_inc * out.y_min_inc;
    out.plot.top = out.plot.bottom + out.y_maj_inc * out.y_pixel_step;
    return out;
}

void apply_layout(TRGraphArea &area, const GraphLayout &layout)
{
    area.Margins = layout.margins;
    area.PlotRect = layout.plot;
    area.XCaption = layout.x_caption;
    area.YCaption = layout.y_caption;
    area.Y2Caption = layout.y2_caption;
    area.XAxis.MajInc = layout.x_maj_inc;
    area.XAxis.MinInc = layout.x_min_inc;
    area.YAxis.MajInc = layout.y_maj_inc;
    area.YAxis.MinInc = layout.y_min_inc;
    area.XAxis.PixelStep = layout.x_pixel_step;
    area.XAxis.ValueStep = layout.x_value_step;
    area.YAxis.PixelStep = layout.y_pixel_step;
    area.YAxis.ValueStep = layout.y_value_step;
    area.Y2Axis.ValueStep = layout.y2_value_step;
}

TRRect label_rect(const TRLabel &label, int legend_line_length, int font_size,
                  const GraphTextMetrics &metrics)
{
    TRRect r;
    r.left = label.x - 5 - (label.show_line ? legend_line_length : 0);
    r.top = label.y - 5;
    r.right = label.x + 5 + metrics.width(shown_label_text(label.text), font_size);
    r.bottom = label.y + 5 + metrics.height(font_size);
    return r;
}

QString shown_label_text(const QString &text)
{
    return text.size() > kMaxShownLabelChars ? text.left(kMaxShownLabelChars) : text;
}
