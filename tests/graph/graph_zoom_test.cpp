// Zooming to a rubber band: the inverse of the mapping, and the bands that are refused.
#include "graph/graph_mapping.h"
#include "graph/graph_zoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Plot from x 100..500 and y 400 (bottom)..100 (top).
TRGraphArea area_with(TRAxisStyle x_style, double x_lo, double x_hi, TRAxisStyle y_style, double y_lo, double y_hi)
{
    TRGraphArea a;
    a.PlotRect = TRRect{100, 100, 500, 400};
    a.XAxis.Style = x_style;
    a.XAxis.MinVal = x_lo;
    a.XAxis.MaxVal = x_hi;
    a.YAxis.Style = y_style;
    a.YAxis.MinVal = y_lo;
    a.YAxis.MaxVal = y_hi;
    a.Y2Axis.MinVal = 0;
    a.Y2Axis.MaxVal = 50;
    return a;
}

TEST(GraphZoom, BandMapsBackToTheValuesUnderItsCorners)
{
    // Linear x 0..10 over 400 px: pixel 180 is 2, 340 is 6. Log y 1..1000 over 300 px:
    // pixel 300 (100 up) is 10, pixel 200 (200 up) is 100.
    const TRGraphArea a = area_with(TRAxisStyle::Linear, 0, 10, TRAxisStyle::Log, 1, 1000);
    const auto r = zoom_ranges(a, TRRect{340, 300, 180, 200}); // dragged up and to the left
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x_min, 2, 1e-12);
    EXPECT_NEAR(r->x_max, 6, 1e-12);
    EXPECT_NEAR(r->y_min, 10, 1e-9);
    EXPECT_NEAR(r->y_max, 100, 1e-9);

    // And the forward mapping puts those values back on the band's pixels.
    const AxisMap x = AxisMap::linear(0, 10, 100, 500);
    EXPECT_EQ(x.to_pixel(r->x_min), 180);
    EXPECT_EQ(x.to_pixel(r->x_max), 340);
}

TEST(GraphZoom, RefusedBands)
{
    const TRGraphArea lin = area_with(TRAxisStyle::Linear, 0, 10, TRAxisStyle::Linear, 0, 10);
    EXPECT_FALSE(zoom_ranges(lin, TRRect{200, 150, 200, 300})) << "no width";
    EXPECT_FALSE(zoom_ranges(lin, TRRect{200, 150, 300, 150})) << "no height";

    // A log axis whose range holds no positive value (set directly, not yet repaired by a
    // drawing) cannot show any part of it.
    const TRGraphArea bad_log = area_with(TRAxisStyle::Log, -5, 10, TRAxisStyle::Linear, 0, 10);
    EXPECT_FALSE(zoom_ranges(bad_log, TRRect{150, 150, 300, 300}));

    // Zoomed so far that one pixel is below the resolution of a double.
    const TRGraphArea tiny = area_with(TRAxisStyle::Linear, 1, 1 + 1e-13, TRAxisStyle::Linear, 0, 10);
    EXPECT_FALSE(zoom_ranges(tiny, TRRect{150, 150, 300, 300}));

    // With the y2 axis shown its range must be showable too: y on log makes y2 log as well.
    TRGraphArea y2 = area_with(TRAxisStyle::Linear, 0, 10, TRAxisStyle::Log, 1, 100);
    y2.ShowY2Axis = true;
    y2.Y2Axis.MinVal = -1;
    EXPECT_FALSE(zoom_ranges(y2, TRRect{150, 150, 300, 300}));
    y2.ShowY2Axis = false;
    EXPECT_TRUE(zoom_ranges(y2, TRRect{150, 150, 300, 300})) << "a hidden y2 axis does not matter";
}

} // namespace
