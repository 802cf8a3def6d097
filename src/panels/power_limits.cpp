#include "panels/power_limits.h"

#include <cmath>

LoadLimitResult limit_internal_load(double load_current, double v2)
{
    if (load_current * v2 > internal_load_power_limit)
        return {internal_load_power_limit / v2, true};
    return {load_current, false};
}

double limit_regulator_voltage(double regulator_voltage, double i1)
{
    if (regulator_voltage * i1 >= regulator_power_limit)
        return regulator_limited_power / i1;
    return regulator_voltage;
}

// Compared with the cut value itself, not as a product: (100 / v2) x v2 can round to just
// above 100, which would mark a cut load again at every measurement.
bool internal_load_over_limit(double load_current, double v2)
{
    return v2 > 0 && load_current > internal_load_power_limit / v2;
}

bool regulator_over_limit(double regulator_voltage, double i1)
{
    return i1 > 0 && regulator_voltage > regulator_limited_power / i1;
}

bool HeatsinkLatch::update(double temperature)
{
    if (temperature < release_below)
        latched_ = false;
    if (temperature > set_above)
        latched_ = true;
    return latched_;
}

TemperatureLabel temperature_label(double temperature, bool latched)
{
    TemperatureLabel label;
    label.show_limit = latched;
    // nearbyint rounds ties to even in the default rounding mode; + 0.0 turns -0 into 0.
    label.degrees = std::isfinite(temperature) ? std::nearbyint(temperature) + 0.0 : temperature;
    label.red = latched || !(label.degrees < HeatsinkLatch::warn_at);
    return label;
}
