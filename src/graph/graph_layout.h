#pragma once
// Layout: margins sized from the texts they hold, the plot rectangle, and the pixel and
// value steps of the divisions. A pure function; apply_layout writes the computed fields.

#include "graph/graph_text_metrics.h"
#include "graph/graph_types.h"

#include <QSize>

struct GraphLayout {
    TRRect margins; // widths of the four margins
    TRRect plot;    // right and top end on whole minor divisions
    QString x_caption;
    QString y_caption;
    QString y2_caption;
    int x_maj_inc = 1; // increments as used (0 or less counts as 1)
    int x_min_inc = 1;
    int y_maj_inc = 1;
    int y_min_inc = 1;
    int x_pixel_step = 0; // pixels per major division
    double x_value_step = 0;
    int y_pixel_step = 0; // negative: y grows upward
    double y_value_step = 0;
    double y2_value_step = 0; // on the y axis's divisions
};

// Sample text whose height reserves the x tick label row.
inline const QString kTickLabelSample = QStringLiteral("1.230E-8");

GraphLayout compute_layout(const TRGraphArea &area, QSize client, const GraphTextMetrics &metrics);

void apply_layout(TRGraphArea &area, const GraphLayout &layout);

// A label's rectangle: its text at the font size with 5 pixels around it, widened to the
// left by the legend line when it shows one. Hit tests and the selection frame use it.
// A label shows at most this many characters: more would not fit on any screen, and
// measuring and drawing an endless text would stall every redraw.
constexpr int kMaxShownLabelChars = 1000;
QString shown_label_text(const QString &text);

TRRect label_rect(const TRLabel &label, int legend_line_length, int font_size,
                  const GraphTextMetrics &metrics);
