// The rendered picture of a fixed set of curves, compared pixel for pixel with reference
// images in tests/graph/reference. The scenes run in order on one renderer and one model,
// as a user's zooms and pans do, so whatever the renderer keeps from one drawing to the next
// must give the picture a fresh drawing gives.
//
// The references hold text (tick labels), so they depend on the fonts fontconfig picks. To
// write them again (only from a renderer whose pictures are known good), run the test with
// PX_GRAPH_WRITE_REFERENCES=<folder>.
#include "graph/graph_renderer.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QSize kSize(360, 240);

// Noise that is the same on every platform: a 64-bit LCG, top bits to [-1, 1).
class Noise
{
  public:
    double next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return double(state_ >> 11) / double(1ull << 52) - 1.0;
    }

  private:
    std::uint64_t state_ = 12345;
};

double log_spaced(double from, double to, int i, int count)
{
    return from * std::pow(to / from, double(i) / (count - 1));
}

// Dense sweeps with gaps in y and in y2, a sweep with markers (some selected), a closed loop
// (x goes back and forth), a single point, isolated points between gaps and repeated x
// values, and a sweep through zero and negative values.
void fill(TRGraphModel &model)
{
    Noise noise;
    TRGraphArea &a = model.area;
    auto style = [&](int n, QColor line, QColor point, bool markers, int size = 6) {
        TRCurveStyle &s = a.YAxis.CurveStyles[n - 1];
        s.LineColor = line;
        s.PointColor = point;
        s.ShowPoints = markers;
        s.PointSize = size;
        TRCurveStyle &s2 = a.Y2Axis.CurveStyles[n - 1];
        s2.LineColor = line.darker(150);
        s2.PointColor = point.darker(150);
        s2.ShowPoints = false;
    };
    style(1, QColor(0, 0, 255), QColor(0, 0, 255), false);
    for (int i = 0; i < 20000; ++i) {
        const double x = log_spaced(1e-3, 10, i, 20000);
        const double y = i >= 9000 && i < 9400 ? kNaN : 80 + 10 * std::sin(3 * std::log10(x)) + 3 * noise.next();
        const double y2 = i >= 14000 && i < 14100 ? kNaN : 0.5 + 0.3 * x + 0.05 * noise.next();
        model.add_point(1, x, y, y2);
    }
    style(2, QColor(0, 160, 0), QColor(255, 0, 0), true, 4);
    for (int i = 0; i < 4000; ++i) {
        const double x = log_spaced(2e-3, 5, i, 4000);
        model.add_point(2, x, 60 + 20 * std::cos(2 * std::log10(x)) + 2 * noise.next(), 1 + 0.2 * noise.next());
        model.curve(2).points.back().sel_y = i % 500 == 0;
    }
    style(3, QColor(200, 0, 200), QColor(0, 0, 0), false);
    for (int i = 0; i < 2000; ++i) {
        const double t = 2 * M_PI * i / 1999;
        model.add_point(3, 1 + 0.8 * std::cos(t), 50 + 30 * std::sin(2 * t), 2 + std::sin(t));
    }
    style(4, QColor(0, 0, 0), QColor(255, 128, 0), true, 8);
    model.add_point(4, 0.5, 70, 2);
    style(5, QColor(0, 128, 128), QColor(128, 0, 0), true);
    for (int k = 0; k < 40; ++k) {
        const double x = 0.02 * std::pow(1.15, k);
        model.add_point(5, x, k % 3 == 2 ? kNaN : 20 + k, 3);
        if (k % 5 == 0)
            model.add_point(5, x, 30 + k, 3);
    }
    style(6, QColor(128, 64, 0), QColor(0, 0, 0), false);
    for (int i = 0; i < 3000; ++i) {
        const double x = 0.002 + 8.0 * i / 2999;
        model.add_point(6, x, 40 * std::sin(3 * x) + noise.next(), x);
    }
    ++model.revision;
}

void fixed(TRAxis &axis, TRAxisStyle style, double min, double max, int majors = 5)
{
    axis.Style = style;
    axis.AutoRange = false;
    axis.MinVal = min;
    axis.MaxVal = max;
    axis.MajInc = majors;
}

void automatic(TRAxis &axis, TRAxisStyle style, int majors = 5)
{
    axis.Style = style;
    axis.AutoRange = true;
    axis.MajInc = majors;
}

struct Scene {
    const char *name;
    std::function<void(TRGraphArea &)> set;
};

constexpr auto kLin = TRAxisStyle::Linear;
constexpr auto kLog = TRAxisStyle::Log;

const Scene kScenes[] = {
    {"linear_auto",
     [](TRGraphArea &a) {
         automatic(a.XAxis, kLin);
         automatic(a.YAxis, kLin);
         automatic(a.Y2Axis, kLin);
         a.ShowY2Axis = true;
     }},
    {"logx_auto", [](TRGraphArea &a) { automatic(a.XAxis, kLog); }},
    {"logx_zoom_in",
     [](TRGraphArea &a) {
         fixed(a.XAxis, kLog, 0.05, 0.5);
         fixed(a.YAxis, kLin, 55, 95);
         a.ShowY2Axis = false;
     }},
    {"logx_pan",
     [](TRGraphArea &a) {
         fixed(a.XAxis, kLog, 0.5, 5);
         a.ShowY2Axis = true;
     }},
    {"linx_zoom", [](TRGraphArea &a) {
         fixed(a.XAxis, kLin, 2.5, 4.0);
         fixed(a.YAxis, kLin, 0, 100);
         fixed(a.Y2Axis, kLin, 0, 4);
     }},
    {"linx_pan", [](TRGraphArea &a) { fixed(a.XAxis, kLin, 3.25, 4.75); }},
    {"linx_zoom_deep", [](TRGraphArea &a) { fixed(a.XAxis, kLin, 0.0105, 0.0125); }},
    {"logy_auto",
     [](TRGraphArea &a) {
         automatic(a.XAxis, kLog);
         automatic(a.YAxis, kLog);
         automatic(a.Y2Axis, kLin);
     }},
    {"logx_zoom_out",
     [](TRGraphArea &a) {
         fixed(a.XAxis, kLog, 1e-5, 1e3);
         fixed(a.YAxis, kLin, 0, 100);
     }},
    {"linx_zoom_out", [](TRGraphArea &a) { fixed(a.XAxis, kLin, -20, 30); }},
    {"thick_lines",
     [](TRGraphArea &a) {
         fixed(a.XAxis, kLin, 1, 3);
         a.YLineWidth = 2;
         a.Y2LineWidth = 3;
     }},
    {"thin_again_logx",
     [](TRGraphArea &a) {
         fixed(a.XAxis, kLog, 1e-3, 10);
         a.YLineWidth = 1;
         a.Y2LineWidth = 1;
     }},
};

QString reference_dir()
{
    return QStringLiteral(PX_GRAPH_REFERENCES);
}

TEST(ReferencePicture, EachSceneDrawsItsReferencePixelForPixel)
{
    const QString write_to = qEnvironmentVariable("PX_GRAPH_WRITE_REFERENCES");
    TRGraphModel model;
    fill(model);
    TRGraphRenderer renderer;
    QImage image;
    for (const Scene &scene : kScenes) {
        scene.set(model.area);
        renderer.refresh(image, kSize, model);
        const QString file = QStringLiteral("%1.png").arg(QString::fromLatin1(scene.name));
        if (!write_to.isEmpty()) {
            ASSERT_TRUE(image.save(QDir(write_to).filePath(file))) << scene.name;
            continue;
        }
        QImage reference(QDir(reference_dir()).filePath(file));
        ASSERT_FALSE(reference.isNull()) << "no reference " << file.toStdString();
        reference = reference.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(reference.size(), image.size()) << scene.name;
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != reference.pixel(x, y)) {
                    if (differing++ == 0)
                        first = QPoint(x, y);
                }
        if (differing > 0) {
            const QString kept = QDir(QDir::tempPath()).filePath(QStringLiteral("graph_actual_") + file);
            image.save(kept);
            ADD_FAILURE() << scene.name << ": " << differing << " pixels differ, the first at (" << first.x()
                          << ", " << first.y() << "); drawn picture kept in " << kept.toStdString();
        }
    }
}

// A large curve in x order is drawn from what the plot shows only; inside the plot it must
// set exactly the pixels of the whole curve drawn as one polyline per run between gaps, over
// random data (dense columns, flat stretches, gaps, steps, values far outside) and ranges.
TEST(ReferencePicture, LargeSortedCurvesSetThePixelsOfTheirWholePolyline)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        TRGraphModel model;
        TRGraphArea &a = model.area;
        const bool log_x = trial % 2 == 1, log_y = trial % 5 == 4;
        for (TRAxis *axis : {&a.XAxis, &a.YAxis}) {
            axis->ShowMajorGrid = false;
            axis->AxisWidth = 1;
            axis->MajInc = 4;
        }
        a.YAxis.CurveStyles[0].ShowPoints = false;
        const int count = 2000 + int(unit(rng) * 20000);
        double x = log_x ? 1e-3 : -5, y = 50;
        for (int i = 0; i < count; ++i) {
            x += log_x ? x * unit(rng) * 1e-3 : unit(rng) * 1e-3 * (unit(rng) < 0.01 ? 100 : 1);
            const double r = unit(rng);
            y = r < 0.01 ? kNaN : r < 0.2 ? y : (std::isnan(y) ? 50 : y) + (unit(rng) - 0.5) * (r < 0.25 ? 200 : 4);
            model.add_point(1, x, y, 0);
        }
        const double lo = model.curve(1).x_min, hi = model.curve(1).x_max;
        const double from = unit(rng), to = from + (unit(rng) + 0.05) * (trial % 3 == 0 ? 2 : 0.3);
        a.XAxis.Style = log_x ? kLog : kLin;
        a.XAxis.MinVal = log_x ? lo * std::pow(hi / lo, from) : lo + (hi - lo) * from;
        a.XAxis.MaxVal = log_x ? lo * std::pow(hi / lo, to) : lo + (hi - lo) * to;
        a.YAxis.Style = log_y ? kLog : kLin;
        a.YAxis.MinVal = log_y ? 1 : -20 + 40 * unit(rng);
        a.YAxis.MaxVal = log_y ? 1e3 : 80 + 40 * unit(rng);

        TRGraphRenderer renderer;
        QImage image;
        renderer.refresh(image, QSize(300, 200), model);

        QImage whole(image.size(), QImage::Format_RGB32);
        whole.fill(Qt::white);
        QPainter painter(&whole);
        QPen pen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setCosmetic(true);
        painter.setPen(pen);
        const GraphMaps maps = graph_maps(a);
        std::vector<QPoint> run;
        auto draw_run = [&] {
            if (run.size() > 1)
                painter.drawPolyline(run.data(), int(run.size()));
            run.clear();
        };
        for (const TRPoint &p : model.curve(1).points) {
            if (!std::isfinite(p.y)) {
                draw_run();
                continue;
            }
            run.emplace_back(maps.x.to_pixel(p.x), maps.y.to_pixel(p.y));
        }
        draw_run();
        painter.end();

        // Inside the plot, clear of the frame and the y axis line.
        const TRRect &r = a.PlotRect;
        int differing = 0;
        for (int py = r.top + 1; py < r.bottom; ++py)
            for (int px = r.left + 1; px < r.right; ++px)
                differing += image.pixel(px, py) == whole.pixel(px, py) ? 0 : 1;
        EXPECT_EQ(differing, 0) << "trial " << trial << ", " << count << " points, x " << a.XAxis.MinVal << ".."
                                << a.XAxis.MaxVal << (log_x ? " log" : "") << ", y " << a.YAxis.MinVal << ".."
                                << a.YAxis.MaxVal << (log_y ? " log" : "");
    }
}

} // namespace
