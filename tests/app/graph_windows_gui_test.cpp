// The graph's windows as the main window drives them: Undock Graph floats the graph, the data
// grid and the sweep controls; the graph window's close request (code 3) docks them back;
// the sizing requests reach the graph.
#include "bench_window_fixture.h"

#include "controls/r_string_grid.h"
#include "graph/graph_docks.h"
#include "graph/trgraph.h"
#include "panels/request_event.h"

#include <QAction>
#include <QCoreApplication>
#include <QScrollArea>

namespace {
bool inside(const QWidget *child, const QWidget *ancestor)
{
    for (const QWidget *w = child; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}
} // namespace

TEST_F(BenchWindowTest, GraphUndocksIntoItsWindowsAndDocksBackOnRequest)
{
    start_measuring();
    window->show();
    // A fill request while the graph is docked leaves it to the page's layout: the sweep
    // controls beside it stay visible.
    RequestEvent fill(request_graph_fill, 0);
    QCoreApplication::sendEvent(window.get(), &fill);
    EXPECT_EQ(window->graph->Align(), alNone);
    for (const char *name : {"ac_export_bitmap", "ac_export_jpeg", "ac_graph_undock", "ac_graph_dock"})
        EXPECT_NE(window->findChild<QAction *>(QLatin1String(name)), nullptr) << name;

    window->findChild<QAction *>(QStringLiteral("ac_graph_undock"))->trigger();
    ASSERT_TRUE(window->graph_undocked());
    EXPECT_TRUE(window->graph_dock()->isVisible());
    EXPECT_TRUE(window->sweep_dock()->isVisible());
    EXPECT_TRUE(inside(window->graph, window->graph_dock()));
    EXPECT_TRUE(inside(window->sg_data, window->graph_dock()->data_page()));
    EXPECT_TRUE(inside(window->pn_graph_control, window->sweep_dock()));
    EXPECT_FALSE(window->findChild<QAction *>(QStringLiteral("ac_graph_undock"))->isEnabled());

    // Sizing requests from the graph window reach the graph.
    RequestEvent width(request_graph_no_fill, 0);
    QCoreApplication::sendEvent(window.get(), &width);
    RequestEvent w(request_graph_width, 640);
    QCoreApplication::sendEvent(window.get(), &w);
    RequestEvent h(request_graph_height, 420);
    QCoreApplication::sendEvent(window.get(), &h);
    EXPECT_EQ(window->graph->size(), QSize(640, 420));

    // Closing the graph window asks the main window to dock everything back.
    RequestEvent dock(request_dock_graph, 0);
    QCoreApplication::sendEvent(window.get(), &dock);
    EXPECT_FALSE(window->graph_undocked());
    EXPECT_FALSE(window->graph_dock()->isVisible());
    EXPECT_FALSE(window->sweep_dock()->isVisible());
    EXPECT_TRUE(inside(window->graph, window->ts_sweep));
    EXPECT_TRUE(inside(window->pn_graph_control, window->ts_sweep));
    EXPECT_TRUE(inside(window->sg_data, window->ts_spreadsheet));
    EXPECT_EQ(window->graph->Align(), alNone);
    EXPECT_TRUE(window->findChild<QAction *>(QStringLiteral("ac_graph_undock"))->isEnabled());
}
