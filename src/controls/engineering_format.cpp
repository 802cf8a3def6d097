#include "controls/engineering_format.h"

#include "core/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Exact powers of ten up to 1e22; the negative ones are the nearest doubles.
constexpr int power_table_limit = 22;
constexpr std::array<double, power_table_limit + 1> positive_powers = [] {
    std::array<double, power_table_limit + 1> powers{};
    double p = 1;
    for (double &entry : powers) {
        entry = p;
        p *= 10;
    }
    return powers;
}();

double power_of_ten(int k)
{
    if (k >= 0 && k <= power_table_limit)
        return positive_powers[static_cast<std::size_t>(k)];
    if (k < 0 && k >= -power_table_limit)
        return 1.0 / positive_powers[static_cast<std::size_t>(-k)];
    return std::pow(10.0, k);
}

// x * 10^k, multiplying or dividing by an exact power so the result is rounded only once.
double scale_by_power_of_ten(double x, int k)
{
    if (k >= 0)
        return x * power_of_ten(k);
    if (k >= -power_table_limit)
        return x / positive_powers[static_cast<std::size_t>(-k)];
    return x * std::pow(10.0, k);
}

// floor(log10 x) for x > 0, checked against the powers themselves so that a log10 that lands
// a hair below an integer cannot drop a decade.
int floor_log10(double x)
{
    int k = static_cast<int>(std::floor(std::log10(x)));
    if (x >= power_of_ten(k + 1))
        ++k;
    else if (x < power_of_ten(k))
        --k;
    return k;
}

// trunc(log10 x) for x > 0 (toward zero: ceil below 1).
int trunc_log10(double x)
{
    const int k = floor_log10(x);
    if (x < 1 && x != power_of_ten(k))
        return k + 1;
    return k;
}

// The integer nearest to x * 10^k (x >= 0), ties to even, judged on the decimal that the
// double stands for (its shortest text, the number as typed or computed): a double cannot
// hold 2.5e-6 or 110.55 exactly, and the rounding of x * 10^k in binary can turn a value
// just off a half into one, or the reverse. False when the result does not fit 19 digits.
bool round_scaled_exact(double x, int k, std::uint64_t &result)
{
    if (!(x > 0) || !std::isfinite(x))
        return false;
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    if (error != std::errc())
        return false;
    // "d.ddde-05": the digits without the point (at most 17), and the power of ten of the last.
    char digits[32];
    int count = 0;
    const char *p = text;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p + 1 < end && p[1] == '+' ? 1 : 0), end, exponent);
    const int shift = exponent - count + 1 + k; // power of the last digit, scaled
    const int kept = count + shift;             // digits left of the point
    if (kept > 19)
        return false;
    std::uint64_t head = 0;
    for (int i = 0; i < kept; ++i)
        head = head * 10 + static_cast<std::uint64_t>(i < count ? digits[i] - '0' : 0);
    // The dropped digits against a half: "5" followed by zeros.
    int versus_half = -1;
    if (kept >= 0 && kept < count) {
        if (digits[kept] > '5')
            versus_half = 1;
        else if (digits[kept] == '5')
            versus_half = std::all_of(digits + kept + 1, digits + count, [](char c) { return c == '0'; }) ? 0 : 1;
    }
    if (versus_half > 0 || (versus_half == 0 && head % 2 == 1))
        ++head;
    result = head;
    return true;
}

double round_scaled(double x, int k)
{
    std::uint64_t exact = 0;
    if (x == 0)
        return 0;
    if (round_scaled_exact(x, k, exact))
        return static_cast<double>(exact);
    return std::nearbyint(x * std::pow(10.0, k));
}

std::size_t write_digits(char *buffer, std::size_t size, std::uint64_t n)
{
    const auto [end, error] = std::to_chars(buffer, buffer + size, n);
    return error == std::errc() ? static_cast<std::size_t>(end - buffer) : 0;
}

void fill_dashes(EngineeringText &out, int digits)
{
    out.length = static_cast<std::size_t>(std::clamp(digits, 0, static_cast<int>(sizeof out.text)));
    std::memset(out.text, '-', out.length);
}

// Fixed text of m with `decimals` digits after the point, rounded to at most `digits`
// significant digits first (a coarser rounding position wins; zeros fill the rest).
std::size_t write_mantissa(char *buffer, std::size_t size, double m, int digits, int decimals)
{
    int rounding_decimals = decimals;
    if (digits > 0 && m > 0)
        rounding_decimals = std::min(decimals, digits - 1 - floor_log10(m));
    std::size_t length = 0;
    if (rounding_decimals >= 0) {
        length = write_fixed(buffer, size, m, rounding_decimals);
    } else {
        // Rounding left of the point (a digit budget smaller than the integer digits).
        const double rounded = scale_by_power_of_ten(std::nearbyint(scale_by_power_of_ten(m, rounding_decimals)),
                                                     -rounding_decimals);
        length = write_fixed(buffer, size, rounded, 0);
        rounding_decimals = 0;
    }
    if (length == 0)
        return 0;
    if (rounding_decimals < decimals) {
        if (rounding_decimals == 0 && length < size)
            buffer[length++] = '.';
        for (int i = rounding_decimals; i < decimals && length < size; ++i)
            buffer[length++] = '0';
    }
    return length;
}

// Fixed text of count * 10^(unit - e) with `decimals` digits after the point, where count is
// the magnitude rounded to whole units 10^unit. Rounds once, in decimal, at the coarser of the
// last decimal shown and the last of `digits` significant digits; a half there goes up (the
// 1e-15 added after the first rounding, which a double cannot hold beside larger magnitudes).
// Returns 0 for a count of 0 or a text too long; the caller then uses write_mantissa.
std::size_t write_counted_mantissa(char *buffer, std::size_t size, std::uint64_t count, int unit, int e, int digits,
                                   int decimals)
{
    if (count == 0)
        return 0;
    std::uint64_t n = count;
    char number[32];
    std::size_t number_length = write_digits(number, sizeof number, n);
    int last = e - decimals; // power of ten of the last digit shown
    if (digits > 0)
        last = std::max(last, static_cast<int>(number_length) - 1 + unit - digits + 1);
    if (last > unit) {
        const int drop = last - unit;
        if (drop > 19) {
            n = 0;
        } else {
            std::uint64_t divisor = 1;
            for (int i = 0; i < drop; ++i)
                divisor *= 10;
            n = (n + divisor / 2) / divisor;
        }
        number_length = write_digits(number, sizeof number, n);
    }
    // The shown integer at 10^last: number, then zeros down to 10^e when last > e, or down to
    // 10^last when last < unit.
    const std::size_t zeros = static_cast<std::size_t>(std::max(0, unit - last) + std::max(0, last - e));
    const std::size_t shown = number_length + zeros;
    const std::size_t fraction = static_cast<std::size_t>(std::max(0, e - last)); // of shown, after the point
    const std::size_t padding = static_cast<std::size_t>(std::max(0, decimals - std::max(0, e - last)));
    if (shown + fraction + padding + 3 > size)
        return 0;
    char digits_shown[96];
    if (shown > sizeof digits_shown)
        return 0;
    std::memcpy(digits_shown, number, number_length);
    std::memset(digits_shown + number_length, '0', zeros);
    std::size_t length = 0;
    if (shown <= fraction) {
        buffer[length++] = '0';
        buffer[length++] = '.';
        std::memset(buffer + length, '0', fraction - shown);
        length += fraction - shown;
        std::memcpy(buffer + length, digits_shown, shown);
        length += shown;
    } else {
        std::memcpy(buffer, digits_shown, shown - fraction);
        length = shown - fraction;
        if (fraction > 0) {
            buffer[length++] = '.';
            std::memcpy(buffer + length, digits_shown + shown - fraction, fraction);
            length += fraction;
        }
    }
    if (padding > 0) {
        if (fraction == 0)
            buffer[length++] = '.';
        std::memset(buffer + length, '0', padding);
        length += padding;
    }
    return length;
}

// True when the text's value is exactly 1000 ("1000", "1000.0", ...).
bool reads_1000(const char *text, std::size_t length)
{
    if (length < 4 || std::memcmp(text, "1000", 4) != 0)
        return false;
    if (length == 4)
        return true;
    return text[4] == '.' && std::all_of(text + 5, text + length, [](char c) { return c == '0'; });
}

} // namespace

const char *engineering_prefix(int exponent)
{
    switch (exponent) {
    case -12: return "p";
    case -9: return "n";
    case -6: return "u";
    case -3: return "m";
    case 3: return "k";
    case 6: return "M";
    case 9: return "G";
    default: return "";
    }
}

EngineeringText engineering_text(double value, double maximum, int digits, int min_power, int round_digit)
{
    EngineeringText out;
    digits = std::min(digits, 30); // keeps every text within the buffer
    double a = std::fabs(value);
    if (std::isnan(a)) {
        out.over_maximum = true;
        fill_dashes(out, digits);
        return out;
    }

    int s = 0; // power of ten of the leading digit
    int e = 0; // exponent of the prefix
    double m = 0;
    std::uint64_t count = 0; // the magnitude in whole units of 10^round_digit, when it fits
    bool over_maximum = a > maximum;
    if (a < power_of_ten(min_power) - 1e-12) {
        s = e = min_power; // reads as zero
    } else {
        const bool clamped = a > maximum;
        if (clamped)
            a = maximum + 1;
        if (!std::isfinite(a)) { // an infinite value against an infinite maximum
            out.over_maximum = true;
            fill_dashes(out, digits);
            return out;
        }
        double rounded = 0;
        if (round_scaled_exact(a, -round_digit, count))
            rounded = static_cast<double>(count);
        else
            rounded = std::nearbyint(scale_by_power_of_ten(a, -round_digit));
        a = scale_by_power_of_ten(rounded, round_digit);
        // The maximum itself is still shown: judge the rounded magnitude before the 1e-15
        // nudge, which a double keeps beside small maxima only.
        over_maximum = clamped || a > maximum;
        a += 1e-15;
        s = a > 1 ? floor_log10(a) : trunc_log10(a) - 1;
        e = s < 0 ? 3 * ((s + 1) / 3) - 3 : 3 * (s / 3);
        e = std::max(e, min_power);
        m = scale_by_power_of_ten(a, -e);
    }

    const int integer_digits = std::max(0, s - e + 1);
    const int decimals = std::max(0, std::min(e - round_digit, digits - integer_digits));
    std::size_t length = write_counted_mantissa(out.text, sizeof out.text, count, round_digit, e, digits, decimals);
    if (length == 0)
        length = write_mantissa(out.text, sizeof out.text, m, digits, decimals);

    if (reads_1000(out.text, length)) {
        e += 3;
        length = write_fixed(out.text, sizeof out.text, 1.0, digits - 1);
    }
    if (digits > 0 && length > static_cast<std::size_t>(digits) + 1)
        length = static_cast<std::size_t>(digits) + 1;
    out.length = length;
    out.exponent = e;
    if (over_maximum) {
        out.over_maximum = true;
        fill_dashes(out, digits);
    }
    return out;
}

QString format_engineering(double value, double maximum, const QString &units, int digits, int min_power,
                           int round_digit)
{
    const EngineeringText number = engineering_text(value, maximum, digits, min_power, round_digit);
    const char *prefix = value != 0 ? engineering_prefix(number.exponent) : "";
    const std::size_t prefix_length = std::strlen(prefix);
    QString text;
    text.reserve(static_cast<qsizetype>(number.length + 1 + prefix_length) + units.size());
    text.append(QLatin1StringView(number.text, static_cast<qsizetype>(number.length)));
    text.append(QLatin1Char(' '));
    text.append(QLatin1StringView(prefix, static_cast<qsizetype>(prefix_length)));
    text.append(units);
    return text;
}

QString format_significant(int digits, double value)
{
    if (digits == 0)
        digits = 2;
    digits = std::min(digits, 40);
    if (!std::isfinite(value))
        return QString(std::max(digits, 1), QLatin1Char('-'));

    const bool negative = value < 0;
    const double a = std::fabs(value);
    const int e = a != 0 ? trunc_log10(a + 1e-15) : 0;
    const int limit = e < 0 ? digits - 1 : digits;

    char buffer[512];
    std::size_t length = 0;
    if (std::abs(e) + 1 > limit) {
        double r = 0;
        int decimals = 0;
        int written_exponent = 0;
        if (e < 0) {
            r = round_scaled(a, 2 - e) / 10;
            decimals = 1;
            written_exponent = e - 1;
        } else {
            r = scale_by_power_of_ten(round_scaled(a, digits - e - 1), -(digits - 1));
            decimals = digits - 1;
            written_exponent = e;
        }
        length = write_fixed(buffer, sizeof buffer - 16, negative ? -r : r, decimals);
        buffer[length++] = 'E';
        length = static_cast<std::size_t>(std::to_chars(buffer + length, buffer + sizeof buffer, written_exponent).ptr -
                                          buffer);
    } else {
        // Below 0.1 the text keeps digits - 1 decimals; the value is rounded once, to the
        // decimals written (rounding first to more decimals and then again would carry a
        // digit twice: 0.013465 would read 0.014 at four digits).
        const int decimals = e < 0 ? digits - 1 : digits - e - 1; // >= 0 here: e + 1 <= digits
        const double r = scale_by_power_of_ten(round_scaled(a, decimals), -decimals);
        length = write_fixed(buffer, sizeof buffer, negative ? -r : r, decimals);
    }
    return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
}

bool same_at_significant_digits(double held, double typed, int digits)
{
    if (held == typed)
        return true;
    if (!std::isfinite(held) || !std::isfinite(typed) || typed == 0 || digits < 1)
        return false;
    const int decade = int(std::floor(std::log10(std::fabs(typed))));
    const double half_unit = 0.5 * std::pow(10.0, decade - digits + 1);
    return std::fabs(held - typed) <= half_unit * (1 + 1e-9);
}

QString format_engineering_signed(double value, double maximum, const QString &units, int digits, int min_power,
                                  int round_digit)
{
    QString text = format_engineering(value, maximum, units, digits, min_power, round_digit);
    if (!(value < 0))
        return text;
    // The number ends at the blank before the prefix and unit; dashes hold no digit 1 to 9.
    const qsizetype number_end = text.indexOf(u' ');
    const QStringView number = QStringView(text).left(number_end < 0 ? text.size() : number_end);
    const bool reads_nonzero = std::any_of(number.begin(), number.end(), [](QChar c) {
        return c >= u'1' && c <= u'9';
    });
    if (reads_nonzero)
        text.prepend(u'-');
    return text;
}
