/*
 * Turns raw command-line sweep option values into either an accepted value or a one-line refusal.
 * The sweep engine's name lookup and its list of step counts supply what is accepted, so the
 * accepted values match the Sweep page's lists.
 */
#include "bench/sweep_option_checks.h"

#include "bench/sweep_engine.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

QString sweep_source_option_problem(const QString &name, int *index)
{
    const int source = sweep_source_index(name);
    if (index)
        *index = source;
    if (source < 0)
        return QStringLiteral("--sweep-source: unknown sweep variable \"%1\"").arg(name);
    return {};
}

QString sweep_steps_option_problem(int steps)
{
    const std::vector<int> &counts = sweep_step_counts();
    if (std::find(counts.begin(), counts.end(), steps) != counts.end())
        return {};
    QStringList offered;
    for (int n : counts)
        offered << QString::number(n);
    return QStringLiteral("--steps: %1 is not one of %2").arg(steps).arg(offered.join(QStringLiteral(", ")));
}

QString sweep_meter_option_problem(int meter, int meter_count)
{
    if (meter >= 1 && meter <= meter_count)
        return {};
    return QStringLiteral("--meter: there is no meter %1 (%2 found)").arg(meter).arg(meter_count);
}

std::optional<int> settling_option_ms(double seconds, QString *problem)
{
    const double hundredths = seconds * 100;
    // The negated range test also refuses NaN. A time of 1.234 s gives 123.4 hundredths, which is
    // 0.4 from a whole number, so it is refused.
    if (!(seconds >= 0 && seconds <= 4) || std::abs(hundredths - std::round(hundredths)) > 1e-6) {
        if (problem)
            *problem = QStringLiteral("--settling: %1 s is not a settling time of the meters (0 to 4 s in steps of 10 ms)")
                           .arg(seconds, 0, 'g', 15);
        return std::nullopt;
    }
    // Rounding the hundredths absorbs binary error: 0.07 s gives 7.000000000000001, which is read
    // as 7 and returned as 70 ms.
    return int(std::lround(hundredths)) * 10;
}
