#include "panels/gpib_command_text.h"

#include <cmath>
#include <cstdio>

QString gpib_number_text(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0.000");
    if (std::fabs(value) >= 1e6)
        return QString::number(value, 'E', 5);
    // Round to 6 significant digits first, then show exactly 3 decimals.
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.6g", value);
    return QString::number(std::strtod(rounded, nullptr), 'f', 3);
}

QString gpib_command_text(const QString &template_text, double voltage, double current)
{
    QString text = template_text;
    text.replace(QStringLiteral("%V"), gpib_number_text(voltage), Qt::CaseSensitive);
    text.replace(QStringLiteral("%I"), gpib_number_text(current), Qt::CaseSensitive);
    return text;
}
