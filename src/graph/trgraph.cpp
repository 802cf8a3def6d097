#include "graph/trgraph.h"

#include "graph/graph_ranges.h"
#include "graph/graph_readout.h"
#include "graph/graph_resize.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

TRGraph::TRGraph(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the back buffer covers every pixel
    model_.interaction.previous_size = size();
    watch_parent();
}

TRGraph::~TRGraph() = default;

void TRGraph::clear_curves()
{
    model_.clear_all_curves();
    renderer_.clear(buffer_, size(), model_);
    buffer_stale_ = true;
    update();
}

void TRGraph::refresh_graph()
{
    renderer_.refresh(buffer_, size(), model_);
    buffer_stale_ = false;
    update();
}

void TRGraph::compute_layout()
{
    renderer_.layout(size(), model_);
    // The back buffer follows the client size, keeping what it shows at its top left.
    if (buffer_.size() != size() && !size().isEmpty()) {
        QImage resized(size(), QImage::Format_RGB32);
        resized.fill(model_.area.BackColor);
        if (!buffer_.isNull()) {
            QPainter painter(&resized);
            painter.drawImage(0, 0, buffer_);
        }
        buffer_ = resized;
        buffer_stale_ = true;
    }
}

void TRGraph::update_ranges()
{
    ::update_ranges(model_.area, model_.curves);
    compute_layout();
}

FitOutcome TRGraph::fit_line()
{
    // The back buffer has the control's size from the last layout on.
    const FitOutcome outcome = model_.fit_line(QPoint(width() / 2, height() / 2));
    if (outcome == FitOutcome::Added)
        refresh_graph();
    return outcome;
}

void TRGraph::remove_fit()
{
    model_.remove_fit();
    refresh_graph();
}

void TRGraph::apply_resize_rule()
{
    place_in_parent();
    ::apply_resize_rule(model_, size());
    buffer_stale_ = true;
    update();
}

QString TRGraph::MouseDataString() const
{
    return mouse_data_string(model_.area, model_.interaction.hit);
}

void TRGraph::setAlign(TRAlign align)
{
    align_ = align;
    place_in_parent();
}

void TRGraph::place_in_parent()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    const QSize p = parent->size();
    switch (align_) {
    case alLeft:
        setGeometry(0, 0, width(), p.height());
        break;
    case alRight:
        setGeometry(p.width() - width(), 0, width(), p.height());
        break;
    case alClient:
        setGeometry(0, 0, p.width(), p.height());
        break;
    default:
        break;
    }
}

void TRGraph::watch_parent()
{
    if (watched_parent_ == parentWidget())
        return;
    if (watched_parent_)
        watched_parent_->removeEventFilter(this);
    watched_parent_ = parentWidget();
    if (watched_parent_)
        watched_parent_->installEventFilter(this);
}

bool TRGraph::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == watched_parent_ && event->type() == QEvent::Resize)
        place_in_parent();
    return QWidget::eventFilter(watched, event);
}

void TRGraph::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        watch_parent();
        place_in_parent();
    }
    QWidget::changeEvent(event);
}

void TRGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply_resize_rule();
}

void TRGraph::paintEvent(QPaintEvent *)
{
    if (buffer_stale_ || buffer_.size() != size()) {
        renderer_.refresh(buffer_, size(), model_);
        buffer_stale_ = false;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
}
