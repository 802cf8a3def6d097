// Pixel probes on the rendered back buffer: markers, the margin fill, the reserved right
// margin, gaps for values that are not finite, and pathological settings that must still draw.
#include "graph/graph_renderer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// NaN and infinity make gaps in curves and drive the pathological settings.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Probes compare exact colours through pixelColor, so they only hold where a pixel is drawn
// unblended.
const QColor kWhite(Qt::white);
const QColor kRed(Qt::red);
const QColor kBlue(Qt::blue);

// x and y fixed from 0 to 10, no grid, 1-pixel axes: what is drawn inside the plot is curves.
class Rendered : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TRGraphArea &a = model.area;
        // MajInc 10 over 0..10 puts one major division on each unit.
        for (TRAxis *axis : {&a.XAxis, &a.YAxis}) {
            axis->MinVal = 0;
            axis->MaxVal = 10;
            axis->MajInc = 10;
            axis->ShowMajorGrid = false;
            axis->AxisWidth = 1;
        }
        // Curve 1 draws a blue line with red markers, so a probe can tell line from marker by
        // colour alone.
        TRCurveStyle &s = a.YAxis.CurveStyles[0];
        s.LineColor = kBlue;
        s.PointColor = kRed;
    }
    // Every call reuses the same renderer and image, so later renders go through whatever the
    // renderer kept from earlier ones.
    void render(QSize size = QSize(400, 300)) { renderer.refresh(image, size, model); }
    QColor at(int x, int y) const { return image.pixelColor(x, y); }
    // PlotRect is read after a render, and the probes are placed relative to it.
    const TRRect &plot() const { return model.area.PlotRect; }
    // Index 0 is curve 1's style; curve n uses CurveStyles[n - 1].
    TRCurveStyle &style() { return model.area.YAxis.CurveStyles[0]; }

    TRGraphModel model;
    TRGraphRenderer renderer;
    QImage image;
};

TEST_F(Rendered, LinesLieOverTheMarkers)
{
    // Markers first, then the line: a line through a marker shows over it.
    model.add_point(1, 2, 5, 0);
    model.add_point(1, 5, 5, 0);
    model.add_point(1, 8, 5, 0);
    render();
    const TRPoint &p = model.curve(1).points[1];
    // The marker box runs 3 pixels each side of the point's pixel, with right and bottom
    // exclusive; this is why the corner probe below uses right - 1 and bottom - 1.
    EXPECT_EQ(p.rect_y, (TRRect{p.px - 3, p.py - 3, p.px + 3, p.py + 3}));
    EXPECT_EQ(at(p.px, p.py), kBlue) << "the line crosses the marker's centre";
    EXPECT_EQ(at(p.rect_y.left, p.rect_y.top), kRed);
    EXPECT_EQ(at(p.rect_y.right - 1, p.rect_y.bottom - 1), kRed);
    // Halfway between the markers at x 2 and x 5, on y 5: only the line is there, so the pixel
    // must be blue.
    EXPECT_EQ(at((model.curve(1).points[0].px + p.px) / 2, p.py), kBlue) << "the line between the markers";
}

TEST_F(Rendered, TickLabelsAreBlackWhateverTheLabelPen)
{
    // LabelPenColor is a pen: text is drawn black.
    model.area.ShowY2Axis = true;
    model.area.Y2Axis.MinVal = 0;
    model.area.Y2Axis.MaxVal = 10;
    for (TRAxis *axis : {&model.area.XAxis, &model.area.YAxis, &model.area.Y2Axis})
        axis->LabelPenColor = kRed;
    render();
    int reddish = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = at(x, y);
            // Counts pixels where red exceeds green by more than 40. A red label pen showing
            // through anywhere would raise this count.
            reddish += c.red() > c.green() + 40;
            dark += c.red() < 100 && c.green() < 100;
        }
    EXPECT_EQ(reddish, 0);
    EXPECT_GT(dark, 0) << "the labels are there";
}

TEST_F(Rendered, TextIsSetInArialOrItsMetricTwin)
{
    // fontconfig maps Arial to Liberation Sans, whose advance widths are Arial's: "1.230E-8"
    // at 8 points (11 pixels) is 45 pixels wide, as in Arial. Qt's own sans-serif fallback
    // (DejaVu Sans) would give 49 and move every margin.
    // The face is a dependency (fonts-liberation2, in scripts/install-deps): without it every
    // text position differs from the layout's design, so its absence fails here.
    const QFontInfo info(graph_font(8));
    EXPECT_TRUE(info.family() == QStringLiteral("Liberation Sans") || info.family() == QStringLiteral("Arial"))
        << info.family().toStdString();
    EXPECT_EQ(renderer.metrics().width(QStringLiteral("1.230E-8"), 8), 45);
}

TEST_F(Rendered, KeptMappingDrawsWhatAFreshMappingDraws)
{
    // Between redraws the points keep their pixel positions; only new points are mapped,
    // and a change of range, size or marker size maps everything again.
    model.area.XAxis.ShowMajorGrid = true;
    model.area.YAxis.ShowMajorGrid = true;
    // The reference picture: a copy of the model with every curve's mapped reset to 0, drawn by a
    // new renderer, so nothing kept from earlier draws can shape it.
    auto fresh = [&](QSize size) {
        TRGraphModel copy = model;
        for (TRCurve &c : copy.curves)
            c.mapped = 0;
        QImage picture;
        TRGraphRenderer().refresh(picture, size, copy);
        return picture;
    };
    for (int i = 0; i < 200; ++i)
        model.add_point(1 + i % 3, i * 0.05, 5 + 4 * std::sin(i * 0.1), 0);
    render();
    for (int i = 200; i < 400; ++i) // only new points
        model.add_point(1 + i % 3, i * 0.025, 5 + 4 * std::cos(i * 0.1), 0);
    render();
    EXPECT_EQ(image, fresh(QSize(400, 300)));

    model.area.YAxis.MaxVal = 20; // a new range
    render();
    EXPECT_EQ(image, fresh(QSize(400, 300)));
    render(QSize(520, 333)); // a new size
    EXPECT_EQ(image, fresh(QSize(520, 333)));
    model.area.YAxis.CurveStyles[0].PointSize = 10; // a new marker size
    render(QSize(520, 333));
    EXPECT_EQ(image, fresh(QSize(520, 333)));
    model.curve(1).points[5].sel_y = true; // selected in place, announced by the revision
    ++model.revision;
    render(QSize(520, 333));
    EXPECT_EQ(image, fresh(QSize(520, 333)));
    model.area.YAxis.CurveStyles[0].LineColor = Qt::darkGreen; // a new colour
    render(QSize(520, 333));
    EXPECT_EQ(image, fresh(QSize(520, 333)));
    // Curve 2 held 133 points (the i with i % 3 == 1 below 400), so the refill leaves the point
    // count unchanged and only the content differs.
    model.clear_curve(2); // cleared and refilled with as many points
    for (int i = 0; i < 133; ++i)
        model.add_point(2, 9 - i * 0.05, 1 + i * 0.05, 0);
    render(QSize(520, 333));
    EXPECT_EQ(image, fresh(QSize(520, 333)));
}

TEST_F(Rendered, PainterOnlyDrawingMatchesTheBackBuffer)
{
    // render_to (for SVG and PDF) draws every mark through the painter; on a raster it must
    // give the back buffer's picture.
    model.area.XAxis.ShowMajorGrid = true;
    model.area.Title = QStringLiteral("Efficiency");
    for (int i = 0; i <= 40; ++i)
        model.add_point(1, i * 0.25, 5 + 5 * std::sin(i * 0.4), 0);
    model.curve(1).points[7].sel_y = true;
    // The label and the selected marker bring those drawing paths into the comparison.
    model.labels.push_back(TRLabel{60, 40, QStringLiteral("Vin=12V"), false, kBlue, true});
    render();
    // painted is not filled first, so the equality also requires render_to to cover every pixel.
    QImage painted(image.size(), QImage::Format_RGB32);
    QPainter painter(&painted);
    renderer.render_to(painter, painted.size(), model);
    painter.end();
    EXPECT_EQ(painted, image);
}

TEST_F(Rendered, EndlessLabelTextIsCut)
{
    model.labels.push_back(TRLabel{20, 20, QString(100000, QLatin1Char('W'))});
    render();
    const TRRect r = label_rect(model.labels[0], 50, model.area.SubtitleFontSize, renderer.metrics());
    // The label sits at x 20. Its box ends 5 pixels past that plus the width of only
    // kMaxShownLabelChars W's, so the 100000-character text is shortened to that many characters.
    EXPECT_EQ(r.right, 20 + 5 +
                           renderer.metrics().width(QString(kMaxShownLabelChars, QLatin1Char('W')),
                                                    model.area.SubtitleFontSize));
}

TEST_F(Rendered, SelectedMarkerIsHollow)
{
    // With the line off, the white centre can only come from a hollow marker.
    style().ShowLine = false;
    model.add_point(1, 5, 5, 0);
    model.curve(1).points[0].sel_y = true;
    render();
    const TRPoint &p = model.curve(1).points[0];
    EXPECT_EQ(at(p.px, p.py), kWhite);
    EXPECT_EQ(at(p.rect_y.left, p.py), kRed);
    EXPECT_EQ(at(p.rect_y.right - 1, p.py), kRed);
    EXPECT_EQ(at(p.px, p.rect_y.top), kRed);
}

TEST_F(Rendered, HiddenPointsLeaveNoMarkerButKeepTheirRectangles)
{
    style().ShowPoints = false;
    style().ShowLine = false;
    model.add_point(1, 5, 5, 0);
    render();
    const TRPoint &p = model.curve(1).points[0];
    EXPECT_EQ(at(p.px, p.py), kWhite);
    // The marker is not drawn, yet its box is still 6 pixels wide, the same as a drawn one.
    EXPECT_EQ(p.rect_y.right - p.rect_y.left, 6);
}

TEST_F(Rendered, MarginFillHidesWhatLiesOutsideThePlot)
{
    style().ShowPoints = false;
    model.add_point(1, 5, 5, 0);
    // The line from x 5 to x 15 crosses the right edge. Inside the plot it must show, and outside
    // it the margin fill must cover it.
    model.add_point(1, 15, 5, 0); // beyond the x range
    // Curve 2 keeps its markers. Its red marker at the edge must show inside the plot (right - 2)
    // and be covered outside it (right + 1).
    model.add_point(2, 10, 5, 0); // on the right edge: its marker straddles it
    model.area.YAxis.CurveStyles[1].PointColor = kRed;
    render();
    const int py = model.curve(1).points[0].py;
    EXPECT_EQ(at(plot().right - 10, py), kBlue);
    EXPECT_EQ(at(plot().right + 10, py), kWhite);
    EXPECT_EQ(at(plot().right - 2, py - 2), kRed);
    EXPECT_EQ(at(plot().right + 1, py - 2), kWhite);
}

TEST_F(Rendered, RightMarginReservedWhileY2Hidden)
{
    model.area.Y2Axis.MinVal = 0;
    model.area.Y2Axis.MaxVal = 100;
    model.area.Y2Axis.AutoRange = false;
    auto non_white_in_right_margin = [&] {
        int count = 0;
        // Starts 3 pixels past the plot's right edge, clear of the frame.
        for (int x = plot().right + 3; x < image.width(); ++x)
            for (int y = plot().top; y < plot().bottom; ++y)
                count += at(x, y) != kWhite;
        return count;
    };
    render();
    const TRRect hidden = plot();
    // With y2 hidden, more than 30 pixels are still left right of the plot, and nothing is drawn
    // there.
    EXPECT_GT(image.width() - hidden.right, 30);
    EXPECT_EQ(non_white_in_right_margin(), 0);

    model.area.ShowY2Axis = true;
    render();
    // Showing y2 fills the reserved margin without moving the plot.
    EXPECT_EQ(plot(), hidden);
    EXPECT_GT(non_white_in_right_margin(), 0) << "y2 tick labels and title";
}

TEST_F(Rendered, ValuesThatAreNotFiniteBreakTheLine)
{
    style().ShowPoints = false;
    model.add_point(1, 2, 2, 0);
    // The NaN point splits curve 1 into two runs, 2..2 and 8..8, with nothing drawn between them.
    model.add_point(1, 5, kNaN, 0);
    model.add_point(1, 8, 8, 0);
    model.add_point(2, 2, 2, 0);
    model.add_point(2, 5, 5, 0);
    model.add_point(2, 8, 8, 0);
    // Curve 2 draws nothing. It only supplies the pixel where (5, 5) maps.
    model.area.YAxis.CurveStyles[1].ShowLine = false;
    model.area.YAxis.CurveStyles[1].ShowPoints = false;
    render();
    const TRPoint &mid = model.curve(2).points[1]; // where the line through (5, 5) would run
    EXPECT_EQ(at(mid.px, mid.py), kWhite);
    // A point with no finite y gets no marker box.
    EXPECT_EQ(model.curve(1).points[1].rect_y, TRRect::none());

    model.curve(1).points[1].y = 5;
    // The renderer keeps earlier mappings, so without this reset the changed y would not be mapped
    // again.
    model.curve(1).mapped = 0; // changed in place
    render();
    EXPECT_EQ(at(mid.px, mid.py), kBlue);
}

TEST_F(Rendered, Y2CurvesOnlyWhileShown)
{
    model.area.Y2Axis.AutoRange = false;
    model.area.Y2Axis.MinVal = 0;
    model.area.Y2Axis.MaxVal = 10;
    model.area.Y2Axis.CurveStyles[0].PointColor = QColor(Qt::green);
    style().ShowLine = false;
    model.add_point(1, 5, 2, 8);
    render();
    const TRPoint &p = model.curve(1).points[0];
    // With y2 hidden, the y2 marker at value 8 must not be drawn.
    EXPECT_EQ(at(p.px, p.py2), kWhite);
    model.area.ShowY2Axis = true;
    render();
    EXPECT_EQ(at(p.px, p.py2), QColor(Qt::green));
    // The y marker stays red at its own pixel.
    EXPECT_EQ(at(p.px, p.py), kRed);
}

TEST_F(Rendered, HiddenXTitleLeavesThePlotClearAndKeepsTheTickLabelsBelowIt)
{
    model.area.XAxis.MajInc = 1; // tick labels "0" and "10" at the two ends only
    model.area.XAxis.Title = QStringLiteral("Output Current of the converter");
    render(); // builds the caption, which the hidden title keeps
    model.area.XAxis.ShowTitle = false;
    render();
    const TRRect &r = plot();
    auto ink = [&](int left, int top, int right, int bottom) {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
            for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x)
                count += at(x, y) != kWhite;
        return count;
    };
    // The tick labels keep a row below the plot even with the title hidden.
    EXPECT_LT(r.bottom, image.height() - 10) << "a row is kept for the tick labels";
    EXPECT_EQ(ink(r.left + 3, r.top + 3, r.right - 3, r.bottom - 3), 0) << "nothing written over the plot";
    EXPECT_GT(ink(0, r.bottom + 3, r.left + 20, image.height()), 0) << "the tick label under the left end";
    const int centre = (r.left + r.right) / 2;
    // 120 pixels around the centre, under the plot, must stay blank: no title ink there.
    EXPECT_EQ(ink(centre - 60, r.bottom + 3, centre + 60, image.height()), 0) << "no x title";
}

TEST_F(Rendered, FitLineDrawsNoY2Line)
{
    // A y2 range with 0 in its middle: a fit's y2 values (0) would run across the plot there.
    model.area.ShowY2Axis = true;
    model.area.Y2Axis.AutoRange = false;
    model.area.Y2Axis.MinVal = -10;
    model.area.Y2Axis.MaxVal = 10;
    // Both curve 1's and the fit curve's y2 styles are green, so any y2 line or marker of either
    // would be visible.
    for (int n : {0, kFitCurveBase}) {
        model.area.Y2Axis.CurveStyles[n].LineColor = QColor(Qt::green);
        model.area.Y2Axis.CurveStyles[n].PointColor = QColor(Qt::green);
    }
    style().ShowLine = false;
    model.area.YAxis.CurveStyles[kFitCurveBase].LineColor = kBlue;
    for (double x : {2.0, 8.0})
        model.add_point(1, x, 1, 8);
    for (TRPoint &p : model.curve(1).points)
        p.sel_y = true;
    // Both points are selected, so fit_line has data to fit. The test requires Added before
    // drawing.
    ASSERT_EQ(model.fit_line(QPoint(10, 10)), FitOutcome::Added);
    render();
    const TRPoint &fit_start = model.curve(kFitCurveBase + 1).points[0];
    // y2 runs -10..10, so its zero lies on the middle row of the plot.
    const int zero_row = (plot().top + plot().bottom) / 2;
    int green = 0;
    for (int x = plot().left + 1; x < plot().right; ++x)
        green += at(x, zero_row) == QColor(Qt::green);
    EXPECT_EQ(green, 0);
    EXPECT_EQ(fit_start.rect_y2, TRRect::none()) << "no y2 marker to hover or select";
    // Both points have y 1, so the fit is flat and passes through the middle column at
    // fit_start.py.
    EXPECT_EQ(at((plot().left + plot().right) / 2, fit_start.py), kBlue) << "the fit itself";
    const TRPoint &data = model.curve(1).points[0];
    EXPECT_EQ(at(data.px, data.py2), QColor(Qt::green)) << "the data's y2 markers stay";
}

TEST_F(Rendered, PlotColorFillsTheGapsOfDashedGridLines)
{
    const QColor yellow(Qt::yellow);
    model.area.PlotColor = yellow;
    model.area.XAxis.ShowMajorGrid = true;
    model.area.XAxis.ShowMinorGrid = false;
    model.area.XAxis.MajorGridStyle = Qt::DashLine;
    model.area.XAxis.MajorGridWidth = 1;
    render();
    // Five PixelStep right of the left edge, where the test expects a major grid line.
    const int column = plot().left + model.area.XAxis.PixelStep * 5;
    int dash = 0, gap = 0, other = 0;
    for (int y = plot().top + 2; y < plot().bottom - 2; ++y) {
        const QColor c = at(column, y);
        (c == QColor(Qt::black) ? dash : c == yellow ? gap : other)++;
    }
    EXPECT_GT(dash, 0);
    EXPECT_GT(gap, 0);
    EXPECT_EQ(other, 0);
    // Three pixels to the side of the line the plot is still white: PlotColor is not a background
    // fill.
    EXPECT_EQ(at(column + 3, (plot().top + plot().bottom) / 2), kWhite) << "only the gaps take PlotColor";
}

TEST_F(Rendered, YTitleReadsUpwardCentredOnThePlot)
{
    model.area.YAxis.Title = QStringLiteral("Efficiency of the converter");
    render(QSize(400, 400));
    // The ink of the title: in the strip between the outer gap and the tick labels.
    const QtGraphTextMetrics &metrics = renderer.metrics();
    // The strip runs from the left edge to OuterGap plus one text height, so it holds the title
    // but not the tick labels.
    const int strip_right = model.area.OuterGap + metrics.height(model.area.YAxis.TitleFontSize);
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < strip_right; ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0) << "no title drawn";
    const int text_width = metrics.width(model.area.YCaption, model.area.YAxis.TitleFontSize);
    // Text drawn upward is as tall as it would be wide horizontally, within 4 pixels, and narrower
    // than one text height.
    EXPECT_NEAR(bottom - top, text_width, 4) << "the text runs vertically";
    EXPECT_LT(right - left, metrics.height(model.area.YAxis.TitleFontSize));
    // The middle of the ink must lie within 3 pixels of the middle of the plot.
    EXPECT_NEAR((top + bottom) / 2, (plot().top + plot().bottom) / 2, 3);
    EXPECT_GE(left, model.area.OuterGap);
}

TEST_F(Rendered, MarkersWrittenDirectlyMatchThePainterOnes)
{
    // An RGB32 buffer gets its opaque markers written directly; an RGB888 one goes through
    // QPainter. Inside the plot (grid, lines, filled, hollow and edge-clipped markers) the
    // two pictures must agree pixel for pixel.
    model.area.XAxis.ShowMajorGrid = true;
    model.area.YAxis.ShowMajorGrid = true;
    model.area.ShowY2Axis = true;
    model.area.Y2Axis.AutoRange = false;
    model.area.Y2Axis.MinVal = 0;
    model.area.Y2Axis.MaxVal = 10;
    for (int i = 0; i <= 40; ++i)
        model.add_point(1, i * 0.25, 5 + 5 * std::sin(i * 0.4), 10 - i * 0.25);
    for (int i = 0; i <= 40; i += 3)
        model.curve(1).points[i].sel_y = model.curve(1).points[i].sel_y2 = true;
    model.add_point(2, 0, 0, 0); // corner markers, three quarters outside the plot
    model.add_point(2, 10, 10, 10);

    // An RGB32 buffer, written directly for opaque markers.
    QImage direct(400, 300, QImage::Format_RGB32);
    renderer.refresh(direct, direct.size(), model);
    QImage painted(400, 300, QImage::Format_RGB888);
    // A separate renderer draws the RGB888 buffer, so neither picture depends on state kept from
    // the other.
    TRGraphRenderer().refresh(painted, painted.size(), model);
    // Converted so that pixel() values can be compared one to one.
    const QImage painted32 = painted.convertToFormat(QImage::Format_RGB32);
    const TRRect &r = plot();
    int differing = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            differing += direct.pixel(x, y) != painted32.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

struct Pathology {
    const char *why;
    // A plain function pointer; the capture-less lambdas in the table convert to it.
    void (*setup)(TRGraphModel &);
    QSize size;
};

// Names the case in test listings by its reason.
void PrintTo(const Pathology &c, std::ostream *os)
{
    *os << c.why;
}

class PathologicalSettings : public ::testing::TestWithParam<Pathology>
{
};

TEST_P(PathologicalSettings, DrawWithFiniteRangesAndPixels)
{
    const Pathology &c = GetParam();
    TRGraphModel model;
    // Set before setup so that every case shows y2 and all three axes are checked.
    model.area.ShowY2Axis = true;
    c.setup(model);
    TRGraphRenderer renderer;
    QImage image;
    renderer.refresh(image, c.size, model);
    EXPECT_EQ(image.size(), c.size) << c.why;
    for (const TRAxis *axis : {&model.area.XAxis, &model.area.YAxis, &model.area.Y2Axis}) {
        EXPECT_TRUE(std::isfinite(axis->MinVal) && std::isfinite(axis->MaxVal)) << c.why;
        // Strictly less: a range of zero width fails.
        EXPECT_LT(axis->MinVal, axis->MaxVal) << c.why;
        EXPECT_TRUE(std::isfinite(axis->ValueStep)) << c.why;
    }
    for (const TRCurve &curve : model.curves)
        for (const TRPoint &p : curve.points)
            if (p.rect_y != TRRect::none()) {
                // Pixel coordinates must stay below 300000000 in sum, however extreme the range.
                EXPECT_LT(std::abs(p.px) + std::abs(p.py), 300000000) << c.why;
            }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PathologicalSettings,
    ::testing::Values(
        Pathology{"fixed linear range 0..0",
                  [](TRGraphModel &m) {
                      // Both x bounds are 0, and y2's auto range is off, so its fixed range is
                      // used.
                      m.area.XAxis.MinVal = m.area.XAxis.MaxVal = 0;
                      m.area.Y2Axis.AutoRange = false;
                      m.add_point(1, 0, 0, 0);
                  },
                  {300, 300}},
        Pathology{"fixed log range with its top below its bottom",
                  [](TRGraphModel &m) {
                      // Both axes are log, and x's top (-4) lies below its bottom and below zero.
                      m.area.XAxis.Style = m.area.YAxis.Style = TRAxisStyle::Log;
                      m.area.XAxis.MinVal = 100;
                      m.area.XAxis.MaxVal = -4;
                      m.add_point(1, 5, 5, 5);
                  },
                  {300, 300}},
        Pathology{"negative and zero x on an auto log x axis",
                  [](TRGraphModel &m) {
                      m.area.XAxis.Style = TRAxisStyle::Log;
                      m.area.XAxis.AutoRange = true;
                      // Values at and below zero have no logarithm on this log axis.
                      for (double x : {-5.0, 0.0, 0.5, 20.0})
                          m.add_point(1, x, 1, 1);
                  },
                  {300, 300}},
        Pathology{"negative y2 readings with the y axis on log",
                  [](TRGraphModel &m) {
                      m.area.YAxis.Style = TRAxisStyle::Log;
                      m.area.YAxis.AutoRange = true;
                      // Both y2 readings are negative while y is log.
                      m.add_point(1, 1, 0.5, -0.3);
                      m.add_point(1, 2, 0.9, -0.1);
                  },
                  {300, 300}},
        Pathology{"NaN and infinite values with auto range everywhere",
                  [](TRGraphModel &m) {
                      m.area.XAxis.AutoRange = m.area.YAxis.AutoRange = true;
                      // Each axis has at least one finite value, except curve 2, which has none.
                      m.add_point(1, kNaN, 1, kInf);
                      m.add_point(1, 1, kInf, kNaN);
                      m.add_point(1, -kInf, kNaN, 2);
                      m.add_point(2, kNaN, kNaN, kNaN);
                  },
                  {300, 300}},
        Pathology{"values near the largest double",
                  [](TRGraphModel &m) {
                      m.area.XAxis.AutoRange = m.area.YAxis.AutoRange = true;
                      // The span 1e308 to -1e308 overflows a double.
                      m.add_point(1, -1e308, 1e308, 1);
                      m.add_point(1, 1e308, -1e308, 2);
                      m.add_point(2, 1, 1, 1);
                  },
                  {300, 300}},
        Pathology{"a million divisions",
                  [](TRGraphModel &m) {
                      m.area.XAxis.MaxVal = 1;
                      // A million divisions over a span of one unit.
                      m.area.XAxis.MajInc = 1000000;
                      m.area.XAxis.MinInc = 1000000;
                      m.add_point(1, 0.5, 0.5, 0.5);
                  },
                  {300, 300}},
        Pathology{"a control smaller than its margins",
                  [](TRGraphModel &m) {
                      // A 12 by 9 image leaves no room for the margins.
                      m.area.XAxis.MaxVal = 1;
                      m.add_point(1, 0.5, 0.5, 0.5);
                  },
                  {12, 9}}));
// clang-format on

} // namespace
