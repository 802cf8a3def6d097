// Curves, extents, defaults, the least-squares fit and its removal.
#include "graph/graph_fit.h"
#include "graph/graph_model.h"
#include "graph/graph_readout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// Used as an x, y or y2 value that must stay out of a curve's extents.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GraphDefaults, AxesAndCurveStyles)
{
    const TRGraphArea a;
    EXPECT_EQ(a.XAxis.DecimalCount, 0);
    EXPECT_EQ(a.XAxis.MajorGridWidth, 2);
    EXPECT_EQ(a.XAxis.MajInc, 0);
    EXPECT_EQ(a.YAxis.Title, QStringLiteral("Efficiency"));
    EXPECT_EQ(a.YAxis.DecimalCount, 2);
    EXPECT_EQ(a.YAxis.MajInc, 10);
    EXPECT_FALSE(a.YAxis.AutoRange);
    EXPECT_EQ(a.Y2Axis.Title, QStringLiteral("Power Loss"));
    EXPECT_TRUE(a.Y2Axis.AutoRange);
    EXPECT_EQ(a.TitleFontSize, 16);
    EXPECT_FALSE(a.ShowY2Axis);
    EXPECT_EQ(a.YAxis.MinorGridColor, QColor(128, 128, 128));
    // Fit curves 11..15 show as bare lines on the y axis only.
    EXPECT_TRUE(a.YAxis.CurveStyles[9].ShowPoints);
    // Style index is the curve number minus 1, so indexes 10..14 are fit curves 11..15. Only y's
    // fit styles drop their markers.
    EXPECT_FALSE(a.YAxis.CurveStyles[10].ShowPoints);
    EXPECT_FALSE(a.YAxis.CurveStyles[14].ShowPoints);
    EXPECT_TRUE(a.YAxis.CurveStyles[14].ShowLine);
    EXPECT_TRUE(a.Y2Axis.CurveStyles[14].ShowPoints);
}

TEST(AddPoint, CurveNumbersOutsideOneToFifteenAreIgnored)
{
    TRGraphModel m;
    // Curve numbers 16, 0 and -4 fall outside 1..15, so each call adds nothing.
    m.add_point(16, 1, 2, 3);
    m.add_point(0, 1, 2, 3);
    m.add_point(-4, 1, 2, 3);
    for (const TRCurve &c : m.curves)
        EXPECT_TRUE(c.points.empty());
    m.add_point(15, 1, 2, 3);
    ASSERT_EQ(m.curve(15).points.size(), 1u);
    EXPECT_FALSE(m.curve(15).points[0].sel_y);
    // Curves 11..15 are fit slots, so a point there does not count as data, while one on curve 10
    // does.
    EXPECT_FALSE(m.has_data()) << "a fit slot is not data";
    m.add_point(10, 1, 2, 3);
    EXPECT_TRUE(m.has_data());
}

TEST(AddPoint, ExtentsWidenThenRestartAfterClear)
{
    TRGraphModel m;
    m.add_point(2, 5, 50, -1);
    m.add_point(2, 3, 70, 4);
    m.add_point(2, 4, 60, 2);
    // x takes 5, 3, 4, giving 3..5. y takes 50, 70, 60, giving 50..70. y2 takes -1, 4, 2, giving
    // -1..4.
    const TRCurve &c = m.curve(2);
    EXPECT_EQ((std::array{c.x_min, c.x_max, c.y_min, c.y_max, c.y2_min, c.y2_max}),
              (std::array{3.0, 5.0, 50.0, 70.0, -1.0, 4.0}));

    m.clear_curve(2);
    EXPECT_TRUE(c.points.empty());
    EXPECT_EQ(c.x_max, 5) << "extents stay until the next first point";
    // The first point after the clear resets every extent to its own values rather than widening
    // the old ones.
    m.add_point(2, 100, 1, 1);
    EXPECT_EQ((std::array{c.x_min, c.x_max, c.y_min, c.y_max}), (std::array{100.0, 100.0, 1.0, 1.0}));
}

TEST(AddPoint, ValuesThatAreNotFiniteStayOutOfTheExtents)
{
    TRGraphModel m;
    m.add_point(1, 1, kNaN, 2);
    m.add_point(1, std::numeric_limits<double>::infinity(), 8, kNaN);
    m.add_point(1, 3, 6, 9);
    const TRCurve &c = m.curve(1);
    EXPECT_EQ(c.points.size(), 3u) << "points keep their positions in the curve";
    // Each extent skips the NaN and infinite entries: x 1, inf, 3 gives 1..3; y NaN, 8, 6 gives
    // 6..8; y2 2, NaN, 9 gives 2..9.
    EXPECT_EQ((std::array{c.x_min, c.x_max, c.y_min, c.y_max, c.y2_min, c.y2_max}),
              (std::array{1.0, 3.0, 6.0, 8.0, 2.0, 9.0}));
}

TEST(ClearCurves, KeepsLabelsAndFits)
{
    TRGraphModel m;
    m.area.XAxis.MinVal = 0;
    m.area.XAxis.MaxVal = 10;
    m.add_point(1, 0, 0, 0);
    m.add_point(1, 1, 1, 0);
    for (TRPoint &p : m.curve(1).points)
        p.sel_y = true;
    ASSERT_EQ(m.fit_line(QPoint(10, 10)), FitOutcome::Added);
    // The fit count and its label stay, yet the fit curve 11 loses its points, as checked below.
    m.clear_all_curves();
    EXPECT_EQ(m.fit_count(), 1);
    EXPECT_EQ(m.labels.size(), 1u);
    EXPECT_TRUE(m.curve(11).points.empty());
}

// Selects the y markers of the given points of curve 1.
void select_y(TRGraphModel &m, std::initializer_list<int> indexes)
{
    // Indexes must exist in curve 1, since they are used without a bounds check.
    for (int i : indexes)
        m.curve(1).points[i].sel_y = true;
}

class FitLine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The fit line is drawn across the whole x range, from 0 to 10.
        m.area.XAxis.MinVal = 0;
        m.area.XAxis.MaxVal = 10;
    }
    TRGraphModel m;
};

TEST_F(FitLine, ExactLineFromXMinToXMaxWithLabel)
{
    for (double x : {1.0, 2.0, 3.0, 4.0})
        m.add_point(1, x, 2 * x + 1, 0);
    m.add_point(1, 5, 99, 0); // not selected
    select_y(m, {0, 1, 2, 3});
    ASSERT_EQ(m.fit_line(QPoint(250, 200)), FitOutcome::Added);
    EXPECT_EQ(m.fit_count(), 1);
    const auto &fit = m.curve(11).points;
    ASSERT_EQ(fit.size(), 2u);
    EXPECT_DOUBLE_EQ(fit[0].x, 0);
    EXPECT_DOUBLE_EQ(fit[0].y, 1);
    EXPECT_DOUBLE_EQ(fit[1].x, 10);
    // At the range ends, 2 x 0 + 1 = 1 and 2 x 10 + 1 = 21.
    EXPECT_DOUBLE_EQ(fit[1].y, 21);
    EXPECT_EQ(fit[1].y2, 0);
    ASSERT_EQ(m.labels.size(), 1u);
    EXPECT_EQ(m.labels[0].text, QStringLiteral("Slope=2, Intercept=1"));
    EXPECT_EQ(QPoint(m.labels[0].x, m.labels[0].y), QPoint(250, 200));
    EXPECT_FALSE(m.labels[0].selected);
    EXPECT_FALSE(m.labels[0].show_line);
}

TEST_F(FitLine, PointWithBothMarkersSelectedCountsTwice)
{
    m.add_point(1, 0, 0, 3); // contributes (0, 0) and (0, 3)
    m.add_point(1, 2, 2, 50);
    m.curve(1).points[0].sel_y = true;
    m.curve(1).points[0].sel_y2 = true;
    m.curve(1).points[1].sel_y = true;
    ASSERT_EQ(m.fit_line(QPoint()), FitOutcome::Added);
    // Pairs (0,0), (0,3), (2,2): slope 0.25, intercept 1.5 (counted once it would be 1 and 0).
    EXPECT_DOUBLE_EQ(m.curve(11).points[1].y, 0.25 * 10 + 1.5);
    EXPECT_EQ(m.labels[0].text, QStringLiteral("Slope=0.25, Intercept=1.5"));
}

TEST_F(FitLine, SelectionsOnSeveralCurvesAndY2)
{
    m.add_point(3, 1, 0, 10);
    m.add_point(7, 3, 0, 20);
    m.curve(3).points[0].sel_y2 = true;
    m.curve(7).points[0].sel_y2 = true;
    m.add_point(12, 0, 1000, 0); // points on fit curves never join a fit
    m.curve(12).points[0].sel_y = true;
    // The two y2 pairs (1, 10) and (3, 20) give slope 10 / 2 = 5 and intercept 10 - 5 = 5. The (0,
    // 1000) point on curve 12 is left out.
    ASSERT_EQ(m.fit_line(QPoint()), FitOutcome::Added);
    EXPECT_EQ(m.labels[0].text, QStringLiteral("Slope=5, Intercept=5"));
}

TEST_F(FitLine, ChangesNothingWithoutSelectionOrForAVerticalLine)
{
    m.add_point(1, 2, 1, 0);
    m.add_point(1, 2, 5, 0);
    EXPECT_EQ(m.fit_line(QPoint()), FitOutcome::NothingSelected);
    select_y(m, {0, 1});
    // Both selected points have x = 2, so the slope is undefined. Neither outcome adds a fit, a
    // curve point or a label.
    EXPECT_EQ(m.fit_line(QPoint()), FitOutcome::VerticalLine);
    EXPECT_EQ(m.fit_count(), 0);
    EXPECT_TRUE(m.curve(11).points.empty());
    EXPECT_TRUE(m.labels.empty());
}

TEST_F(FitLine, FiveFitsAtMostThenRemoveClearsThemAndSlopeLabels)
{
    m.add_point(1, 1, 1, 0);
    m.add_point(1, 2, 3, 0);
    select_y(m, {0, 1});
    m.labels.push_back(TRLabel{5, 5, QStringLiteral("Vin=12V")});
    m.labels.push_back(TRLabel{5, 25, QStringLiteral("Slope of sweep 2")});
    for (int k = 1; k <= 5; ++k) {
        ASSERT_EQ(m.fit_line(QPoint()), FitOutcome::Added);
        EXPECT_EQ(m.curve(10 + k).points.size(), 2u);
    }
    // Curves 11..15 are full, so a sixth fit is refused. The 2 preset labels plus 5 slope labels
    // make 7.
    EXPECT_EQ(m.fit_line(QPoint()), FitOutcome::LimitReached);
    EXPECT_EQ(m.fit_count(), 5);
    EXPECT_EQ(m.labels.size(), 7u);

    m.remove_fit();
    EXPECT_EQ(m.fit_count(), 0);
    for (int n = 11; n <= 15; ++n)
        EXPECT_TRUE(m.curve(n).points.empty());
    ASSERT_EQ(m.labels.size(), 1u);
    // The label "Slope of sweep 2" is removed along with the fit labels; only "Vin=12V" stays.
    EXPECT_EQ(m.labels[0].text, QStringLiteral("Vin=12V"));
    EXPECT_EQ(m.fit_line(QPoint()), FitOutcome::Added) << "the selection survives; fits start again at 11";
    EXPECT_EQ(m.curve(11).points.size(), 2u);
}

TEST(LeastSquares, StaysAccurateFarFromTheOrigin)
{
    // The raw sums n*Sxx - Sx^2 lose every digit here.
    std::vector<std::pair<double, double>> pairs;
    for (int i = 0; i < 50; ++i) {
        const double x = 1e7 + i * 1e-3;
        pairs.emplace_back(x, 3 * (x - 1e7) + 2);
    }
    const auto fit = least_squares_line(pairs);
    ASSERT_TRUE(fit.has_value());
    // The x values differ only by 1e-3 around 1e7, so an accurate slope of 3 shows the fit does
    // not rely on those raw sums.
    EXPECT_NEAR(fit->slope, 3, 1e-6);
}

TEST(FormatGeneral, FourSignificantDigits)
{
    const std::pair<double, const char *> cases[] = {
        {2, "2"},           {0.25, "0.25"},  {-3.14159, "-3.142"}, {1234.4, "1234"},
        {12345, "1.235E4"}, {9999.6, "1E4"}, {0.00001, "0.00001"}, {0.000001234, "1.234E-6"},
        {0, "0"},           {-0.5, "-0.5"},  {100, "100"},         {1.5e20, "1.5E20"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(format_general(value, 4), QString::fromLatin1(text)) << value;
}

} // namespace

namespace
{

TEST(Readout, ValueTextsAndMouseDataString)
{
    TRGraphArea area;
    area.XAxis.Range = -1;
    area.XAxis.Units = QStringLiteral("A");
    area.XAxis.ShowUnits = true;
    area.XAxis.DecimalCount = 3;
    area.YAxis.Units = QStringLiteral("%");
    area.YAxis.ShowUnits = true;
    area.YAxis.DecimalCount = 3;
    area.Y2Axis.Units = QStringLiteral("W");
    area.Y2Axis.DecimalCount = 3;
    // With DecimalCount 3, the values read with three significant digits: 0.001 A in milli is
    // "1.00mA", and 1.5 is "1.50". y2 shows no "W" because its ShowUnits stays false.
    EXPECT_EQ(readout_value_text(area.XAxis, 0.001), QStringLiteral("1.00mA"));
    EXPECT_EQ(readout_value_text(area.YAxis, 85.3), QStringLiteral("85.3%"));
    EXPECT_EQ(readout_value_text(area.Y2Axis, 1.5), QStringLiteral("1.50")) << "units only when shown";

    // The fourth point of sweep 1 reports data:2.
    EXPECT_EQ(mouse_data_string(area, TRHit{1, 4, 1, 0.001, 85.3}),
              QStringLiteral("sweep:1,axis:1,data:2,x:1.00mA,y:85.3%"));
    // The third field picks the axis, so the y text is taken from y2's rules here, while the
    // second field 7 reports data:3.
    EXPECT_EQ(mouse_data_string(area, TRHit{3, 7, 2, 0.001, 1.5}),
              QStringLiteral("sweep:3,axis:2,data:3,x:1.00mA,y:1.50"));
}

} // namespace
