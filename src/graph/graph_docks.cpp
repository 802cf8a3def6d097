/*
 * Hosts the graph in a window of its own and holds the sweep control panel. TGraphScrollBox
 * scrolls a graph that has a fixed size and lets a filling graph follow the visible area, watching
 * the graph's resizes through a filter on the host's children. TGraphDock sends every menu action,
 * the sweep button and its own close as a request event straight to target_, the main window. It
 * also sizes itself around a chosen graph size and tells the main window whether the graph should
 * fill. TSweepDock is a bounded window whose width follows the panel placed in it.
 */
#include "graph/graph_docks.h"

#include <algorithm>

#include "graph/graph_dialogs.h"
#include "graph/trgraph.h"
#include "panels/request_event.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// ---- TGraphScrollBox ----

TGraphScrollBox::TGraphScrollBox(QWidget *parent) : QScrollArea(parent)
{
    // The graph is a child of host_ rather than the scrolled widget itself, so its size can differ
    // from the scrolled size that follow_graph sets.
    setObjectName(QStringLiteral("sb_graph"));
    host_ = new QWidget;
    host_->setObjectName(QStringLiteral("sb_graph_host"));
    // Through this filter, children added to host_ are seen and each child widget is watched in
    // turn.
    host_->installEventFilter(this);
    setWidget(host_);
    // A resizable widget grows to fill the viewport, so only the host's minimum size makes scroll
    // bars appear.
    setWidgetResizable(true);
}

TRGraph *TGraphScrollBox::graph() const
{
    // A direct child named graph wins; otherwise the first direct TRGraph child is used, or null
    // when there is none.
    if (auto *named_graph = host_->findChild<TRGraph *>(QStringLiteral("graph"), Qt::FindDirectChildrenOnly))
        return named_graph;
    return host_->findChild<TRGraph *>(QString(), Qt::FindDirectChildrenOnly);
}

void TGraphScrollBox::follow_graph()
{
    // A graph that does not fill the box sets the scrolled size; one that fills it follows
    // the visible area.
    TRGraph *g = graph();
    if (g && g->Align() != alClient)
        host_->setMinimumSize(g->size());
    else
        host_->setMinimumSize(0, 0);
}

bool TGraphScrollBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host_ && event->type() == QEvent::ChildAdded) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
    } else if (watched != host_ && event->type() == QEvent::Resize && watched == graph()) {
        follow_graph();
    }
    return QScrollArea::eventFilter(watched, event);
}

void TGraphScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Emitted after the base handling, so listeners see the new viewport size.
    emit resized();
}

// ---- TGraphDock ----

TGraphDock::TGraphDock(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    setObjectName(QStringLiteral("GraphDock"));
    setMinimumSize(316, 411);

    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("pc_graph_dock"));
    auto *graph_page = new QWidget;
    graph_page->setObjectName(QStringLiteral("ts_graph"));
    auto *graph_layout = new QVBoxLayout(graph_page);
    graph_layout->setContentsMargins(0, 0, 0, 0);
    sb_graph_ = new TGraphScrollBox;
    graph_layout->addWidget(sb_graph_);
    data_page_ = new QWidget;
    data_page_->setObjectName(QStringLiteral("ts_data"));
    auto *data_layout = new QVBoxLayout(data_page_);
    data_layout->setContentsMargins(0, 0, 0, 0);
    pages_->addTab(graph_page, QStringLiteral("Graph"));
    pages_->addTab(data_page_, QStringLiteral("Data"));
    setCentralWidget(pages_);

    status_text_ = new QLabel;
    status_text_->setObjectName(QStringLiteral("sp_text"));
    status_size_ = new QLabel;
    status_size_->setObjectName(QStringLiteral("sp_size"));
    status_size_->setAlignment(Qt::AlignCenter);
    status_size_->setFixedWidth(100);
    statusBar()->addWidget(status_text_);
    statusBar()->addPermanentWidget(status_size_);

    auto *edit = menuBar()->addMenu(QStringLiteral("E&dit"));
    QAction *copy = edit->addAction(QStringLiteral("&Copy"));
    copy->setObjectName(QStringLiteral("mi_copy"));
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    // Copy tells the main window which page is current: 1 on the graph page, 2 on the data page.
    connect(copy, &QAction::triggered, this, [this] { send(request_copy, pages_->currentIndex() == 0 ? 1 : 2); });
    select_all_ = edit->addAction(QStringLiteral("Select &All"));
    select_all_->setObjectName(QStringLiteral("mi_select_all"));
    select_all_->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(select_all_, &QAction::triggered, this, [this] { send(request_select_all); });

    auto *graph_menu = menuBar()->addMenu(QStringLiteral("&Graph"));
    QAction *bitmap = graph_menu->addAction(QStringLiteral("&Export Bitmap"));
    bitmap->setObjectName(QStringLiteral("mi_export_bitmap"));
    connect(bitmap, &QAction::triggered, this, [this] { send(request_export_bitmap); });
    QAction *jpeg = graph_menu->addAction(QStringLiteral("E&xport JPEG"));
    jpeg->setObjectName(QStringLiteral("mi_export_jpeg"));
    connect(jpeg, &QAction::triggered, this, [this] { send(request_export_jpeg); });
    QAction *dock = graph_menu->addAction(QStringLiteral("&Dock"));
    dock->setObjectName(QStringLiteral("mi_dock"));
    // Dock closes the window, and closeEvent turns the close into the dock request.
    connect(dock, &QAction::triggered, this, &QWidget::close);

    auto *data_menu = menuBar()->addMenu(QStringLiteral("D&ata"));
    QAction *save = data_menu->addAction(QStringLiteral("&Save"));
    save->setObjectName(QStringLiteral("mi_save_data"));
    connect(save, &QAction::triggered, this, [this] { send(request_export_data); });

    auto *view = menuBar()->addMenu(QStringLiteral("&View"));
    const struct {
        const char *caption;
        const char *name;
        int w, h;
    } sizes[] = {{"&400x400", "mi_view_400x400", 400, 400},
                 {"&500x500", "mi_view_500x500", 500, 500},
                 {"&750x750", "mi_view_750x750", 750, 750},
                 {"&1000x500", "mi_view_1000x500", 1000, 500},
                 {"1&000x1000", "mi_view_1000x1000", 1000, 1000}};
    for (const auto &s : sizes) {
        QAction *a = view->addAction(QString::fromLatin1(s.caption));
        a->setObjectName(QString::fromLatin1(s.name));
        const int w = s.w, h = s.h;
        // Each preset captures its width and height by value; picking it sizes the window around a
        // graph of that size.
        connect(a, &QAction::triggered, this, [this, w, h] { set_graph_view_size(w, h); });
    }
    QAction *custom = view->addAction(QStringLiteral("&Custom ..."));
    custom->setObjectName(QStringLiteral("mi_view_custom"));
    connect(custom, &QAction::triggered, this, &TGraphDock::custom_size);

    bt_sweep_control_ = new QPushButton(QStringLiteral("START SWEEP"));
    bt_sweep_control_->setObjectName(QStringLiteral("bt_sweep_control"));
    // The sweep button starts hidden and disabled.
    bt_sweep_control_->setVisible(false);
    bt_sweep_control_->setEnabled(false);
    menuBar()->setCornerWidget(bt_sweep_control_, Qt::TopRightCorner);
    connect(bt_sweep_control_, &QPushButton::clicked, this, &TGraphDock::sweep_button_clicked);

    connect(sb_graph_, &TGraphScrollBox::resized, this, &TGraphDock::scroll_box_resized);
    connect(pages_, &QTabWidget::currentChanged, this, &TGraphDock::page_changed);
    // Runs once so Select All starts in step with the first page, the graph, where it is disabled.
    page_changed();
}

void TGraphDock::send(int code, int arg)
{
    // Only while the main window exists; what it does with the request is its own affair.
    if (!target_)
        return;
    RequestEvent event(code, arg);
    // sendEvent delivers the request synchronously, so the main window has handled it before send
    // returns.
    QCoreApplication::sendEvent(target_, &event);
}

QSize TGraphDock::screen_size() const
{
    if (screen_size_)
        return *screen_size_;
    const QScreen *s = screen();
    // A preset screen_size_ wins; with no screen, 1024 by 768 is assumed.
    return s ? s->size() : QSize(1024, 768);
}

void TGraphDock::set_graph_view_size(int w, int h)
{
    // Marks the resizes made from here as the program's own, so resizeEvent sends no fill request
    // for them.
    sizing_ = true;
    if (isMaximized() || isMinimized())
        showNormal();
    // The window is the graph plus 16 pixels across and 111 down. If that does not fit the screen,
    // 20 more are added each way and the graph gets its exact size without filling; any side that
    // still does not fit is cut to the screen less 50. For 1000 by 1000 on 1024 by 768: 1016 by
    // 1111, then 1036 by 1131, then 974 by 718, at left 50 and top 0.
    int W = w + 16, H = h + 111;
    const QSize screen = screen_size();
    if (screen.width() < W || screen.height() < H) {
        W += 20;
        H += 20;
        send(request_graph_no_fill);
        send(request_graph_width, w);
        send(request_graph_height, h);
        int left = x(), top = y();
        if (screen.width() < W) {
            W = screen.width() - 50;
            left = 50;
        }
        if (screen.height() < H) {
            H = screen.height() - 50;
            top = 0;
        }
        move(left, top);
    } else {
        // When the window fits, the graph is left to fill it.
        send(request_graph_fill);
    }
    sized_to_ = QSize(W, H);
    resize(W, H);
    // A visible window has received its resize already, so the mark is dropped. A hidden one gets
    // the resize only when shown, and sized_to_ lets resizeEvent recognise it then.
    if (isVisible())
        sized_to_ = QSize();
    sizing_ = false;
}

void TGraphDock::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // A hidden window gets the resize of set_graph_view_size only when it is shown: that one
    // is the sizing's own, not the user's.
    const bool own = sizing_ || (sized_to_.isValid() && event->size() == sized_to_);
    // The pending size is matched at most once, so a later user resize to the same size still
    // counts as the user's.
    sized_to_ = QSize();
    // A window the user resizes returns to a graph that fills it.
    if (!own)
        send(request_graph_fill);
    // The sweep button sits in the menu bar's right corner, which follows the width.
}

void TGraphDock::scroll_box_resized()
{
    // Each change of the visible area asks the main window to lay the graph out again.
    send(request_graph_layout);
    // The status text takes the width left beside the 100-pixel size field.
    status_text_->setFixedWidth(std::max(0, width() - 100));
    if (const TRGraph *g = sb_graph_->graph())
        status_size_->setText(QString::number(g->width()) + QStringLiteral(" x ") + QString::number(g->height()));
}

void TGraphDock::page_changed()
{
    select_all_->setEnabled(pages_->currentWidget() == data_page_);
}

void TGraphDock::sweep_button_clicked()
{
    // The caption is the only state. START sends request_start_stop and switches to STOP; STOP
    // sends request_start_stop_dock and switches back to START.
    if (bt_sweep_control_->text() == QLatin1String("START SWEEP")) {
        send(request_start_stop);
        bt_sweep_control_->setText(QStringLiteral("STOP SWEEP"));
    } else {
        send(request_start_stop_dock);
        bt_sweep_control_->setText(QStringLiteral("START SWEEP"));
    }
}

void TGraphDock::custom_size()
{
    // A modal dialog; on Cancel the size stays as it is.
    Tdlg_size_graph dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        set_graph_view_size(dialog.x(), dialog.y());
}

void TGraphDock::closeEvent(QCloseEvent *event)
{
    // Every close, whether from the window frame or the Dock item, sends the dock request and is
    // accepted.
    send(request_dock_graph);
    event->accept();
}

// ---- TSweepDock ----

TSweepDock::TSweepDock(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint)
{
    // The flags above ask for a title bar and a maximize button only.
    setObjectName(QStringLiteral("SweepDock"));
    setWindowTitle(QStringLiteral("PX2400  CONTROL"));
    // A client of at least 230 x 543 and at most 794 x 568; the panel it receives widens it
    // to what its captions need (set_panel).
    setMinimumSize(230, 543);
    setMaximumSize(794, 568);
    resize(230, 543);
    auto *layout = new QVBoxLayout(this);
    // Zero margins let the panel added by set_panel fill the window.
    layout->setContentsMargins(0, 0, 0, 0);
}

void TSweepDock::set_panel(QWidget *panel)
{
    // The panel joins the layout and is shown before its sizes are read.
    layout()->addWidget(panel);
    panel->show();
    // As wide as the panel needs to show every caption whole, within the window's limits.
    const int needed =
        std::clamp(std::max(panel->minimumWidth(), panel->minimumSizeHint().width()), 230, maximumWidth());
    setMinimumWidth(needed);
    if (width() < needed)
        resize(needed, height());
}
