#pragma once
// Input power, output power, loss and efficiency of the bench from the channels each meter
// marks as input or output.

#include <vector>

enum class EfficiencyRole { ignore = 0, input = 1, output = 2 };

// P1 and P2 of one meter (W) with the role of each channel.
struct ChannelPowers {
    double p1 = 0, p2 = 0; // W
    int role1 = 1, role2 = 2; // 0 ignore, 1 input, 2 output
};

// Sum of the channel powers of one meter whose role matches.
double meter_power(const ChannelPowers &m, EfficiencyRole role);

struct BenchTotals {
    double input_power = 0;  // W
    double output_power = 0; // W
    double power_loss = 0;   // W
    double efficiency = 0;   // %
};

// Input and output are sums of magnitudes over all meters. Efficiency = output / input in %,
// 0 without input, clamped to 100 above and cut to 0 below 0.05 %.
BenchTotals compute_bench_totals(const std::vector<ChannelPowers> &meters);
double efficiency_percent(double input_power, double output_power);
