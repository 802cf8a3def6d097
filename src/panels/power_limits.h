#pragma once
// Hardware protection applied when settings are sent: the internal load may dissipate at
// most 100 W, the regulator about 60 W, and each heatsink latches the meter into its safe
// state above 75 C until it has cooled below 70 C.

constexpr double internal_load_power_limit = 100; // W
constexpr double regulator_power_limit = 60;      // W
constexpr double regulator_limited_power = 60.06; // W, the value written back when cut

struct LoadLimitResult {
    double current; // A, the current to send
    bool limited;   // the requested current was cut
};

// Load current at output voltage v2: above 100 W the current becomes 100 / v2.
LoadLimitResult limit_internal_load(double load_current, double v2);

// Regulator voltage at input current i1: at 60 W or more the voltage becomes 60.06 / i1.
double limit_regulator_voltage(double regulator_voltage, double i1);

// Whether a setting already on the meter has gone over its limit at the operating point just
// measured, so that the apply step must cut it again. A value that sits at its cut value
// is not over: the load is over above 100 W, the regulator above the 60.06 W of its cut.
bool internal_load_over_limit(double load_current, double v2);
bool regulator_over_limit(double regulator_voltage, double i1);

// One heatsink's over-temperature latch with its hysteresis.
class HeatsinkLatch {
public:
    static constexpr double set_above = 75;    // C
    static constexpr double release_below = 70; // C
    static constexpr double warn_at = 65;       // C, the label turns red from here

    // Feeds one temperature reading (C); returns the latch state after it.
    bool update(double temperature);
    bool latched() const { return latched_; }
    void reset() { latched_ = false; }

private:
    bool latched_ = false;
};

// What a heatsink label shows: "LIMIT" while latched, else the temperature rounded to whole
// degrees (ties to even) and "C". It is red from 65 C as shown: the colour follows the number
// on the label, so 64.5 C reads "64C" in black and 64.6 C "65C" in red.
struct TemperatureLabel {
    const char *limit_text = "LIMIT";
    bool show_limit = false;
    bool red = false;
    double degrees = 0; // the whole degrees the label shows
};
TemperatureLabel temperature_label(double temperature, bool latched);

// The USB supply is healthy above 4.5 V; below that its label turns red.
constexpr double usb_voltage_healthy_above = 4.5; // V
