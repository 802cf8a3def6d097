// The thin-polyline reduction sets exactly the pixels of the full polyline.
#include "graph/column_polyline.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <ostream>

#include <random>

namespace
{

QImage draw(const std::vector<QPoint> &points)
{
    // A 1-pixel cosmetic pen with flat caps and miter joins on a white image makes both drawings
    // comparable pixel by pixel.
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QPen pen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawPolyline(points.data(), int(points.size()));
    return image;
}

std::vector<QPoint> reduce(const std::vector<QPoint> &points)
{
    std::vector<QPoint> out;
    std::vector<int> run;
    // ColumnPolyline appends the reduced points to out, with run as a working buffer; finish
    // follows the last add.
    ColumnPolyline reduced(out, run);
    for (const QPoint &p : points)
        reduced.add(p.x(), p.y());
    reduced.finish();
    return out;
}

// make builds one point list from the shared generator, so each trial gets a new shape.
struct Shape {
    const char *why;
    std::vector<QPoint> (*make)(std::mt19937 &);
};

// Names the case in test listings by its reason.
void PrintTo(const Shape &c, std::ostream *os)
{
    *os << c.why;
}

class ColumnReduction : public ::testing::TestWithParam<Shape>
{
};

TEST_P(ColumnReduction, SamePixelsAsTheFullPolyline)
{
    // A fixed seed makes any failing trial reproducible by its number.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const auto points = GetParam().make(rng);
        const auto reduced = reduce(points);
        ASSERT_EQ(draw(reduced), draw(points)) << GetParam().why << ", trial " << trial;
        // The reduction must never add points.
        EXPECT_LE(reduced.size(), points.size());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Shapes, ColumnReduction,
    ::testing::Values(
        Shape{"dense noisy curve, x rising",
              [](std::mt19937 &rng) {
                  std::normal_distribution<double> noise(0, 3);
                  std::vector<QPoint> p;
                  for (int i = 0; i < 3000; ++i)
                      p.emplace_back(10 + i * 200 / 3000, int(80 + 50 * std::sin(i / 300.0) + noise(rng)));
                  return p;
              }},
        Shape{"random walk, x going both ways and leaving the image",
              [](std::mt19937 &rng) {
                  std::uniform_int_distribution<int> step(-2, 2), jump(-40, 40);
                  std::vector<QPoint> p{{120, 80}};
                  for (int i = 0; i < 2000; ++i) {
                      const QPoint last = p.back();
                      // step / 2 gives an x change of -1, 0 or 1. Every 97th point jumps up to 40
                      // pixels in y, which can carry the walk off the image.
                      p.emplace_back(last.x() + step(rng) / 2, last.y() + (i % 97 == 0 ? jump(rng) : step(rng)));
                  }
                  return p;
              }},
        Shape{"repeated points and a long last column",
              [](std::mt19937 &rng) {
                  std::uniform_int_distribution<int> y(20, 140);
                  std::vector<QPoint> p;
                  for (int x = 30; x < 60; ++x)
                      for (int k = 0; k < 6; ++k)
                          p.emplace_back(x, k < 3 ? 70 : y(rng));
                  for (int k = 0; k < 50; ++k)
                      p.emplace_back(60, y(rng));
                  return p;
              }},
        Shape{"all points on one pixel",
              [](std::mt19937 &) { return std::vector<QPoint>(40, QPoint(50, 50)); }}));
// clang-format on

TEST(ColumnReduction, DenseCurveShrinksToAtMostSixPointsPerColumn)
{
    std::vector<QPoint> points;
    for (int i = 0; i < 100000; ++i)
        points.emplace_back(i / 100, (i * 37) % 50);
    EXPECT_LE(reduce(points).size(), 6u * 1000);
}

} // namespace
