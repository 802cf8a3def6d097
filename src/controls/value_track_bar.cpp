#include "controls/value_track_bar.h"

#include <QWheelEvent>

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>
#include <cmath>

TValueTrackBar::TValueTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 0);
    // The wheel moves the thumb only once the slider has the focus (a click or Tab), never
    // while the pointer merely passes over it on the way through a panel.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QSlider::valueChanged, this, &TValueTrackBar::position_changed);
}

void TValueTrackBar::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore(); // left to the parent, which may scroll
        return;
    }
    QSlider::wheelEvent(event);
}

void TValueTrackBar::set_value(double value)
{
    value_ = value;
    synchronise();
}

void TValueTrackBar::set_value_min(double value_min)
{
    value_min_ = value_min;
    synchronise();
}

void TValueTrackBar::set_value_max(double value_max)
{
    value_max_ = value_max;
    synchronise();
}

void TValueTrackBar::set_increments(int increments)
{
    increments_ = std::max(increments, 0);
    synchronise();
}

void TValueTrackBar::set_SelectionTrack(bool on)
{
    selection_track_ = on;
    selection_end_ = on ? sliderPosition() : 0;
    update();
}

double TValueTrackBar::steps_per_unit() const
{
    if (value_max_ == 0 && value_min_ == 0)
        return 0;
    return increments_ / (value_max_ - value_min_);
}

void TValueTrackBar::synchronise()
{
    user_move_ = false;
    setRange(0, increments_);
    // With equal, nonzero ends there is no span to place the value in: the thumb stays.
    if (!empty_span()) {
        const double s = steps_per_unit();
        const double position = std::nearbyint((value_ - value_min_) * (s != 0 ? s : 1)); // ties to even
        setValue(int(std::clamp(position, double(INT_MIN), double(INT_MAX))));
    }
    if (selection_track_)
        selection_end_ = sliderPosition();
    user_move_ = true;
    position_changed(sliderPosition());
}

void TValueTrackBar::position_changed(int position)
{
    if (selection_track_) {
        selection_end_ = position;
        update();
    }
    if (!user_move_)
        return;
    if (empty_span()) {
        value_ = value_min_;
    } else {
        const double s = steps_per_unit();
        value_ = value_min_ + position / (s != 0 ? s : 1);
    }
    emit valueChange();
}

void TValueTrackBar::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    if (!selection_track_ || maximum() <= minimum())
        return;
    // The selection band: a strip along the groove from position 0 to the thumb.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const int end =
        groove.left() + handle.width() / 2 +
        QStyle::sliderPositionFromValue(minimum(), maximum(), selection_end_, span, option.upsideDown);
    const int start = groove.left() + handle.width() / 2;
    QPainter painter(this);
    QColor band = palette().color(QPalette::Highlight);
    band.setAlpha(140);
    painter.fillRect(QRect(QPoint(std::min(start, end), groove.center().y() - 2),
                           QPoint(std::max(start, end), groove.center().y() + 2)),
                     band);
}
