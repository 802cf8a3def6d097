// Value-to-pixel mapping of the three axes, grid line offsets and tick values.
#include "graph/graph_mapping.h"
#include "graph/graph_ticks.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

namespace
{

// Used to check that minus infinity still maps to a bounded pixel.
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Which { X, Y, Y2 };

// style is the x axis's own style for x cases; for y and y2 cases it is set on the y axis, because
// y2 takes y's style.
struct MapCase {
    const char *why;
    Which axis;
    TRAxisStyle style; // of the axis itself (x) or of the y axis (y, y2)
    double min, max;
    double value;
    int want;
};

// Names the case in test listings by its reason.
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.why;
}

class Mapping : public ::testing::TestWithParam<MapCase>
{
};

TEST_P(Mapping, ValueToPixel)
{
    const MapCase &c = GetParam();
    TRGraphArea area;
    // The plot is 400 wide and 400 high: x maps 100..500, and y maps upward from 450 at the bottom
    // to 50 at the top.
    area.PlotRect = {100, 50, 500, 450}; // left, top, right, bottom
    TRAxis &axis = c.axis == Which::X ? area.XAxis : c.axis == Which::Y ? area.YAxis : area.Y2Axis;
    axis.MinVal = c.min;
    axis.MaxVal = c.max;
    (c.axis == Which::X ? area.XAxis : area.YAxis).Style = c.style;
    const GraphMaps maps = graph_maps(area);
    const AxisMap &map = c.axis == Which::X ? maps.x : c.axis == Which::Y ? maps.y : maps.y2;
    // Worked values: x 0..10 at 5 gives 100 + 0.5 x 400 = 300. Log 1..1000 at 10 is one third of
    // the way, 233. At -100 it is drawn by magnitude, two thirds, 367. y log 0.01..100 at 1 is two
    // decades of four, 450 - 200 = 250. A zero span counts as 1, so y2 5..5 at 6 reaches the top,
    // 50. Values far outside are held 100000000 pixels past the edge.
    EXPECT_EQ(map.to_pixel(c.value), c.want) << c.why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Mapping,
    ::testing::Values(
        MapCase{"x linear middle", Which::X, TRAxisStyle::Linear, 0, 10, 5, 300},
        MapCase{"x linear below the range lies left of the plot", Which::X, TRAxisStyle::Linear, 0, 10, -1, 60},
        MapCase{"x linear ends", Which::X, TRAxisStyle::Linear, 2, 12, 12, 500},
        MapCase{"x log one decade of three", Which::X, TRAxisStyle::Log, 1, 1000, 10, 233},
        MapCase{"x log zero sits at the left edge", Which::X, TRAxisStyle::Log, 1, 1000, 0, 100},
        MapCase{"x log negative drawn by its magnitude", Which::X, TRAxisStyle::Log, 1, 1000, -100, 367},
        MapCase{"y linear grows upward", Which::Y, TRAxisStyle::Linear, 0, 100, 25, 350},
        MapCase{"y log", Which::Y, TRAxisStyle::Log, 0.01, 100, 1, 250},
        MapCase{"y log zero at the bottom", Which::Y, TRAxisStyle::Log, 0.01, 100, 0, 450},
        MapCase{"y log negative at the bottom", Which::Y, TRAxisStyle::Log, 0.01, 100, -3, 450},
        MapCase{"y2 follows the y axis's log style", Which::Y2, TRAxisStyle::Log, 1, 100, 10, 250},
        MapCase{"y2 linear span 0 is taken as 1", Which::Y2, TRAxisStyle::Linear, 5, 5, 6, 50},
        MapCase{"y linear span 0 is taken as 1", Which::Y, TRAxisStyle::Linear, 0, 0, 0.5, 250},
        MapCase{"y log with an empty span does not divide by zero", Which::Y, TRAxisStyle::Log, 10, 10, 100, 50},
        MapCase{"a value far outside is held inside int range", Which::X, TRAxisStyle::Linear, 0, 10, 1e300,
                100 + 100000000},
        MapCase{"minus infinity too", Which::Y, TRAxisStyle::Linear, 0, 10, -kInf, 450 + 100000000}));
// clang-format on

TEST(Mapping, RoundsHalfPixelsToEven)
{
    // 0.5 pixel per unit: 1 -> 0.5 -> 0 and 3 -> 1.5 -> 2.
    const AxisMap map = AxisMap::linear(0, 8, 0, 4);
    EXPECT_EQ(map.to_pixel(1), 0);
    EXPECT_EQ(map.to_pixel(3), 2);
    // 5 maps to 2.5, which also rounds to the even pixel 2.
    EXPECT_EQ(map.to_pixel(5), 2);
}

// Keeps only the offsets of major lines, or only those of minor lines, in their original order.
std::vector<int> offsets(const std::vector<GridLine> &lines, bool major)
{
    std::vector<int> out;
    for (const GridLine &g : lines)
        if (g.major == major)
            out.push_back(g.offset);
    return out;
}

TEST(Grid, LinearMinorLinesDivideEachMajorDivision)
{
    // As the offsets show, two divisions of 40 pixels are each cut into 4, so the minor lines fall
    // every 10 pixels, including at the major positions 40 and 80. Passing false gives no minor
    // lines.
    const auto lines = grid_lines(TRAxisStyle::Linear, 2, 4, 40, true);
    EXPECT_EQ(offsets(lines, false), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(offsets(lines, true), (std::vector<int>{40, 80}));
    EXPECT_TRUE(offsets(grid_lines(TRAxisStyle::Linear, 2, 4, 40, false), false).empty());
}

TEST(Grid, LogMinorLinesAtTwoToNine)
{
    // Minor offsets are -100 x log10(k) for k = 2..9, rounded: log10(2) = 0.301 gives -30, and
    // log10(7) = 0.845 gives -85.
    const auto lines = grid_lines(TRAxisStyle::Log, 1, 10, -100, true);
    EXPECT_EQ(offsets(lines, false), (std::vector<int>{-30, -48, -60, -70, -78, -85, -90, -95}));
    EXPECT_EQ(offsets(lines, true), (std::vector<int>{-100}));
}

TEST(Grid, DivisionsNarrowerThanAPixelDrawOnce)
{
    // A million divisions over zero pixels give only 9 lines, the 8 minor lines and 1 major line
    // of a single division, and one tick value.
    EXPECT_EQ(grid_lines(TRAxisStyle::Log, 1000000, 10, 0, true).size(), 9u);
    EXPECT_EQ(tick_values(TRAxisStyle::Log, 1, 0, 0, 1000000, 0).size(), 1u);
}

TEST(Ticks, ValuesInDisplayUnits)
{
    // Range -1 shows milli: 0.01 A reads 10.
    EXPECT_EQ(tick_values(TRAxisStyle::Linear, 0, 0.01, -1, 2, 50), (std::vector<double>{0, 10, 20}));
    // On the log axis, 0.001 A shows as 1 in milli, and 3 decades give the 4 ticks 1, 10, 100 and
    // 1000.
    const auto log = tick_values(TRAxisStyle::Log, 0.001, 0, -1, 3, 50);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_DOUBLE_EQ(log[0], 1);
    EXPECT_DOUBLE_EQ(log[3], 1000);
}

} // namespace
