// Range update: repair of fixed ranges, auto range from the data curves, decade rounding of
// log axes and the y/y2 decade alignment.
#include "graph/graph_model.h"
#include "graph/graph_ranges.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

// NaN is fed both as a fixed range bound and as a data value, so the cases can check that values
// which are not finite are kept out of the result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the x-axis table: the axis settings before compute_ranges, the x values to add, and
// the range and division counts expected back.
struct XRangeCase {
    const char *why;
    TRAxisStyle style;
    bool auto_range;
    double min, max; // fixed range before the update
    // Each value becomes one point of curve 1 with y and y2 both 1. The list may be empty or hold
    // NaN and infinities.
    std::vector<double> data_x;
    // A zero-width or reversed span is widened away from its bottom, as the cases expect: 0 gives
    // 0..10, 2 gives 2..20, and -2 gives -2..-0.2, staying below zero.
    double want_min, want_max;
    // Linear cases expect the 4 and 2 set before the update to come back unchanged. Log cases
    // expect MinInc 10 and MajInc equal to the decade count; 0.05..120 rounds out to 0.01..1000,
    // which gives 5.
    int want_maj, want_min_inc;
};

// Names the case in test listings by its reason.
void PrintTo(const XRangeCase &c, std::ostream *os)
{
    *os << c.why;
}

// Carries no state; it only binds XRangeCase as the parameter type.
class XRange : public ::testing::TestWithParam<XRangeCase>
{
};

TEST_P(XRange, FollowsRules)
{
    const XRangeCase &c = GetParam();
    TRGraphModel model;
    // Only the x axis is configured; y and y2 keep the defaults of a new TRGraphModel.
    TRAxis &x = model.area.XAxis;
    x.Style = c.style;
    x.AutoRange = c.auto_range;
    x.MinVal = c.min;
    x.MaxVal = c.max;
    // Preset so that the cases can tell counts that are kept (linear) from counts that are
    // replaced (log).
    x.MajInc = 4;
    x.MinInc = 2;
    for (double v : c.data_x)
        model.add_point(1, v, 1, 1);
    // The test reads only the returned RangeUpdate. The last test below uses update_ranges to see
    // what is stored in the area.
    const RangeUpdate u = compute_ranges(model.area, model.curves);
    EXPECT_DOUBLE_EQ(u.x.MinVal, c.want_min) << c.why;
    EXPECT_DOUBLE_EQ(u.x.MaxVal, c.want_max) << c.why;
    EXPECT_EQ(u.x.MajInc, c.want_maj) << c.why;
    EXPECT_EQ(u.x.MinInc, c.want_min_inc) << c.why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, XRange,
    ::testing::Values(
        XRangeCase{"log data inside one decade", TRAxisStyle::Log, true, 1, 100, {0.03, 0.05, 0.08}, 0.01, 0.1, 1, 10},
        XRangeCase{"log data over five decades", TRAxisStyle::Log, true, 1, 100, {0.05, 120}, 0.01, 1000, 5, 10},
        XRangeCase{"log data on exact decades", TRAxisStyle::Log, true, 1, 100, {0.01, 100}, 0.01, 100, 4, 10},
        XRangeCase{"log data down to zero floors at 0.01", TRAxisStyle::Log, true, 1, 100, {-5, 0, 0.5}, 0.01, 1, 2,
                   10},
        XRangeCase{"linear single point at 0 spans 0..10", TRAxisStyle::Linear, true, 1, 3, {0}, 0, 10, 4, 2},
        XRangeCase{"linear single point at 2 spans 2..20", TRAxisStyle::Linear, true, 1, 3, {2}, 2, 20, 4, 2},
        XRangeCase{"linear single negative point keeps an upright span", TRAxisStyle::Linear, true, 1, 3, {-2}, -2,
                   -0.2, 4, 2},
        XRangeCase{"linear auto spans exactly the data", TRAxisStyle::Linear, true, 0, 1, {0.3, -1.7, 2.9}, -1.7, 2.9,
                   4, 2},
        XRangeCase{"fixed 5..5 is drawn from 5 to 50", TRAxisStyle::Linear, false, 5, 5, {1}, 5, 50, 4, 2},
        XRangeCase{"fixed 0..0 gets a span", TRAxisStyle::Linear, false, 0, 0, {}, 0, 10, 4, 2},
        XRangeCase{"fixed reversed negative range turns upright", TRAxisStyle::Linear, false, -5, -8, {}, -5, -0.5,
                   4, 2},
        XRangeCase{"fixed NaN range falls back", TRAxisStyle::Linear, false, kNaN, kNaN, {}, 0, 10, 4, 2},
        XRangeCase{"fixed log 0..0 repairs to one decade", TRAxisStyle::Log, false, 0, 0, {}, 0.01, 0.1, 1, 10},
        XRangeCase{"fixed log overflowing top falls back", TRAxisStyle::Log, false, 1e308, 1, {}, 1, 10, 1, 10},
        XRangeCase{"fixed log below 1e-20 still spans a decade", TRAxisStyle::Log, false, 1e-25, 1.5e-25, {}, 1e-21,
                   1e-20, 1, 10},
        XRangeCase{"data wider than the largest double is narrowed", TRAxisStyle::Linear, true, 1, 3, {-1e308, 1e308},
                   -8e307, 8e307, 4, 2},
        XRangeCase{"auto without data keeps the fixed range", TRAxisStyle::Linear, true, 1, 3, {}, 1, 3, 4, 2},
        XRangeCase{"values that are not finite never reach the range", TRAxisStyle::Linear, true, 1, 3,
                   {kNaN, 4, std::numeric_limits<double>::infinity(), 6}, 4, 6, 4, 2}));
// clang-format on

TEST(RangeUpdate, FitCurvesNeverCountAsData)
{
    TRGraphModel model;
    model.area.YAxis.AutoRange = true;
    model.area.YAxis.MinVal = 0;
    model.area.YAxis.MaxVal = 100;
    // Curves 11 and 15 hold the only data, at ±5000. With auto range on, y must still keep its
    // fixed 0..100, so points on these curve numbers are left out of the auto range.
    model.add_point(11, 0, 5000, 0);
    model.add_point(15, 1, -5000, 0);
    const RangeUpdate u = compute_ranges(model.area, model.curves);
    EXPECT_DOUBLE_EQ(u.y.MinVal, 0);
    EXPECT_DOUBLE_EQ(u.y.MaxVal, 100);
}

TEST(RangeUpdate, Y2FollowsDataOnlyWhileShown)
{
    TRGraphModel model; // y2 AutoRange is on by default
    model.area.Y2Axis.MinVal = 0;
    model.area.Y2Axis.MaxVal = 1;
    model.add_point(1, 0, 0, 0.5);
    model.add_point(1, 1, 0, 3.5);
    // The y2 axis is hidden here, so its max stays at the fixed 1 even though the data reach 3.5.
    EXPECT_DOUBLE_EQ(compute_ranges(model.area, model.curves).y2.MaxVal, 1);
    model.area.ShowY2Axis = true;
    const RangeUpdate u = compute_ranges(model.area, model.curves);
    // Once shown, the linear y2 range spans exactly the data, 0.5..3.5, with no rounding.
    EXPECT_DOUBLE_EQ(u.y2.MinVal, 0.5);
    EXPECT_DOUBLE_EQ(u.y2.MaxVal, 3.5);
}

struct DecadeCase {
    const char *why;
    // y[i] and y2[i] belong to the same point, so y2 must be at least as long as y.
    std::vector<double> y, y2;
    double want_y_min, want_y_max;
    int want_y_maj;
    double want_y2_min, want_y2_max;
    // Expected y2 MajInc. y2 is left linear, yet it is expected to take the same decade count as
    // the log y axis.
    int want_y2_maj;
};

// Names the case in test listings by its reason.
void PrintTo(const DecadeCase &c, std::ostream *os)
{
    *os << c.why;
}

class LogDecadeAlignment : public ::testing::TestWithParam<DecadeCase>
{
};

TEST_P(LogDecadeAlignment, BothAxesShareTheDivisions)
{
    const DecadeCase &c = GetParam();
    TRGraphModel model;
    // Only y is set to log. y2 keeps its default style, and the expectations still have it divided
    // in decades with MinInc 10.
    model.area.YAxis.Style = TRAxisStyle::Log;
    model.area.YAxis.AutoRange = true;
    model.area.ShowY2Axis = true;
    for (size_t i = 0; i < c.y.size(); ++i)
        model.add_point(1, double(i + 1), c.y[i], c.y2[i]);
    const RangeUpdate u = compute_ranges(model.area, model.curves);
    EXPECT_DOUBLE_EQ(u.y.MinVal, c.want_y_min) << c.why;
    EXPECT_DOUBLE_EQ(u.y.MaxVal, c.want_y_max) << c.why;
    EXPECT_EQ(u.y.MajInc, c.want_y_maj) << c.why;
    // The tolerance is relative (1e-12 of the expected bottom), where the other bounds use the ULP
    // check of EXPECT_DOUBLE_EQ. Case one: y spans 1..1000 (three decades) and y2 data 1..10
    // (one), so y2 keeps its top 10 and extends down to 0.01.
    EXPECT_NEAR(u.y2.MinVal, c.want_y2_min, c.want_y2_min * 1e-12) << c.why;
    EXPECT_DOUBLE_EQ(u.y2.MaxVal, c.want_y2_max) << c.why;
    EXPECT_EQ(u.y2.MajInc, c.want_y2_maj) << c.why;
    EXPECT_EQ(u.y2.MinInc, 10) << c.why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, LogDecadeAlignment,
    ::testing::Values(
        DecadeCase{"y over three decades, y2 over one: y2 moves two decades down", {1, 1000}, {1, 10}, 1, 1000, 3,
                   0.01, 10, 3},
        DecadeCase{"y2 over more decades: y moves down", {1, 10}, {0.001, 10}, 0.001, 10, 4, 0.001, 10, 4},
        DecadeCase{"y2 readings at or below zero on a log scale floor at 0.01", {1, 100}, {-0.2, 0.5}, 1, 100, 2,
                   0.01, 1, 2}));
// clang-format on

TEST(RangeUpdate, SavedYMajIncFollowsTheLinearYAxisOnly)
{
    TRGraphModel model;
    model.area.YAxis.MajInc = 7;
    model.area.YAxis.MinVal = 0;
    model.area.YAxis.MaxVal = 1;
    update_ranges(model.area, model.curves);
    // update_ranges writes back into model.area. With y linear, the MajInc of 7 is recorded in
    // SavedYMajInc.
    EXPECT_EQ(model.area.SavedYMajInc, 7);

    model.area.YAxis.Style = TRAxisStyle::Log;
    model.area.YAxis.MinVal = 1;
    model.area.YAxis.MaxVal = 1000;
    update_ranges(model.area, model.curves);
    // A log range of 1..1000 sets MajInc to its three decades, while SavedYMajInc keeps the linear
    // 7.
    EXPECT_EQ(model.area.YAxis.MajInc, 3);
    EXPECT_EQ(model.area.SavedYMajInc, 7);
}

} // namespace
