#pragma once
// Durations of the timer ticks (and of the measurement exchanges inside them) for the
// --stats report: count, rate, median and 99th percentile.
//
// The memory is fixed, whatever the run's length: durations are counted in a histogram of
// bins_per_octave bins per doubling (each bin at most 1/128 of its value wide) from
// lowest_ms to highest_ms, plus one bin below and one above. Each bin keeps its count and the
// smallest and largest duration it received, so a percentile is exact when its bin holds one
// value (short runs, repeated values) and otherwise lies within the bin.

#include <QString>

#include <cstdint>
#include <vector>

class TickStatistics {
public:
    static constexpr int bins_per_octave = 128;
    static constexpr int lowest_exponent = -14;  // 2^-14 ms, about 61 ns
    static constexpr int highest_exponent = 20; // 2^20 ms, about 17 minutes
    static constexpr double lowest_ms = 1.0 / (1 << -lowest_exponent);
    static constexpr double highest_ms = 1 << highest_exponent;

    TickStatistics();

    // Durations that are not finite are not counted; negative ones count as 0.
    void add(double duration_ms);
    std::uint64_t count() const { return count_; }
    // The p-th percentile (0-100) by nearest rank, to within its bin; 0 without samples.
    double percentile(double p) const;
    double median() const { return percentile(50); }
    double mean() const { return count_ ? sum_ / static_cast<double>(count_) : 0; }

private:
    struct Bin {
        std::uint64_t count = 0;
        double low = 0;  // smallest duration counted here
        double high = 0; // largest duration counted here
    };
    static std::size_t bin_index(double duration_ms);

    std::vector<Bin> bins_; // sized once, in the constructor
    std::uint64_t count_ = 0;
    double sum_ = 0;
};

// "ticks=<n> ticks_per_s=<x> median_ms=<x> p99_ms=<x>"
QString stats_line(const TickStatistics &ticks, double elapsed_s);
