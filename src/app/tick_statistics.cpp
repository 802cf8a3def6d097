/*
 * Stores every tick duration and computes the mean and nearest-rank percentiles from a sorted copy
 * of them.
 */
#include "app/tick_statistics.h"

#include <algorithm>
#include <cmath>

double TickStatistics::percentile(double p) const
{
    if (durations_.empty())
        return 0;
    std::vector<double> sorted = durations_;
    std::sort(sorted.begin(), sorted.end());
    // With 10 samples, p = 99 gives rank ceil(9.9) = 10 and so index 9, the largest; p = 50 gives
    // rank 5 and index 4; p = 0 gives rank 0, which is clamped to 1 and so gives the smallest.
    const double rank = std::ceil(p / 100.0 * sorted.size());
    const std::size_t index = static_cast<std::size_t>(std::clamp(rank, 1.0, double(sorted.size()))) - 1;
    return sorted[index];
}

double TickStatistics::mean() const
{
    if (durations_.empty())
        return 0;
    double sum = 0;
    for (double d : durations_)
        sum += d;
    return sum / durations_.size();
}

QString stats_line(const TickStatistics &ticks, double elapsed_s)
{
    // A rate needs at least two ticks to span any time.
    const double rate = elapsed_s > 0 && ticks.count() > 1 ? ticks.count() / elapsed_s : 0;
    return QStringLiteral("ticks=%1 ticks_per_s=%2 median_ms=%3 p99_ms=%4")
        .arg(ticks.count())
        .arg(QString::number(rate, 'f', 1), QString::number(ticks.median(), 'f', 4),
             QString::number(ticks.percentile(99), 'f', 4));
}
