/*
 * Builds the read-out texts from the value's magnitude. engineering_text rounds it to a mantissa
 * and an exponent. An exponent that is not a multiple of 3 is moved up to one by shifting the
 * point. The shown value is parsed back from the final text, so it equals what is drawn, and the
 * sign is then restored.
 */
#include "controls/display_text.h"

#include "controls/engineering_format.h"
#include "core/number_text.h"

#include <cmath>

namespace
{

// The number text with its point moved `places` digits to the left ("5.0", 1 -> "0.50").
QString shift_point_left(const QString &text, int places)
{
    const qsizetype point = text.indexOf(u'.');
    const qsizetype integer_digits = point < 0 ? text.size() : point;
    QString digits = text;
    if (point >= 0)
        digits.remove(point, 1);
    const qsizetype new_integer_digits = integer_digits - places;
    QString shifted;
    // No integer digits remain, so zeros pad the text after the point: "5.0" shifted by 2 gives
    // "0.050".
    if (new_integer_digits <= 0)
        shifted = "0." + QString(-new_integer_digits, u'0') + digits;
    else
        shifted = digits.left(new_integer_digits) + u'.' + digits.mid(new_integer_digits);
    while (shifted.size() > 1 && shifted.startsWith(u'0') && shifted.at(1) != u'.')
        shifted.remove(0, 1);
    return shifted;
}

} // namespace

DisplayText display_text(double value, int digits, int min_range, int min_power, double maximum)
{
    const double magnitude = std::fabs(value);
    const EngineeringText text = engineering_text(magnitude, maximum, digits, min_range, min_power);
    DisplayText out;
    out.number = QString::fromLatin1(text.text, qsizetype(text.length));
    out.exponent = text.exponent;

    const bool reads_zero = magnitude < std::pow(10.0, min_range) - 1e-12;
    // The remainder stays in 0..2 for negative exponents too: -1 gives 2, so one place shifts
    // "5.0" at 10^-1 to "0.50" at 10^0.
    const int remainder = ((out.exponent % 3) + 3) % 3;
    if (!text.over_maximum && !reads_zero && remainder != 0) {
        // The exponent stopped at a min_range without a prefix: write the mantissa against the
        // prefix exponent above it so number and prefix still read as the value.
        const int places = 3 - remainder;
        out.number = shift_point_left(out.number, places);
        out.exponent += places;
        // The shift lengthens the text, so it is cut back to digits characters plus the point.
        if (digits > 0 && out.number.size() > digits + 1)
            out.number.truncate(digits + 1);
    }
    out.prefix = QString::fromLatin1(engineering_prefix(out.exponent));

    if (text.over_maximum) {
        out.shown = value < 0 ? -maximum : maximum;
    } else {
        double mantissa = 0;
        parse_real(out.number, mantissa);
        out.shown = mantissa * std::pow(10.0, out.exponent);
        if (value < 0)
            out.shown = -out.shown;
    }
    return out;
}
