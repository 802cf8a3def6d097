#pragma once
// Durations of the timer ticks (and of the measurement exchanges inside them) for the
// --stats report: count, rate, median and 99th percentile.

#include <QString>

#include <cstdint>
#include <vector>

class TickStatistics {
public:
    void add(double duration_ms) { durations_.push_back(duration_ms); }
    std::size_t count() const { return durations_.size(); }
    // The p-th percentile (0-100) by nearest rank; 0 without samples.
    double percentile(double p) const;
    double median() const { return percentile(50); }
    double mean() const;

private:
    std::vector<double> durations_;
};

// "ticks=<n> ticks_per_s=<x> median_ms=<x> p99_ms=<x>"
QString stats_line(const TickStatistics &ticks, double elapsed_s);
