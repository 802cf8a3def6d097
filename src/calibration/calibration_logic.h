#pragma once
// The calibration program's arithmetic, without widgets: the value display, the nominal
// current of a load setting, the check of a typed reading, and the limits of what the
// meter's calibration constants can hold.

#include <QString>

#include <cstdint>
#include <optional>

namespace calibration {

// A reading or value as the pages show it: 2 decimals from 10 up, 3 from 1, then mV with
// 1 to 3 decimals, then uV with 1; below 1 uV (negatives too) "0 u" and the unit.
QString format_value(double v, const QString &unit);

// The load current a range and digit stand for: digit x 10^(1 - range) A (plus 1e-15, so a
// decade value never rounds down when it is encoded); 0 for digit 0.
double nominal_current(int range, int digit);

// The typed text of an entry field read as a number within [minimum, maximum]; empty with
// `why` set when the text is empty, not a number or outside the limits. A comma is read as
// the decimal point.
std::optional<double> read_entry(const QString &text, double minimum, double maximum, QString &why);

// ---- What the meter's calibration constants can hold ----
// The firmware ignores a calibration command that would move a constant beyond these, so a
// reading that implies such a constant is a misread instrument, a wrong range or a loose lead:
// the window refuses it instead of sending it.
// Gains of the voltmeters and current meters, and the slopes of the two-point lines (outputs,
// regulator, PWM level): the parts' tolerances are a few percent, the constants hold +-10 %.
constexpr double gain_limit = 0.1;
// Offset of a two-point line at its low code: the output stages' offsets are tens of mV, the
// constant holds +-0.2 V.
constexpr double output_offset_limit = 0.2;   // V
// Slope of a heatsink sensor against the meter's present reading: the sensors' gain tolerance
// is a few percent, the constant holds +-20 %.
constexpr double heatsink_gain_limit = 0.2;
// The two temperature points must be this far apart, or the slope is mostly the
// thermometer's resolution.
constexpr double heatsink_min_rise = 2.0;     // degC
constexpr double voltmeter_fs_nominal = 5.0;  // V on both outputs while "VM FS" shows

// Nominal output of a raw code before calibration (the DAC spans its output linearly; the
// regulator's and the PWM level's low codes give their high voltages).
double regulator_nominal(std::uint16_t code);
double vout_nominal(std::uint16_t code);
double pwm_level_nominal(std::uint16_t code);

// Each check returns an empty text when the meter can hold the constant it would compute,
// else the reason it cannot.
QString check_voltmeter_fullscale(double volts);
QString check_two_point(double low_volts, double high_volts, std::uint16_t low_code, std::uint16_t high_code,
                        double (*nominal)(std::uint16_t));
QString check_current_fullscale(double amps, double nominal_amps);
QString check_heatsink_points(double t1, double t2);
// The slope the meter would compute from the thermometer's two points (t1, t2) and its own
// readings at those moments (meter_t1, meter_t2), relative to its present calibration.
QString check_heatsink_slope(double t1, double t2, double meter_t1, double meter_t2);

} // namespace calibration
