#include "controls/engineering_edit.h"

#include "controls/num_edit.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <cmath>

namespace
{

// Prefix of base index b (factor 10^(3 b)); indexes outside -5..5 have none.
QString base_prefix(int base)
{
    static const char *const prefixes[] = {"f", "p", "n", "u", "m", "", "k", "M", "G", "T", "P"};
    if (base < -5 || base > 5)
        return {};
    return QString::fromLatin1(prefixes[base + 5]);
}

double power_of_ten(int exponent)
{
    return std::pow(10.0, exponent);
}

// floor(log10 b) for b > 0, where the double nearest to a power of ten counts as that power
// (so 0.001 is in the decade of 1e-3, not of 1e-4).
int decade_of(double b)
{
    int k = int(std::floor(std::log10(b)));
    if (b >= power_of_ten(k + 1))
        ++k;
    else if (b < power_of_ten(k))
        --k;
    return k;
}

} // namespace

TEngineeringEdit::TEngineeringEdit(QWidget *parent) : QWidget(parent)
{
    caption_label_ = new QLabel("Caption", this);
    caption_label_->setObjectName("caption");
    caption_label_->setGeometry(0, 0, 90, 15);
    caption_label_->setEnabled(false);

    number_field_ = new TNumEdit(this);
    number_field_->setObjectName("number_field");
    number_field_->setGeometry(0, 17, 40, 20);
    number_field_->set_DigitCount(4);
    number_field_->set_MaxDecimalPos(4);
    number_field_->set_DataType(tReal);
    number_field_->set_MaxValue(1000);
    number_field_->set_AllowNegative(true);
    number_field_->set_AllowLessThanOne(true);

    prefix_list_ = new QComboBox(this);
    prefix_list_->setObjectName("prefix_list");
    prefix_list_->setGeometry(45, 17, 45, 20);

    // The prefix list is as wide as its longest item ("MHz", "kHz"), never cut.
    prefix_list_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    resize(100, 20);
    rebuild_prefix_list();

    connect(number_field_, &TNumEdit::valueChange, this, &TEngineeringEdit::valueChange);
    connect(prefix_list_, &QComboBox::activated, this, &TEngineeringEdit::prefix_picked);
}

// The children are placed from the font's measures, so the caption and the prefix items
// show whole at any font: the caption above, the number field and the prefix list under it.
TEngineeringEdit::ChildGeometry TEngineeringEdit::child_geometry() const
{
    const QFontMetrics fm = fontMetrics();
    ChildGeometry g;
    const int caption_height = show_caption_ ? caption_label_->fontMetrics().height() : 0;
    const int top = show_caption_ ? caption_height + 2 : 0;
    const int field_height = std::max(number_field_->sizeHint().height(), prefix_list_->sizeHint().height());
    // Room for a sign, the digits and the point of the field's widest text, plus the frame.
    const int field_width = fm.horizontalAdvance(QStringLiteral("-0000.0")) + 12;
    const int list_width = std::max(45, prefix_list_->sizeHint().width());
    g.caption = QRect(0, 0, show_caption_ ? caption_label_->fontMetrics().horizontalAdvance(caption_label_->text()) + 4 : 0,
                      caption_height);
    g.number = QRect(0, top, field_width, field_height);
    g.prefix = QRect(field_width + 5, top, list_width, field_height);
    g.size = QSize(std::max(g.caption.width(), g.prefix.right() + 1), top + field_height);
    return g;
}

void TEngineeringEdit::layout_children()
{
    const ChildGeometry g = child_geometry();
    caption_label_->setGeometry(g.caption);
    number_field_->setGeometry(g.number);
    prefix_list_->setGeometry(g.prefix);
    setMinimumSize(g.size);
    updateGeometry();
}

QSize TEngineeringEdit::sizeHint() const
{
    return child_geometry().size;
}

void TEngineeringEdit::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        layout_children();
}

void TEngineeringEdit::rebuild_prefix_list()
{
    const QSignalBlocker block(prefix_list_);
    prefix_list_->clear();
    for (int base = first_base_; base <= last_base_; ++base)
        prefix_list_->addItem(base_prefix(base) + units_);
    prefix_list_->setCurrentIndex(exponent_ < prefix_list_->count() ? exponent_ : -1);
    layout_children();
}

void TEngineeringEdit::set_FirstBase(int base)
{
    first_base_ = base;
    rebuild_prefix_list();
}

void TEngineeringEdit::set_LastBase(int base)
{
    last_base_ = base;
    rebuild_prefix_list();
}

void TEngineeringEdit::set_Units(const QString &units)
{
    units_ = units;
    rebuild_prefix_list();
}

void TEngineeringEdit::set_Exponent(int exponent)
{
    exponent_ = exponent;
    const QSignalBlocker block(prefix_list_);
    prefix_list_->setCurrentIndex(exponent_ >= 0 && exponent_ < prefix_list_->count() ? exponent_ : -1);
}

double TEngineeringEdit::scale() const
{
    return power_of_ten(3 * (first_base_ + exponent_));
}

double TEngineeringEdit::Value() const
{
    return number_field_->Value() * scale();
}

void TEngineeringEdit::write_value(double v)
{
    const double b = std::fabs(v + 1e-20);
    const int c = v == 0 ? 0 : decade_of(b);
    int d = c < 0 ? 3 * ((c + 1) / 3) - 3 : 3 * (c / 3); // prefix power, a multiple of 3
    // The prefix is chosen for the mantissa as the field shows it: 0.99996 at four digits
    // shows as 1000 m, which is 1.000 of the next prefix (and a text the field would refuse).
    if (v != 0) {
        bool ok = false;
        const double shown = number_field_->text_for_value(v / power_of_ten(d)).toDouble(&ok);
        if (ok && std::fabs(shown) >= 1000)
            d += 3;
    }
    const int k = d / 3 - first_base_;
    if (k < 0)
        return; // below the first prefix: nothing changes
    if (b != 0)
        set_Exponent(k); // beyond the last item no item shows, but the value stays exact
    number_field_->set_MaxValue(1000);
    number_field_->set_Value(v / power_of_ten(d));
}

void TEngineeringEdit::set_Value(double v)
{
    write_value(v);
    apply_limit();
}

void TEngineeringEdit::apply_limit()
{
    if (max_value_ == 0)
        return;
    if (Value() > max_value_)
        write_value(max_value_); // the limit itself; no second round of the rule
    const double s = scale();
    if (s * 999.9999999999999 > max_value_)
        number_field_->set_MaxValue(max_value_ / s);
    else
        number_field_->set_MaxValue(999.99999999);
}

// Picking a prefix changes how the value is shown, never the value: 100 mA becomes 0.1000 A,
// not 100 A. A prefix in which the value cannot be shown with the field's digits (15 A in mA,
// 0.1 mA in A) is refused and the list returns to the prefix in use.
void TEngineeringEdit::prefix_picked(int index)
{
    const double value = Value();
    const double new_scale = power_of_ten(3 * (first_base_ + index));
    const double mantissa = value / new_scale;
    bool ok = false;
    const double shown = number_field_->text_for_value(mantissa).toDouble(&ok);
    const bool fits = ok && std::fabs(mantissa) < 1000
                      && (value == 0 || std::fabs(shown - mantissa) <= 5e-4 * std::fabs(mantissa));
    if (!fits) {
        const QSignalBlocker block(prefix_list_);
        prefix_list_->setCurrentIndex(exponent_ >= 0 && exponent_ < prefix_list_->count() ? exponent_ : -1);
        return;
    }
    set_Exponent(index);
    number_field_->set_MaxValue(1000);
    number_field_->set_Value(mantissa);
    apply_limit();
    emit valueChange();
}

QString TEngineeringEdit::Text() const
{
    return number_field_->text();
}

void TEngineeringEdit::set_Text(const QString &text)
{
    number_field_->setText(text);
}

void TEngineeringEdit::set_AllowNegative(bool allow)
{
    allow_negative_ = allow;
    number_field_->set_AllowNegative(allow);
}

void TEngineeringEdit::set_AllowLessThanOne(bool allow)
{
    allow_less_than_one_ = allow;
    number_field_->set_AllowLessThanOne(allow);
}

void TEngineeringEdit::set_MaxValue(double max_value)
{
    max_value_ = max_value;
    apply_limit();
}

void TEngineeringEdit::set_Enabled(bool enabled)
{
    enabled_ = enabled;
    caption_label_->setEnabled(enabled);
    number_field_->setEnabled(enabled);
    prefix_list_->setEnabled(enabled);
}

void TEngineeringEdit::set_ShowCaption(bool show)
{
    show_caption_ = show;
    caption_label_->setVisible(show);
    layout_children();
}

QString TEngineeringEdit::Caption() const
{
    return caption_label_->text();
}

void TEngineeringEdit::set_Caption(const QString &caption)
{
    caption_label_->setText(caption);
    layout_children();
}

bool TEngineeringEdit::CaptionEnabled() const
{
    return caption_label_->isEnabled();
}

void TEngineeringEdit::set_CaptionEnabled(bool enabled)
{
    caption_label_->setEnabled(enabled);
}
