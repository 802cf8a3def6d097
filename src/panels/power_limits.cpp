#include "panels/power_limits.h"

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
    label.red = temperature >= HeatsinkLatch::warn_at;
    return label;
}
