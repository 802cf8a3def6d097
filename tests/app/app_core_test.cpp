// Window-free helpers of the application: status texts, timer pacing, heatsink poll timing,
// tick statistics and the command line.
#include "app/app_options.h"
#include "app/bench_state.h"
#include "app/tick_statistics.h"

#include <gtest/gtest.h>

TEST(BenchState, DottedStatusAndPacing)
{
    EXPECT_EQ(dotted_status(" Measuring", 0), " Measuring");
    EXPECT_EQ(dotted_status(" Searching for Meters", 3), " Searching for Meters . . .");

    // Working states run back to back; idle and searching keep their intervals.
    // The states ask for 5 ms (working), 500 ms (searching) and 800 ms (a postponed tick).
    EXPECT_EQ(poll_interval_ms, 5);
    EXPECT_EQ(search_interval_ms, 500);
    EXPECT_EQ(postponed_interval_ms, 800);
    EXPECT_EQ(timer_interval_for(BenchState::measuring, 5), 0);
    EXPECT_EQ(timer_interval_for(BenchState::sweeping, 5), 0);
    EXPECT_EQ(timer_interval_for(BenchState::idle, 5), 5);
    EXPECT_EQ(timer_interval_for(BenchState::searching, 500), 500);
    EXPECT_EQ(timer_interval_for(BenchState::measuring, 800), 800);
}

TEST(BenchState, HeatsinkPollUsesTheSecondsField)
{
    struct Case {
        long long elapsed_ms;
        bool due;
    };
    const Case cases[] = {{0, false}, {5999, false}, {6000, true}, {59999, true}, {61000, false}, {66000, true}, {-5, true}};
    for (const Case &c : cases)
        EXPECT_EQ(heatsink_poll_due(c.elapsed_ms), c.due) << c.elapsed_ms;
}

TEST(TickStatistics, PercentilesAndLine)
{
    TickStatistics stats;
    EXPECT_EQ(stats.median(), 0);
    for (int i = 100; i >= 1; --i)
        stats.add(i);
    EXPECT_EQ(stats.count(), 100u);
    EXPECT_EQ(stats.median(), 50);
    EXPECT_EQ(stats.percentile(99), 99);
    EXPECT_EQ(stats.percentile(100), 100);
    EXPECT_EQ(stats_line(stats, 2.0), "ticks=100 ticks_per_s=50.0 median_ms=50.0000 p99_ms=99.0000");

    TickStatistics one;
    one.add(0.5);
    EXPECT_EQ(stats_line(one, 0.0005), "ticks=1 ticks_per_s=0.0 median_ms=0.5000 p99_ms=0.5000");
}

TEST(AppOptions, ParsesTheCommandLine)
{
    const ParsedOptions all = parse_app_options({"meterbench", "--simulate", "5", "--headless", "--quit-after", "2.5",
                                                 "--stats", "--sim-latency", "0"});
    ASSERT_TRUE(all.options.has_value()) << all.error.toStdString();
    EXPECT_EQ(all.options->simulate, 5);
    EXPECT_TRUE(all.options->headless);
    EXPECT_DOUBLE_EQ(all.options->quit_after_s, 2.5);
    EXPECT_TRUE(all.options->stats);
    EXPECT_DOUBLE_EQ(all.options->sim_latency_ms, 0);

    const ParsedOptions shot = parse_app_options({"meterbench", "--screenshot", "window.png"});
    ASSERT_TRUE(shot.options.has_value());
    EXPECT_EQ(shot.options->screenshot, "window.png");

    const ParsedOptions longest = parse_app_options({"meterbench", "--quit-after", "1000000"});
    ASSERT_TRUE(longest.options.has_value()) << longest.error.toStdString();
    EXPECT_DOUBLE_EQ(longest.options->quit_after_s, 1e6);

    const ParsedOptions none = parse_app_options({"meterbench"});
    ASSERT_TRUE(none.options.has_value());
    EXPECT_EQ(none.options->simulate, 0);
    EXPECT_LT(none.options->quit_after_s, 0);
    EXPECT_DOUBLE_EQ(none.options->sim_latency_ms, 1);

    const QStringList bad[] = {
        {"meterbench", "--simulate"},            // value missing
        {"meterbench", "--simulate", "two"},     // not a number
        {"meterbench", "--simulate", "1.5"},     // not a whole number of meters
        {"meterbench", "--quit-after", "-1"},    // negative time
        {"meterbench", "--quit-after", "nan"},   // not a finite time
        {"meterbench", "--quit-after", "inf"},   // not a finite time
        {"meterbench", "--quit-after", "1e300"}, // would overflow the timer's milliseconds
        {"meterbench", "--quit-after", "2e6"},   // above the longest run it takes
        {"meterbench", "--sim-latency", "-2"},   // negative latency
        {"meterbench", "--sim-latency", "nan"},  // would poison the latency's integer cast
        {"meterbench", "--sim-latency", "1e300"},// far beyond any bench
        {"meterbench", "--simulate", "nan"},     // NaN is no meter count
        {"meterbench", "--verbose"},             // unknown option
        {"meterbench", "--screenshot"},          // file name missing
    };
    for (const QStringList &args : bad) {
        const ParsedOptions parsed = parse_app_options(args);
        EXPECT_FALSE(parsed.options.has_value()) << args.join(' ').toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
    }
}
