// The reference for graph_bench: the same curves drawn by QCustomPlot 2.1 (Debian's Qt 6
// build) at the same size, lines only, log x axis, timed the same way. Benchmark-only: no
// program of the product links QCustomPlot.
#include "graph_bench_qcp.h"

#include <qcustomplot.h>

#include <cmath>
#include <ctime>

double qcp_redraw_ms(const std::vector<BenchCurve> &curves, QSize size, double x_min, double x_max,
                     double y_min, double y_max, int runs, double (*median)(std::vector<double>))
{
    QCustomPlot plot;
    plot.resize(size);
    // A hidden widget gets no resize event: give the plot its size directly.
    plot.setViewport(QRect(QPoint(0, 0), size));
    plot.setNoAntialiasingOnDrag(true);
    plot.setAntialiasedElements(QCP::aeNone);
    plot.xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot.xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    plot.xAxis->setRange(x_min, x_max);
    plot.yAxis->setRange(y_min, y_max);
    for (const BenchCurve &c : curves) {
        QCPGraph *graph = plot.addGraph();
        graph->setAntialiased(false);
        graph->setAdaptiveSampling(true);
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        graph->setPen(QPen(Qt::black, 1));
        graph->setData(QVector<double>(c.x.begin(), c.x.end()), QVector<double>(c.y.begin(), c.y.end()), true);
    }
    auto draw = [&] { plot.replot(QCustomPlot::rpQueuedRefresh); };
    for (int i = 0; i < 3; ++i)
        draw();
    // The plot must really span the size: its axis rect covers most of it.
    if (plot.axisRect()->width() < size.width() / 2 || plot.axisRect()->height() < size.height() / 2)
        return std::nan("");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        draw();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        times.push_back((t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
    }
    return median(times);
}
