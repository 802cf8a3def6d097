#pragma once
// Draws a graph model into its back buffer (a QImage). Each refresh recomputes the ranges and
// the layout; points are mapped only as far as the picture needs (large sorted curves: the
// columns on screen), so code reading points' pixel positions calls map_model_points first.
// The buffers used are kept between drawings so a redraw allocates nothing per point.

#include "graph/graph_layout.h"
#include "graph/graph_mapping.h"
#include "graph/graph_model.h"
#include "graph/graph_text_metrics.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <vector>

class QPainter;
class VisibleLine;

class TRGraphRenderer
{
  public:
    // The whole drawing: range update, layout, clear to BackColor, grid, curves 1..15,
    // margin fill, axes, titles, read-out and labels. The buffer takes the client size.
    void refresh(QImage &buffer, QSize client, TRGraphModel &model);
    // The same drawing through any painter (an SVG or PDF page, a printer) of the client
    // size, in device pixels at 96 dpi: every mark goes through the painter, so vector
    // devices get vector shapes and text.
    void render_to(QPainter &painter, QSize client, TRGraphModel &model);
    // Layout only, then the buffer cleared to BackColor (what clearing the curves shows
    // until the next drawing).
    void clear(QImage &buffer, QSize client, TRGraphModel &model);
    // Grid, curves, margin fill, axes, titles, read-out and labels over what the buffer
    // holds, with the current ranges and layout (for feedback drawn over the last picture).
    void draw_over(QImage &buffer, TRGraphModel &model);

    // Margins, plot rectangle, captions and steps for a client of this size.
    void layout(QSize client, TRGraphModel &model);

    const QtGraphTextMetrics &metrics() const { return metrics_; }

  private:
    class LineRuns;
    void draw_all(QPainter &painter, QSize client, TRGraphModel &model);
    void draw_grid(QPainter &painter, const TRGraphArea &area);
    void draw_curves(QPainter &painter, TRGraphModel &model, QSize client);
    // A large curve with its x in order under an increasing x map is drawn from its index
    // (only what the plot shows is mapped); the others map every point and keep their lines.
    bool drawn_sorted(TRCurve &curve, const GraphMaps &maps);
    void draw_passes(QPainter &painter, TRGraphModel &model, const GraphMaps &maps, const TRRect &visible,
                     QSize client);
    void draw_pass(QPainter &painter, TRCurve &curve, bool y2, const TRCurveStyle &style,
                   int line_width, const TRRect &visible, QSize client);
    void draw_sorted_pass(QPainter &painter, VisibleLine &line, const TRPoint *first, const TRPoint *last, bool y2,
                          const TRCurveStyle &style, int line_width, const GraphMaps &maps, const TRRect &visible,
                          QSize client);
    void draw_markers(QPainter &painter, const TRPoint *first, const TRPoint *last, bool y2,
                      const TRCurveStyle &style, const TRRect &visible, QSize client);
    void attach_pixels(QImage &buffer);
    void fill_clipped(int left, int top, int right, int bottom, const TRRect &clip, std::uint32_t colour);
    void fill_margins(QPainter &painter, const TRGraphArea &area, QSize client);
    void draw_axes(QPainter &painter, const TRGraphArea &area, QSize client);
    void draw_titles(QPainter &painter, const TRGraphArea &area);
    void draw_readout_and_labels(QPainter &painter, const TRGraphModel &model);
    void draw_text(QPainter &painter, int left, int top, const QString &text, int size);
    void draw_text_upward(QPainter &painter, int left, int bottom, const QString &text, int size);

    QtGraphTextMetrics metrics_;
    std::vector<QPoint> polyline_;
    std::vector<int> column_run_;
    // Marker de-duplication within one pass: the generation stamp of the last marker drawn
    // centred on each pixel (odd = filled, even = hollow).
    std::vector<std::uint32_t> marker_stamp_;
    QSize stamp_size_;
    // The buffer's pixels while a drawing runs (32-bit formats), for markers written directly.
    std::uint32_t *pixels_ = nullptr;
    int stride_ = 0; // pixels per row
    int pixels_width_ = 0;
    int pixels_height_ = 0;
    std::uint32_t generation_ = 0;
    // The curves drawn alone over transparency, and the fingerprint of what they show.
    QImage layer_;
    bool layer_valid_ = false;
    std::vector<double> layer_key_;
    std::vector<double> layer_key_next_;
    // The fingerprint of the last drawing made straight into the buffer.
    bool direct_valid_ = false;
    std::vector<double> direct_key_;
};
