/*
 * Turns raw numbers into the texts and verdicts the calibration window shows: unit formatting,
 * nominal output voltages and currents for a code or selector, and parsing of a typed reading.
 * Each check_ function gives an empty string when the values are acceptable, or else the message
 * explaining why nothing is sent. The two-point check tests slope first, then the low point's
 * offset.
 */
#include "calibration/calibration_logic.h"

#include <cmath>

namespace calibration {

namespace {
QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }
QString number(double v) { return QString::number(v, 'g', 6); }
} // namespace

// Picks decimals by magnitude so about four digits show; 0.0523 reaches the 0.01 branch and gives
// "52.30 m" plus unit. Negative values and values below 1e-6 all print as "0 u" plus unit.
QString format_value(double v, const QString &unit)
{
    if (v >= 10)
        return fixed(v, 2) + QStringLiteral(" ") + unit;
    if (v >= 1)
        return fixed(v, 3) + QStringLiteral(" ") + unit;
    if (v >= 0.1)
        return fixed(v * 1000, 1) + QStringLiteral(" m") + unit;
    if (v >= 0.01)
        return fixed(v * 1000, 2) + QStringLiteral(" m") + unit;
    if (v >= 0.001)
        return fixed(v * 1000, 3) + QStringLiteral(" m") + unit;
    if (v >= 1e-6)
        return fixed(v * 1e6, 1) + QStringLiteral(" u") + unit;
    return QStringLiteral("0 u") + unit;
}

// Range 2 with digit 5 gives 10^(1-2)·5 = 0.5 A, and each higher range divides by ten. Digit 0
// returns exactly 0, which check_current_fullscale refuses as "no current set".
double nominal_current(int range, int digit)
{
    if (digit == 0)
        return 0;
    return std::pow(10.0, 1 - range) * digit + 1e-15;
}

// `why` is written only on refusal. Both limits are inclusive.
std::optional<double> read_entry(const QString &text, double minimum, double maximum, QString &why)
{
    QString t = text.trimmed();
    // Every comma becomes a point, so "1,5" reads as 1.5, but "1,234.5" becomes "1.234.5" and is
    // refused as not a number.
    t.replace(QLatin1Char(','), QLatin1Char('.')); // many technicians type a decimal comma
    if (t.isEmpty()) {
        why = QStringLiteral("Enter a value first.");
        return std::nullopt;
    }
    bool ok = false;
    const double v = t.toDouble(&ok); // QString::toDouble is locale-independent ('.' only)
    if (!ok || !std::isfinite(v)) {
        why = QStringLiteral("\"%1\" is not a number.").arg(t);
        return std::nullopt;
    }
    if (v < minimum || v > maximum) {
        why = QStringLiteral("%1 is outside %2 to %3.").arg(t, number(minimum), number(maximum));
        return std::nullopt;
    }
    return v;
}

// Falls with the code: 0 gives 4.5 V and 65535 gives 0 V. The vout nominal rises from 0 to 5.5 V,
// and the PWM level falls from 5.6 to 1.0 V.
double regulator_nominal(std::uint16_t code) { return 4.5 * (1.0 - code / 65535.0); }
double vout_nominal(std::uint16_t code) { return 5.5 * code / 65535.0; }
double pwm_level_nominal(std::uint16_t code) { return 5.6 - 4.6 * code / 65535.0; }

QString check_voltmeter_fullscale(double volts)
{
    if (std::fabs(volts / voltmeter_fs_nominal - 1) > gain_limit)
        return QStringLiteral("%1 V is outside %2 V to %3 V, the readings the 5 V outputs can give: the meter cannot "
                              "hold that calibration. Check the DVM and its leads. Nothing was sent.")
            .arg(number(volts), number(voltmeter_fs_nominal * (1 - gain_limit)),
                 number(voltmeter_fs_nominal * (1 + gain_limit)));
    return {};
}

QString check_two_point(double low_volts, double high_volts, std::uint16_t low_code, std::uint16_t high_code,
                        double (*nominal)(std::uint16_t))
{
    const double span = double(high_code) - double(low_code);
    // Equal codes make span zero, so the slope is infinite or NaN and the isfinite test refuses
    // it.
    const double slope = (high_volts - low_volts) / span;
    const double nominal_slope = (nominal(high_code) - nominal(low_code)) / span;
    if (!std::isfinite(slope) || std::fabs(slope / nominal_slope - 1) > gain_limit) {
        const double span_volts = nominal(high_code) - nominal(low_code);
        // For falling nominals (regulator, PWM) span_volts is negative, so a and b come out
        // reversed; min and max put them back in order for the message.
        const double a = span_volts * (1 - gain_limit), b = span_volts * (1 + gain_limit);
        return QStringLiteral("The low and high readings (%1 V, %2 V) span %3 V, outside %4 V to %5 V: the meter "
                              "cannot hold that calibration. Repeat Set Low and Set High and read the DVM again. "
                              "Nothing was sent.")
            .arg(number(low_volts), number(high_volts), number(high_volts - low_volts), number(std::min(a, b)),
                 number(std::max(a, b)));
    }
    // The offset is judged only at the low point; the high point is already covered by the slope
    // test above.
    if (std::fabs(low_volts - nominal(low_code)) > output_offset_limit)
        return QStringLiteral("The low reading %1 V is outside %2 V to %3 V: the meter cannot hold that calibration. "
                              "Repeat Set Low and read the DVM again. Nothing was sent.")
            .arg(number(low_volts), number(nominal(low_code) - output_offset_limit),
                 number(nominal(low_code) + output_offset_limit));
    return {};
}

QString check_current_fullscale(double amps, double nominal_amps)
{
    // Written as a negation so that a NaN nominal is refused as well as zero.
    if (!(nominal_amps > 0))
        return QStringLiteral("Select a range and a digit first: no current is set.");
    if (!std::isfinite(amps) || std::fabs(amps / nominal_amps - 1) > gain_limit)
        return QStringLiteral("%1 A is outside %2 A to %3 A for the %4 A set: the meter cannot hold that "
                              "calibration. Check the current meter and the digit. Nothing was sent.")
            .arg(number(amps), number(nominal_amps * (1 - gain_limit)), number(nominal_amps * (1 + gain_limit)),
                 number(nominal_amps));
    return {};
}

QString check_heatsink_points(double t1, double t2)
{
    if (!(t2 - t1 >= heatsink_min_rise))
        return QStringLiteral("The second temperature (%1 C) must be at least 2 C above the first (%2 C); let the "
                              "heatsink warm up longer.")
            .arg(number(t2), number(t1));
    return {};
}

QString check_heatsink_slope(double t1, double t2, double meter_t1, double meter_t2)
{
    // Thermometer rise divided by sensor rise. If the sensor did not change, the slope is
    // non-finite and the calibration is refused.
    const double slope = (t2 - t1) / (meter_t2 - meter_t1);
    if (!std::isfinite(slope) || std::fabs(slope - 1) > heatsink_gain_limit)
        return QStringLiteral("The thermometer rose %1 C while the meter's sensor rose %2 C: a slope of %3, outside "
                              "%4 to %5. The meter cannot hold that calibration; check the probe's place and repeat "
                              "from Set T1. Nothing was sent.")
            .arg(number(t2 - t1), number(meter_t2 - meter_t1), number(slope), number(1 - heatsink_gain_limit),
                 number(1 + heatsink_gain_limit));
    return {};
}

} // namespace calibration
