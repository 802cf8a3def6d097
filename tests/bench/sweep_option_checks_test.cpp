// The command-line sweep options checked without a Sweep page: what is accepted, and the line
// a refusal shows (the same for every front end that runs `--sweep`).
#include "bench/sweep_option_checks.h"
#include "bench/sweep_engine.h"

#include <gtest/gtest.h>

#include <limits>

TEST(SweepOptionChecks, SweepSourceByNameAnyCase)
{
    // -2 is neither a source index nor the -1 written for a refusal, so each EXPECT_EQ below shows
    // that the call wrote index.
    int index = -2;
    EXPECT_TRUE(sweep_source_option_problem(QStringLiteral("internal load"), &index).isEmpty());
    EXPECT_EQ(index, sweep_internal_load);
    EXPECT_TRUE(sweep_source_option_problem(QStringLiteral("Time"), &index).isEmpty());
    EXPECT_EQ(index, sweep_time);
    // "Load" is only part of a source name, so it is refused: only a whole name matches, in any
    // case.
    EXPECT_EQ(sweep_source_option_problem(QStringLiteral("Load"), &index),
              QStringLiteral("--sweep-source: unknown sweep variable \"Load\""));
    EXPECT_EQ(index, -1);
}

TEST(SweepOptionChecks, StepsOnlyTheCountsTheListOffers)
{
    for (int steps : sweep_step_counts())
        EXPECT_TRUE(sweep_steps_option_problem(steps).isEmpty()) << steps;
    // Zero, negatives and counts between or beyond the offered ones are all refused with the same
    // line.
    for (int steps : {0, 3, 7, 99, 101, -10})
        EXPECT_EQ(sweep_steps_option_problem(steps),
                  QStringLiteral("--steps: %1 is not one of 1, 2, 5, 10, 20, 50, 100").arg(steps));
}

TEST(SweepOptionChecks, MeterAmongThoseFound)
{
    // Meters count from 1 up to the number found, so 0 is refused, and with no meters found even
    // meter 1 is refused.
    EXPECT_TRUE(sweep_meter_option_problem(1, 1).isEmpty());
    EXPECT_TRUE(sweep_meter_option_problem(5, 5).isEmpty());
    EXPECT_EQ(sweep_meter_option_problem(3, 2), QStringLiteral("--meter: there is no meter 3 (2 found)"));
    EXPECT_EQ(sweep_meter_option_problem(0, 2), QStringLiteral("--meter: there is no meter 0 (2 found)"));
    EXPECT_EQ(sweep_meter_option_problem(1, 0), QStringLiteral("--meter: there is no meter 1 (0 found)"));
}

TEST(SweepOptionChecks, SettlingOnTheTrackPositionsOnly)
{
    struct Case {
        double seconds;
        // Refusals are 0.005 (under the 10 ms step), 0.123 (not a multiple of 10 ms), values past
        // 0 to 4 s, NaN and infinity. 0.29 must give exactly 290 although 0.29 has no exact binary
        // form.
        int ms; // -1: refused
    } cases[] = {{0, 0},       {0.01, 10},    {0.29, 290}, {1.5, 1500}, {4, 4000}, {0.005, -1},
                 {4.01, -1},   {-0.01, -1},   {0.123, -1}, {std::numeric_limits<double>::quiet_NaN(), -1},
                 {std::numeric_limits<double>::infinity(), -1}};
    for (const Case &c : cases) {
        QString problem;
        const std::optional<int> ms = settling_option_ms(c.seconds, &problem);
        if (c.ms < 0) {
            EXPECT_FALSE(ms.has_value()) << c.seconds;
            EXPECT_TRUE(problem.startsWith(QStringLiteral("--settling: "))) << qPrintable(problem);
            EXPECT_TRUE(problem.endsWith(QStringLiteral(" s is not a settling time of the meters (0 to 4 s in steps of 10 ms)")))
                << qPrintable(problem);
        } else {
            ASSERT_TRUE(ms.has_value()) << c.seconds;
            EXPECT_EQ(*ms, c.ms) << c.seconds;
            EXPECT_TRUE(problem.isEmpty());
        }
    }
    QString problem;
    // The loop checks only the start and end of the refusal, so the full line is checked once
    // here. It shows the value as given, 0.123.
    settling_option_ms(0.123, &problem);
    EXPECT_EQ(problem, QStringLiteral("--settling: 0.123 s is not a settling time of the meters (0 to 4 s in steps of 10 ms)"));
}
