/*
 * Checks how TDisplay turns a written value into its number and prefix texts under a given digit
 * count, minimum power, minimum range, maximum value and units. It also checks the value read back
 * as shown, while written_value keeps the raw input. A second check draws +1.5 and -1.5 and
 * compares the images to show that only the sign's place changes, so the digits keep their
 * columns.
 */
#include "controls/display.h"
#include "controls/display_text.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

// Lets gtest print QString values as quoted text in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{

struct ReadoutSetup {
    int digits;
    int min_power;
    int min_range;
    double max_value;
    const char *units;
};

// These are the setups shared by the cases. min_power is the power of ten used as the rounding
// step, and a value below ten to the min_range reads zero; for efficiency that threshold is 0.1.
constexpr ReadoutSetup voltage{4, -4, -3, 200, "V"}; // the defaults
constexpr ReadoutSetup current{4, -6, -6, 200, "A"};
constexpr ReadoutSetup efficiency{3, -2, -1, 101, "%"};

struct ReadoutCase {
    const char *why;
    ReadoutSetup setup;
    double value;
    const char *number;
    const char *prefix;
    double reads; // Value after the write: the value as shown
};

// Worked cases: 0.0000427 A rounds at 1e-6 to 43 uA with no decimals. 0.99999 V at four digits
// rounds to 1.000 and drops the milli prefix. 0.05 % lies below 0.1 and reads 0, while 0.5 % keeps
// two decimals.
const ReadoutCase readout_cases[] = {
    {"rounded to the digit budget", voltage, 1.23456, "1.235", "", 1.235},
    {"negative, milli prefix", voltage, -0.0123, "12.3", "m", -0.0123},
    {"above MaxValue: dashes, reads MaxValue", voltage, 250, "----", "", 200},
    {"negative above MaxValue keeps its sign", voltage, -250, "----", "", -200},
    {"zero shows its prefix", voltage, 0, "0.0", "m", 0},
    {"current in mA", current, 0.0153, "15.30", "m", 0.0153},
    {"current in uA: no decimals below the rounding step", current, 0.0000427, "43", "u", 0.000043},
    {"efficiency", efficiency, 85.27, "85.3", "", 85.3},
    {"efficiency below MinRange reads zero", efficiency, 0.05, "0.0", "", 0},
    {"efficiency below 1 % keeps its magnitude", efficiency, 0.5, "0.50", "", 0.5},
    {"roll-over to the next prefix", voltage, 0.99999, "1.000", "", 1},
};

TEST(Display, TextsAndValueAsShown)
{
    for (const ReadoutCase &c : readout_cases) {
        TDisplay display;
        display.set_DigitCount(c.setup.digits);
        display.set_MinPower(c.setup.min_power);
        display.set_MinRange(c.setup.min_range);
        display.set_MaxValue(c.setup.max_value);
        display.set_Units(c.setup.units);
        display.set_Value(c.value);
        EXPECT_EQ(display.number_text(), c.number) << c.why;
        EXPECT_EQ(display.prefix_text(), c.prefix) << c.why;
        EXPECT_NEAR(display.Value(), c.reads, 1e-12) << c.why;
        // written_value keeps the exact input even when Value is rounded or clamped; for example,
        // 250 is written and 200 is read.
        EXPECT_EQ(display.written_value(), c.value) << c.why;
    }
}

// Columns of the image that differ between two drawings.
std::pair<int, int> differing_columns(const QImage &a, const QImage &b)
{
    // Returns the first and last x where any pixel differs, or -1 for both when the drawings
    // match. The images must be the same size, since only a's bounds are walked, and the scan of
    // each column stops at its first difference.
    int first = -1, last = -1;
    for (int x = 0; x < a.width(); ++x)
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

TEST(Display, SignPositionIsReservedSoDigitsStayInPlace)
{
    TDisplay positive, negative;
    for (TDisplay *display : {&positive, &negative})
        display->resize(200, 45);
    positive.set_Value(1.5);
    negative.set_Value(-1.5);
    const QImage &plus = positive.buffer();
    const QImage &minus = negative.buffer();
    ASSERT_EQ(plus.size(), QSize(200, 45));

    const auto [first, last] = differing_columns(plus, minus);
    ASSERT_GE(first, 0) << "the minus sign must show";
    QFont font = positive.font();
    font.setPixelSize(45 - 2 * positive.bevel_width() - 1); // at most the digits' size
    // The expected sign area runs from the bevel plus 10 pixels to one minus-sign advance further,
    // with that advance measured at the font size just below the inner height.
    const int sign_left = positive.bevel_width() + 10;
    const int sign_right = sign_left + QFontMetrics(font).horizontalAdvance('-');
    EXPECT_GE(first, sign_left);
    EXPECT_LE(last, sign_right) << "only the sign differs; the digits are drawn at the same place";

    // The positive face shows no digit colour in the sign place.
    const QRgb digit = positive.DigitColor().rgb();
    // On the positive face, no pixel in that area may have the digit colour, so the reserved place
    // is left blank.
    for (int x = sign_left; x < sign_right; ++x)
        for (int y = 0; y < plus.height(); ++y)
            ASSERT_NE(plus.pixel(x, y), digit) << x << "," << y;
    // The unit is drawn in its own colour at the right.
    bool unit_drawn = false;
    // Searches the right half of the image for any pixel in the units colour.
    for (int x = plus.width() / 2; x < plus.width() && !unit_drawn; ++x)
        for (int y = 0; y < plus.height() && !unit_drawn; ++y)
            unit_drawn = plus.pixel(x, y) == positive.UnitsColor().rgb();
    EXPECT_TRUE(unit_drawn);
}

} // namespace
