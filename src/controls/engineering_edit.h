#pragma once
// TEngineeringEdit: a caption, a TNumEdit for the mantissa and a list of unit prefixes that
// together hold one value in base units (15.30 with "mA" selected is 0.0153 A). MaxValue, in
// base units, limits what the mantissa field accepts for the selected prefix.

#include <QWidget>

class QComboBox;
class QLabel;
class TNumEdit;

class TEngineeringEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int FirstBase READ FirstBase WRITE set_FirstBase)
    Q_PROPERTY(int LastBase READ LastBase WRITE set_LastBase)
    Q_PROPERTY(QString Units READ Units WRITE set_Units)
    Q_PROPERTY(int Exponent READ Exponent WRITE set_Exponent)
    Q_PROPERTY(double Value READ Value WRITE set_Value)
    Q_PROPERTY(QString Text READ Text WRITE set_Text)
    Q_PROPERTY(bool AllowNegative READ AllowNegative WRITE set_AllowNegative)
    Q_PROPERTY(bool AllowLessThanOne READ AllowLessThanOne WRITE set_AllowLessThanOne)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE set_MaxValue)
    Q_PROPERTY(bool Enabled READ Enabled WRITE set_Enabled)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE set_ShowCaption)
    Q_PROPERTY(QString Caption READ Caption WRITE set_Caption)
    Q_PROPERTY(bool CaptionEnabled READ CaptionEnabled WRITE set_CaptionEnabled)

  public:
    explicit TEngineeringEdit(QWidget *parent = nullptr);

    // Base index b of a prefix item stands for the factor 10^(3 b), -5 ("f") to 5 ("P").
    int FirstBase() const { return first_base_; }
    void set_FirstBase(int base);
    int LastBase() const { return last_base_; }
    void set_LastBase(int base);
    QString Units() const { return units_; }
    void set_Units(const QString &units);
    // Index of the selected prefix item (0 = FirstBase). Writing selects the item only.
    int Exponent() const { return exponent_; }
    void set_Exponent(int exponent);

    // The value in base units.
    double Value() const;
    void set_Value(double v);
    QString Text() const;
    void set_Text(const QString &text);

    bool AllowNegative() const { return allow_negative_; }
    void set_AllowNegative(bool allow);
    bool AllowLessThanOne() const { return allow_less_than_one_; }
    void set_AllowLessThanOne(bool allow);
    // Upper limit in base units; 0 means no limit.
    double MaxValue() const { return max_value_; }
    void set_MaxValue(double max_value);

    bool Enabled() const { return enabled_; }
    void set_Enabled(bool enabled);
    bool ShowCaption() const { return show_caption_; }
    void set_ShowCaption(bool show);
    QString Caption() const;
    void set_Caption(const QString &caption);
    bool CaptionEnabled() const;
    void set_CaptionEnabled(bool enabled);

    // 10^(3 (FirstBase + Exponent)): base units per unit of the mantissa.
    double scale() const;

    TNumEdit *number_field() const { return number_field_; }
    QComboBox *prefix_list() const { return prefix_list_; }
    QLabel *caption_label() const { return caption_label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void valueChange(); // the user changed the value (Enter in the field or a prefix pick)

  protected:
    void changeEvent(QEvent *event) override;

  private:
    struct ChildGeometry {
        QRect caption, number, prefix;
        QSize size;
    };
    ChildGeometry child_geometry() const;
    void layout_children();
    void rebuild_prefix_list();
    void prefix_picked(int index);
    void write_value(double v); // steps of a Value write without the limit rule
    void apply_limit();

    QLabel *caption_label_;
    TNumEdit *number_field_;
    QComboBox *prefix_list_;
    int first_base_ = 0;
    int last_base_ = 0;
    QString units_;
    int exponent_ = 0;
    bool allow_negative_ = false;
    bool allow_less_than_one_ = false;
    double max_value_ = 0; // base units
    bool enabled_ = true;
    bool show_caption_ = true;
};
