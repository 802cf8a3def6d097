// The reference for graph_bench: the same curves drawn by QCustomPlot 2.1 (Debian's Qt 6
// build) at the same size, lines only, timed the same way. Benchmark-only: no program of the
// product links QCustomPlot.
#include "graph_bench_qcp.h"

#include <qcustomplot.h>

#include <cmath>
#include <ctime>

// Plot wraps the widget so the header can forward-declare it and keep its own includes free of
// QCustomPlot.
struct QcpBench::Plot {
    QCustomPlot widget;
};

QcpBench::QcpBench(const std::vector<BenchCurve> &curves, QSize size, double y_min, double y_max)
    : plot_(std::make_unique<Plot>())
{
    QCustomPlot &plot = plot_->widget;
    plot.resize(size);
    // A hidden widget gets no resize event: give the plot its size directly.
    plot.setViewport(QRect(QPoint(0, 0), size));
    // Together with setAntialiased(false) on each graph, these keep every element aliased, whether
    // the plot is idle or being dragged.
    plot.setNoAntialiasingOnDrag(true);
    plot.setAntialiasedElements(QCP::aeNone);
    plot.yAxis->setRange(y_min, y_max);
    for (const BenchCurve &c : curves) {
        QCPGraph *graph = plot.addGraph();
        graph->setAntialiased(false);
        // Adaptive sampling thins the points that fall in one pixel column.
        graph->setAdaptiveSampling(true);
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        graph->setPen(QPen(Qt::black, 1));
        // The final true tells setData the keys are already sorted, so each curve's x must ascend.
        graph->setData(QVector<double>(c.x.begin(), c.x.end()), QVector<double>(c.y.begin(), c.y.end()), true);
    }
}

QcpBench::~QcpBench() = default;

bool QcpBench::ready() const
{
    const QCustomPlot &plot = plot_->widget;
    // Before a layout has run, the axis rect is much smaller than the viewport. An 800 x 600
    // viewport needs an axis rect of at least 400 x 300.
    return plot.axisRect()->width() >= plot.viewport().width() / 2 &&
           plot.axisRect()->height() >= plot.viewport().height() / 2;
}

void QcpBench::set_x(bool log, double min, double max)
{
    QCPAxis *x = plot_->widget.xAxis;
    const auto scale = log ? QCPAxis::stLogarithmic : QCPAxis::stLinear;
    // The ticker is replaced only when the scale type changes, so repeated calls with one scale
    // just move the range.
    if (x->scaleType() != scale) {
        x->setScaleType(scale);
        x->setTicker(log ? QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog)
                         : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
    x->setRange(min, max);
}

void QcpBench::replot()
{
    plot_->widget.replot(QCustomPlot::rpQueuedRefresh);
}

double qcp_redraw_ms(const std::vector<BenchCurve> &curves, QSize size, double x_min, double x_max,
                     double y_min, double y_max, int runs, double (*median)(std::vector<double>))
{
    QcpBench plot(curves, size, y_min, y_max);
    plot.set_x(true, x_min, x_max);
    // These untimed replots lay out the axis rect, which ready() then checks.
    for (int i = 0; i < 3; ++i)
        plot.replot();
    if (!plot.ready())
        return std::nan("");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        timespec t0{}, t1{};
        // Thread CPU time leaves out time spent waiting or running other processes.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        plot.replot();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        // A negative nanosecond difference is made up by the seconds. For example, 1 s 900 000 000
        // ns to 2 s 100 000 000 ns gives 1000 − 800 = 200 ms.
        times.push_back((t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
    }
    return median(times);
}
