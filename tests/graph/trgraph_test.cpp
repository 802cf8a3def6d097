// The TRGraph widget (shown on the offscreen platform where resize events matter): property writes and
// redraws, the resize rule through real resizes, placement by Align, fits through the widget and clearing the
// curves.
#include "graph/trgraph.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace
{

// The first three setters below only store their value, while setXUnits redraws, and that first
// redraw is what allocates a back buffer the size of the widget, 300 by 200.
TEST(TRGraphWidget, PropertiesStoreAndRedrawOnlyWhereTheyShould)
{
    TRGraph graph;
    graph.resize(300, 200);
    EXPECT_TRUE(graph.back_buffer().isNull()) << "nothing drawn before the first refresh";

    graph.setXAutoRange(true);
    graph.setTitleFontSize(20);
    graph.setYTitleFontSize(14);
    EXPECT_TRUE(graph.back_buffer().isNull()) << "these store without redrawing";
    EXPECT_TRUE(graph.xAutoRange());
    EXPECT_EQ(graph.area().YAxis.TitleFontSize, 14);

    graph.setXUnits(QStringLiteral("A"));
    EXPECT_EQ(graph.back_buffer().size(), QSize(300, 200));
    EXPECT_EQ(graph.xUnits(), QStringLiteral("A"));

    // With units A and range -1, the redraw prints the caption as the title followed by the
    // milli-prefixed unit in brackets, so setting the title last yields "Output Current (mA)".
    graph.setXRange(-1);
    graph.setXShowUnits(true);
    graph.setXTitle(QStringLiteral("Output Current"));
    EXPECT_EQ(graph.area().XCaption, QStringLiteral("Output Current (mA)"))
        << "the redraw rebuilt the caption";
    graph.setY2Style(TRAxisStyle::Log);
    EXPECT_EQ(graph.area().Y2Axis.Style, TRAxisStyle::Log);

    // The widget is never shown, so this resize sends no resize event and the buffer keeps its old
    // size until compute_layout runs.
    graph.resize(420, 260);
    graph.compute_layout();
    EXPECT_EQ(graph.back_buffer().size(), QSize(420, 260)) << "the layout sizes the back buffer";
}

// Every scaled size doubles with the step from 500 to 1000: the title font becomes 32, the label
// fonts 16 and the marker size 12, and the label at (100, 40) moves to (200, 80).
TEST(TRGraphWidget, ResizeTo1000By1000ScalesTitleLabelsAndMarkers)
{
    TRGraph graph;
    graph.resize(500, 500);
    graph.show(); // hidden widgets get their resize events only when shown
    graph.model().labels.push_back(TRLabel{100, 40, QStringLiteral("Vin=12V")});
    graph.resize(1000, 1000);
    const TRGraphArea &a = graph.area();
    EXPECT_EQ(a.TitleFontSize, 32);
    EXPECT_EQ(a.XAxis.LabelFontSize, 16);
    EXPECT_EQ(a.YAxis.LabelFontSize, 16);
    EXPECT_EQ(a.YAxis.CurveStyles[0].PointSize, 12);
    EXPECT_EQ(graph.model().labels[0].x, 200);
    EXPECT_EQ(graph.model().labels[0].y, 80);

    // The marker rectangle drawn for the point is as wide as the scaled PointSize of 12, so the
    // scaling reaches the drawing and not only the settings.
    graph.add_point(1, 1, 1, 0);
    graph.refresh_graph();
    const TRPoint &p = graph.model().curve(1).points[0];
    EXPECT_EQ(p.rect_y.right - p.rect_y.left, 12);
    EXPECT_EQ(graph.back_buffer().size(), QSize(1000, 1000));
}

TEST(TRGraphWidget, AlignPlacesTheGraphInItsParent)
{
    QWidget parent;
    parent.resize(600, 400);
    auto *graph = new TRGraph(&parent);
    graph->setGeometry(10, 10, 200, 100);
    parent.show();

    // alClient takes the parent's whole area at once, and again on every later resize of the
    // parent.
    graph->setAlign(alClient);
    EXPECT_EQ(graph->geometry(), QRect(0, 0, 600, 400));
    parent.resize(800, 500);
    EXPECT_EQ(graph->geometry(), QRect(0, 0, 800, 500));

    // alNone leaves the geometry to the caller, so the later resize to 700 by 450 neither moves
    // nor grows the graph.
    graph->setAlign(alNone);
    graph->setGeometry(0, 0, 200, 100);
    parent.resize(700, 450);
    EXPECT_EQ(graph->geometry(), QRect(0, 0, 200, 100));

    // alRight keeps the width of 200 and takes the parent's full height, so x is 700 - 200 = 500;
    // alLeft keeps the same size at x = 0.
    graph->setAlign(alRight);
    EXPECT_EQ(graph->geometry(), QRect(500, 0, 200, 450));
    graph->setAlign(alLeft);
    EXPECT_EQ(graph->geometry(), QRect(0, 0, 200, 450));
}

TEST(TRGraphWidget, FitLabelAtTheBufferCentreAndRemoval)
{
    TRGraph graph;
    graph.resize(400, 300);
    graph.add_point(1, 1, 10, 0);
    graph.add_point(1, 3, 30, 0);
    graph.refresh_graph();
    // No point has sel_y set yet, so the fit reports NothingSelected and adds no label.
    EXPECT_EQ(graph.fit_line(), FitOutcome::NothingSelected);
    for (TRPoint &p : graph.model().curve(1).points)
        p.sel_y = true;
    // The line through (1, 10) and (3, 30) has slope (30 - 10) / (3 - 1) = 10 and intercept 10 -
    // 10 * 1 = 0, and its label goes to the buffer centre, 400 / 2 = 200 and 300 / 2 = 150.
    EXPECT_EQ(graph.fit_line(), FitOutcome::Added);
    ASSERT_EQ(graph.model().labels.size(), 1u);
    EXPECT_EQ(graph.model().labels[0].x, 200);
    EXPECT_EQ(graph.model().labels[0].y, 150);
    EXPECT_EQ(graph.model().labels[0].text, QStringLiteral("Slope=10, Intercept=0"));
    // remove_fit takes away both the fit's label and the fit count.
    graph.remove_fit();
    EXPECT_TRUE(graph.model().labels.empty());
    EXPECT_EQ(graph.fit_count(), 0);
}

TEST(TRGraphWidget, ClearCurvesBlanksTheBufferAndKeepsLabels)
{
    TRGraph graph;
    graph.resize(200, 150);
    // The background colour is set directly in the settings record, and clear_curves has to
    // repaint the whole buffer in it.
    graph.area().BackColor = QColor(250, 240, 230);
    graph.model().labels.push_back(TRLabel{20, 20, QStringLiteral("note")});
    graph.add_point(1, 1, 1, 1);
    graph.refresh_graph();
    graph.clear_curves();
    const QImage &buffer = graph.back_buffer();
    ASSERT_EQ(buffer.size(), QSize(200, 150));
    // Sampling every seventh pixel in both directions covers the whole buffer without reading
    // every pixel.
    for (int y = 0; y < buffer.height(); y += 7)
        for (int x = 0; x < buffer.width(); x += 7)
            ASSERT_EQ(buffer.pixelColor(x, y), QColor(250, 240, 230)) << x << "," << y;
    // The curve's points are emptied, while the user label added above stays.
    EXPECT_TRUE(graph.model().curve(1).points.empty());
    EXPECT_EQ(graph.model().labels.size(), 1u);
}

} // namespace
