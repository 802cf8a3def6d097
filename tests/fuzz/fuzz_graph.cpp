// Drawing imported values: rows read as an import reads them (or raw doubles: infinities,
// NaN, huge and tiny values) become curves on linear or log axes with fixed or automatic
// ranges, and are drawn, zoomed to and fitted without a crash or a hang.
#include "bench/csv_table.h"
#include "bench/sweep_record.h"
#include "fuzz_support.h"
#include "graph/graph_model.h"
#include "graph/graph_renderer.h"

#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::gui_app();
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    TRGraphModel model;
    for (TRAxis *axis : {&model.area.XAxis, &model.area.YAxis, &model.area.Y2Axis}) {
        const std::uint8_t bits = input.byte();
        axis->Style = bits & 1 ? TRAxisStyle::Log : TRAxisStyle::Linear;
        axis->AutoRange = bits & 2;
        axis->MajInc = bits >> 4;
        axis->MinInc = (bits >> 2) & 3;
        if (!axis->AutoRange) {
            axis->MinVal = input.real();
            axis->MaxVal = input.real();
        }
    }
    model.area.ShowY2Axis = mode & 2;
    if (mode & 1) {
        // raw doubles, three to a point
        for (int i = 0; i < 2000 && input.left() >= 25; ++i) {
            const int curve = 1 + input.byte() % 15;
            const double x = input.real(), y = input.real(), y2 = input.real();
            model.add_point(curve, x, y, y2);
        }
    } else {
        const CsvReadResult read = parse_csv(input.rest());
        for (std::size_t r = 1; r < read.rows.size() && r < 5000; ++r) {
            const QStringList &row = read.rows[r];
            double v[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c)
                read_cell_number(row.value(c + 1), v[c]);
            model.add_point(std::clamp(read_curve_number(row.value(0)), 1, 15), v[0], v[1], v[2]);
        }
    }
    TRGraphRenderer renderer;
    QImage buffer;
    const QSize client(160 + (mode >> 4) * 16, 120 + (mode >> 4) * 8);
    renderer.refresh(buffer, client, model);
    for (TRCurve &curve : model.curves)
        for (TRPoint &point : curve.points)
            point.sel_y = true;
    ++model.revision;
    (void)model.fit_line(QPoint(10, 10));
    renderer.refresh(buffer, client, model);
    return 0;
}
