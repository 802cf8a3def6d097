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
// `why` set when the text is empty, not a number or outside the limits.
std::optional<double> read_entry(const QString &text, double minimum, double maximum, QString &why);

// ---- What the meter's calibration constants can hold ----
constexpr double gain_limit = 0.1;            // relative: gains and two-point slopes
constexpr double output_offset_limit = 0.2;   // V: a two-point line at its low code
constexpr double heatsink_gain_limit = 0.2;   // relative
constexpr double heatsink_min_rise = 2.0;     // degC between the two temperature points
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

} // namespace calibration
