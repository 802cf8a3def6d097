#pragma once
// The one place where reals become text and text becomes reals in files and on screen.
// '.' is always the decimal separator, whatever the user's locale: a comma would corrupt the
// comma-delimited data files, and settings written on one machine must read on another.

#include <QString>
#include <QStringView>

#include <cstddef>

// The standard conversion of a real to text: general format with up to 15 significant digits,
// trailing zeros dropped, a point only when needed; exponent form ("1.5E20", "1E-6") when the
// integer part needs more than 15 digits or the magnitude is below 0.00001. NaN and the
// infinities give "NAN", "INF" and "-INF".
QString real_to_text(double value);

// General format with up to significant_digits (1-17) significant digits, by the same rules.
QString general_text(double value, int significant_digits);

// Fixed notation with exactly `decimals` digits after the point (none and no point for 0),
// a leading '-' for negatives and at least one digit before the point. Rounds the exact
// binary value to the nearest, ties to even. Non-finite values give "NAN", "INF", "-INF".
QString fixed_text(double value, int decimals);

// The same into a caller's buffer (no allocation; for hot paths). Returns the number of
// characters written (no terminating NUL), or 0 when the buffer is too small.
std::size_t write_fixed(char *buffer, std::size_t size, double value, int decimals);

// Parses a real written with '.' as the point: optional blanks around it, an optional sign,
// digits with an optional point and an optional exponent ("1.5", "-.5", "2E-3", "+7").
// Anything else (empty text, a comma, trailing characters, "inf", "nan", a value outside the
// range of double) is not a number: returns false and leaves value unchanged.
bool parse_real(QStringView text, double &value);

// Parses a decimal integer: optional blanks around it and an optional sign. Returns false
// (value unchanged) for anything else, including a value outside the range of long long.
bool parse_integer(QStringView text, long long &value);
