/*
 * A widget that shows the graph model through a back-buffer image. The renderer draws the whole
 * graph into buffer_; buffer_stale_ marks that the next paintEvent must redraw it before copying
 * it to the screen, while refresh_graph redraws at once. Mouse handling covers the hover read-out,
 * dragging labels, and a rubber band that selects points or, with Ctrl, zooms. Menu actions edit
 * labels, fits, curves and the zoom, and an event filter on the parent keeps the widget aligned
 * when the parent resizes.
 */
#include "graph/trgraph.h"

#include "core/ini_file.h"
#include "graph/graph_dialogs.h"
#include "graph/graph_layout.h"
#include "graph/graph_ranges.h"
#include "graph/graph_readout.h"
#include "graph/graph_resize.h"
#include "graph/graph_settings.h"
#include "graph/graph_zoom.h"
#include "panels/request_event.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

TRGraph::TRGraph(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the back buffer covers every pixel
    setMouseTracking(true);                // the read-out follows the pointer with no button held
    // No previous size until the first resize: the size a widget has before then is Qt's
    // placeholder, and labels scaled from it would fly off the graph.
    model_.interaction.previous_size = QSize();
    // Both dialogs are created once with this widget as their QObject parent, which deletes them
    // with it.
    setup_dialog_ = new TAxisDlg(this);
    label_dialog_ = new TLabelDialog(this);
    build_popup_menu();
    // Hooks the current parent's resize events so place_in_parent can follow them.
    watch_parent();
}

TRGraph::~TRGraph() = default;

void TRGraph::build_popup_menu()
{
    popup_menu_ = new QMenu(this);
    popup_menu_->setObjectName(QStringLiteral("pm_graph"));
    // Creates one popup action with an object name and an initial visibility, and connects its
    // trigger to a member slot.
    auto item = [&](const char *name, const QString &caption, void (TRGraph::*slot)(), bool visible) {
        QAction *a = popup_menu_->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setVisible(visible);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    mi_graph_setup_ = item("mi_graph_setup", QStringLiteral("Graph Setup"), &TRGraph::show_graph_setup, true);
    popup_menu_->setDefaultAction(mi_graph_setup_);
    mi_add_label_ = item("mi_add_label", QStringLiteral("Add Label"), &TRGraph::add_label, true);
    // Items created hidden are shown by later events: the label items by a right-click on a label,
    // the fit items by a selection, delete curve by hovering a point, and undo zoom while zoomed.
    mi_edit_label_ = item("mi_edit_label", QStringLiteral("Edit Label"), &TRGraph::edit_label, false);
    mi_delete_label_ = item("mi_delete_label", QStringLiteral("Delete Label"), &TRGraph::delete_label, false);
    mi_linear_fit_ = item("mi_linear_fit", QStringLiteral("Linear Curve Fit"), &TRGraph::linear_fit, false);
    mi_remove_fit_ = item("mi_remove_fit", QStringLiteral("Remove Curve Fit"), &TRGraph::remove_curve_fit, false);
    mi_delete_curve_ = item("mi_delete_curve", QStringLiteral("Delete Curve"), &TRGraph::delete_curve, false);
    mi_undo_zoom_ = item("mi_undo_zoom", QStringLiteral("Undo Zoom"), &TRGraph::undo_zoom, false);
}

void TRGraph::clear_curves()
{
    model_.clear_all_curves();
    // The renderer draws the cleared graph into the buffer. The stale flag then makes the next
    // paint redraw it through refresh before it is shown.
    renderer_.clear(buffer_, size(), model_);
    buffer_stale_ = true;
    update();
}

void TRGraph::refresh_graph()
{
    renderer_.refresh(buffer_, size(), model_);
    // The buffer is current after refresh, so the paint only copies it.
    buffer_stale_ = false;
    update();
}

void TRGraph::compute_layout()
{
    renderer_.layout(size(), model_);
    // The back buffer follows the client size, keeping what it shows at its top left.
    if (buffer_.size() != size() && !size().isEmpty()) {
        QImage resized(size(), QImage::Format_RGB32);
        // The fill covers whatever the old image does not reach when the widget grows.
        resized.fill(model_.area.BackColor);
        if (!buffer_.isNull()) {
            QPainter painter(&resized);
            painter.drawImage(0, 0, buffer_);
        }
        buffer_ = resized;
        // The copied content comes from the old layout, so the next paint redraws it in full.
        buffer_stale_ = true;
    }
}

void TRGraph::update_ranges()
{
    ::update_ranges(model_.area, model_.curves);
    // The layout is recomputed from the ranges just set.
    compute_layout();
}

FitOutcome TRGraph::fit_line()
{
    // The back buffer has the control's size from the last layout on.
    const FitOutcome outcome = model_.fit_line(QPoint(width() / 2, height() / 2));
    // A fit that was not added leaves the picture as it was, so no redraw is made.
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
    // Alignment runs first, so the resize rule sees the size the parent imposes.
    place_in_parent();
    ::apply_resize_rule(model_, size());
    buffer_stale_ = true;
    update();
}

QString TRGraph::MouseDataString() const
{
    // Uses the hit stored by the last hover that found a point.
    return mouse_data_string(model_.area, model_.interaction.hit);
}

QString TRGraph::MouseDataCaption() const
{
    return mouse_data_caption(model_.area, model_.interaction.hit);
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
    // Example: in an 800×600 parent, a 200-pixel-wide widget with alRight goes to x 600, spanning
    // the full height. Any alignment not listed keeps the current geometry.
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
    // This is a no-op when the parent is unchanged. A null parent only removes the old filter.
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
    // The event is passed on, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TRGraph::changeEvent(QEvent *event)
{
    // On reparenting, the filter moves to the new parent and the widget is aligned to it at once.
    if (event->type() == QEvent::ParentChange) {
        watch_parent();
        place_in_parent();
    }
    QWidget::changeEvent(event);
}

void TRGraph::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, then the resize rule uses the new size.
    QWidget::resizeEvent(event);
    apply_resize_rule();
}

void TRGraph::paintEvent(QPaintEvent *)
{
    // The size test also covers a paint that arrives before compute_layout has resized the buffer.
    if (buffer_stale_ || buffer_.size() != size()) {
        renderer_.refresh(buffer_, size(), model_);
        buffer_stale_ = false;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
    // The rubber band is drawn over the screen copy only, so it never reaches a picture.
    const TRInteraction &state = model_.interaction;
    if (state.rubber_band) {
        QPen pen(Qt::black, 1, Qt::DashLine);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const TRRect &b = state.band;
        // The band's corners follow the drag in any direction, so the rectangle is normalized
        // before drawing.
        painter.drawRect(QRect(QPoint(b.left, b.top), QPoint(b.right, b.bottom)).normalized());
    }
}

// ---- settings ----

void TRGraph::save_graph_settings(IniFile &file, const QString &section) const
{
    ::save_graph_settings(model_, file, section);
}

void TRGraph::load_graph_settings(const IniFile &file, const QString &section)
{
    ::load_graph_settings(model_, file, section);
}

// ---- the mouse ----

std::optional<TRHit> TRGraph::point_at(QPoint pos) const
{
    const TRGraphArea &a = model_.area;
    std::optional<TRHit> found;
    // Every marker is tested, and a later match overwrites an earlier one, so the last curve and
    // point containing the pointer win. Point numbers are 1-based, and the axis is 1 for y and 2
    // for y2.
    for (int n = 1; n <= kDataCurveCount; ++n) {
        const auto &points = model_.curve(n).points;
        if (a.YAxis.CurveStyles[n - 1].ShowPoints)
            for (size_t i = 0; i < points.size(); ++i)
                if (points[i].rect_y.contains(pos.x(), pos.y()))
                    found = TRHit{n, int(i) + 1, 1, points[i].x, points[i].y};
        // y2 markers are searched only while no hit has been found yet on any curve, so a y hit
        // takes precedence over y2 ones.
        if (!found && a.Y2Axis.CurveStyles[n - 1].ShowPoints && a.ShowY2Axis)
            for (size_t i = 0; i < points.size(); ++i)
                if (points[i].rect_y2.contains(pos.x(), pos.y()))
                    found = TRHit{n, int(i) + 1, 2, points[i].x, points[i].y2};
    }
    return found;
}

void TRGraph::hover(QPoint pos)
{
    TRInteraction &state = model_.interaction;
    // The marker rectangles must be current before point_at tests them.
    if (!state.readout_disabled)
        map_model_points(model_); // a drawing maps only what the plot shows
    const std::optional<TRHit> hit = state.readout_disabled ? std::nullopt : point_at(pos);
    if (hit) {
        over_data_ = true;
        curve_under_pointer_ = hit->curve;
        mi_delete_curve_->setVisible(true);
        const TRAxis &value_axis = hit->axis == 2 ? model_.area.Y2Axis : model_.area.YAxis;
        const QString text = readout_value_text(model_.area.XAxis, hit->x) + QStringLiteral(", ") +
                             readout_value_text(value_axis, hit->value);
        const int size = model_.area.SubtitleFontSize;
        const int w = renderer_.metrics().width(text, size), h = renderer_.metrics().height(size);
        // Example: with the pointer in the right half, the text is placed 10 pixels left of it,
        // ending there; in the left half it starts 10 pixels to the right.
        int x = pos.x() > width() / 2 ? pos.x() - 10 - w : pos.x() + 10;
        int y = pos.y() > height() / 2 ? pos.y() - h : pos.y();
        // Keeps the read-out at least one text height below the top edge.
        y = std::max(y, h);
        state.readout_text = text;
        state.readout_pos = QPoint(x, y);
        state.readout_shown = true;
        state.hit = *hit;
        // The read-out state is set before the redraw, so refresh_graph draws it into the buffer.
        emit OnMouseOverData();
        refresh_graph();
        return;
    }
    // While the read-out is disabled, the hover flag and the delete-curve item are left as they
    // were.
    if (!state.readout_disabled) {
        over_data_ = false;
        mi_delete_curve_->setVisible(false);
    }
    hide_readout();
}

void TRGraph::hide_readout()
{
    TRInteraction &state = model_.interaction;
    // This returns early when nothing is shown, so the exit signal and the redraw happen once per
    // read-out, not on every move.
    if (!state.readout_shown)
        return;
    state.readout_shown = false;
    emit OnMouseExitData();
    refresh_graph();
}

void TRGraph::mouseMoveEvent(QMouseEvent *event)
{
    TRInteraction &state = model_.interaction;
    const QPoint pos = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        if (state.dragging_labels) {
            // Selected labels move by the pointer's offset since the last event; last_mouse is
            // then advanced so the offsets do not add up.
            const QPoint delta = pos - state.last_mouse;
            for (TRLabel &label : model_.labels)
                if (label.selected) {
                    label.x += delta.x();
                    label.y += delta.y();
                }
            state.last_mouse = pos;
            refresh_graph();
        } else if (state.rubber_band) {
            state.band.right = pos.x();
            state.band.bottom = pos.y();
            state.last_mouse = pos;
            // The band is drawn only in paintEvent, so repainting the screen is enough and the
            // buffer stays as it is.
            update();
        }
        // No hover runs while the left button is held.
        return;
    }
    state.last_mouse = pos;
    hover(pos);
}

void TRGraph::mousePressEvent(QMouseEvent *event)
{
    TRInteraction &state = model_.interaction;
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        bool any = false;
        for (TRLabel &label : model_.labels) {
            const TRRect r = label_rect(label, state.legend_line_length, model_.area.SubtitleFontSize,
                                        renderer_.metrics());
            // Every label under the pointer is selected, so overlapping labels are dragged
            // together.
            label.selected = r.contains(pos.x(), pos.y());
            any = any || label.selected;
        }
        state.dragging_labels = any;
        state.rubber_band = !any;
        // A press on no label starts a band, which becomes a zoom band when Ctrl is held.
        zoom_band_ = !any && (event->modifiers() & Qt::ControlModifier);
        // The band starts with zero size at the press position.
        state.band = TRRect{pos.x(), pos.y(), pos.x(), pos.y()};
        state.last_mouse = pos;
        refresh_graph();
    } else if (event->button() == Qt::RightButton) {
        right_click_pos_ = pos;
        state.right_click_label = -1;
        for (int i = 0; i < int(model_.labels.size()); ++i) {
            const TRRect r = label_rect(model_.labels[i], state.legend_line_length,
                                        model_.area.SubtitleFontSize, renderer_.metrics());
            // The last label containing the pointer wins, and -1 means none.
            if (r.contains(pos.x(), pos.y()))
                state.right_click_label = i;
        }
        mi_edit_label_->setVisible(state.right_click_label >= 0);
        mi_delete_label_->setVisible(state.right_click_label >= 0);
        mi_undo_zoom_->setVisible(zoomed());
        // popup does not block, so the actions run later and read right_click_pos_ and
        // right_click_label then.
        popup_menu_->popup(mapToGlobal(pos));
    }
}

void TRGraph::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    TRInteraction &state = model_.interaction;
    if (state.dragging_labels) {
        // Ending a drag clears every label's selection.
        state.dragging_labels = false;
        for (TRLabel &label : model_.labels)
            label.selected = false;
        refresh_graph();
        return;
    }
    // Releases that started neither a drag nor a band are ignored.
    if (!state.rubber_band)
        return;
    state.rubber_band = false;
    const QPoint pos = event->position().toPoint();
    state.band.right = pos.x();
    state.band.bottom = pos.y();
    const TRRect &b = state.band;
    // A click (or a band with no width or height) leaves the selection and the ranges alone.
    if (b.left == b.right || b.top == b.bottom) {
        update();
        return;
    }
    if (zoom_band_) {
        // The zoom flag is cleared before zooming, so the next band selects unless Ctrl is held
        // again.
        zoom_band_ = false;
        // A rejected zoom still needs a repaint to erase the band.
        if (!zoom_to(b))
            update();
        return;
    }
    // Shift adds the points in the band to the existing selection instead of replacing it.
    select_points(event->modifiers() & Qt::ShiftModifier);
    mi_linear_fit_->setVisible(state.any_selected);
    refresh_graph();
}

void TRGraph::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    TRInteraction &state = model_.interaction;
    // Each double-click toggles the read-out, and turning it off hides any read-out currently
    // shown.
    state.readout_disabled = !state.readout_disabled;
    if (state.readout_disabled)
        hide_readout();
}

void TRGraph::select_points(bool add)
{
    TRInteraction &state = model_.interaction;
    const TRGraphArea &a = model_.area;
    const TRRect &b = state.band;
    auto inside = [&](const TRRect &m) {
        // A point is taken only when its whole marker rectangle lies between the band's left and
        // right and its top and bottom edges.
        return m.left >= b.left && m.right <= b.right && m.top >= b.top && m.bottom <= b.bottom;
    };
    state.any_selected = false;
    ++model_.revision;
    // Selection reads the marker rectangles, so they are mapped first.
    map_model_points(model_); // a drawing maps only what the plot shows
    for (int n = 1; n <= kDataCurveCount; ++n) {
        for (TRPoint &p : model_.curve(n).points) {
            // Without Shift, points outside the band are deselected, while with Shift their flags
            // stay. y markers count only where the curve shows points; y2 markers count only while
            // the y2 axis is shown.
            if (a.YAxis.CurveStyles[n - 1].ShowPoints) {
                if (inside(p.rect_y))
                    p.sel_y = true;
                else if (!add)
                    p.sel_y = false;
            }
            if (a.ShowY2Axis) {
                if (inside(p.rect_y2))
                    p.sel_y2 = true;
                else if (!add)
                    p.sel_y2 = false;
            }
            // This includes flags kept from earlier selections, so any_selected reflects the whole
            // selection.
            state.any_selected = state.any_selected || p.sel_y || p.sel_y2;
        }
    }
}

bool TRGraph::zoom_to(const TRRect &band)
{
    const std::optional<TRAxisRanges> r = zoom_ranges(model_.area, band);
    if (!r)
        return false;
    TRAxis &xa = x(), &ya = y(), &y2a = y2();
    // Ranges are saved only on the first zoom, so undo returns to the view before a chain of
    // zooms.
    if (!saved_zoom_)
        saved_zoom_ = SavedRanges{xa.MinVal, xa.MaxVal, ya.MinVal, ya.MaxVal, y2a.MinVal, y2a.MaxVal,
                                  xa.AutoRange, ya.AutoRange, y2a.AutoRange};
    xa.MinVal = r->x_min;
    xa.MaxVal = r->x_max;
    ya.MinVal = r->y_min;
    ya.MaxVal = r->y_max;
    // AutoRange is switched off so the zoomed ranges are not replaced by automatic ones.
    xa.AutoRange = ya.AutoRange = false;
    // The y2 range and its AutoRange change only while the y2 axis is shown.
    if (model_.area.ShowY2Axis) {
        y2a.MinVal = r->y2_min;
        y2a.MaxVal = r->y2_max;
        y2a.AutoRange = false;
    }
    refresh_graph();
    return true;
}

void TRGraph::undo_zoom()
{
    if (!saved_zoom_)
        return;
    const SavedRanges s = *saved_zoom_;
    // The saved ranges are dropped, so a second undo does nothing.
    saved_zoom_.reset();
    TRAxis &xa = x(), &ya = y(), &y2a = y2();
    xa.MinVal = s.x_min;
    xa.MaxVal = s.x_max;
    ya.MinVal = s.y_min;
    ya.MaxVal = s.y_max;
    y2a.MinVal = s.y2_min;
    y2a.MaxVal = s.y2_max;
    xa.AutoRange = s.x_auto;
    ya.AutoRange = s.y_auto;
    // AutoRange is restored together with the ranges, so an axis that ranged itself before zooming
    // does so again.
    y2a.AutoRange = s.y2_auto;
    refresh_graph();
}

// ---- menu actions ----

void TRGraph::show_graph_setup()
{
    // The dialog edits its own copy of the area, which replaces the model's only when not
    // cancelled.
    setup_dialog_->set_area(model_.area);
    setup_dialog_->exec();
    if (!setup_dialog_->cancelled())
        model_.area = setup_dialog_->area();
    refresh_graph();
}

void TRGraph::add_label()
{
    if (label_dialog_->exec() != QDialog::Accepted)
        return;
    TRLabel label;
    // The label's top-left corner goes where the right-click that opened the menu was.
    label.x = right_click_pos_.x();
    label.y = right_click_pos_.y();
    label.text = label_dialog_->text();
    label.show_line = label_dialog_->show_line();
    label.line_color = label_dialog_->line_color();
    model_.labels.push_back(label);
    refresh_graph();
}

void TRGraph::edit_label()
{
    const int i = model_.interaction.right_click_label;
    // The index is checked again before use.
    if (i < 0 || i >= int(model_.labels.size()))
        return;
    TRLabel &label = model_.labels[i];
    label_dialog_->set_text(label.text);
    label_dialog_->set_show_line(label.show_line);
    label_dialog_->set_line_color(label.line_color);
    // A cancelled dialog leaves the label as it was, but the graph is redrawn either way.
    if (label_dialog_->exec() == QDialog::Accepted) {
        label.text = label_dialog_->text();
        label.show_line = label_dialog_->show_line();
        label.line_color = label_dialog_->line_color();
    }
    refresh_graph();
}

void TRGraph::delete_label()
{
    int &i = model_.interaction.right_click_label;
    if (i < 0 || i >= int(model_.labels.size()))
        return;
    model_.labels.erase(model_.labels.begin() + i);
    // The reference resets the stored index, so a later edit or delete does not act on another
    // label.
    i = -1;
    mi_edit_label_->setVisible(false);
    mi_delete_label_->setVisible(false);
    refresh_graph();
}

void TRGraph::linear_fit()
{
    TRInteraction &state = model_.interaction;
    if (!state.any_selected)
        return;
    // fit_line already redraws when a fit is added; the later refresh draws with fit_shown set.
    fit_line();
    state.fit_shown = true;
    mi_linear_fit_->setVisible(false);
    mi_remove_fit_->setVisible(true);
    refresh_graph();
}

void TRGraph::remove_curve_fit()
{
    TRInteraction &state = model_.interaction;
    // The flag is cleared before remove_fit redraws, so the redraw happens with the fit no longer
    // shown.
    state.fit_shown = false;
    remove_fit();
    mi_linear_fit_->setVisible(state.any_selected);
    mi_remove_fit_->setVisible(false);
}

void TRGraph::delete_curve()
{
    const int curve = curve_under_pointer_;
    // The curve number comes from the last hover over a point; a value below 1 means there is no
    // curve to delete.
    if (curve < 1)
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete Curve"),
                    QStringLiteral("Delete Curve #") + QString::number(curve) + QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("mb_delete_curve"));
    if (box.exec() != QMessageBox::Ok)
        return;
    // sendEvent delivers the request synchronously to the target, so the event can live on the
    // stack. Without a target, send_request is used instead.
    if (request_target_) {
        RequestEvent event(request_delete_curve, curve);
        QCoreApplication::sendEvent(request_target_, &event);
    } else {
        send_request(request_delete_curve, curve);
    }
}
