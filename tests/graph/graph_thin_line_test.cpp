// The direct thin-line drawing sets the pixels a QPainter polyline sets, pixel for pixel,
// and refuses what it cannot draw the same way.
#include "graph/graph_thin_line.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

namespace
{

// The random coordinates are drawn within these bounds, so every generated point lies on the
// image.
const QSize kSize(97, 71);
const QRgb kWhite = 0xffffffff;
// The same colour goes to the painter's pen and to the raster, so equal images mean equal pixels
// set.
const QRgb kLine = 0xff2040c0;

// The reference drawing: a cosmetic pen one pixel wide, with flat caps and miter joins, drawn
// through QPainter.
QImage through_painter(const std::vector<QPoint> &points)
{
    QImage image(kSize, QImage::Format_RGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    QPen pen(QColor::fromRgb(kLine), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawPolyline(points.data(), int(points.size()));
    return image;
}

// Empty when the raster refuses the polyline.
QImage direct(const std::vector<QPoint> &points)
{
    QImage image(kSize, QImage::Format_RGB32);
    image.fill(kWhite);
    // Format_RGB32 has four bytes per pixel, so bytesPerLine() / 4 is the row stride in pixels;
    // the raster writes straight into the image's memory.
    ThinLineRaster raster(reinterpret_cast<std::uint32_t *>(image.bits()), image.bytesPerLine() / 4, image.width(),
                          image.height(), kLine);
    if (!raster.draw(points.data(), int(points.size())))
        return {};
    return image;
}

std::string describe(const std::vector<QPoint> &points)
{
    std::string s;
    for (const QPoint &p : points)
        s += "(" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ") ";
    return s;
}

struct Shape {
    // Names the shape in failure messages.
    const char *why;
    // Builds one polyline from the shared generator.
    std::vector<QPoint> (*make)(std::mt19937 &);
};

// Lets gtest print a Shape by its description instead of its raw bytes.
void PrintTo(const Shape &c, std::ostream *os)
{
    *os << c.why;
}

class ThinLine : public ::testing::TestWithParam<Shape>
{
};

TEST_P(ThinLine, SetsThePixelsOfThePainterPolyline)
{
    // A fixed seed makes a failing polyline reproducible; each shape gets 3000 polylines.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 3000; ++trial) {
        const auto points = GetParam().make(rng);
        const QImage ours = direct(points);
        // A refused polyline cannot be compared, so the first refusal ends the trial.
        ASSERT_FALSE(ours.isNull()) << describe(points);
        ASSERT_EQ(ours, through_painter(points)) << GetParam().why << ": " << describe(points);
    }
}

QPoint anywhere(std::mt19937 &rng)
{
    return {std::uniform_int_distribution<int>(0, kSize.width() - 1)(rng),
            std::uniform_int_distribution<int>(0, kSize.height() - 1)(rng)};
}

// A point near `from` (within `reach` each way), kept on the image and never equal to the
// first point (a closed polyline is the painter's).
QPoint near(std::mt19937 &rng, QPoint from, int reach)
{
    // Each offset is uniform in [-reach, reach]; clamping to the image means points near an edge
    // often repeat.
    std::uniform_int_distribution<int> d(-reach, reach);
    return {std::clamp(from.x() + d(rng), 0, kSize.width() - 1), std::clamp(from.y() + d(rng), 0, kSize.height() - 1)};
}

std::vector<QPoint> open(std::vector<QPoint> p)
{
    // If the polyline ends where it started, the last point moves one pixel along x, to the left
    // unless it sits at x = 0; for example (0,5) ... (0,5) ends at (1,5), because the raster
    // refuses closed polylines.
    if (p.size() > 1 && p.front() == p.back())
        p.back() = p.back().x() > 0 ? p.back() - QPoint(1, 0) : p.back() + QPoint(1, 0);
    return p;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Shapes, ThinLine,
    ::testing::Values(
        Shape{"single segments of every slope",
              [](std::mt19937 &rng) { return open({anywhere(rng), anywhere(rng)}); }},
        Shape{"short random walks: turns, reversals, repeated points",
              [](std::mt19937 &rng) {
                  std::vector<QPoint> p{anywhere(rng)};
                  // Between 2 and 12 steps, each within 3 pixels of the last, so zero steps
                  // (repeated points) and reversals occur.
                  const int n = std::uniform_int_distribution<int>(2, 12)(rng);
                  for (int i = 0; i < n; ++i)
                      p.push_back(near(rng, p.back(), 3));
                  return open(p);
              }},
        Shape{"long jumps between far points",
              [](std::mt19937 &rng) {
                  std::vector<QPoint> p;
                  for (int i = 0; i < 6; ++i)
                      p.push_back(anywhere(rng));
                  return open(p);
              }},
        Shape{"column-reduced curve: vertical spans joined column to column",
              [](std::mt19937 &rng) {
                  std::vector<QPoint> p;
                  std::uniform_int_distribution<int> y(0, kSize.height() - 1), per(1, 6), gap(1, 3);
                  // x moves by 2 when gap draws 3 (one time in three) and by 1 otherwise, so some
                  // columns are skipped; each column gets 1 to 6 random y values.
                  for (int x = std::uniform_int_distribution<int>(0, 10)(rng); x < kSize.width(); x += gap(rng) == 3 ? 2 : 1)
                      for (int k = per(rng); k > 0; --k)
                          p.emplace_back(x, y(rng));
                  return open(p);
              }},
        Shape{"steps of one pixel and flat runs along the image's edges",
              [](std::mt19937 &rng) {
                  // Starts on the left edge, in either the top or the bottom row.
                  std::vector<QPoint> p{{0, std::uniform_int_distribution<int>(0, 1)(rng) * (kSize.height() - 1)}};
                  std::uniform_int_distribution<int> d(-1, 1), run(0, 5);
                  for (int i = 0; i < 40; ++i) {
                      const QPoint q = near(rng, p.back(), 1);
                      // When run draws 0 (one time in six), the step keeps the previous y, giving
                      // a flat run.
                      p.push_back(run(rng) == 0 ? QPoint(q.x(), p.back().y()) : q);
                  }
                  return open(p);
              }}));
// clang-format on

TEST(ThinLine, RefusesWhatThePainterClipsOrCloses)
{
    const std::vector<std::vector<QPoint>> refused = {
        {{5, 5}, {kSize.width(), 5}},           // off the right edge
        {{5, 5}, {5, -1}},                       // above the top
        {{-3, 10}, {20, 10}, {30, 40}},          // starts off the left edge
        {{5, 5}, {20, 30}, {40, 5}, {5, 5}},     // closed
        {{5, 5}},                                // one point
    };
    // Each case must come back as a null image.
    for (const auto &points : refused)
        EXPECT_TRUE(direct(points).isNull()) << describe(points);
}

} // namespace
