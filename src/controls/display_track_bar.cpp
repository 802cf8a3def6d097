/*
 * Combines a caption label with a TValueTrackBar below it. Value, range and increments pass
 * straight through to the bar. Each slider change rebuilds the caption line and then re-emits
 * valueChange; the line holds the caption, followed by the value in engineering notation when
 * ShowValue is set. The label takes one font line at the top and the bar takes the rest, and both
 * are laid out again on every resize. In tsAuto mode the tick interval follows the increments
 * through readable_tick_interval.
 */
#include "controls/display_track_bar.h"

#include "controls/engineering_format.h"
#include "controls/value_track_bar.h"

#include <QLabel>
#include <algorithm>


TDisplayTrackBar::TDisplayTrackBar(QWidget *parent) : QWidget(parent)
{
    caption_label_ = new QLabel(this);
    caption_label_->setObjectName("caption");
    track_bar_ = new TValueTrackBar(this);
    track_bar_->setObjectName("track_bar");
    track_bar_->set_SelectionTrack(true);
    set_TickStyle(tsAuto);
    connect(track_bar_, &TValueTrackBar::valueChange, this, &TDisplayTrackBar::slider_changed);
    resize(150, 40);
    layout_children();
    update_caption_line();
}

namespace {
// A tick interval that leaves at most about twenty ticks, on a 1-2-5 step: one tick per
// position would draw thousands of ticks as one solid bar.
int readable_tick_interval(int increments)
{
    // Returns the first 1-2-5 step whose tick count stays within 20: 1000 increments try 1, 2, 5,
    // 10 and 20, then return 50, since 1000/50 = 20.
    constexpr int most_ticks = 20;
    for (int decade = 1; decade <= 100'000'000; decade *= 10)
        for (int step : {1, 2, 5})
            if (increments / (step * decade) <= most_ticks)
                return step * decade;
    return increments;
}
} // namespace

int TDisplayTrackBar::caption_height() const
{
    return caption_label_->fontMetrics().height();
}

QSize TDisplayTrackBar::sizeHint() const
{
    const int caption_width = caption_label_->fontMetrics().horizontalAdvance(caption_label_->text()) + 10;
    // The width is at least 150, or the caption's text width plus 10 for the label's left offset.
    return {std::max(150, caption_width), caption_height() + track_bar_->sizeHint().height()};
}

QSize TDisplayTrackBar::minimumSizeHint() const
{
    return {std::max(100, sizeHint().width()), sizeHint().height()};
}

void TDisplayTrackBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layout_children();
}

void TDisplayTrackBar::layout_children()
{
    const int caption = caption_height();
    caption_label_->setGeometry(10, 0, std::max(0, width() - 10), caption);
    // The bar takes all the height below the caption line, never a negative height.
    track_bar_->setGeometry(0, caption, width(), std::max(0, height() - caption));
}

double TDisplayTrackBar::value() const
{
    return track_bar_->value();
}
void TDisplayTrackBar::set_value(double value)
{
    track_bar_->set_value(value);
}
double TDisplayTrackBar::value_max() const
{
    return track_bar_->value_max();
}
void TDisplayTrackBar::set_value_max(double value_max)
{
    track_bar_->set_value_max(value_max);
}
double TDisplayTrackBar::value_min() const
{
    return track_bar_->value_min();
}
void TDisplayTrackBar::set_value_min(double value_min)
{
    track_bar_->set_value_min(value_min);
}
int TDisplayTrackBar::increments() const
{
    return track_bar_->increments();
}
void TDisplayTrackBar::set_increments(int increments)
{
    track_bar_->set_increments(increments);
    // Only tsAuto recomputes the interval; tsManual and tsNone leave the bar's interval as it is.
    if (tick_style_ == tsAuto)
        track_bar_->setTickInterval(readable_tick_interval(track_bar_->increments()));
}

void TDisplayTrackBar::set_TickStyle(TTickStyle style)
{
    tick_style_ = style;
    switch (style) {
    case tsNone:
        track_bar_->setTickPosition(QSlider::NoTicks);
        break;
    case tsAuto:
        track_bar_->setTickPosition(QSlider::TicksBelow);
        // This also runs from the constructor, with whatever increments the new bar holds.
        track_bar_->setTickInterval(readable_tick_interval(track_bar_->increments()));
        break;
    case tsManual:
        track_bar_->setTickPosition(QSlider::TicksBelow);
        break;
    }
}

void TDisplayTrackBar::set_units(const QString &units)
{
    units_ = units;
    update_caption_line();
}

void TDisplayTrackBar::set_digit_count(int digits)
{
    digit_count_ = digits;
    update_caption_line();
}

void TDisplayTrackBar::set_Caption(const QString &caption)
{
    caption_ = caption;
    update_caption_line();
}

void TDisplayTrackBar::set_ShowValue(bool show)
{
    show_value_ = show;
    update_caption_line();
}

void TDisplayTrackBar::set_Enabled(bool enabled)
{
    enabled_ = enabled;
    // Only the two children are enabled or disabled; the widget itself is left as it is, and
    // enabled_ is kept apart.
    caption_label_->setEnabled(enabled);
    track_bar_->setEnabled(enabled);
}

QString TDisplayTrackBar::caption_line() const
{
    return caption_label_->text();
}

void TDisplayTrackBar::update_caption_line()
{
    QString line = caption_;
    if (show_value_)
        line += ' ' + format_engineering_signed(value(), value_max() + 1, units_, digit_count_, -9, -9);
    caption_label_->setText(line);
    // sizeHint depends on the caption's width, so the layout is told to ask for it again.
    updateGeometry();
}

void TDisplayTrackBar::slider_changed()
{
    // The caption is rewritten before the signal, so slots that read caption_line see the new
    // value.
    update_caption_line();
    emit valueChange();
}
