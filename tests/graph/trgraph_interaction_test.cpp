// The graph under the mouse, through synthesized mouse events: the hover read-out and
// MouseDataString, the rubber band (selection, zoom), labels placed, dragged, edited and
// deleted through the popup menu and the label dialog, the sweep deletion request, and the
// first real resize.
#include "graph/graph_dialogs.h"
#include "graph/trgraph.h"
#include "panels/request_event.h"
#include "request_recorder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{

// The event carries both local and global positions, and sendEvent delivers it at once, so the
// graph's handlers have run by the time this returns.
void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

void move(QWidget *w, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}

void drag(QWidget *w, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
    // Press, a move to the midpoint, a move to the end, then release; the modifiers go on the
    // press and the release only, and the moves carry the held left button.
    move(w, (from + to) / 2, Qt::LeftButton);
    move(w, to, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Runs `act` on the next modal dialog or message box as soon as it is shown.
void when_modal(std::function<void(QWidget *)> act)
{
    // A modal dialog's exec blocks the caller, so the answer must run from inside the dialog's
    // event loop: the timer polls every 5 ms until a modal widget exists, acts once, then stops
    // and deletes itself.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// Clicks the given standard button of the next message box; the ASSERT inside the lambda returns
// only from the lambda.
void answer_box(QMessageBox::StandardButton button)
{
    when_modal([button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_TRUE(box);
        box->button(button)->click();
    });
}

// Finds the popup menu's action by object name; if it is missing, a failure is recorded and null
// is returned.
QAction *item(TRGraph &g, const char *name)
{
    QAction *a = g.popup_menu()->findChild<QAction *>(QString::fromLatin1(name));
    EXPECT_TRUE(a) << name;
    return a;
}

// A 500 x 500 graph with fixed linear axes 0..10 (x shown in milli-units of A, y in %).
class Mouse : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Shown so the graph gets a real size and plot rectangle before the axes are fixed.
        graph.resize(500, 500);
        graph.show();
        TRGraphArea &a = graph.area();
        for (TRAxis *axis : {&a.XAxis, &a.YAxis, &a.Y2Axis}) {
            axis->AutoRange = false;
            axis->MinVal = 0;
            axis->MaxVal = 10;
            axis->MajInc = 10;
            axis->DecimalCount = 3;
        }
        graph.refresh_graph();
    }
    // The pixel position of a point as the last drawing mapped it; y2 chooses the Y2 pixel row.
    QPoint centre(int curve, int index, bool y2 = false)
    {
        const TRPoint &p = graph.model().curve(curve).points[index];
        return {p.px, y2 ? p.py2 : p.py};
    }
    TRGraph graph;
};

TEST_F(Mouse, HoverShowsTheReadOutAndMouseDataString)
{
    // With range code -1 and unit A, x values are shown in milli-units: 0.001 reads as "1.00mA".
    TRGraphArea &a = graph.area();
    a.XAxis.MaxVal = 0.004;
    a.XAxis.Range = -1;
    a.XAxis.Units = QStringLiteral("A");
    a.XAxis.ShowUnits = true;
    a.YAxis.MaxVal = 100;
    a.YAxis.Units = QStringLiteral("%");
    a.YAxis.ShowUnits = true;
    graph.add_point(1, 0.0005, 20, 0);
    graph.add_point(1, 0.001, 85.3, 0);
    graph.add_point(1, 0.002, 40, 0);
    graph.add_point(1, 0.0035, 10, 0);
    graph.refresh_graph();
    int over = 0, exits = 0;
    QObject::connect(&graph, &TRGraph::OnMouseOverData, [&] { ++over; });
    QObject::connect(&graph, &TRGraph::OnMouseExitData, [&] { ++exits; });
    const QtGraphTextMetrics metrics;
    // The read-out's text height, which bounds and offsets its position below.
    const int h = metrics.height(a.SubtitleFontSize);

    // Left of the middle and above it: right of the pointer, at its height.
    const QPoint p = centre(1, 1); // the second point: data:1
    ASSERT_LT(p.x(), 250);
    ASSERT_LT(p.y(), 250);
    move(&graph, p + QPoint(2, -2)); // anywhere on the marker
    const TRInteraction &state = graph.model().interaction;
    EXPECT_TRUE(state.readout_shown);
    EXPECT_EQ(state.readout_text, QStringLiteral("1.00mA, 85.3%"));
    EXPECT_EQ(graph.MouseDataString(), QStringLiteral("sweep:1,axis:1,data:1,x:1.00mA,y:85.3%"));
    // Right of the pointer by 10 px, at the pointer's height, but never higher than h, so the text
    // stays inside the top edge.
    EXPECT_EQ(state.readout_pos, QPoint(p.x() + 2 + 10, std::max(p.y() - 2, h)));
    EXPECT_EQ(over, 1);
    EXPECT_TRUE(item(graph, "mi_delete_curve")->isVisible());

    // The fourth point, right of and below the middle: left of and above the pointer.
    const QPoint q = centre(1, 3);
    ASSERT_GT(q.x(), 250);
    ASSERT_GT(q.y(), 250);
    move(&graph, q);
    EXPECT_EQ(graph.MouseDataString(), QStringLiteral("sweep:1,axis:1,data:2,x:3.50mA,y:10.0%"));
    // The tooltip's text says what each number is, and gives the point's own position.
    EXPECT_EQ(graph.MouseDataCaption(), QStringLiteral("Curve 1, point 4 of Y Axis 1\nx: 3.50mA\ny: 10.0%"));
    const int w = metrics.width(state.readout_text, a.SubtitleFontSize);
    // Left of the pointer by 10 px plus the text width w, and one text height above it.
    EXPECT_EQ(state.readout_pos, QPoint(q.x() - 10 - w, q.y() - h));

    // Leaving every marker hides the read-out, hides the delete-curve item and emits the exit
    // signal.
    move(&graph, QPoint(400, 60)); // nothing there
    EXPECT_FALSE(state.readout_shown);
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(item(graph, "mi_delete_curve")->isVisible());
    move(&graph, QPoint(401, 60));
    EXPECT_EQ(exits, 1) << "withdrawn once";
}

TEST_F(Mouse, Y2MarkersOnlyWhileTheAxisIsShownAndDoubleClickTogglesTheReadOut)
{
    // A point at x 5 with y value 2 and Y2 value 8.
    graph.add_point(1, 5, 2, 8);
    graph.refresh_graph();
    const QPoint y = centre(1, 0);
    // 8/10 of the way from the bottom to the top of the plot, where the Y2 value 8 lies on a 0..10
    // axis.
    const QPoint y2_spot(y.x(), graph.area().PlotRect.bottom + (graph.area().PlotRect.top - graph.area().PlotRect.bottom) * 8 / 10);
    move(&graph, y2_spot);
    EXPECT_FALSE(graph.model().interaction.readout_shown) << "no y2 markers while the axis is hidden";

    graph.setShowY2Axis(true);
    move(&graph, centre(1, 0, true));
    EXPECT_TRUE(graph.model().interaction.readout_shown);
    EXPECT_EQ(graph.model().interaction.hit.axis, 2);
    EXPECT_EQ(graph.model().interaction.hit.value, 8);

    // A double click anywhere switches read-outs off; a second one switches them on again.
    mouse(&graph, QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(graph.model().interaction.readout_shown);
    move(&graph, y);
    EXPECT_FALSE(graph.model().interaction.readout_shown) << "read-outs are off";
    mouse(&graph, QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    move(&graph, y);
    EXPECT_TRUE(graph.model().interaction.readout_shown) << "and on again";
}

TEST_F(Mouse, RubberBandSelectsMarkersWhollyInside)
{
    // Nine markers in one row, at x = 1 through 9, y = 5.
    for (int x = 1; x <= 9; ++x)
        graph.add_point(1, x, 5, 0);
    graph.refresh_graph();
    auto selected = [&] {
        std::vector<int> xs;
        for (const TRPoint &p : graph.model().curve(1).points)
            if (p.sel_y)
                xs.push_back(int(p.x));
        return xs;
    };
    const int row = centre(1, 0).y();
    const TRRect plot = graph.area().PlotRect;
    // Maps an x value to its pixel on the 0..10 axis, truncating toward the left edge.
    auto px = [&](double x) { return plot.left + int(x / 10 * (plot.right - plot.left)); };

    // The band spans x 2.5 to 6.5, so it wholly contains markers 3 to 6.
    drag(&graph, QPoint(px(2.5), row - 20), QPoint(px(6.5), row + 20));
    EXPECT_EQ(selected(), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_TRUE(item(graph, "mi_linear_fit")->isVisible());

    drag(&graph, QPoint(px(7.5), row - 20), QPoint(px(8.5), row + 20), Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{3, 4, 5, 6, 8})) << "Shift adds";

    drag(&graph, QPoint(px(7.5), row - 20), QPoint(px(7.5), row + 20));
    EXPECT_EQ(selected(), (std::vector<int>{3, 4, 5, 6, 8})) << "a band without width changes nothing";

    // Without Shift a new band replaces the selection.
    drag(&graph, QPoint(px(1), row - 3), QPoint(px(2.5), row + 20));
    EXPECT_EQ(selected(), (std::vector<int>{2})) << "marker 1 sticks out of the band on the left";

    drag(&graph, QPoint(px(9.5), row + 20), QPoint(px(0.5), row - 20));
    EXPECT_TRUE(selected().empty()) << "a band dragged up and left selects nothing";
    EXPECT_FALSE(item(graph, "mi_linear_fit")->isVisible());
}

TEST_F(Mouse, LargeSortedCurveIsHoveredAndSelectedWhereItIsDrawnAfterAZoom)
{
    // A drawing maps only the points a large sorted curve shows; hover and band selection
    // must still find points where the last drawing put them, not where an earlier one did.
    for (int x = 0; x < 2000; ++x)
        graph.add_point(1, x, 5, 0);
    // The first drawing maps x over 0..2000 and the second over 0..100, so positions left over
    // from the first drawing are stale.
    graph.area().XAxis.MaxVal = 2000;
    graph.refresh_graph();
    graph.area().XAxis.MaxVal = 100;
    graph.refresh_graph();
    const GraphMaps maps = graph_maps(graph.area());
    const QPoint at_50(maps.x.to_pixel(50), maps.y.to_pixel(5));
    move(&graph, at_50);
    ASSERT_TRUE(graph.model().interaction.readout_shown);
    EXPECT_NEAR(graph.model().interaction.hit.x, 50, 1);

    // A band 30 px either side of x = 50 must select only points drawn near there: between 40 and
    // 60.
    drag(&graph, at_50 - QPoint(30, 20), at_50 + QPoint(30, 20));
    double lo = 1e9, hi = -1e9;
    for (const TRPoint &p : graph.model().curve(1).points)
        if (p.sel_y) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
    EXPECT_GT(lo, 40);
    EXPECT_LT(hi, 60);
}

TEST_F(Mouse, ControlBandZoomsAndUndoZoomRestores)
{
    graph.add_point(1, 1, 1, 0);
    graph.add_point(1, 9, 9, 0);
    graph.refresh_graph();
    const TRRect plot = graph.area().PlotRect;
    // The tolerance is the value of one pixel on each axis.
    const double x_per_px = 10.0 / (plot.right - plot.left), y_per_px = 10.0 / (plot.bottom - plot.top);
    const QPoint from(plot.left + (plot.right - plot.left) / 5, plot.top + (plot.bottom - plot.top) / 4);
    // The band runs from 1/5 to 3/5 of the width and from 1/4 to 3/4 of the height: x 2..6 and,
    // counted up from the bottom, y 2.5..7.5.
    const QPoint to(plot.left + (plot.right - plot.left) * 3 / 5, plot.top + (plot.bottom - plot.top) * 3 / 4);
    drag(&graph, from, to, Qt::ControlModifier);
    const TRAxis &x = graph.area().XAxis, &y = graph.area().YAxis;
    EXPECT_NEAR(x.MinVal, 2, x_per_px);
    EXPECT_NEAR(x.MaxVal, 6, x_per_px);
    EXPECT_NEAR(y.MinVal, 2.5, y_per_px);
    EXPECT_NEAR(y.MaxVal, 7.5, y_per_px);
    EXPECT_TRUE(graph.zoomed());

    const double kept_min = x.MinVal;
    // A band with zero width leaves the zoomed range as it was.
    drag(&graph, from, QPoint(from.x(), to.y()), Qt::ControlModifier);
    EXPECT_EQ(x.MinVal, kept_min) << "a band without width does not zoom";
    EXPECT_FALSE(graph.zoom_to(TRRect{100, 100, 100, 300}));

    // Undo returns to the 0..10 ranges set in SetUp and keeps AutoRange off.
    graph.undo_zoom();
    EXPECT_EQ(x.MinVal, 0);
    EXPECT_EQ(x.MaxVal, 10);
    EXPECT_EQ(y.MaxVal, 10);
    EXPECT_FALSE(x.AutoRange);
    EXPECT_FALSE(graph.zoomed());
}

TEST_F(Mouse, LabelsPlacedDraggedEditedAndDeleted)
{
    // A right press on empty space opens the popup with no label item; the menu is hidden
    // afterwards, since it stays open after the press.
    mouse(&graph, QEvent::MouseButtonPress, QPoint(120, 80), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(item(graph, "mi_edit_label")->isVisible());
    graph.popup_menu()->hide();
    // Queued before the trigger, because the trigger runs the label dialog modally and returns
    // only once it is closed.
    when_modal([](QWidget *w) {
        w->findChild<QLineEdit *>(QStringLiteral("ed_label"))->setText(QStringLiteral("Vin=12V"));
        w->findChild<QCheckBox *>(QStringLiteral("cb_show_line"))->setChecked(true);
        w->findChild<TColorComboBox *>(QStringLiteral("cb_line_color"))->set_colour(Qt::red);
        w->findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    });
    item(graph, "mi_add_label")->trigger();
    ASSERT_EQ(graph.model().labels.size(), 1u);
    const TRLabel &label = graph.model().labels[0];
    // The new label sits where the right click was.
    EXPECT_EQ(QPoint(label.x, label.y), QPoint(120, 80));
    EXPECT_EQ(label.text, QStringLiteral("Vin=12V"));
    EXPECT_TRUE(label.show_line);
    EXPECT_EQ(label.line_color, QColor(Qt::red));

    // Dragging by its text moves it by the pointer's displacement.
    mouse(&graph, QEvent::MouseButtonPress, QPoint(125, 85), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(label.selected);
    move(&graph, QPoint(140, 95), Qt::LeftButton);
    move(&graph, QPoint(155, 105), Qt::LeftButton);
    mouse(&graph, QEvent::MouseButtonRelease, QPoint(155, 105), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(QPoint(label.x, label.y), QPoint(150, 100));
    EXPECT_FALSE(label.selected);
    // Dragging a label starts no rubber band.
    EXPECT_FALSE(graph.model().interaction.rubber_band);

    // A right click on it offers Edit and Delete.
    mouse(&graph, QEvent::MouseButtonPress, QPoint(152, 104), Qt::RightButton, Qt::RightButton);
    graph.popup_menu()->hide();
    EXPECT_TRUE(item(graph, "mi_edit_label")->isVisible());
    EXPECT_TRUE(item(graph, "mi_delete_label")->isVisible());
    when_modal([](QWidget *w) {
        EXPECT_EQ(w->findChild<QLineEdit *>(QStringLiteral("ed_label"))->text(), QStringLiteral("Vin=12V"));
        w->findChild<QLineEdit *>(QStringLiteral("ed_label"))->setText(QStringLiteral("Vin=24V"));
        w->findChild<QCheckBox *>(QStringLiteral("cb_show_line"))->setChecked(false);
        w->findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    });
    item(graph, "mi_edit_label")->trigger();
    EXPECT_EQ(graph.model().labels[0].text, QStringLiteral("Vin=24V"));
    EXPECT_FALSE(graph.model().labels[0].show_line);

    // Cancel must leave the label's text unchanged.
    when_modal([](QWidget *w) {
        w->findChild<QLineEdit *>(QStringLiteral("ed_label"))->setText(QStringLiteral("dropped"));
        w->findChild<QPushButton *>(QStringLiteral("bt_cancel"))->click();
    });
    item(graph, "mi_edit_label")->trigger();
    EXPECT_EQ(graph.model().labels[0].text, QStringLiteral("Vin=24V")) << "Cancel keeps the label";

    item(graph, "mi_delete_label")->trigger();
    EXPECT_TRUE(graph.model().labels.empty());
}

TEST_F(Mouse, FitAndRemoveFitThroughTheMenu)
{
    graph.add_point(1, 2, 3, 0);
    graph.add_point(1, 4, 7, 0);
    graph.refresh_graph();
    const TRRect plot = graph.area().PlotRect;
    // A band over almost the whole plot selects both points.
    drag(&graph, QPoint(plot.left + 5, plot.top + 5), QPoint(plot.right - 5, plot.bottom - 5));
    ASSERT_TRUE(item(graph, "mi_linear_fit")->isVisible());
    item(graph, "mi_linear_fit")->trigger();
    EXPECT_EQ(graph.fit_count(), 1);
    EXPECT_FALSE(item(graph, "mi_linear_fit")->isVisible());
    EXPECT_TRUE(item(graph, "mi_remove_fit")->isVisible());
    ASSERT_EQ(graph.model().labels.size(), 1u);
    // Through (2,3) and (4,7): slope (7-3)/(4-2) = 2 and intercept 3 - 2*2 = -1.
    EXPECT_EQ(graph.model().labels[0].text, QStringLiteral("Slope=2, Intercept=-1"));
    EXPECT_EQ(graph.model().curve(11).points.size(), 2u);
    // A new band offers a second fit.
    drag(&graph, QPoint(plot.left + 5, plot.top + 5), QPoint(plot.right - 5, plot.bottom - 5));
    EXPECT_TRUE(item(graph, "mi_linear_fit")->isVisible());
    item(graph, "mi_linear_fit")->trigger();
    EXPECT_EQ(graph.fit_count(), 2);
    // One removal clears both fits and their labels, while the selection stays.
    item(graph, "mi_remove_fit")->trigger();
    EXPECT_EQ(graph.fit_count(), 0);
    EXPECT_TRUE(graph.model().labels.empty());
    EXPECT_TRUE(item(graph, "mi_linear_fit")->isVisible()) << "markers are still selected";
    EXPECT_FALSE(item(graph, "mi_remove_fit")->isVisible());
}

TEST_F(Mouse, DeleteCurveAsksThenRequestsTheSweepsDeletion)
{
    // The recorder stands as the request target and keeps each (code, argument) pair it receives.
    Recorder main_window;
    graph.set_request_target(&main_window);
    graph.add_point(1, 2, 2, 0);
    graph.add_point(2, 6, 6, 0);
    graph.refresh_graph();
    // Hovering over curve 2's only point makes it the curve under the pointer.
    move(&graph, centre(2, 0));
    EXPECT_EQ(graph.curve_under_pointer(), 2);

    QString asked;
    // Cancel must send no request.
    when_modal([&asked](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        asked = box->windowTitle() + QStringLiteral("|") + box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    item(graph, "mi_delete_curve")->trigger();
    EXPECT_EQ(asked, QStringLiteral("Delete Curve|Delete Curve #2?"));
    EXPECT_TRUE(main_window.requests.empty());

    answer_box(QMessageBox::Ok);
    item(graph, "mi_delete_curve")->trigger();
    ASSERT_EQ(main_window.requests.size(), 1u);
    // Code 16, with the curve number 2 as the argument.
    EXPECT_EQ(main_window.requests[0], (std::pair<int, int>{16, 2}));
}

TEST(TRGraphResize, FirstRealSizeKeepsTheLabels)
{
    // Aligned to the client area, the graph takes the parent's 800 x 600 when first shown.
    QWidget parent;
    parent.resize(800, 600);
    auto *graph = new TRGraph(&parent);
    graph->model().labels.push_back(TRLabel{400, 300, QStringLiteral("note")});
    graph->setAlign(alClient);
    parent.show();
    EXPECT_EQ(graph->size(), QSize(800, 600));
    EXPECT_EQ(graph->model().labels[0].x, 400);
    EXPECT_EQ(graph->model().labels[0].y, 300);

    // Halving the size halves the label positions: 400 becomes 200 and 300 becomes 150.
    parent.resize(400, 300); // later resizes scale them
    EXPECT_EQ(graph->model().labels[0].x, 200);
    EXPECT_EQ(graph->model().labels[0].y, 150);
}

} // namespace
