#pragma once
// The texts of a TDisplay read-out: the number alone and the SI prefix, drawn apart, and the
// value as shown (the written value rounded to the digits on display).

#include <QString>

struct DisplayText {
    QString number;   // mantissa in fixed notation, or dashes above the maximum
    QString prefix;   // SI prefix of the exponent; shown for zero too
    int exponent = 0; // power of ten of the prefix
    double shown = 0; // number x 10^exponent with the written value's sign; +-maximum for dashes
};

// value's magnitude through the engineering notation with digits, min_range (the smallest
// power of ten and prefix exponent shown) and min_power (the rounding step). When min_range
// is not a multiple of 3 (the efficiency read-out's -1), a small value whose exponent stopped
// at min_range is written against the next prefix exponent instead (0.50 %, not 5.0 %).
DisplayText display_text(double value, int digits, int min_range, int min_power, double maximum);
