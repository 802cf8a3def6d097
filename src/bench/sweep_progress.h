#pragma once
// Progress of a running sweep, free of widgets: how many points are done, how many remain, the
// share done and the time left. The time left comes from the measured time of the recent
// points (their median), so it holds for every sweep kind and any settling time, and one long
// point (a pause, a dialog) does not spoil it.

#include "bench/sweep_engine.h"

#include <QString>

#include <deque>

// Points a running sweep still takes (ticks of state 5), as its plain rules give them from where
// it stands; Maximum dY may add retries, so with it the count is a lower bound.
struct RemainingPoints {
    long long points = 0;
    bool lower_bound = false;
    bool capped = false; // more than the limit: not counted to the end
};
RemainingPoints remaining_sweep_points(const SweepState &state, long long limit = 200000);

class SweepProgress {
public:
    static constexpr int recent_points = 9;

    // START: the clock now and what one point is expected to cost before any was measured.
    void start(double now_ms, double expected_point_ms);
    // A point (accepted or retried) has been handled; the time since the previous one is its cost.
    void point_done(double now_ms);
    void set_remaining(const RemainingPoints &remaining) { remaining_ = remaining; }
    const RemainingPoints &remaining() const { return remaining_; }

    long long done() const { return done_; }
    // Median of the recent points' times (the expected cost before the first), ms.
    double point_ms() const;
    // Share done, 0 to 1; -1 when the remaining points are not known.
    double fraction() const;
    // Seconds left; -1 when not known.
    double seconds_left() const;
    // "12 of 30 points, about 40 s left" ("at least 30" and "at least 40 s" under Maximum dY).
    QString text() const;

private:
    double last_ms_ = 0;
    double expected_ms_ = 0;
    long long done_ = 0;
    std::deque<double> recent_;
    RemainingPoints remaining_;
};
