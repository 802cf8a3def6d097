// Renders a graph of four efficiency sweeps (and the power loss of one of them on the y2
// axis) to a PNG: graph_demo [file.png] [width] [height]. Default graph_demo.png, 800 x 600.
#include "graph/graph_renderer.h"
#include "graph/graph_resize.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdio>

namespace
{

// A converter at an input voltage: efficiency (%) and loss (W) at an output current (A).
struct Converter {
    double v_in;
    double efficiency(double current) const
    {
        return 100 * output(current) / (output(current) + loss(current));
    }
    double loss(double current) const
    {
        return 0.004 * v_in + 0.03 * current + (0.02 + 0.002 * v_in) * current * current;
    }
    static double output(double current) { return 5.0 * current; }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("graph_demo.png");
    const QSize size(argc > 2 ? std::atoi(argv[2]) : 800, argc > 3 ? std::atoi(argv[3]) : 600);

    TRGraphModel model;
    TRGraphArea &a = model.area;
    a.Title = QStringLiteral("Efficiency");
    a.Subtitle = QStringLiteral("5 V output, four input voltages");
    a.ShowY2Axis = true;
    a.XAxis.Title = QStringLiteral("Output Current");
    a.XAxis.Units = QStringLiteral("A");
    a.XAxis.Range = -1;
    a.XAxis.ShowUnits = true;
    a.XAxis.Style = TRAxisStyle::Log;
    a.XAxis.AutoRange = true;
    a.XAxis.DecimalCount = 3;
    a.YAxis.Units = QStringLiteral("%");
    a.YAxis.ShowUnits = true;
    a.YAxis.MinVal = 0;
    a.YAxis.MaxVal = 100;
    a.YAxis.DecimalCount = 3;
    a.Y2Axis.Units = QStringLiteral("W");
    a.Y2Axis.Range = -1; // the losses are tens of milliwatts: three digits in mW tell the ticks apart
    a.Y2Axis.ShowUnits = true;
    a.Y2Axis.DecimalCount = 3;

    const QColor colours[] = {QColor(200, 30, 30), QColor(30, 120, 30), QColor(30, 60, 200),
                              QColor(160, 100, 0)};
    const double inputs[] = {8, 12, 18, 24};
    for (int n = 1; n <= 4; ++n) {
        TRCurveStyle &style = a.YAxis.CurveStyles[n - 1];
        style.LineColor = style.PointColor = colours[n - 1];
        TRCurveStyle &loss_style = a.Y2Axis.CurveStyles[n - 1];
        loss_style.LineColor = loss_style.PointColor = colours[n - 1].lighter(150);
        loss_style.ShowLine = n == 1;
        loss_style.ShowPoints = n == 1;
        const Converter converter{inputs[n - 1]};
        for (int i = 0; i <= 30; ++i) {
            const double current = 1e-3 * std::pow(10.0, i / 10.0); // 1 mA .. 1 A
            // Only sweep 1 has a loss reading; NaN leaves the others off the y2 axis and its range.
            model.add_point(n, current, converter.efficiency(current),
                            n == 1 ? converter.loss(current) : std::nan(""));
        }
        TRLabel legend;
        legend.text = QStringLiteral("Vin = %1 V").arg(inputs[n - 1]);
        legend.show_line = true;
        legend.line_color = colours[n - 1];
        legend.x = 0; // placed after the resize rule below
        model.labels.push_back(legend);
    }
    model.curve(2).points[20].sel_y = true; // one selected marker shows hollow

    model.interaction.previous_size = size;
    apply_resize_rule(model, size);
    const double s = std::min(size.width(), size.height()) / 500.0;
    for (size_t i = 0; i < model.labels.size(); ++i) {
        model.labels[i].x = int(size.width() * 0.62);
        model.labels[i].y = int(size.height() * 0.55 + i * 22 * s);
    }

    TRGraphRenderer renderer;
    QImage image;
    renderer.refresh(image, size, model);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "Unable to write to %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s (%d x %d)\n", qPrintable(path), size.width(), size.height());
    return 0;
}
