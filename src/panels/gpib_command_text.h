#pragma once
// The text sent to a GPIB supply or electronic load: the user's command template with every
// "%V" replaced by the voltage and every "%I" by the current.

#include <QString>

// A number as the instruments receive it: rounded to 6 significant digits, fixed notation
// with 3 decimals and '.' ("5.000", "0.012"); exponent form when the rounded value
// reaches 1e6 (more than 6 digits before the point).
QString gpib_number_text(double value);
QString gpib_command_text(const QString &template_text, double voltage, double current);
