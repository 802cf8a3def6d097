#include "sim/converter_model.h"

#include <algorithm>
#include <cmath>

OperatingPoint ConverterModel::solve(const ConverterInputs &in) const
{
    OperatingPoint p;
    p.v1 = in.supply_voltage - in.regulator_voltage;
    // The regulator drops the difference at the input current; with no input voltage left
    // the converter stops and nothing flows.
    if (p.v1 <= 0.1) {
        p.v1 = std::max(p.v1, 0.0);
        return p;
    }
    double v2 = nominal_output + control_gain * in.control_voltage1;
    if (in.pwm_drives_output)
        v2 *= std::clamp(in.duty_cycle, 0.0, 1.0);
    p.v2 = std::max(v2, 0.0);

    const double drawn = std::max(in.internal_load_current, 0.0) + std::max(in.external_load_current, 0.0);
    p.i2 = p.v2 > 0 ? std::min(drawn, max_output_current) : 0.0;
    p.output_power = p.v2 * p.i2;

    const double i = p.i2;
    p.loss = quiescent_loss + linear_loss * i + resistive_loss * i * i;
    if (in.clock_running)
        p.loss += switching_loss * std::max(in.clock_frequency, 0.0);
    if (step_loss != 0 && i >= step_current)
        p.loss += step_loss;

    p.input_power = p.output_power + p.loss;
    p.i1 = p.input_power / p.v1;
    p.efficiency = p.input_power > 0 ? p.output_power / p.input_power : 0.0;

    // The internal load sinks its share of the output power; the regulator drops its voltage
    // at the input current.
    p.load_dissipation = drawn > 0 ? p.output_power * std::max(in.internal_load_current, 0.0) / drawn : 0.0;
    p.regulator_dissipation = std::max(in.regulator_voltage, 0.0) * p.i1;
    return p;
}

void Heatsink::advance(std::int64_t now_us, double power)
{
    if (now_us <= last_update_us)
        return;
    const double dt = double(now_us - last_update_us) * 1e-6; // s
    const double target = ambient + thermal_resistance * power;
    temperature = target + (temperature - target) * std::exp(-dt / time_constant);
    last_update_us = now_us;
}
