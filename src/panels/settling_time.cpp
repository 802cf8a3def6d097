#include "panels/settling_time.h"

#include <cmath>

namespace {
// Sense resistance of each current range in ohms (1 mohm on 30 A ... 10 kohm on 10 uA); times
// the capacitance in F and 1000 it gives the time constant in ms.
double range_factor(int range)
{
    static constexpr double factors[] = {0.001, 0.01, 0.1, 1, 10, 100, 1000, 10000};
    return (range >= 0 && range < 8) ? factors[range] : 0.0;
}
} // namespace

std::int16_t settling_time_ms(const SettlingInputs &in)
{
    double t;
    if (in.auto_settling) {
        const double time_constant = 1000.0 * range_factor(in.current_range) * in.input_capacitance;
        t = std::trunc(time_constant * 9.2) + 5;
    } else {
        t = in.fixed_settling_ms;
    }
    if (t > maximum_settling_ms)
        t = maximum_settling_ms;
    if (in.auto_settling && in.load_current == 0)
        t = 0;
    if (t < 0) // a negative fixed time from a hand-edited file means no wait
        t = 0;
    return static_cast<std::int16_t>(std::trunc(t));
}
