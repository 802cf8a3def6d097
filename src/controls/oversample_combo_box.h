#pragma once
// TOversampleComboBox: the meter's ten conversion rates, each item standing for the rate code
// the meter expects ("6.9hz" = 240 ... "3.52khz" = 16).

#include <QComboBox>
#include <cstdint>

class TOversampleComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(int value READ value_int WRITE set_value_int)

  public:
    explicit TOversampleComboBox(QWidget *parent = nullptr);

    // The rate code of the selected item; 0 when nothing is selected.
    std::uint8_t value() const;
    // Selects the item of code; a code not in the list changes nothing.
    void set_value(std::uint8_t code);

  private:
    int value_int() const { return value(); }
    void set_value_int(int code);
};
