// Progress of a running sweep without a window: the points left from where the sweep stands for
// each sweep kind, and the time left from the recent points' times, undisturbed by a pause.
#include "bench/sweep_progress.h"

#include <gtest/gtest.h>

namespace
{
// Ticks of state 5 a sweep takes from START to its end.
long long ticks_to_end(SweepState s)
{
    long long n = 0;
    while (!s.sweep_finished && n < 100000) {
        sweep_step(s);
        sweep_step_advance(s);
        ++n;
    }
    return n;
}
} // namespace

TEST(SweepProgress, PointsLeftMatchTheSweepForEveryKind)
{
    SweepSettings log_load; // 1 mA to 100 mA, Log, 10 steps: 19 points
    SweepSettings bidirectional_steps;
    bidirectional_steps.source = sweep_v1_plus;
    bidirectional_steps.log = false;
    bidirectional_steps.start = 0;
    bidirectional_steps.end = 2;
    bidirectional_steps.steps = 2;
    bidirectional_steps.bidirectional = true;
    bidirectional_steps.step_source = sweep_internal_load;
    bidirectional_steps.step_values = {0.01, 0.02, 0.05};
    SweepSettings time;
    time.source = sweep_time;
    time.log = false;
    time.start = 5;  // s
    time.end = 1;    // min
    for (const SweepSettings &settings : {log_load, bidirectional_steps, time}) {
        SweepState s;
        begin_sweep(s, settings, 0);
        const long long total = ticks_to_end(s);
        EXPECT_EQ(remaining_sweep_points(s).points, total) << settings.source;
        // Part way through, the points left and the points taken add up to the whole.
        for (long long taken = 1; taken < total; ++taken) {
            sweep_step(s);
            sweep_step_advance(s);
            ASSERT_EQ(remaining_sweep_points(s).points, total - taken) << settings.source << " after " << taken;
        }
    }
    EXPECT_EQ(remaining_sweep_points([] {
                  SweepState s;
                  begin_sweep(s, SweepSettings{}, 0);
                  return s;
              }(), 5).capped,
              true);
}

TEST(SweepProgress, TimeLeftFollowsTheRecentPointsAndShrugsOffAPause)
{
    SweepProgress p;
    p.start(1000, 50);
    p.set_remaining({10, false, false});
    EXPECT_DOUBLE_EQ(p.seconds_left(), 0.5); // the expected cost before any point was measured
    double now = 1000;
    for (int i = 0; i < 5; ++i)
        p.point_done(now += 250); // a manual settling time of 250 ms per point
    p.set_remaining({10, false, false});
    EXPECT_DOUBLE_EQ(p.point_ms(), 250);
    EXPECT_DOUBLE_EQ(p.seconds_left(), 2.5);
    EXPECT_NEAR(p.fraction(), 5.0 / 15.0, 1e-12);
    EXPECT_EQ(p.text(), "5 of 15 points, about 3 s left");
    p.point_done(now += 120000); // a two-minute pause inside one point
    p.point_done(now += 250);
    p.set_remaining({8, false, false});
    EXPECT_DOUBLE_EQ(p.seconds_left(), 2.0);
    p.set_remaining({8, true, false});
    EXPECT_EQ(p.text(), "7 of at least 15 points, at least 2 s left");
    p.set_remaining({0, false, true});
    EXPECT_DOUBLE_EQ(p.fraction(), -1);
    EXPECT_DOUBLE_EQ(p.seconds_left(), -1);
}
