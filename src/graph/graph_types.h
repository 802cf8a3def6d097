#pragma once
// Records of the graph component: axes, curve styles, the settings record, curves, points
// and labels. Plain data; the arithmetic lives in graph_ranges, graph_layout, graph_mapping.

#include "graph/graph_curve_index.h"

#include <QColor>
#include <QPoint>
#include <QString>
#include <Qt>

#include <array>
#include <climits>
#include <vector>

constexpr int kCurveCount = 15;     // curves 1..15
constexpr int kDataCurveCount = 10; // curves 1..10 hold sweeps
constexpr int kFitCurveBase = 10;   // fit k lives in curve 10 + k
constexpr int kMaxFits = 5;

// An integer rectangle by its four edges (left, top, right, bottom), as the graph stores
// margins, the plot rectangle and marker rectangles.
struct TRRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    // Edges included.
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    // A marker rectangle for a point that was not drawn (a value that is not finite): far
    // away from any pointer position or rubber band.
    static constexpr TRRect none() { return {INT_MIN, INT_MIN, INT_MIN, INT_MIN}; }
    bool operator==(const TRRect &) const = default;
};

enum class TRAxisStyle { Linear, Log };

// Standard grey of the minor grid.
inline QColor graph_grey()
{
    return QColor(128, 128, 128);
}

struct TRCurveStyle {
    QColor LineColor = Qt::black;
    QColor PointColor = Qt::black;
    bool ShowLine = true;
    bool ShowPoints = true;
    int PointSize = 6; // side of the square marker, pixels
};

struct TRAxis {
    int AxisWidth = 2;
    QColor AxisColor = Qt::black;
    QColor LabelPenColor = Qt::black;
    double MinVal = 0; // base units
    double MaxVal = 0; // base units
    int DecimalCount = 0;
    QString Title;
    TRAxisStyle Style = TRAxisStyle::Linear;
    bool ShowMajorGrid = true;
    QColor MajorGridColor = Qt::black;
    Qt::PenStyle MajorGridStyle = Qt::SolidLine;
    int MajorGridWidth = 2;
    int MajInc = 0; // major divisions (0 is treated as 1)
    bool ShowMinorGrid = true;
    QColor MinorGridColor = graph_grey();
    Qt::PenStyle MinorGridStyle = Qt::SolidLine;
    int MinorGridWidth = 1;
    int MinInc = 1;       // minor divisions per major division (0 is treated as 1)
    int PixelStep = 0;    // pixels per major division, negative on the y axes
    double ValueStep = 0; // value per major division
    bool ShowTitle = true;
    int TitleFontSize = 10;
    int LabelFontSize = 8;
    bool AutoRange = false;
    int Range = 0; // display unit: values shown times 10^(-3 Range)
    QString Units;
    bool ShowUnits = false;
    std::array<TRCurveStyle, kCurveCount> CurveStyles{};
    int LabelGap = 5;
    int TitleGap = 5;
};

TRAxis default_x_axis();
TRAxis default_y_axis();
TRAxis default_y2_axis();

struct TRGraphArea {
    QColor BackColor = Qt::white;
    QColor PlotColor = Qt::white;
    TRRect Margins;  // widths of the four margins
    TRRect PlotRect; // pixels
    TRAxis YAxis = default_y_axis();
    TRAxis Y2Axis = default_y2_axis();
    TRAxis XAxis = default_x_axis();
    int SavedYMajInc = 0;
    int SavedYMinInc = 0;
    QString Title;
    QString Subtitle;
    QString XCaption;
    QString YCaption;
    QString Y2Caption;
    int TitleFontSize = 16;
    int SubtitleFontSize = 10;
    bool ShowY2Axis = false;
    int OuterGap = 5;
    int TitleGap = 5;
    int SubtitleGap = 5;
    int YLineWidth = 1;
    int Y2LineWidth = 1;
};

struct TRPoint {
    double x = 0; // base units
    double y = 0;
    double y2 = 0;
    int px = 0; // pixel positions of the last drawing
    int py = 0;
    int py2 = 0;
    bool sel_y = false;
    bool sel_y2 = false;
    TRRect rect_y = TRRect::none(); // marker rectangles of the last drawing
    TRRect rect_y2 = TRRect::none();
};

// One pass (y or y2) of a curve's line as drawn, kept between drawings together with the
// mapping of the points (TRCurve::mapped): the finished runs of drawable points (a value that
// is not finite ends a run), reduced to what can change a pixel, and the run in progress.
struct TRLineCache {
    bool valid = false;
    bool thin = false;   // 1-pixel pen: columns reduced
    size_t consumed = 0; // points taken in
    std::vector<std::vector<QPoint>> runs;
    std::vector<int> run_points; // points each finished run was made of
    std::vector<QPoint> out;     // finished columns of the run in progress
    std::vector<int> column;     // y values taken in the column in progress
    int column_x = 0;
    int pending = 0; // points of the run in progress
};

struct TRCurve {
    std::vector<TRPoint> points;
    // Extents of the finite values added since the list was last empty; NaN while no finite
    // value of that kind has been added.
    double x_max = 0, x_min = 0;
    double y_max = 0, y_min = 0;
    double y2_max = 0, y2_min = 0;
    // Mapping kept between drawings: points [0, mapped) hold the pixel positions and marker
    // rectangles of the mapping fingerprinted by mapped_key, so a redraw maps only the points
    // added since. add_point appends beyond it and clearing resets it; code that changes a
    // point's values in place must set mapped to 0.
    size_t mapped = 0;
    std::array<double, 17> mapped_key{};
    std::array<TRLineCache, 2> line_cache{}; // y and y2 passes; reset with the mapping
    // Large curves in x order: their values by column, for drawing what the plot shows.
    // Clearing resets it; code that changes points' values in place must clear it too.
    TRCurveIndex index;

    TRCurve() { points.reserve(100); }
};

using TRCurves = std::array<TRCurve, kCurveCount>; // index 0 is curve 1

struct TRLabel {
    int x = 0; // pixel position of the text's top-left corner
    int y = 0;
    QString text;
    bool selected = false; // being dragged
    QColor line_color = Qt::black;
    bool show_line = false; // drawn as a legend entry
};

// Prefix of a display unit: 1 "k", 2 "M", 3 "G", -1 "m", -2 "u", -3 "n", -4 "p", else none.
QString range_prefix(int range);
// 10^(-3 Range): tick labels and read-outs show value times this.
double display_factor(int range);
// Axis title as drawn: Title, plus " (" prefix Units ")" when ShowUnits is set.
QString axis_caption(const TRAxis &axis);
