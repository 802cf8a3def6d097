// Redraw time of the graph against the bare cost of the same drawing: a QPainter polyline of
// the same pixel points into the same QImage, timed in the same run.
//   10 curves x 10 000 points (lines and markers, as a sweep shows them)
//   1 curve x 100 000 points, markers off
//   10 curves x 100 000 points, lines only, at 1000 x 700, next to QCustomPlot 2.1 drawing
//   the same curves on the same axes at the same size (lines only, adaptive sampling on)
// Figures are medians of alternating runs, in CPU time of the drawing thread. The compared
// redraws are the graph's full refresh of unchanged data (what a read-out, a label drag or a
// repaint costs; the curves layer and the reduced lines are kept). The 10 x 100 000 case is
// also timed after one new point per curve (a sweep tick) and after a new y range (all
// mapped and drawn again).
// Range changes, 10 curves x 100 000 points (x from 1e-3 to 10), ours and QCustomPlot on the
// same data in the same run: the redraw after the x range moves from one span to another
// (the span before is drawn untimed first), on a log and on a linear x axis: 1e-3..10 to
// 1e-3..100, a zoom in, a zoom out and a pan by half a screen.
// The last line reads "ratio_10x10k=<x> ratio_1x100k=<x> ms_1x100k=<ms> ms_10x10k=<ms>
// ms_10x100k=<ms> ms_10x100k_append=<ms> ms_10x100k_remap=<ms> qcp_ms_10x100k=<ms>
// range_worst_ratio=<x>" (ratios: ours over the bare polyline; the last, the largest of ours
// over QCustomPlot among the range changes). With --range-changes only those are timed.
#include "graph/graph_renderer.h"
#include "graph_bench_qcp.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

namespace
{

// A converter's efficiency in percent against its load current: fixed, linear and
// quadratic losses, with a little measurement noise.
double efficiency(double current, int sweep, std::mt19937 &rng)
{
    std::normal_distribution<double> noise(0, 0.2);
    const double v_out = 5.0;
    const double p_out = v_out * current;
    const double loss = 0.01 * (1 + 0.1 * sweep) + 0.02 * current + 0.015 * current * current;
    return 100 * p_out / (p_out + loss) + noise(rng);
}

void fill_model(TRGraphModel &model, int curves, int points, bool markers)
{
    std::mt19937 rng(42);
    TRGraphArea &a = model.area;
    a.Title = QStringLiteral("Efficiency");
    a.XAxis.Style = TRAxisStyle::Log;
    a.XAxis.AutoRange = true;
    a.XAxis.Title = QStringLiteral("Output Current");
    a.XAxis.Units = QStringLiteral("A");
    a.YAxis.AutoRange = true;
    for (int n = 1; n <= curves; ++n) {
        a.YAxis.CurveStyles[n - 1].ShowPoints = markers;
        for (int i = 0; i < points; ++i) {
            const double current = 1e-3 * std::pow(10.0, 4.0 * i / (points - 1)); // 1 mA .. 10 A
            model.add_point(n, current, efficiency(current, n, rng), 0);
        }
    }
}

// Time of one call as seen by this thread: CPU time, so the time the scheduler gives other
// processes on a shared machine does not count (on an idle machine it equals the wall time).
template <typename F> double thread_ms(F &draw)
{
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    draw();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
}

// Times two drawings in alternation, so both see the same conditions, and keeps the median
// of each.
template <typename A, typename B> std::pair<double, double> median_ms(A &&draw_a, B &&draw_b, int runs)
{
    for (int i = 0; i < 3; ++i) { // warm caches, fonts and glyphs
        draw_a();
        draw_b();
    }
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(thread_ms(draw_a));
        b.push_back(thread_ms(draw_b));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

struct Result {
    double ours_ms;
    double bare_ms;
};

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Result measure(const char *name, int curves, int points, bool markers, QSize size, int runs,
               TRGraphModel *filled = nullptr)
{
    TRGraphModel local;
    TRGraphModel &model = filled ? *filled : local;
    fill_model(model, curves, points, markers);
    TRGraphRenderer renderer;
    QImage image;
    renderer.refresh(image, size, model);

    // The same pixel points, as the redraw places them, drawn as bare polylines.
    std::vector<std::vector<QPoint>> lines(curves);
    for (int n = 0; n < curves; ++n)
        for (const TRPoint &p : model.curves[n].points)
            lines[n].emplace_back(p.px, p.py);
    QPen pen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    const auto [ours, bare] = median_ms([&] { renderer.refresh(image, size, model); },
                                        [&] {
                                            QPainter painter(&image);
                                            painter.setPen(pen);
                                            for (const auto &line : lines)
                                                painter.drawPolyline(line.data(), int(line.size()));
                                        },
                                        runs);
    std::printf("%-34s ours %8.3f ms   bare polyline %8.3f ms   ratio %.2f\n", name, ours, bare, ours / bare);
    return {ours, bare};
}

struct RangeChange {
    const char *name;
    bool log;
    double from_min, from_max;
    double to_min, to_max;
};

// Log spans are whole decades: the graph rounds a log range to decades, QCustomPlot does not.
const RangeChange kRangeChanges[] = {
    {"log x 1e-3..10 to 1e-3..100", true, 1e-3, 10, 1e-3, 100},
    {"log x zoom in 1e-3..10 to 1e-2..1", true, 1e-3, 10, 1e-2, 1},
    {"log x zoom out 1e-2..1 to 1e-3..10", true, 1e-2, 1, 1e-3, 10},
    {"log x pan 1e-3..10 to 1e-1..1e3", true, 1e-3, 10, 1e-1, 1e3},
    {"lin x 1e-3..10 to 1e-3..100", false, 1e-3, 10, 1e-3, 100},
    {"lin x zoom in 0..10 to 2.5..7.5", false, 0, 10, 2.5, 7.5},
    {"lin x zoom out 2.5..7.5 to 0..10", false, 2.5, 7.5, 0, 10},
    {"lin x pan 0..10 to 5..15", false, 0, 10, 5, 15},
};

// Each range change timed on our graph and on QCustomPlot in alternation; returns the largest
// ratio of ours over QCustomPlot (nan without QCustomPlot).
double range_changes(QSize size, int runs)
{
    TRGraphModel model;
    fill_model(model, 10, 100000, false);
    TRGraphRenderer renderer;
    QImage image;
    renderer.refresh(image, size, model);
    TRGraphArea &a = model.area;
    a.YAxis.AutoRange = false; // y stays where the data put it
    a.XAxis.AutoRange = false;
    a.XAxis.MajInc = 5;
    auto ours = [&](const RangeChange &c, bool to) {
        a.XAxis.Style = c.log ? TRAxisStyle::Log : TRAxisStyle::Linear;
        a.XAxis.MinVal = to ? c.to_min : c.from_min;
        a.XAxis.MaxVal = to ? c.to_max : c.from_max;
        renderer.refresh(image, size, model);
    };
#ifdef PX_HAVE_QCUSTOMPLOT
    std::vector<BenchCurve> curves(10);
    for (int n = 0; n < 10; ++n)
        for (const TRPoint &p : model.curves[n].points) {
            curves[n].x.push_back(p.x);
            curves[n].y.push_back(p.y);
        }
    QcpBench plot(curves, size, a.YAxis.MinVal, a.YAxis.MaxVal);
    plot.set_x(true, 1e-3, 10);
    plot.replot();
    const bool with_qcp = plot.ready();
    auto theirs = [&](const RangeChange &c, bool to) {
        plot.set_x(c.log, to ? c.to_min : c.from_min, to ? c.to_max : c.from_max);
        plot.replot();
    };
#else
    const bool with_qcp = false;
    auto theirs = [](const RangeChange &, bool) {};
#endif
    double worst = std::nan("");
    for (const RangeChange &c : kRangeChanges) {
        std::vector<double> our_times, their_times;
        for (int i = 0; i < runs + 2; ++i) {
            ours(c, false);
            auto our_change = [&] { ours(c, true); };
            const double o = thread_ms(our_change);
            double t = 0;
            if (with_qcp) {
                theirs(c, false);
                auto their_change = [&] { theirs(c, true); };
                t = thread_ms(their_change);
            }
            if (i >= 2) { // the first two warm caches, fonts and glyphs
                our_times.push_back(o);
                their_times.push_back(t);
            }
        }
        const double o = median_of(our_times);
        if (with_qcp) {
            const double t = median_of(their_times);
            const double ratio = o / t;
            worst = std::isnan(worst) ? ratio : std::max(worst, ratio);
            std::printf("range change %-36s ours %8.3f ms   QCustomPlot %8.3f ms   ours/QCustomPlot %.2f\n", c.name, o,
                        t, ratio);
        } else {
            std::printf("range change %-36s ours %8.3f ms\n", c.name, o);
        }
    }
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // QCustomPlot is a widget
    const QSize size(1000, 700);
    const int runs = 30;
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--range-changes")) {
        std::printf("range_worst_ratio=%.2f\n", range_changes(size, runs));
        return 0;
    }

    const Result a = measure("10 curves x 10000 points, markers", 10, 10000, true, size, runs);
    measure("10 curves x 10000 points, no markers", 10, 10000, false, size, runs);
    const Result b = measure("1 curve x 100000 points, no markers", 1, 100000, false, size, runs);
    TRGraphModel big;
    const Result c = measure("10 curves x 100000 points, lines", 10, 100000, false, size, runs, &big);

    // The same graph when the curves change between redraws: one new point per curve (a
    // sweep tick: only the new points are mapped and reduced, the curves drawn again), and a
    // new y range (everything mapped, reduced and drawn again).
    auto timed = [&](auto &&change) {
        TRGraphRenderer renderer;
        QImage image;
        renderer.refresh(image, size, big);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            change(i);
            auto draw = [&] { renderer.refresh(image, size, big); };
            times.push_back(thread_ms(draw));
        }
        return median_of(times);
    };
    const double appended = timed([&](int i) {
        for (int n = 1; n <= 10; ++n)
            big.add_point(n, 1.0 + 0.001 * i, 90.0, 0);
    });
    big.area.YAxis.AutoRange = false;
    const double remapped = timed([&](int i) {
        big.area.YAxis.MinVal = 0;
        big.area.YAxis.MaxVal = 100 + (i % 2);
    });
    std::printf("%-34s one new point per curve %8.3f ms   new y range %8.3f ms\n",
                "10 curves x 100000 points, lines", appended, remapped);

    const double range_worst = range_changes(size, 21);

    double qcp = std::nan("");
#ifdef PX_HAVE_QCUSTOMPLOT
    // The data and ranges as before the changes above.
    TRGraphModel same;
    fill_model(same, 10, 100000, false);
    TRGraphRenderer ranges;
    QImage scratch;
    ranges.refresh(scratch, size, same);
    std::vector<BenchCurve> curves(10);
    for (int n = 0; n < 10; ++n)
        for (const TRPoint &p : same.curves[n].points) {
            curves[n].x.push_back(p.x);
            curves[n].y.push_back(p.y);
        }
    const TRGraphArea &a10 = same.area;
    qcp = qcp_redraw_ms(curves, size, a10.XAxis.MinVal, a10.XAxis.MaxVal, a10.YAxis.MinVal, a10.YAxis.MaxVal,
                        runs, &median_of);
    std::printf("%-34s QCustomPlot %8.3f ms   ours/QCustomPlot %.2f\n", "10 curves x 100000 points, lines", qcp,
                c.ours_ms / qcp);
#endif
    std::printf("ratio_10x10k=%.2f ratio_1x100k=%.2f ms_1x100k=%.2f ms_10x10k=%.2f ms_10x100k=%.2f "
                "ms_10x100k_append=%.2f ms_10x100k_remap=%.2f qcp_ms_10x100k=%.2f range_worst_ratio=%.2f\n",
                a.ours_ms / a.bare_ms, b.ours_ms / b.bare_ms, b.ours_ms, a.ours_ms, c.ours_ms, appended, remapped,
                qcp, range_worst);
    return 0;
}
