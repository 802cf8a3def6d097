/*
 * Maps the combo box's ten items, in list order, to the rate codes in the table, so the selected
 * index is the only state and value and set_value convert between index and code.
 */
#include "controls/oversample_combo_box.h"

#include <array>

namespace
{

struct Rate {
    const char *text;
    std::uint8_t code;
};

constexpr std::array<Rate, 10> rates{{{"6.9hz", 240},
                                      {"13.7hz", 144},
                                      {"27.5hz", 128},
                                      {"55hz", 112},
                                      {"110hz", 96},
                                      {"220hz", 80},
                                      {"440hz", 64},
                                      {"880hz", 48},
                                      {"1.76khz", 32},
                                      {"3.52khz", 16}}};

} // namespace

TOversampleComboBox::TOversampleComboBox(QWidget *parent) : QComboBox(parent)
{
    for (const Rate &rate : rates)
        addItem(QString::fromLatin1(rate.text));
    setCurrentIndex(0);
}

std::uint8_t TOversampleComboBox::value() const
{
    const int index = currentIndex();
    // currentIndex is -1 when the box is empty or nothing is selected.
    if (index < 0 || index >= int(rates.size()))
        return 0;
    return rates[std::size_t(index)].code;
}

void TOversampleComboBox::set_value(std::uint8_t code)
{
    // The first item whose code matches is selected; with no match the selection stays as it was.
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (rates[i].code == code) {
            setCurrentIndex(int(i));
            return;
        }
    }
}

void TOversampleComboBox::set_value_int(int code)
{
    // Codes outside 0..255 would be cut when narrowed to uint8_t, so they are dropped here
    // instead.
    if (code >= 0 && code <= 255)
        set_value(std::uint8_t(code));
}
