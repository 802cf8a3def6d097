// Layout with fixed text metrics (width = characters x size, height = 2 x size), and the
// resize rule.
#include "graph/graph_layout.h"
#include "graph/graph_model.h"
#include "graph/graph_resize.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

// Gives exact text sizes so every margin can be added up by hand: "0.00" at size 8 is 4 x 8 = 32
// wide, and a row at size 8 is 16 high.
class FixedMetrics final : public GraphTextMetrics
{
  public:
    int width(const QString &text, int size) const override { return int(text.size()) * size; }
    int height(int size) const override { return 2 * size; }
};

// y and y2 from 0 to 100 with three digits: the end labels read "0.00" and "100".
TRGraphArea sample_area()
{
    TRGraphArea area;
    // Both y axes get the same range and digits, so the left and right label columns are equally
    // wide and the two side margins match.
    for (TRAxis *axis : {&area.YAxis, &area.Y2Axis}) {
        axis->MinVal = 0;
        axis->MaxVal = 100;
        axis->DecimalCount = 3;
    }
    // An x range of 0..1 gives short x labels, so only their row height counts toward the bottom
    // margin.
    area.XAxis.MinVal = 0;
    area.XAxis.MaxVal = 1;
    return area;
}

TEST(Layout, MarginsFromTextsAndGaps)
{
    // With the default sizes (title 16, subtitle 10, axis titles 10, tick labels 8, gaps 5), text
    // heights are 32, 20, 20 and 16.
    const GraphLayout l = compute_layout(sample_area(), QSize(500, 500), FixedMetrics());
    // Title 32 + outer gap 5 + subtitle 20 + title gap 5 + subtitle gap 5.
    EXPECT_EQ(l.margins.top, 67);
    // x caption 20 + outer gap 5 + label row 16 + title gap 5 + label gap 5.
    EXPECT_EQ(l.margins.bottom, 51);
    // Outer gap 5 + "0.00" at size 8 (32) + label gap 5 + rotated title 20 + title gap 5.
    EXPECT_EQ(l.margins.left, 67);
    // The right margin equals the left because y2 has the same "0.00" label width, the same
    // rotated title height and the same gaps.
    EXPECT_EQ(l.margins.right, 67);
}

TEST(Layout, RightMarginReservedWhileY2Hidden)
{
    TRGraphArea area = sample_area();
    area.ShowY2Axis = false;
    // The right margin is kept while y2 is hidden, so switching y2 on or off does not move or
    // resize the plot.
    const GraphLayout hidden = compute_layout(area, QSize(500, 500), FixedMetrics());
    area.ShowY2Axis = true;
    const GraphLayout shown = compute_layout(area, QSize(500, 500), FixedMetrics());
    EXPECT_EQ(hidden.margins.right, 67);
    EXPECT_EQ(hidden.plot, shown.plot);
}

// Each case sets the major and minor increments of x and y and gives the expected pixel steps and
// the rounded right and top edges.
struct StepCase {
    const char *why;
    int x_maj, x_min, y_maj, y_min;
    int want_x_step, want_right, want_y_step, want_top;
};

// Names the case in test listings by its reason.
void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.why;
}

class LayoutSteps : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(LayoutSteps, PlotEndsOnWholeMinorDivisions)
{
    const StepCase &c = GetParam();
    TRGraphArea area = sample_area();
    area.XAxis.MajInc = c.x_maj;
    area.XAxis.MinInc = c.x_min;
    area.YAxis.MajInc = c.y_maj;
    area.YAxis.MinInc = c.y_min;
    // Plot before rounding: left 67, right 433, top 67, bottom 449.
    const GraphLayout l = compute_layout(area, QSize(500, 500), FixedMetrics());
    EXPECT_EQ(l.x_pixel_step, c.want_x_step) << c.why;
    EXPECT_EQ(l.plot.right, c.want_right) << c.why;
    EXPECT_EQ(l.y_pixel_step, c.want_y_step) << c.why;
    EXPECT_EQ(l.plot.top, c.want_top) << c.why;
    // Left and bottom stay fixed; rounding only pulls the right and top edges inward.
    EXPECT_EQ(l.plot.left, 67) << c.why;
    EXPECT_EQ(l.plot.bottom, 449) << c.why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutSteps,
    ::testing::Values(StepCase{"zero increments count as one", 0, 0, 0, 0, 366, 433, -382, 67},
                      StepCase{"366/4 = 91 rounds down to 90; -382/10 = -38", 4, 5, 10, 1, 90, 427, -38, 69},
                      StepCase{"y minor 4: -38 becomes -36", 1, 1, 10, 4, 366, 433, -36, 89},
                      StepCase{"negative increments count as one", -3, -2, -1, 0, 366, 433, -382, 67}));
// clang-format on

TEST(Layout, ValueStepsAndY2OnYDivisions)
{
    TRGraphArea area = sample_area();
    area.YAxis.MajInc = 4;
    area.Y2Axis.MinVal = 1;
    area.Y2Axis.MaxVal = 9;
    area.Y2Axis.MajInc = 10; // y2 has no divisions of its own
    area.XAxis.MaxVal = 6;
    area.XAxis.MajInc = 3;
    // y spans 100 over 4 divisions, so 25 per division. y2 has the same 4 divisions, so (9 - 1) /
    // 4 = 2 despite its own MajInc of 10. x spans 6 over 3 divisions, so 2.
    const GraphLayout l = compute_layout(area, QSize(500, 500), FixedMetrics());
    EXPECT_DOUBLE_EQ(l.y_value_step, 25);
    EXPECT_DOUBLE_EQ(l.y2_value_step, 2);
    EXPECT_DOUBLE_EQ(l.x_value_step, 2);
}

TEST(Layout, CaptionsCarryTheDisplayUnit)
{
    TRGraphArea area = sample_area();
    area.XAxis.Title = QStringLiteral("Output Current");
    area.XAxis.Units = QStringLiteral("A");
    // Range -1 puts the milli prefix on the unit, so the caption reads "(mA)".
    area.XAxis.Range = -1;
    area.XAxis.ShowUnits = true;
    area.YAxis.Units = QStringLiteral("%");
    area.YAxis.ShowUnits = false;
    area.Y2Axis.Units = QStringLiteral("W");
    area.Y2Axis.Range = 7; // no prefix outside -4..3
    area.Y2Axis.ShowUnits = true;
    // y hides its unit and keeps only its default title "Efficiency". y2 has a range outside
    // -4..3, so it shows the bare "W" after its default title "Power Loss".
    const GraphLayout l = compute_layout(area, QSize(500, 500), FixedMetrics());
    EXPECT_EQ(l.x_caption, QStringLiteral("Output Current (mA)"));
    EXPECT_EQ(l.y_caption, QStringLiteral("Efficiency"));
    EXPECT_EQ(l.y2_caption, QStringLiteral("Power Loss (W)"));
}

TEST(Layout, HiddenXTitleKeepsTheOldCaptionAndARowForTheTickLabels)
{
    TRGraphArea area = sample_area();
    area.XCaption = QStringLiteral("old caption");
    area.XAxis.Title = QStringLiteral("new");
    area.XAxis.ShowTitle = false;
    area.YAxis.ShowTitle = false;
    // With the x title hidden, the caption is not rebuilt from the new title. With the y title
    // hidden too, the left margin drops to 5 + 32 + 5 = 42.
    const GraphLayout l = compute_layout(area, QSize(500, 500), FixedMetrics());
    EXPECT_EQ(l.x_caption, QStringLiteral("old caption"));
    // Outer gap 5 + label row 16 + label gap 5: the caption and its gap are freed.
    EXPECT_EQ(l.margins.bottom, 5 + 16 + 5);
    EXPECT_EQ(l.margins.left, 5 + 32 + 5);
}

TEST(Layout, LabelRectangleIncludesTheLegendLine)
{
    TRLabel label;
    label.x = 100;
    label.y = 40;
    label.text = QStringLiteral("Vin=12V");
    // "Vin=12V" is 7 x 10 = 70 wide and 20 high when 10 is the size. The expected rectangle adds 5
    // on each side of the text at (100, 40). Showing the legend line moves the left edge out by
    // the 50 passed in, from 95 to 45.
    EXPECT_EQ(label_rect(label, 50, 10, FixedMetrics()), (TRRect{95, 35, 175, 65}));
    label.show_line = true;
    EXPECT_EQ(label_rect(label, 50, 10, FixedMetrics()), (TRRect{45, 35, 175, 65}));
}

// Each case gives the new size and the font sizes, gap, marker size, legend line length and label
// position expected after scaling from 500 x 500.
struct ResizeCase {
    const char *why;
    QSize size;
    int title, subtitle, axis_title, tick_label, gap, marker, legend;
    QPoint label; // a label that sat at (100, 50) at 500 x 500
};

// Names the case in test listings by its reason.
void PrintTo(const ResizeCase &c, std::ostream *os)
{
    *os << c.why;
}

class ResizeRule : public ::testing::TestWithParam<ResizeCase>
{
};

TEST_P(ResizeRule, ScalesFontsGapsMarkersAndLabels)
{
    const ResizeCase &c = GetParam();
    TRGraphModel model;
    model.interaction.previous_size = QSize(500, 500);
    TRLabel label;
    label.x = 100;
    label.y = 50;
    model.labels.push_back(label);
    // Fonts and gaps scale by the smaller side: at 250 x 300 the factor is 0.5, so title 16
    // becomes 8 and gap 5 becomes 2. Labels scale each axis on its own, so (100, 50) moves to (50,
    // 30). The legend line follows the width: 50 becomes 25 at width 250 and 100 at width 1000.
    apply_resize_rule(model, c.size);
    const TRGraphArea &a = model.area;
    EXPECT_EQ(a.TitleFontSize, c.title) << c.why;
    EXPECT_EQ(a.SubtitleFontSize, c.subtitle) << c.why;
    // The outer gap stays 5 at every size.
    EXPECT_EQ(a.OuterGap, 5) << c.why;
    for (const TRAxis *axis : {&a.XAxis, &a.YAxis, &a.Y2Axis}) {
        EXPECT_EQ(axis->TitleFontSize, c.axis_title) << c.why;
        EXPECT_EQ(axis->LabelFontSize, c.tick_label) << c.why;
        EXPECT_EQ(axis->LabelGap, c.gap) << c.why;
        EXPECT_EQ(axis->TitleGap, c.gap) << c.why;
    }
    EXPECT_EQ(a.TitleGap, c.gap) << c.why;
    EXPECT_EQ(a.YAxis.CurveStyles[0].PointSize, c.marker) << c.why;
    EXPECT_EQ(a.Y2Axis.CurveStyles[9].PointSize, c.marker) << c.why;
    EXPECT_EQ(a.YAxis.CurveStyles[10].PointSize, 6) << c.why << ": fit curves keep their size";
    EXPECT_EQ(model.interaction.legend_line_length, c.legend) << c.why;
    EXPECT_EQ(QPoint(model.labels[0].x, model.labels[0].y), c.label) << c.why;
    // The new size is stored, so the next resize scales from it rather than from 500 x 500.
    EXPECT_EQ(model.interaction.previous_size, c.size) << c.why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeRule,
    ::testing::Values(ResizeCase{"500 x 500 keeps the defaults", {500, 500}, 16, 10, 10, 8, 5, 6, 50, {100, 50}},
                      ResizeCase{"1000 x 1000 doubles everything", {1000, 1000}, 32, 20, 20, 16, 10, 12, 100, {200, 100}},
                      ResizeCase{"1000 x 500 scales by the smaller side", {1000, 500}, 16, 10, 10, 8, 5, 6, 100,
                                 {200, 50}},
                      ResizeCase{"small graphs keep 6-pixel markers", {250, 300}, 8, 5, 5, 4, 2, 6, 25, {50, 30}}));
// clang-format on

TEST(ResizeRule, NoPreviousSizeLeavesLabelsInPlace)
{
    TRGraphModel model;
    model.interaction.previous_size = QSize(0, 0);
    model.labels.push_back(TRLabel{30, 40, QStringLiteral("a")});
    // With no previous size there is nothing to scale from, so labels keep their positions.
    apply_resize_rule(model, QSize(800, 600));
    EXPECT_EQ(model.labels[0].x, 30);
    EXPECT_EQ(model.labels[0].y, 40);
}

} // namespace
