#pragma once
// QCustomPlot's redraw of the same curves, for graph_bench.

#include <QSize>

#include <vector>

struct BenchCurve {
    std::vector<double> x;
    std::vector<double> y;
};

// Median CPU time in ms of a QCustomPlot replot of these curves (lines only) at `size`.
double qcp_redraw_ms(const std::vector<BenchCurve> &curves, QSize size, double x_min, double x_max,
                     double y_min, double y_max, int runs, double (*median)(std::vector<double>));
