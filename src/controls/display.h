#pragma once
// TDisplay: a large digital read-out of one measured value: big digits on a dark face, a sign
// position that is always reserved (so positive and negative values keep their digits in
// place), and the SI prefix and unit in half-height letters at the right. Everything is drawn
// into an off-screen image of the control's size, which paintEvent copies to the face.

#include <QColor>
#include <QFrame>
#include <QImage>

class TDisplay : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE set_Value)
    Q_PROPERTY(int DigitCount READ DigitCount WRITE set_DigitCount)
    Q_PROPERTY(QString Units READ Units WRITE set_Units)
    Q_PROPERTY(QColor UnitsColor READ UnitsColor WRITE set_UnitsColor)
    Q_PROPERTY(QColor BackgroundColor READ BackgroundColor WRITE set_BackgroundColor)
    Q_PROPERTY(QColor DigitColor READ DigitColor WRITE set_DigitColor)
    Q_PROPERTY(int MinPower READ MinPower WRITE set_MinPower)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE set_MaxValue)
    Q_PROPERTY(int MinRange READ MinRange WRITE set_MinRange)

  public:
    explicit TDisplay(QWidget *parent = nullptr);

    // Reading gives the value as last shown (rounded to the digits on display, or MaxValue
    // when dashes were shown); writing stores the value and draws it at once.
    double Value() const { return shown_value_; }
    void set_Value(double value);
    double written_value() const { return value_; }

    int DigitCount() const { return digit_count_; }
    void set_DigitCount(int digits) { digit_count_ = digits; }
    QString Units() const { return units_; }
    void set_Units(const QString &units) { units_ = units; }
    QColor UnitsColor() const { return units_color_; }
    void set_UnitsColor(const QColor &color) { units_color_ = color; }
    QColor BackgroundColor() const { return background_color_; }
    void set_BackgroundColor(const QColor &color) { background_color_ = color; }
    QColor DigitColor() const { return digit_color_; }
    void set_DigitColor(const QColor &color) { digit_color_ = color; }
    // Power of ten of the last digit shown (the rounding step).
    int MinPower() const { return min_power_; }
    void set_MinPower(int power) { min_power_ = power; }
    // Largest magnitude shown; above it the digits turn into dashes.
    double MaxValue() const { return max_value_; }
    void set_MaxValue(double max_value) { max_value_ = max_value; }
    // Smallest power of ten (and prefix exponent) shown; smaller magnitudes read as zero.
    int MinRange() const { return min_range_; }
    void set_MinRange(int power) { min_range_ = power; }

    // The texts of the last drawing.
    QString number_text() const { return number_text_; }
    QString prefix_text() const { return prefix_text_; }
    // The off-screen image of the last drawing.
    const QImage &buffer() const { return buffer_; }
    int bevel_width() const { return lineWidth(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void render(); // recomputes the texts and draws them into buffer_

    double value_ = 0;       // as written
    double shown_value_ = 0; // as last shown
    int digit_count_ = 4;
    QString units_ = "V";
    QColor units_color_ = Qt::red;
    QColor background_color_ = Qt::black;
    QColor digit_color_ = Qt::green;
    int min_power_ = -4;
    double max_value_ = 200;
    int min_range_ = -3;
    QString number_text_;
    QString prefix_text_;
    QImage buffer_;
};
