#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr int max_fixed_decimals = 100;
// Largest fixed text: 309 integer digits of DBL_MAX, sign, point and the decimals.
constexpr std::size_t fixed_buffer_size = 320 + max_fixed_decimals;

std::size_t write_non_finite(char *buffer, std::size_t size, double value)
{
    const char *text = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    const std::size_t length = std::char_traits<char>::length(text);
    if (length > size)
        return 0;
    std::copy_n(text, length, buffer);
    return length;
}

// Copies text as Latin-1 into out; false when a character lies outside Latin-1 (no number
// we read can contain one) or the text is unreasonably long for a number.
bool to_latin1(QStringView text, std::string &out)
{
    text = text.trimmed();
    if (text.size() > 1000)
        return false;
    out.clear();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return true;
}

// Steps first past a leading '+' (which from_chars refuses) and returns where the digits of
// the number start, past a '-' too; a second sign is left in place and refused by the caller.
const char *skip_sign(const char *&first, const char *last)
{
    if (first < last && *first == '+')
        return ++first;
    if (first < last && *first == '-')
        return first + 1;
    return first;
}

} // namespace

std::size_t write_fixed(char *buffer, std::size_t size, double value, int decimals)
{
    if (!std::isfinite(value))
        return write_non_finite(buffer, size, value);
    decimals = std::clamp(decimals, 0, max_fixed_decimals);
    const auto [end, error] = std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return 0;
    std::size_t length = static_cast<std::size_t>(end - buffer);
    // A value that rounds to zero is written without a sign ("-0.00" reads oddly).
    if (buffer[0] == '-' && std::all_of(buffer + 1, end, [](char c) { return c == '0' || c == '.'; })) {
        std::copy(buffer + 1, end, buffer);
        --length;
    }
    return length;
}

QString fixed_text(double value, int decimals)
{
    char buffer[fixed_buffer_size];
    const std::size_t length = write_fixed(buffer, sizeof buffer, value, decimals);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
}

QString general_text(double value, int significant_digits)
{
    char buffer[64];
    if (!std::isfinite(value))
        return QString::fromLatin1(buffer, static_cast<qsizetype>(write_non_finite(buffer, sizeof buffer, value)));
    if (value == 0)
        return QStringLiteral("0");
    significant_digits = std::clamp(significant_digits, 1, 17);

    // Correctly rounded digits and decimal exponent: "-d.ddde-05".
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, significant_digits - 1);
    if (error != std::errc())
        return QString();
    const char *p = buffer;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[24];
    int digit_count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[digit_count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    while (digit_count > 1 && digits[digit_count - 1] == '0')
        --digit_count;

    QString text;
    text.reserve(digit_count + 12);
    if (negative)
        text += QLatin1Char('-');
    if (exponent >= significant_digits || exponent < -5) {
        text += QLatin1Char(digits[0]);
        if (digit_count > 1) {
            text += QLatin1Char('.');
            text += QLatin1StringView(digits + 1, digit_count - 1);
        }
        text += QLatin1Char('E');
        text += QString::number(exponent);
    } else if (exponent >= 0) {
        const int integer_digits = exponent + 1;
        for (int i = 0; i < integer_digits; ++i)
            text += QLatin1Char(i < digit_count ? digits[i] : '0');
        if (digit_count > integer_digits) {
            text += QLatin1Char('.');
            text += QLatin1StringView(digits + integer_digits, digit_count - integer_digits);
        }
    } else {
        text += QLatin1StringView("0.");
        for (int i = 0; i < -exponent - 1; ++i)
            text += QLatin1Char('0');
        text += QLatin1StringView(digits, digit_count);
    }
    return text;
}

QString real_to_text(double value)
{
    return general_text(value, 15);
}

bool parse_real(QStringView text, double &value)
{
    std::string chars;
    if (!to_latin1(text, chars) || chars.empty())
        return false;
    const char *first = chars.data();
    const char *last = first + chars.size();
    // from_chars would also take "inf", "nan" and a second sign; one sign at most, then
    // digits or a point.
    const char *body = skip_sign(first, last);
    if (body == last || !(std::isdigit(static_cast<unsigned char>(*body)) || *body == '.'))
        return false;
    double parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool parse_integer(QStringView text, long long &value)
{
    std::string chars;
    if (!to_latin1(text, chars) || chars.empty())
        return false;
    const char *first = chars.data();
    const char *last = first + chars.size();
    const char *body = skip_sign(first, last);
    if (body == last || !std::isdigit(static_cast<unsigned char>(*body)))
        return false;
    long long parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, 10);
    if (error != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}
