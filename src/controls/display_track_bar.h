/*
 * Declares a composite widget that pairs a QLabel caption with a TValueTrackBar. The value,
 * limits, increments and tick style describe the slider, while units, digit count, caption and
 * ShowValue describe the caption line that caption_line() returns. Most settings are Qt properties
 * with a getter and a set_ pair. Placing the two children is left to resizeEvent, the size hints
 * and the private layout_children.
 */
#pragma once
// TDisplayTrackBar: a TValueTrackBar with a caption line above it that can also show the
// current value in engineering notation ("Output Voltage : 1.200 V").

#include "controls/engineering_format.h"

#include <QString>
#include <QWidget>

class QLabel;

class TValueTrackBar;

// Tick placement choices. The enum is at namespace scope, so tsNone, tsAuto and tsManual are
// visible to every file that includes this header.
enum TTickStyle { tsNone, tsAuto, tsManual };

class TDisplayTrackBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE set_value)
    Q_PROPERTY(double value_max READ value_max WRITE set_value_max)
    Q_PROPERTY(double value_min READ value_min WRITE set_value_min)
    Q_PROPERTY(int increments READ increments WRITE set_increments)
    Q_PROPERTY(QString units READ units WRITE set_units)
    Q_PROPERTY(int digit_count READ digit_count WRITE set_digit_count)
    Q_PROPERTY(QString Caption READ Caption WRITE set_Caption)
    Q_PROPERTY(bool ShowValue READ ShowValue WRITE set_ShowValue)
    Q_PROPERTY(bool Enabled READ Enabled WRITE set_Enabled)

  public:
    explicit TDisplayTrackBar(QWidget *parent = nullptr);

    double value() const;
    void set_value(double value);
    double value_max() const;
    void set_value_max(double value_max);
    double value_min() const;
    void set_value_min(double value_min);
    int increments() const;
    void set_increments(int increments);
    // TickStyle has no Q_PROPERTY, unlike the other settings, so it can be reached only through
    // these two accessors and not by property name.
    TTickStyle TickStyle() const { return tick_style_; }
    void set_TickStyle(TTickStyle style);

    QString units() const { return units_; }
    void set_units(const QString &units);
    int digit_count() const { return digit_count_; }
    void set_digit_count(int digits);
    QString Caption() const { return caption_; }
    void set_Caption(const QString &caption);
    bool ShowValue() const { return show_value_; }
    void set_ShowValue(bool show);
    bool Enabled() const { return enabled_; }
    // Enabled is kept in its own flag, enabled_, beside QWidget's own enabled state.
    void set_Enabled(bool enabled);

    // The text of the caption line.
    QString caption_line() const;
    TValueTrackBar *track_bar() const { return track_bar_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void valueChange(); // after each change of the slider's value

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    int caption_height() const;
    void layout_children();
    void update_caption_line();
    void slider_changed();

    QLabel *caption_label_;
    TValueTrackBar *track_bar_;
    // A new widget starts with automatic ticks, ShowValue off, Enabled on and a digit count of 0.
    TTickStyle tick_style_ = tsAuto;
    QString units_;
    int digit_count_ = 0;
    QString caption_;
    bool show_value_ = false;
    bool enabled_ = true;
};
