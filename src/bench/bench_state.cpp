/*
 * Widget-free helpers for the bench state machine: status dots, each state's timer interval, and
 * the heatsink poll schedule.
 */
#include "bench/bench_state.h"

QString dotted_status(const QString &text, int count)
{
    QString s = text;
    for (int i = 0; i < count; ++i)
        s += QStringLiteral(" .");
    return s;
}

int timer_interval_for(BenchState state, int requested_ms)
{
    if (requested_ms == poll_interval_ms &&
        (state == BenchState::measuring || state == BenchState::sweep_starting || state == BenchState::sweeping ||
         state == BenchState::sweep_ending))
        return 0;
    return requested_ms;
}

bool heatsink_poll_due(long long elapsed_ms)
{
    if (elapsed_ms < 0)
        return true; // the clock went back: poll rather than wait for ever
    // For example, 7000 ms gives 7 > 5, so a poll is due; 65000 ms gives 65 % 60 = 5, so none is.
    return (elapsed_ms / 1000) % 60 > 5;
}
