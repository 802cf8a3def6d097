/*
 * Draws a TDisplay read-out off-screen. render asks display_text for the number, prefix and shown
 * value, then paints the face, the digits and the units into buffer_. paintEvent only copies that
 * image inside the frame. The constructor, each set_Value and each resize call render, so the
 * image matches the current value and size. set_Value also schedules a repaint.
 */
#include "controls/display.h"

#include "controls/display_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

TDisplay::TDisplay(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    QFont face = font();
    face.setFamily("Arial");
    setFont(face);
    resize(185, 41);
    render();
}

void TDisplay::set_Value(double value)
{
    value_ = value;
    render();
    update();
}

void TDisplay::render()
{
    const DisplayText text = display_text(value_, digit_count_, min_range_, min_power_, max_value_);
    number_text_ = text.number;
    prefix_text_ = text.prefix;
    shown_value_ = text.shown;

    // Clamped to 1 so a control resized to zero still yields a valid image.
    const int w = std::max(width(), 1);
    const int h = std::max(height(), 1);
    const int bevel = bevel_width();
    if (buffer_.size() != QSize(w, h))
        buffer_ = QImage(w, h, QImage::Format_RGB32);
    buffer_.fill(background_color_);

    QPainter painter(&buffer_);
    painter.fillRect(QRect(QPoint(bevel, bevel), QPoint(w - bevel - 1, h - bevel - 1)), background_color_);

    // The digits' font cell (ascent + descent) fills the face inside the bevel, less one pixel.
    const int cell_height = std::max(h - 2 * bevel - 1, 1);
    QFont digits_font = font();
    digits_font.setPixelSize(cell_height);
    const int measured = QFontMetrics(digits_font).height();
    if (measured > cell_height)
        digits_font.setPixelSize(std::max(cell_height * cell_height / measured, 1));
    painter.setFont(digits_font);
    const QFontMetrics digit_metrics(digits_font);
    const QPoint digits_at(bevel + 10, bevel + 4 + digit_metrics.ascent());
    painter.setPen(digit_color_);
    painter.drawText(digits_at, "-" + number_text_);
    // NaN fails value_ < 0 as well, so it is drawn without the minus.
    if (!(value_ < 0)) {
        // The sign position stays reserved: cover the minus with the face's colour (the whole
        // glyph cell, so no smoothed edge of it remains).
        painter.fillRect(QRect(bevel + 10, bevel, digit_metrics.horizontalAdvance('-'), h - 2 * bevel),
                         background_color_);
    }

    QFont units_font = digits_font;
    units_font.setPixelSize(std::max(digits_font.pixelSize() / 2, 1));
    painter.setFont(units_font);
    const QFontMetrics unit_metrics(units_font);
    const QString units_text = prefix_text_ + units_;
    painter.setPen(units_color_);
    // The units are right-aligned 3 pixels inside the bevel, at the same top offset as the digits.
    painter.drawText(
        QPoint(w - unit_metrics.horizontalAdvance(units_text) - bevel - 3, bevel + 4 + unit_metrics.ascent()),
        units_text);
}

void TDisplay::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event); // the bevel
    QPainter painter(this);
    const QRect face = contentsRect();
    // Only the contents rectangle is copied, so the bevel that QFrame drew just above stays
    // visible.
    painter.drawImage(face, buffer_, face);
}

void TDisplay::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    render();
}
