#include "controls/engineering_format.h"

#include "core/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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
    if (a < power_of_ten(min_power) - 1e-12) {
        s = e = min_power; // reads as zero
    } else {
        if (a > maximum)
            a = maximum + 1;
        if (!std::isfinite(a)) { // an infinite value against an infinite maximum
            out.over_maximum = true;
            fill_dashes(out, digits);
            return out;
        }
        a = scale_by_power_of_ten(std::nearbyint(scale_by_power_of_ten(a, -round_digit)), round_digit) + 1e-15;
        s = a > 1 ? floor_log10(a) : trunc_log10(a) - 1;
        e = s < 0 ? 3 * ((s + 1) / 3) - 3 : 3 * (s / 3);
        e = std::max(e, min_power);
        m = scale_by_power_of_ten(a, -e);
    }

    const int integer_digits = std::max(0, s - e + 1);
    const int decimals = std::max(0, std::min(e - round_digit, digits - integer_digits));
    std::size_t length = write_mantissa(out.text, sizeof out.text, m, digits, decimals);

    if (reads_1000(out.text, length)) {
        e += 3;
        length = write_fixed(out.text, sizeof out.text, 1.0, digits - 1);
    }
    if (digits > 0 && length > static_cast<std::size_t>(digits) + 1)
        length = static_cast<std::size_t>(digits) + 1;
    out.length = length;
    out.exponent = e;
    if (a > maximum) {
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
            r = std::nearbyint(scale_by_power_of_ten(a, 2 - e)) / 10;
            decimals = 1;
            written_exponent = e - 1;
        } else {
            r = scale_by_power_of_ten(std::nearbyint(scale_by_power_of_ten(a, digits - e - 1)), -(digits - 1));
            decimals = digits - 1;
            written_exponent = e;
        }
        length = write_fixed(buffer, sizeof buffer - 16, negative ? -r : r, decimals);
        buffer[length++] = 'E';
        length = static_cast<std::size_t>(std::to_chars(buffer + length, buffer + sizeof buffer, written_exponent).ptr -
                                          buffer);
    } else {
        const int k = digits - e - 1; // >= 0 here: e + 1 <= digits
        const double r = scale_by_power_of_ten(std::nearbyint(scale_by_power_of_ten(a, k)), -k);
        length = write_fixed(buffer, sizeof buffer, negative ? -r : r, e < 0 ? digits - 1 : k);
    }
    return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
}
