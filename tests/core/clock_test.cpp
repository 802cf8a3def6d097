/*
 * Tests the replaceable application clock: ScopedClock installs a clock as app_clock() for its
 * scope and restores the previous one, and TDelay on a ManualClock advances that clock instead of
 * sleeping.
 */
#include "core/clock.h"
#include "core/delay.h"

#include <gtest/gtest.h>

TEST(Clock, ManualClockMovesOnlyByWaitsAndAdvances)
{
    ManualClock clock(1000);
    ScopedClock use(clock);
    EXPECT_EQ(app_clock().now_us(), 1000);
    TDelay(50); // a wait on a manual clock advances it instead of sleeping
    // 1000 µs plus 50 ms is 51000 µs.
    EXPECT_EQ(app_clock().now_us(), 51000);
    TDelay(0);
    EXPECT_EQ(app_clock().now_us(), 51000);
    clock.advance_ms(2);
    // 51000 µs plus 2 ms is 53000 µs, or 53 ms.
    EXPECT_EQ(app_clock().now_ms(), 53);
}

TEST(Clock, ScopedClockRestoresThePreviousClock)
{
    Clock *before = &app_clock();
    {
        ManualClock clock;
        ScopedClock use(clock);
        EXPECT_EQ(&app_clock(), &clock);
    }
    EXPECT_EQ(&app_clock(), before);
}

TEST(Clock, SteadyClockWaitLastsAtLeastTheTimeAsked)
{
    SteadyClock clock;
    const auto start = clock.now_us();
    clock.wait_ms(5);
    EXPECT_GE(clock.now_us() - start, 5000);
}
