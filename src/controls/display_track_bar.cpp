#include "controls/display_track_bar.h"

#include "controls/engineering_format.h"
#include "controls/value_track_bar.h"

#include <QLabel>
#include <algorithm>

QString format_engineering_signed(double value, double maximum, const QString &units, int digits, int min_power,
                                  int round_digit)
{
    QString text = format_engineering(value, maximum, units, digits, min_power, round_digit);
    if (!(value < 0))
        return text;
    // The number ends at the blank before the prefix and unit; dashes hold no digit 1 to 9.
    const qsizetype number_end = text.indexOf(u' ');
    const QStringView number = QStringView(text).left(number_end < 0 ? text.size() : number_end);
    const bool reads_nonzero = std::any_of(number.begin(), number.end(), [](QChar c) {
        return c >= u'1' && c <= u'9';
    });
    if (reads_nonzero)
        text.prepend(u'-');
    return text;
}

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

QSize TDisplayTrackBar::sizeHint() const
{
    return {150, 40};
}

void TDisplayTrackBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layout_children();
}

void TDisplayTrackBar::layout_children()
{
    caption_label_->setGeometry(10, 0, width(), 15);
    track_bar_->setGeometry(0, 15, width(), 25);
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
        track_bar_->setTickInterval(0); // one tick per step, as the slider chooses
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
}

void TDisplayTrackBar::slider_changed()
{
    update_caption_line();
    emit valueChange();
}
