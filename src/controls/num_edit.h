#pragma once
// TNumEdit: a one-line field that refuses, key by key, any text that would not be a valid
// number of its type (integer, real, hexadecimal or general with exponent). Enter raises
// valueChange(); writing Value never does. A comma typed or pasted into a real or general
// field is taken as the decimal point.

#include <QLineEdit>

enum TNumEditType { tInteger, tReal, tHex, tGeneral };

class TNumEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(int DataType READ data_type_int WRITE set_data_type_int)
    Q_PROPERTY(int DigitCount READ DigitCount WRITE set_DigitCount)
    Q_PROPERTY(int MaxDecimalPos READ MaxDecimalPos WRITE set_MaxDecimalPos)
    Q_PROPERTY(bool AllowLessThanOne READ AllowLessThanOne WRITE set_AllowLessThanOne)
    Q_PROPERTY(bool AllowNegative READ AllowNegative WRITE set_AllowNegative)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE set_MaxValue)
    Q_PROPERTY(double Value READ Value WRITE set_Value)

  public:
    explicit TNumEdit(QWidget *parent = nullptr);

    TNumEditType DataType() const { return data_type_; }
    void set_DataType(TNumEditType type) { data_type_ = type; }
    int DigitCount() const { return digit_count_; }
    void set_DigitCount(int digits) { digit_count_ = digits; }
    // tReal: highest character position of the point, from 1, not counting a leading sign.
    int MaxDecimalPos() const { return max_decimal_pos_; }
    void set_MaxDecimalPos(int position) { max_decimal_pos_ = position; }
    // tReal: a leading "0" is allowed when a point follows it.
    bool AllowLessThanOne() const { return allow_less_than_one_; }
    void set_AllowLessThanOne(bool allow) { allow_less_than_one_ = allow; }
    bool AllowNegative() const { return allow_negative_; }
    void set_AllowNegative(bool allow) { allow_negative_ = allow; }
    // Upper limit of the value; there is no lower limit.
    double MaxValue() const { return max_value_; }
    void set_MaxValue(double max_value) { max_value_ = max_value; }

    // The text read as a number of the field's type; 0 for an empty text and for a text that
    // is only a sign or a point (states the key rules allow during entry).
    double Value() const;
    // Whether the text is a number of the field's type (false for an empty text, a lone sign
    // or point), so a caller can tell a typed 0 from a blank field.
    bool HasNumber() const;
    // Writes v in the field's format; the text changes only if the validator accepts it.
    void set_Value(double v);

    // The validator of the field's type: would candidate be an acceptable text, typed into a
    // field that now holds current?
    bool accepts(const QString &candidate, const QString &current) const;
    // The text set_Value would try to show for v.
    QString text_for_value(double v) const;
    // Whether the type has a decimal point (tReal, tGeneral); such a field takes a typed or
    // pasted comma as its point.
    bool takes_point() const;
    // text with every comma read as the decimal point, for a field that takes a point.
    QString with_point(const QString &text) const;

  signals:
    void valueChange(); // Enter was pressed in the field

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    void paste_checked();
    int data_type_int() const { return data_type_; }
    void set_data_type_int(int type) { data_type_ = TNumEditType(type); }
    bool accepts_integer(const QString &s, bool value_check) const;
    bool accepts_hex(const QString &s, bool value_check) const;
    bool accepts_general(const QString &s, bool value_check) const;
    bool accepts_real(const QString &s, bool value_check) const;
    bool in_character_set(QChar c) const;

    TNumEditType data_type_ = tInteger;
    int digit_count_ = 0;
    int max_decimal_pos_ = 0;
    bool allow_less_than_one_ = false;
    bool allow_negative_ = false;
    double max_value_ = 0;
};
