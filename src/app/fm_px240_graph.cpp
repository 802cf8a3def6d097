// The main window's side of the graph's windows and pictures: Export Bitmap / Export JPEG,
// Copy of the graph, the graph window that floats the graph and the data grid (with the
// sweep controls in a window of their own) and docks them back, and the graph requests that
// those windows send (codes 3 to 11).
#include "app/fm_px240.h"

#include "controls/r_string_grid.h"
#include "graph/graph_docks.h"
#include "graph/graph_export.h"
#include "graph/trgraph.h"
#include "panels/request_event.h"

#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTabWidget>

namespace {
// The scroll area that holds the sweep control panel on the Sweep page.
QScrollArea *scroll_holding(QWidget *panel)
{
    for (QWidget *w = panel ? panel->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w))
            return scroll;
    return nullptr;
}
} // namespace

void Tfm_px240::build_graph_windows()
{
    graph->set_request_target(this);
    // The tooltip captions what it shows; MouseDataString stays the record programs read.
    connect(graph, &TRGraph::OnMouseOverData, this, [this] { graph->setToolTip(graph->MouseDataCaption()); });
    connect(graph, &TRGraph::OnMouseExitData, this, [this] { graph->setToolTip({}); });

    graph_dock_ = new TGraphDock(this);
    graph_dock_->setObjectName(QStringLiteral("fm_graph_dock"));
    graph_dock_->set_request_target(this);
    sweep_dock_ = new TSweepDock(this);
    sweep_dock_->setObjectName(QStringLiteral("fm_sweep_dock"));

    const auto make_action = [this](const char *name, const QString &caption) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    ac_export_bitmap = make_action("ac_export_bitmap", QStringLiteral("Export &Bitmap"));
    ac_export_jpeg = make_action("ac_export_jpeg", QStringLiteral("Export &JPEG"));
    ac_graph_undock = make_action("ac_graph_undock", QStringLiteral("&Undock Graph"));
    ac_graph_dock = make_action("ac_graph_dock", QStringLiteral("&Dock Graph"));
    ac_graph_dock->setEnabled(false);
    menu_data_->addSeparator();
    menu_data_->addAction(ac_export_bitmap);
    menu_data_->addAction(ac_export_jpeg);
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mn_view"));
    view->addAction(ac_graph_undock);
    view->addAction(ac_graph_dock);
    view->addSeparator();
    ac_message_log = make_action("ac_message_log", QStringLiteral("Message &Log"));
    view->addAction(ac_message_log);
    connect(ac_message_log, &QAction::triggered, this, [this] { show_message_log(); });
    // The Help menu stays last.
    menuBar()->insertMenu(menuBar()->actions().value(menuBar()->actions().size() - 2), view);
    connect(ac_export_bitmap, &QAction::triggered, this, [this] { ac_export_bitmapExecute(); });
    connect(ac_export_jpeg, &QAction::triggered, this, [this] { ac_export_jpegExecute(); });
    connect(ac_graph_undock, &QAction::triggered, this, [this] { undock_graph(); });
    connect(ac_graph_dock, &QAction::triggered, this, [this] { dock_graph(); });
}

void Tfm_px240::ac_export_bitmapExecute()
{
    flush_graph();
    export_graph_picture(this, *graph, PictureKind::Bitmap, last_picture_file_);
}

void Tfm_px240::ac_export_jpegExecute()
{
    flush_graph();
    export_graph_picture(this, *graph, PictureKind::Jpeg, last_picture_file_);
}

void Tfm_px240::undock_graph()
{
    if (graph_undocked_)
        return;
    graph_undocked_ = true;
    flush_graph();
    graph->setParent(graph_dock_->sb_graph()->host());
    graph->show();
    QWidget *data_page = graph_dock_->data_page();
    if (!data_page->layout())
        new QVBoxLayout(data_page);
    data_page->layout()->addWidget(sg_data);
    if (QScrollArea *scroll = scroll_holding(pn_graph_control))
        sweep_dock_->set_panel(scroll);
    graph_dock_->setWindowTitle(QStringLiteral("PX2400 GRAPH"));
    graph_dock_->show();
    sweep_dock_->show();
    graph_dock_->set_graph_view_size(500, 500);
    ac_graph_undock->setEnabled(false);
    ac_graph_dock->setEnabled(true);
}

void Tfm_px240::dock_graph()
{
    if (!graph_undocked_)
        return;
    graph_undocked_ = false;
    auto *page = qobject_cast<QBoxLayout *>(ts_sweep->layout());
    if (QScrollArea *scroll = scroll_holding(pn_graph_control)) {
        scroll->setParent(ts_sweep);
        if (page)
            page->insertWidget(0, scroll);
        scroll->show();
    }
    graph->setAlign(alNone); // back under the page's layout
    graph->setParent(ts_sweep);
    if (page)
        page->addWidget(graph, 1);
    graph->show();
    graph->apply_resize_rule();
    sg_data->setParent(ts_spreadsheet);
    if (ts_spreadsheet->layout())
        ts_spreadsheet->layout()->addWidget(sg_data);
    sg_data->show();
    graph_dock_->hide();
    sweep_dock_->hide();
    ac_graph_undock->setEnabled(true);
    ac_graph_dock->setEnabled(false);
}

bool Tfm_px240::handle_graph_request(int code, int arg)
{
    // The sizing requests come from the graph window and concern the graph inside it; the docked
    // graph is placed by the Sweep page's layout, which alignment must not override.
    const bool sizing = code == request_graph_fill || code == request_graph_no_fill || code == request_graph_width ||
                        code == request_graph_height || code == request_graph_layout;
    if (sizing && !graph_undocked_)
        return true;
    switch (code) {
    case request_dock_graph:
        dock_graph();
        return true;
    case request_export_bitmap:
        ac_export_bitmapExecute();
        return true;
    case request_export_jpeg:
        ac_export_jpegExecute();
        return true;
    case request_graph_fill:
        graph->setAlign(alClient);
        graph->apply_resize_rule();
        return true;
    case request_graph_no_fill:
        graph->setAlign(alNone);
        return true;
    case request_graph_width:
        if (arg > 0)
            graph->resize(arg, graph->height());
        return true;
    case request_graph_height:
        if (arg > 0)
            graph->resize(graph->width(), arg);
        return true;
    case request_graph_layout:
        graph->apply_resize_rule();
        return true;
    default:
        return false;
    }
}
