/*
 * Counts what a sweep has left by replaying its step rules on a copy, and paces the sweep by the
 * median of recently measured point times. The caller starts the clock with start, reports each
 * handled point with point_done and hands in the remaining count through set_remaining; fraction,
 * seconds_left and text then read both.
 */
#include "bench/sweep_progress.h"

#include <algorithm>
#include <vector>

RemainingPoints remaining_sweep_points(const SweepState &state, long long limit)
{
    RemainingPoints r;
    r.lower_bound = state.settings.max_dy_on;
    // A copy is stepped so the running sweep is untouched. Each pass of the loop counts one
    // state-5 tick, with no retries counted.
    SweepState s = state;
    s.settings.max_dy_on = false; // retries cannot be foreseen
    while (!s.sweep_finished) {
        if (r.points >= limit) {
            r.capped = true;
            break;
        }
        sweep_step(s);
        sweep_step_advance(s);
        ++r.points;
    }
    return r;
}

void SweepProgress::start(double now_ms, double expected_point_ms)
{
    *this = SweepProgress{};
    last_ms_ = now_ms;
    expected_ms_ = std::max(0.0, expected_point_ms);
}

void SweepProgress::point_done(double now_ms)
{
    ++done_;
    recent_.push_back(std::max(0.0, now_ms - last_ms_));
    if (int(recent_.size()) > recent_points)
        recent_.pop_front();
    last_ms_ = now_ms;
}

double SweepProgress::point_ms() const
{
    if (recent_.empty())
        return expected_ms_;
    std::vector<double> sorted(recent_.begin(), recent_.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // An even count averages the two middle times: 10, 20, 30 and 40 ms give 25 ms.
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double SweepProgress::fraction() const
{
    if (remaining_.capped)
        return -1;
    const long long total = done_ + remaining_.points;
    return total > 0 ? double(done_) / double(total) : 1.0;
}

double SweepProgress::seconds_left() const
{
    if (remaining_.capped)
        return -1;
    return double(remaining_.points) * point_ms() / 1000.0;
}

QString SweepProgress::text() const
{
    const QString at_least = remaining_.lower_bound ? QStringLiteral("at least ") : QString();
    if (remaining_.capped)
        return QStringLiteral("%1 points").arg(done_);
    return QStringLiteral("%1 of %2%3 points, %4%5 left")
        .arg(done_)
        .arg(at_least)
        .arg(done_ + remaining_.points)
        .arg(remaining_.lower_bound ? at_least : QStringLiteral("about "))
        .arg(duration_text(seconds_left()));
}
