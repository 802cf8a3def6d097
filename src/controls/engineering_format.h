#pragma once
// The one module that turns measured values into read-out text.

#include <QString>

#include <cstddef>

// Mantissa, blank, SI prefix (p, n, u, m, k, M, G) and unit; dashes above the maximum.
QString format_engineering(double value, double maximum, const QString &units, int digits, int min_power,
                           int round_digit);

// format_engineering with the sign of a negative value in front ("-12.30 mV"); that text is
// the magnitude only. No sign on dashes (above the maximum, NaN) nor on a text that reads
// as zero ("0.000 V" for -1e-12), so a value that rounds to zero never shows "-0".
QString format_engineering_signed(double value, double maximum, const QString &units, int digits, int min_power,
                                  int round_digit);

// Significant-digit text with an "E" exponent form (graph tick labels and read-outs).
QString format_significant(int digits, double value);

// The two halves of format_engineering for read-outs that draw the number and the prefix
// apart (TDisplay): the number text alone, without blank and unit, and the exponent of the
// prefix after the 1000 roll-over. NaN gives dashes with exponent 0.
struct EngineeringText {
    char text[64];          // mantissa in fixed notation, or dashes; not NUL-terminated
    std::size_t length = 0; // characters used in text
    int exponent = 0;       // power of ten of the prefix
    bool over_maximum = false; // the magnitude exceeded the maximum: text is dashes
};
EngineeringText engineering_text(double value, double maximum, int digits, int min_power, int round_digit);

// Prefix of a power of ten: -12 "p", -9 "n", -6 "u", -3 "m", 3 "k", 6 "M", 9 "G"; "" otherwise.
const char *engineering_prefix(int exponent);

// True when a field that shows `digits` significant digits holds what the user typed: the
// field keeps 700 x 1e-3 = 0.7000000000000001 for a typed 0.7, and 0.70001 reads as 0.7000.
// Values the field cut to its limit or could not show at all differ by more than that.
bool same_at_significant_digits(double held, double typed, int digits);
