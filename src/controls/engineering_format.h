#pragma once
// The one module that turns measured values into read-out text.

#include <QString>

// Mantissa, blank, SI prefix (p, n, u, m, k, M, G) and unit; dashes above the maximum.
QString format_engineering(double value, double maximum, const QString &units, int digits, int min_power,
                           int round_digit);

// Significant-digit text with an "E" exponent form (graph tick labels and read-outs).
QString format_significant(int digits, double value);
