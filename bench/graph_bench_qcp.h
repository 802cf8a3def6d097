#pragma once
// QCustomPlot drawing the same curves as graph_bench, for its reference figures.

#include <QSize>

#include <memory>
#include <vector>

struct BenchCurve {
    std::vector<double> x;
    std::vector<double> y;
};

// A QCustomPlot of these curves (lines only, adaptive sampling on, no antialiasing) at
// `size`, with a fixed y range; the x axis is set per scenario.
class QcpBench
{
  public:
    QcpBench(const std::vector<BenchCurve> &curves, QSize size, double y_min, double y_max);
    ~QcpBench();
    // False when the plot does not span the size (its figures would mean nothing).
    bool ready() const;
    void set_x(bool log, double min, double max);
    void replot();

  private:
    struct Plot;
    std::unique_ptr<Plot> plot_;
};

// Median CPU time in ms of a QCustomPlot replot of these curves (lines only) at `size`,
// log x axis.
double qcp_redraw_ms(const std::vector<BenchCurve> &curves, QSize size, double x_min, double x_max,
                     double y_min, double y_max, int runs, double (*median)(std::vector<double>));
