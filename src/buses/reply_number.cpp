#include "buses/reply_number.h"

#include <cmath>

std::optional<double> parse_reply_number(const QString &text)
{
    bool ok = false;
    // QString::toDouble reads the C locale: '.' decimals, no group separators.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
