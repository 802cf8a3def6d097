#include "bench/tick_statistics.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int octaves = TickStatistics::highest_exponent - TickStatistics::lowest_exponent;
// Bin 0 takes everything below lowest_ms, the last bin everything from highest_ms on.
constexpr std::size_t bin_count = static_cast<std::size_t>(octaves) * TickStatistics::bins_per_octave + 2;
} // namespace

TickStatistics::TickStatistics() : bins_(bin_count) {}

std::size_t TickStatistics::bin_index(double duration_ms)
{
    if (!(duration_ms >= lowest_ms))
        return 0;
    if (duration_ms >= highest_ms)
        return bin_count - 1;
    // duration = m * 2^e with m in [0.5, 1): the octave is e, and the bin within it is the
    // linear position of m in that octave.
    int e = 0;
    const double m = std::frexp(duration_ms, &e);
    const int sub = std::min(bins_per_octave - 1, static_cast<int>((2 * m - 1) * bins_per_octave));
    return 1 + static_cast<std::size_t>(e - 1 - lowest_exponent) * bins_per_octave + static_cast<std::size_t>(sub);
}

void TickStatistics::add(double duration_ms)
{
    if (!std::isfinite(duration_ms))
        return;
    duration_ms = std::max(duration_ms, 0.0);
    Bin &bin = bins_[bin_index(duration_ms)];
    if (bin.count == 0 || duration_ms < bin.low)
        bin.low = duration_ms;
    if (bin.count == 0 || duration_ms > bin.high)
        bin.high = duration_ms;
    ++bin.count;
    ++count_;
    sum_ += duration_ms;
}

double TickStatistics::percentile(double p) const
{
    if (count_ == 0)
        return 0;
    const double n = static_cast<double>(count_);
    const double rank = std::clamp(std::ceil(p / 100.0 * n), 1.0, n);
    const auto wanted = static_cast<std::uint64_t>(rank);
    std::uint64_t below = 0;
    for (const Bin &bin : bins_) {
        if (below + bin.count < wanted) {
            below += bin.count;
            continue;
        }
        // The rank's place among this bin's durations, spread evenly from its smallest to
        // its largest: exact for a bin of one value, within the bin otherwise.
        if (bin.count == 1)
            return bin.low;
        const double position = static_cast<double>(wanted - below - 1) / static_cast<double>(bin.count - 1);
        return bin.low + (bin.high - bin.low) * position;
    }
    return bins_.back().high; // not reached: the counts add up to count_
}

QString stats_line(const TickStatistics &ticks, double elapsed_s)
{
    // A rate needs at least two ticks to span any time.
    const double rate = elapsed_s > 0 && ticks.count() > 1 ? static_cast<double>(ticks.count()) / elapsed_s : 0;
    return QStringLiteral("ticks=%1 ticks_per_s=%2 median_ms=%3 p99_ms=%4")
        .arg(ticks.count())
        .arg(QString::number(rate, 'f', 1), QString::number(ticks.median(), 'f', 4),
             QString::number(ticks.percentile(99), 'f', 4));
}
