/*
 * Sums, over all meters, the magnitudes of the channel powers marked input and of those marked
 * output, then derives the loss and the efficiency from the two sums.
 */
#include "panels/bench_totals.h"

#include <cmath>

double meter_power(const ChannelPowers &m, EfficiencyRole role)
{
    const int r = static_cast<int>(role);
    double sum = 0;
    if (m.role1 == r)
        sum += m.p1;
    if (m.role2 == r)
        sum += m.p2;
    return sum;
}

double efficiency_percent(double input_power, double output_power)
{
    // No input gives 0 instead of dividing by zero. Example: 0.04 W out of 100 W is 0.04 %, under
    // 0.05, so it reads 0.
    double efficiency = input_power == 0 ? 0 : output_power * 100 / input_power;
    if (efficiency > 100)
        efficiency = 100;
    if (efficiency < 0.05)
        efficiency = 0;
    return efficiency;
}

BenchTotals compute_bench_totals(const std::vector<ChannelPowers> &meters)
{
    BenchTotals t;
    for (const ChannelPowers &m : meters) {
        t.input_power += std::fabs(meter_power(m, EfficiencyRole::input));
        t.output_power += std::fabs(meter_power(m, EfficiencyRole::output));
    }
    t.power_loss = t.input_power - t.output_power;
    t.efficiency = efficiency_percent(t.input_power, t.output_power);
    return t;
}
