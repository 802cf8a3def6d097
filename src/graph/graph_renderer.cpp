#include "graph/graph_renderer.h"

#include "controls/engineering_format.h"
#include "graph/column_polyline.h"
#include "graph/graph_ranges.h"
#include "graph/graph_thin_line.h"
#include "graph/graph_ticks.h"
#include "graph/graph_visible_line.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{

QPen graph_pen(const QColor &color, int width, Qt::PenStyle style = Qt::SolidLine)
{
    // Widths are device pixels: the buffer is drawn without any transform.
    QPen pen(color, std::max(1, width), style, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    return pen;
}

bool drawn(const TRRect &marker)
{
    return marker.left != INT_MIN;
}

// Curves this large are drawn from their sorted index when they have one: below it, mapping
// every point costs less than the index.
constexpr size_t kSortedCurveMinPoints = 1024;

bool is_fit(const TRGraphModel &model, int n)
{
    return n >= kFitCurveBase && n < kFitCurveBase + model.fit_count();
}

} // namespace

void TRGraphRenderer::layout(QSize client, TRGraphModel &model)
{
    apply_layout(model.area, compute_layout(model.area, client, metrics_));
}

void TRGraphRenderer::refresh(QImage &buffer, QSize client, TRGraphModel &model)
{
    update_ranges(model.area, model.curves);
    layout(client, model);
    if (buffer.size() != client)
        buffer = QImage(client, QImage::Format_RGB32);
    if (buffer.isNull())
        return;
    attach_pixels(buffer);
    QPainter painter(&buffer);
    painter.fillRect(QRect(QPoint(0, 0), client), model.area.BackColor);
    draw_all(painter, client, model);
    painter.end();
    pixels_ = nullptr;
}

void TRGraphRenderer::render_to(QPainter &painter, QSize client, TRGraphModel &model)
{
    update_ranges(model.area, model.curves);
    layout(client, model);
    pixels_ = nullptr; // every mark through the painter
    painter.fillRect(QRect(QPoint(0, 0), client), model.area.BackColor);
    painter.save();
    draw_all(painter, client, model);
    painter.restore();
}

void TRGraphRenderer::attach_pixels(QImage &buffer)
{
    // Taken before the painter starts, so the buffer is detached (not shared) by then.
    const auto format = buffer.format();
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) {
        pixels_ = reinterpret_cast<std::uint32_t *>(buffer.bits());
        stride_ = buffer.bytesPerLine() / 4;
        pixels_width_ = buffer.width();
        pixels_height_ = buffer.height();
    } else {
        pixels_ = nullptr;
    }
}

void TRGraphRenderer::clear(QImage &buffer, QSize client, TRGraphModel &model)
{
    layout(client, model);
    if (buffer.size() != client)
        buffer = QImage(client, QImage::Format_RGB32);
    if (!buffer.isNull())
        buffer.fill(model.area.BackColor);
}

void TRGraphRenderer::draw_over(QImage &buffer, TRGraphModel &model)
{
    if (buffer.isNull())
        return;
    attach_pixels(buffer);
    QPainter painter(&buffer);
    draw_all(painter, buffer.size(), model);
    painter.end();
    pixels_ = nullptr;
}

void TRGraphRenderer::draw_all(QPainter &painter, QSize client, TRGraphModel &model)
{
    painter.setBackgroundMode(Qt::TransparentMode);
    draw_grid(painter, model.area);
    draw_curves(painter, model, client);
    fill_margins(painter, model.area, client);
    draw_axes(painter, model.area, client);
    draw_titles(painter, model.area);
    draw_readout_and_labels(painter, model);
}

void TRGraphRenderer::draw_grid(QPainter &painter, const TRGraphArea &area)
{
    const TRRect &r = area.PlotRect;
    // PlotColor is the brush of the grid: it fills the gaps of dashed and dotted grid pens.
    painter.setBrush(area.PlotColor);
    painter.setBackground(area.PlotColor);
    painter.setBackgroundMode(Qt::OpaqueMode);
    const TRAxis &x = area.XAxis;
    if (x.ShowMajorGrid) {
        const QPen minor = graph_pen(x.MinorGridColor, x.MinorGridWidth, x.MinorGridStyle);
        const QPen major = graph_pen(x.MajorGridColor, x.MajorGridWidth, x.MajorGridStyle);
        for (const GridLine &g : grid_lines(x.Style, x.MajInc, x.MinInc, x.PixelStep, x.ShowMinorGrid)) {
            painter.setPen(g.major ? major : minor);
            const int at = r.left + g.offset;
            painter.drawLine(at, r.bottom - x.AxisWidth, at, r.top - x.AxisWidth / 2);
        }
    }
    const TRAxis &y = area.YAxis;
    if (y.ShowMajorGrid) {
        const QPen minor = graph_pen(y.MinorGridColor, y.MinorGridWidth, y.MinorGridStyle);
        const QPen major = graph_pen(y.MajorGridColor, y.MajorGridWidth, y.MajorGridStyle);
        for (const GridLine &g : grid_lines(y.Style, y.MajInc, y.MinInc, y.PixelStep, y.ShowMinorGrid)) {
            painter.setPen(g.major ? major : minor);
            const int at = r.bottom + g.offset;
            painter.drawLine(r.left - y.AxisWidth, at, r.right + y.AxisWidth / 2, at);
        }
    }
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
}

void TRGraphRenderer::draw_curves(QPainter &painter, TRGraphModel &model, QSize client)
{
    const TRGraphArea &area = model.area;
    const GraphMaps maps = graph_maps(area);
    // What the margin fill leaves visible; markers wholly outside it are not drawn.
    const TRRect visible{std::max(area.PlotRect.left, 0), std::max(area.PlotRect.top, 0),
                         std::min(area.PlotRect.right, client.width()) - 1,
                         std::min(area.PlotRect.bottom, client.height()) - 1};

    // Map first (only what is new), and fingerprint everything the curves' pixels depend on.
    std::vector<double> &key = layer_key_next_;
    key.assign({double(client.width()), double(client.height()), double(area.PlotRect.left),
                double(area.PlotRect.top), double(area.PlotRect.right), double(area.PlotRect.bottom),
                double(model.revision), double(model.fit_count()), double(area.ShowY2Axis),
                double(area.YLineWidth), double(area.Y2LineWidth)});
    key.resize(key.size() + 15);
    maps.x.key(&key[key.size() - 15]);
    maps.y.key(&key[key.size() - 10]);
    maps.y2.key(&key[key.size() - 5]);
    bool mapped_any = false, opaque = true;
    for (int n = 0; n < kCurveCount; ++n) {
        TRCurve &curve = model.curves[n];
        key.push_back(double(curve.points.size()));
        for (const TRAxis *axis : {&area.YAxis, &area.Y2Axis}) {
            const TRCurveStyle &st = axis->CurveStyles[n];
            key.insert(key.end(), {double(st.LineColor.rgba()), double(st.PointColor.rgba()), double(st.ShowLine),
                                   double(st.ShowPoints), double(st.PointSize)});
            opaque = opaque && st.LineColor.alpha() == 255 && st.PointColor.alpha() == 255;
        }
        if (curve.points.empty() || drawn_sorted(curve, maps))
            continue;
        const bool with_y2 = area.ShowY2Axis && !is_fit(model, n);
        mapped_any =
            map_curve_points(curve, maps, area.YAxis.CurveStyles[n].PointSize / 2, with_y2) > 0 || mapped_any;
    }

    // Opaque curves on a raster are drawn into a layer of their own, kept while nothing they
    // depend on changes: a redraw for a read-out, a label or a band then composites it
    // instead of drawing every curve again. Opaque pixels over a transparent layer composite
    // to exactly what drawing into the buffer gives. The first drawing of a changed picture
    // (a zoom, a pan, a new point) goes straight into the buffer; the layer is made when the
    // same picture is drawn again, so a run of changes never pays for filling and
    // compositing a layer.
    const bool layered = pixels_ && opaque;
    if (!layered) {
        layer_valid_ = false;
        direct_valid_ = false;
        draw_passes(painter, model, maps, visible, client);
        return;
    }
    if (layer_valid_ && !mapped_any && key == layer_key_ && layer_.size() == client) {
        painter.drawImage(0, 0, layer_);
        return;
    }
    if (mapped_any || !direct_valid_ || key != direct_key_) {
        layer_valid_ = false;
        draw_passes(painter, model, maps, visible, client);
        direct_key_ = key;
        direct_valid_ = true;
        return;
    }
    if (layer_.size() != client)
        layer_ = QImage(client, QImage::Format_ARGB32_Premultiplied);
    layer_.fill(Qt::transparent);
    std::uint32_t *const buffer_pixels = pixels_;
    const int buffer_stride = stride_;
    pixels_ = reinterpret_cast<std::uint32_t *>(layer_.bits());
    stride_ = layer_.bytesPerLine() / 4; // the layer has the buffer's size
    QPainter layer_painter(&layer_);
    draw_passes(layer_painter, model, maps, visible, client);
    layer_painter.end();
    pixels_ = buffer_pixels;
    stride_ = buffer_stride;
    layer_key_.swap(layer_key_next_);
    layer_valid_ = true;
    direct_valid_ = false;
    painter.drawImage(0, 0, layer_);
}

bool TRGraphRenderer::drawn_sorted(TRCurve &curve, const GraphMaps &maps)
{
    if (curve.points.size() < kSortedCurveMinPoints) {
        if (curve.index.size() > 0)
            curve.index.clear();
        return false;
    }
    curve.index.sync(curve.points);
    return curve.index.sorted() && maps.x.increasing() && (!maps.x.is_log() || curve.index.positive());
}

void TRGraphRenderer::draw_passes(QPainter &painter, TRGraphModel &model, const GraphMaps &maps,
                                  const TRRect &visible, QSize client)
{
    const TRGraphArea &area = model.area;
    for (int n = 0; n < kCurveCount; ++n) {
        TRCurve &curve = model.curves[n];
        if (curve.points.empty())
            continue;
        // A fitted line is a line in y only: its points carry y2 = 0, which is no reading and
        // would otherwise show as a flat line (and two markers) at 0 on the y2 axis.
        const bool with_y2 = area.ShowY2Axis && !is_fit(model, n);
        const TRCurveStyle &y_style = area.YAxis.CurveStyles[n], &y2_style = area.Y2Axis.CurveStyles[n];
        if (!drawn_sorted(curve, maps)) {
            draw_pass(painter, curve, false, y_style, area.YLineWidth, visible, client);
            if (with_y2)
                draw_pass(painter, curve, true, y2_style, area.Y2LineWidth, visible, client);
            continue;
        }
        // Only the points whose markers can show are mapped; the lines read the index.
        VisibleLine line(curve.index, maps.x);
        const int half = y_style.PointSize / 2;
        const size_t first = line.first_at_column(visible.left - half - 1);
        const size_t last = line.first_at_column(visible.right + half + 2, first, curve.points.size());
        if (y_style.ShowPoints || (with_y2 && y2_style.ShowPoints))
            for (size_t i = first; i < last; ++i)
                map_point(curve.points[i], maps, half, with_y2);
        const TRPoint *markers = curve.points.data();
        draw_sorted_pass(painter, line, markers + first, markers + last, false, y_style, area.YLineWidth, maps,
                         visible, client);
        if (with_y2)
            draw_sorted_pass(painter, line, markers + first, markers + last, true, y2_style, area.Y2LineWidth,
                             maps, visible, client);
    }
}

// The runs of one line pass: thin opaque lines on a 32-bit buffer are set straight into its
// pixels (the same pixels the painter sets; see ThinLineRaster), the rest go through the
// painter, whose pen the caller has set.
class TRGraphRenderer::LineRuns
{
  public:
    LineRuns(TRGraphRenderer &renderer, QPainter &painter, const QColor &colour, bool thin)
        : painter_(painter), raster_(renderer.pixels_, renderer.stride_, renderer.pixels_width_,
                                     renderer.pixels_height_, colour.rgba()),
          direct_(renderer.pixels_ && thin && colour.alpha() == 255)
    {
    }
    void draw(const QPoint *points, size_t count)
    {
        if (direct_ && raster_.draw(points, static_cast<int>(count)))
            return;
        painter_.drawPolyline(points, static_cast<int>(count));
    }

  private:
    QPainter &painter_;
    ThinLineRaster raster_;
    bool direct_;
};

void TRGraphRenderer::draw_sorted_pass(QPainter &painter, VisibleLine &line, const TRPoint *first,
                                       const TRPoint *last, bool y2, const TRCurveStyle &style, int line_width,
                                       const GraphMaps &maps, const TRRect &visible, QSize client)
{
    if (style.ShowPoints)
        draw_markers(painter, first, last, y2, style, visible, client);
    if (!style.ShowLine)
        return;
    // Thin lines: the columns beyond the plot are hidden by the margin fill. Wide pens: their
    // joins reach a few pixels further.
    const bool thin = line_width <= 1;
    painter.setPen(graph_pen(style.LineColor, line_width));
    LineRuns runs(*this, painter, style.LineColor, thin);
    line.build(y2 ? 1 : 0, y2 ? maps.y2 : maps.y, visible.left, visible.right, thin ? 2 : 4 * line_width + 2, thin,
               [&](const std::vector<QPoint> &run, size_t points) {
                   if (points > 1 && !run.empty())
                       runs.draw(run.data(), run.size());
               });
}

void TRGraphRenderer::draw_pass(QPainter &painter, TRCurve &curve, bool y2, const TRCurveStyle &style,
                                int line_width, const TRRect &visible, QSize client)
{
    const auto &points = curve.points;
    if (style.ShowPoints)
        draw_markers(painter, points.data(), points.data() + points.size(), y2, style, visible, client);
    if (!style.ShowLine)
        return;

    // One polyline per run of drawable points; a value that is not finite breaks the line.
    // Thin lines drop the points that cannot change a pixel (see ColumnPolyline). What was
    // built from earlier points is kept, so a redraw takes in only the points added since.
    const bool thin = line_width <= 1;
    TRLineCache &cache = curve.line_cache[y2 ? 1 : 0];
    if (!cache.valid || cache.thin != thin) {
        cache = TRLineCache{};
        cache.valid = true;
        cache.thin = thin;
    }
    if (cache.consumed < points.size()) {
        ColumnPolyline reduced(cache.out, cache.column, cache.column_x);
        auto end_run = [&] {
            if (thin)
                reduced.finish();
            if (cache.pending > 0) {
                cache.runs.push_back(std::move(cache.out));
                cache.run_points.push_back(cache.pending);
            }
            cache.out.clear();
            cache.column.clear();
            cache.pending = 0;
        };
        for (size_t i = cache.consumed; i < points.size(); ++i) {
            const TRPoint &p = points[i];
            if (!drawn(y2 ? p.rect_y2 : p.rect_y)) {
                end_run();
                continue;
            }
            ++cache.pending;
            if (thin)
                reduced.add(p.px, y2 ? p.py2 : p.py);
            else
                cache.out.emplace_back(p.px, y2 ? p.py2 : p.py);
        }
        cache.column_x = reduced.run_x();
        cache.consumed = points.size();
    }

    painter.setPen(graph_pen(style.LineColor, line_width));
    LineRuns lines(*this, painter, style.LineColor, thin);
    for (size_t k = 0; k < cache.runs.size(); ++k)
        if (cache.run_points[k] > 1 && !cache.runs[k].empty())
            lines.draw(cache.runs[k].data(), cache.runs[k].size());
    if (cache.pending > 1) {
        // The run in progress, with its last column reduced on a copy.
        polyline_ = cache.out;
        if (thin) {
            column_run_ = cache.column;
            ColumnPolyline(polyline_, column_run_, cache.column_x).finish();
        }
        if (!polyline_.empty())
            lines.draw(polyline_.data(), polyline_.size());
    }
}

void TRGraphRenderer::draw_markers(QPainter &painter, const TRPoint *first, const TRPoint *last, bool y2,
                                    const TRCurveStyle &style, const TRRect &visible, QSize client)
{
    // Markers first, lines over them. A marker centred where this pass already drew a
    // filled one (or an identical hollow one) would change no pixel.
    const int pixels = client.width() * client.height();
    if (stamp_size_ != client) {
        marker_stamp_.assign(static_cast<size_t>(std::max(0, pixels)), 0);
        stamp_size_ = client;
        generation_ = 0;
    }
    if (++generation_ >= 0x7fffffffu) {
        std::fill(marker_stamp_.begin(), marker_stamp_.end(), 0);
        generation_ = 1;
    }
    const std::uint32_t filled_stamp = 2 * generation_ + 1, hollow_stamp = 2 * generation_;
    // Opaque markers are written straight into the buffer, clipped to the visible plot (the
    // margin fill would cover the rest); QPainter sets the same pixels, one call at a time.
    const bool direct = pixels_ && style.PointColor.alpha() == 255;
    const std::uint32_t colour = style.PointColor.rgba();
    painter.setPen(graph_pen(style.PointColor, 1));
    painter.setBrush(Qt::NoBrush);
    for (const TRPoint *it = first; it != last; ++it) {
        const TRPoint &p = *it;
        const TRRect &m = y2 ? p.rect_y2 : p.rect_y;
        if (!drawn(m))
            continue;
        // The fill covers left..right-1 and top..bottom-1.
        if (m.right - 1 < visible.left || m.left > visible.right || m.bottom - 1 < visible.top ||
            m.top > visible.bottom)
            continue;
        const bool selected = y2 ? p.sel_y2 : p.sel_y;
        const int cy = y2 ? p.py2 : p.py;
        if (p.px >= 0 && cy >= 0 && p.px < client.width() && cy < client.height()) {
            std::uint32_t &stamp = marker_stamp_[static_cast<size_t>(cy) * client.width() + p.px];
            if (stamp == filled_stamp || (selected && stamp == hollow_stamp))
                continue;
            stamp = selected ? hollow_stamp : filled_stamp;
        }
        const int w = m.right - m.left, h = m.bottom - m.top;
        if (direct) {
            if (selected) {
                fill_clipped(m.left, m.top, m.right, m.top + 1, visible, colour);
                fill_clipped(m.left, m.bottom - 1, m.right, m.bottom, visible, colour);
                fill_clipped(m.left, m.top, m.left + 1, m.bottom, visible, colour);
                fill_clipped(m.right - 1, m.top, m.right, m.bottom, visible, colour);
            } else {
                fill_clipped(m.left, m.top, m.right, m.bottom, visible, colour);
            }
        } else if (selected) {
            painter.drawRect(m.left, m.top, w - 1, h - 1);
        } else {
            painter.fillRect(m.left, m.top, w, h, style.PointColor);
        }
    }
}

void TRGraphRenderer::fill_clipped(int left, int top, int right, int bottom, const TRRect &clip,
                                   std::uint32_t colour)
{
    left = std::max(left, clip.left);
    top = std::max(top, clip.top);
    right = std::min(right, clip.right + 1);
    bottom = std::min(bottom, clip.bottom + 1);
    for (int y = top; y < bottom; ++y) {
        std::uint32_t *row = pixels_ + static_cast<size_t>(y) * stride_;
        std::fill(row + left, row + std::max(left, right), colour);
    }
}

void TRGraphRenderer::fill_margins(QPainter &painter, const TRGraphArea &area, QSize client)
{
    // Strips by their edges, right and bottom exclusive; a strip of no width is skipped.
    const TRRect &r = area.PlotRect;
    const int w = client.width(), h = client.height();
    auto fill = [&](int left, int top, int right, int bottom) {
        if (right > left && bottom > top)
            painter.fillRect(left, top, right - left, bottom - top, area.BackColor);
    };
    fill(0, r.bottom, w, h);
    fill(0, 0, w, r.top);
    fill(0, 0, r.left, h);
    fill(r.right, 0, w, h);
}

void TRGraphRenderer::draw_text(QPainter &painter, int left, int top, const QString &text, int size)
{
    painter.setFont(metrics_.font(size));
    painter.drawText(left, top + metrics_.ascent(size), text);
}

void TRGraphRenderer::draw_text_upward(QPainter &painter, int left, int bottom, const QString &text, int size)
{
    // Rotated 90 degrees counter-clockwise: the text reads upward from (left, bottom) and
    // the tops of its letters face left.
    painter.save();
    painter.translate(left, bottom);
    painter.rotate(-90);
    painter.setFont(metrics_.font(size));
    painter.drawText(0, metrics_.ascent(size), text);
    painter.restore();
}

void TRGraphRenderer::draw_axes(QPainter &painter, const TRGraphArea &area, QSize client)
{
    const TRRect &r = area.PlotRect;
    const TRAxis &x = area.XAxis, &y = area.YAxis, &y2 = area.Y2Axis;
    const int mid_y = (r.bottom + r.top) / 2;

    painter.setPen(graph_pen(y.AxisColor, y.AxisWidth));
    painter.drawLine(r.left, r.bottom, r.left, r.top);

    painter.setPen(Qt::black);
    if (y.ShowTitle)
        draw_text_upward(painter, area.OuterGap, mid_y + metrics_.width(area.YCaption, y.TitleFontSize) / 2,
                         area.YCaption, y.TitleFontSize);

    // Tick labels are text, and all text is black (LabelPenColor is the pen, which draws no text).
    painter.setPen(Qt::black);
    const int y_label_left =
        area.OuterGap + (y.ShowTitle ? metrics_.height(y.TitleFontSize) : 0) + y.LabelGap;
    const int y_label_half = metrics_.height(y.LabelFontSize) / 2;
    const auto y_ticks = tick_values(y.Style, y.MinVal, y.ValueStep, y.Range, y.MajInc, y.PixelStep);
    for (size_t k = 0; k < y_ticks.size(); ++k)
        draw_text(painter, y_label_left, r.bottom + static_cast<int>(k) * y.PixelStep - y_label_half,
                  format_significant(y.DecimalCount, y_ticks[k]), y.LabelFontSize);

    if (area.ShowY2Axis) {
        painter.setPen(Qt::black);
        const int half = metrics_.height(y2.LabelFontSize) / 2;
        const auto ticks = tick_values(y.Style, y2.MinVal, y2.ValueStep, y2.Range, y.MajInc, y.PixelStep);
        QString last;
        for (size_t k = 0; k < ticks.size(); ++k) {
            last = format_significant(y2.DecimalCount, ticks[k]);
            draw_text(painter, r.right + y2.LabelGap, r.bottom + static_cast<int>(k) * y.PixelStep - half,
                      last, y2.LabelFontSize);
        }
        if (y2.ShowTitle) {
            painter.setPen(Qt::black);
            const int left = r.right + y2.LabelGap + metrics_.width(last, y2.LabelFontSize) + y2.TitleGap;
            draw_text_upward(painter, left, mid_y + metrics_.width(area.Y2Caption, y2.TitleFontSize) / 2,
                             area.Y2Caption, y2.TitleFontSize);
        }
    }

    const int w = x.AxisWidth / 2;
    painter.setPen(graph_pen(x.AxisColor, x.AxisWidth));
    const QPoint frame[] = {
        {r.left - w, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left - w, r.top}};
    painter.drawPolyline(frame, 4);

    const int height = client.height();
    const int label_height = metrics_.height(x.LabelFontSize);
    // The tick label row sits above the title; with the title hidden it moves down into the
    // row the layout keeps for it.
    int x_label_top = height - area.OuterGap - label_height;
    if (x.ShowTitle) {
        painter.setPen(Qt::black);
        const int caption_height = metrics_.height(x.TitleFontSize);
        draw_text(painter, (r.left + r.right) / 2 - metrics_.width(area.XCaption, x.TitleFontSize) / 2,
                  height - caption_height - area.OuterGap, area.XCaption, x.TitleFontSize);
        x_label_top -= x.TitleGap + label_height;
    }

    painter.setPen(Qt::black);
    const auto x_ticks = tick_values(x.Style, x.MinVal, x.ValueStep, x.Range, x.MajInc, x.PixelStep);
    for (size_t k = 0; k < x_ticks.size(); ++k) {
        const QString text = format_significant(x.DecimalCount, x_ticks[k]);
        draw_text(painter,
                  r.left + static_cast<int>(k) * x.PixelStep - metrics_.width(text, x.LabelFontSize) / 2,
                  x_label_top, text, x.LabelFontSize);
    }
}

void TRGraphRenderer::draw_titles(QPainter &painter, const TRGraphArea &area)
{
    const int centre = (area.PlotRect.left + area.PlotRect.right) / 2;
    painter.setPen(Qt::black);
    draw_text(painter, centre - metrics_.width(area.Title, area.TitleFontSize) / 2, 5, area.Title,
              area.TitleFontSize);
    draw_text(painter, centre - metrics_.width(area.Subtitle, area.SubtitleFontSize) / 2,
              metrics_.height(area.TitleFontSize) + 10, area.Subtitle, area.SubtitleFontSize);
}

void TRGraphRenderer::draw_readout_and_labels(QPainter &painter, const TRGraphModel &model)
{
    const int size = model.area.SubtitleFontSize;
    const TRInteraction &state = model.interaction;
    const QPen black = graph_pen(Qt::black, 2);
    painter.setPen(black);
    if (state.readout_shown)
        draw_text(painter, state.readout_pos.x(), state.readout_pos.y(), state.readout_text, size);
    for (const TRLabel &label : model.labels) {
        const TRRect r = label_rect(label, state.legend_line_length, size, metrics_);
        if (label.selected) {
            painter.setPen(black);
            painter.drawRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        if (label.show_line) {
            const int middle = (r.top + r.bottom) / 2;
            painter.setPen(graph_pen(label.line_color, 2));
            painter.drawLine(r.left + 1, middle, r.left + state.legend_line_length - 1, middle);
        }
        painter.setPen(Qt::black);
        draw_text(painter, label.x, label.y, shown_label_text(label.text), size);
    }
}
