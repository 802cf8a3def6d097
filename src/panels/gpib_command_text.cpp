#include "panels/gpib_command_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

QString gpib_number_text(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0.000");
    // Round to 6 significant digits first, then show exactly 3 decimals; a value that has
    // more than 6 digits before the point once rounded (999999.9 becomes 1000000) takes the
    // exponent form.
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    const double rounded = std::strtod(text, nullptr);
    if (std::fabs(rounded) >= 1e6)
        return QString::number(rounded, 'E', 5);
    return QString::number(rounded, 'f', 3);
}

QString gpib_command_text(const QString &template_text, double voltage, double current)
{
    QString text = template_text;
    text.replace(QStringLiteral("%V"), gpib_number_text(voltage), Qt::CaseSensitive);
    text.replace(QStringLiteral("%I"), gpib_number_text(current), Qt::CaseSensitive);
    return text;
}
