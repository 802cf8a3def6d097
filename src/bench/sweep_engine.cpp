/*
 * Runs a sweep point by point and describes it as text. validate_sweep_settings checks the
 * settings and begin_sweep resets a SweepState from them. Then, on each tick, sweep_step reads
 * y_value from the state and decides whether the point is kept, what the next x is, and when a
 * curve, a return pass or a step line ends; sweep_step_advance follows it. estimate_sweep drives
 * the same two calls without Maximum dY to count points. sweep_settings_text and
 * sweep_settings_from_text write and read the key=value settings.
 */
#include "bench/sweep_engine.h"
#include "bench/sweep_record.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

const QStringList &sweep_source_names()
{
    // A name's position in this list is the source number used everywhere else here, including the
    // bounds table, sweep_source_index and the settings text, so the order must not change.
    static const QStringList names{QStringLiteral("Internal Load"),
                                   QStringLiteral("GPIB Load"),
                                   QStringLiteral("GPIB Supply"),
                                   QStringLiteral("Regulator"),
                                   QStringLiteral("Servo Value"),
                                   QStringLiteral("Duty Cycle"),
                                   QStringLiteral("Clock Frequency"),
                                   QStringLiteral("V1+"),
                                   QStringLiteral("V2+"),
                                   QStringLiteral("Time")};
    return names;
}

int sweep_source_index(const QString &name)
{
    const QStringList &names = sweep_source_names();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const std::vector<int> &sweep_step_counts()
{
    static const std::vector<int> counts{1, 2, 5, 10, 20, 50, 100};
    return counts;
}

StepBounds step_variable_bounds(int source)
{
    // Holds one entry per source below sweep_time, in the order of sweep_source_names; index 1
    // (GPIB Load), for example, allows 0 to 30 A. Any index outside 0..sweep_time-1 gets empty
    // units and a 0..0 range.
    static const StepBounds bounds[sweep_time] = {{"A", 0, 30},   {"A", 0, 30},  {"V", 0, 200},
                                                  {"V", 0, 4},    {"V", 0, 200}, {"%", 0, 100},
                                                  {"hz", 0, 5e7}, {"V", 0, 5},   {"V", 0, 5}};
    if (source < 0 || source >= sweep_time)
        return {"", 0, 0};
    return bounds[source];
}

QString validate_sweep_settings(const SweepSettings &s)
{
    const auto finite = [](double v) { return std::isfinite(v); };
    if (s.source < 0 || s.source >= sweep_source_count)
        return QStringLiteral("Choose a Sweep Variable.");
    // Every step value is checked before anything reaches a meter: a list edited into a value
    // its field would refuse (35 on a 5 V output) stops the sweep from starting.
    if (!s.step_values.empty() && s.step_source >= 0 && s.step_source < sweep_time) {
        const StepBounds b = step_variable_bounds(s.step_source);
        const QString name = sweep_source_names()[s.step_source];
        for (std::size_t i = 0; i < s.step_values.size(); ++i) {
            const double v = s.step_values[i];
            if (!finite(v) || v < b.minimum || v > b.maximum)
                return QStringLiteral("Step Values line %1: %2 is outside the range of %3 (%4 to %5 %6).")
                    .arg(i + 1)
                    .arg(v, 0, 'g', 15)
                    .arg(name)
                    .arg(b.minimum, 0, 'g', 15)
                    .arg(b.maximum, 0, 'g', 15)
                    .arg(QString::fromUtf8(b.units));
        }
    }
    // For a time sweep, start is the interval in seconds, while end and the sweep value are in
    // minutes, since the increment is start/60. Steps, Log and the dX/dY limits are not checked.
    if (s.source == sweep_time) {
        if (!finite(s.start) || s.start < 1)
            return QStringLiteral("Interval must be at least 1 sec for a time sweep.");
        if (!finite(s.end) || s.end < 0)
            return QStringLiteral("End Value must not be negative for a time sweep.");
        return {};
    }
    if (!finite(s.start))
        return QStringLiteral("Start Value is not a number.");
    if (!finite(s.end))
        return QStringLiteral("End Value is not a number.");
    if (s.steps <= 0)
        return QStringLiteral("Steps must be above 0.");
    if (s.log) {
        if (s.start <= 0)
            return QStringLiteral("Start Value must be above 0 for a Log sweep.");
        if (s.end <= 0)
            return QStringLiteral("End Value must be above 0 for a Log sweep.");
    }
    // Max dX must be above 0, but Max dY may be exactly 0. A NaN fails both checks because every
    // comparison with it is false.
    if (s.max_dx_on && !(finite(s.max_dx) && s.max_dx > 0))
        return QStringLiteral("Max dX/Step must be above 0 when Maximum dX is checked.");
    if (s.max_dy_on && !(finite(s.max_dy) && s.max_dy >= 0))
        return QStringLiteral("Max dY/Step must not be negative when Maximum dY is checked.");
    return {};
}

void begin_sweep(SweepState &state, const SweepSettings &settings, int previous_curve)
{
    // Only dy_resolution survives the reset; every other field returns to its default before the
    // settings are copied in.
    const double dy_resolution = state.dy_resolution;
    state = SweepState{};
    state.dy_resolution = dy_resolution;
    state.settings = settings;
    state.sweep_start = settings.start;
    state.sweep_end = settings.end;
    // A time sweep counts elapsed minutes from 0; any other source starts at its start value.
    state.sweep_value = settings.source == sweep_time ? 0.0 : settings.start;
    state.previous_sweep_value = state.sweep_value;
    state.stepping = !settings.step_values.empty();
    // step_index is 1-based and counts lines of step_values, so the first line's value is used at
    // once.
    state.step_index = 1;
    state.step_value = state.stepping ? settings.step_values.front() : 0.0;
    // With append, curves go on after the previous number (clamped to 0..max_curve_number);
    // otherwise numbering restarts at 1.
    state.curve_number = settings.append ? next_curve_number(std::clamp(previous_curve, 0, max_curve_number)) : 1;
}

double sweep_increment(const SweepState &s)
{
    double d = 0;
    // The log step is a tenth of the top of the current decade times 10/steps. The 1e-8 nudge in
    // the direction of travel puts a value on a decade edge into the decade ahead. With steps 10,
    // going up from 1 gives 1, 2 … 10, then 20, 30; going down from 10 gives 9, 8.
    if (s.settings.log && !s.time_sweep()) {
        const double e = s.descending ? s.sweep_value - 1e-8 : s.sweep_value + 1e-8;
        if (!(e > 0))
            return 0; // below zero a log sweep has no next value; the caller ends the curve
        const double l = std::log10(e);
        // trunc rounds toward zero, so below 1 one is subtracted to get the floor: for e 0.5,
        // log10 is -0.30, trunc gives 0 and k is -1, so the step is 1/steps.
        const int k = e >= 1 ? int(std::trunc(l)) : int(std::trunc(l)) - 1;
        d = std::pow(10.0, k) * 10.0 / s.settings.steps;
        if (s.settings.max_dx_on && d > s.settings.max_dx)
            d = s.settings.max_dx;
        if (s.descending)
            d = -d;
    } else {
        // Example: a linear sweep from 0 to 10 with 5 steps moves by 2, and from 10 to 0 by -2. A
        // time sweep with a 30 s interval moves 0.5 min. Max dX clamps only the size and keeps the
        // direction.
        d = s.time_sweep() ? s.sweep_start / 60.0 : (s.sweep_end - s.sweep_start) / s.settings.steps;
        if (!s.time_sweep() && s.settings.max_dx_on && std::abs(d) > s.settings.max_dx)
            d = s.descending ? -s.settings.max_dx : s.settings.max_dx;
    }
    return d;
}

SweepPointResult sweep_step(SweepState &s)
{
    SweepPointResult r;
    // On the first point of a curve, the direction is fixed and the point's own x and y become the
    // reference. Its dx is then 0, so Maximum dY can never drop it.
    if (s.point_count == 0) {
        s.descending = !(s.sweep_end > s.sweep_start);
        s.previous_sweep_value = s.sweep_value;
        s.previous_y_value = s.y_value;
    }
    ++s.point_count;
    bool accept = true;

    // Maximum dY: a point whose y moved too far is dropped, and the sweep retries at a value
    // between the last recorded point and the dropped one. The retry stops once x moves by
    // less than the y quantity's resolution, so the curve always advances.
    const double dy = s.y_value - s.previous_y_value;
    const double dx = s.sweep_value - s.previous_sweep_value;
    if (s.settings.max_dy_on && !s.time_sweep() && std::abs(dy) > s.settings.max_dy &&
        std::abs(dx) > s.dy_resolution) {
        // Example: last kept point x 1, y 0; measured x 2, y 5; max_dy 1. The slope is 5, h =
        // 0.99·1/5 = 0.198, and the retry is at x 1.198.
        const double slope = dx != 0 ? dy / dx : 1.0;
        const double h = slope != 0 ? 0.99 * s.settings.max_dy / std::abs(slope) : 0.99 * s.settings.max_dy;
        s.sweep_value = s.descending ? s.previous_sweep_value - h : s.previous_sweep_value + h;
        accept = false;
        ++s.retries;
    }

    double d = 0;
    if (accept) {
        // A kept point is recorded at the x where it was measured. The references move to it
        // before the next x is computed, so the next dX and dY are taken from this point.
        s.previous_y_value = s.y_value;
        r.accepted = true;
        r.recorded_x = s.sweep_value;
        r.recorded_curve = s.curve_number;
        ++s.accepted_points;
        d = sweep_increment(s);
        s.previous_sweep_value = s.sweep_value;
        s.sweep_value += d;
    }

    // End test. A curve whose increment does not move the value (start equal to end, a value
    // too large for the step to change it) ends rather than repeating one point for ever.
    bool ended;
    // The tolerance lets a value that reaches the end only up to rounding (0.1 added many times)
    // still count as inside the sweep.
    if (s.time_sweep())
        ended = s.sweep_value > s.sweep_end + sweep_end_tolerance;
    else if (!s.descending)
        ended = s.sweep_value > s.sweep_end + sweep_end_tolerance;
    else
        ended = s.sweep_value < s.sweep_end - sweep_end_tolerance;
    if (accept && s.sweep_value == s.previous_sweep_value)
        ended = true;
    if (!std::isfinite(s.sweep_value))
        ended = true;
    // Under Maximum dY a refined point lies off the grid, so the next nominal value can pass the
    // end although the end itself was never measured: the end value becomes the last point.
    if (ended && accept && s.settings.max_dy_on && !s.time_sweep() && std::isfinite(s.sweep_value)) {
        const bool end_still_ahead = s.descending ? r.recorded_x > s.sweep_end + sweep_end_tolerance
                                                  : r.recorded_x < s.sweep_end - sweep_end_tolerance;
        if (end_still_ahead) {
            s.sweep_value = s.sweep_end;
            d = s.sweep_end - r.recorded_x;
            ended = false;
        }
    }

    if (!ended) {
        r.apply_sweep = true;
        return r;
    }
    // At the end of a forward pass with Bidirectional on, the return begins. Subtracting d steps
    // back to the last measured x, start and end swap, and point_count 0 makes the next sweep_step
    // work out the direction again. Example: 0 to 10 by 2 overshoots to 12, comes back to 10, and
    // then sweeps 10 down to 0 as the next curve.
    if (s.settings.bidirectional && !s.return_pass && !s.time_sweep()) {
        s.point_count = 0;
        s.sweep_value -= d; // back to the last point, measured again as the return's first
        std::swap(s.sweep_start, s.sweep_end);
        s.curve_number = next_curve_number(s.curve_number);
        s.return_pass = true;
        r.apply_sweep = true;
    } else if (s.stepping) {
        // Each new step line restarts x at the current sweep_start and becomes a new curve. After
        // the last line, step_value returns to the first line's value and the sweep finishes
        // without apply_sweep.
        s.sweep_value = s.sweep_start;
        ++s.step_index;
        const int lines = int(s.settings.step_values.size());
        // step_index is 1-based, so it passes lines only after the last line; otherwise element
        // step_index-1 is that line's value.
        if (s.step_index > lines) {
            s.step_value = s.settings.step_values.front();
            s.sweep_finished = true;
        } else {
            s.step_value = s.settings.step_values[s.step_index - 1];
            r.apply_sweep = true;
            r.apply_step = true;
            s.curve_number = next_curve_number(s.curve_number);
            s.point_count = 0;
            s.step_advanced = true;
        }
    } else {
        s.sweep_finished = true;
    }
    return r;
}

// Acts only on the tick right after sweep_step moved to a new step line. If the curve that just
// ended was descending, start and end swap back, return_pass is cleared and x restarts at the new
// start; true only in that case.
bool sweep_step_advance(SweepState &s)
{
    if (!s.step_advanced)
        return false;
    s.step_advanced = false;
    if (!s.descending)
        return false;
    s.descending = false;
    std::swap(s.sweep_start, s.sweep_end);
    s.return_pass = false;
    s.sweep_value = s.sweep_start;
    return true;
}

SweepEstimate estimate_sweep(const SweepSettings &settings, double settle_ms)
{
    SweepEstimate e;
    // The simulation below turns Maximum dY off, and dropped points only add to the count, so with
    // it on the result is a minimum. Time sweeps never apply Maximum dY.
    e.lower_bound = settings.max_dy_on && settings.source != sweep_time;
    if (!validate_sweep_settings(settings).isEmpty())
        return e;
    if (settings.source == sweep_time) {
        // One point per interval, the last at or before the duration.
        const double interval_min = settings.start / 60.0;
        // Example: a 30 s interval (0.5 min) over 10 min gives floor(10/0.5)+1 = 21 points, times
        // the step lines, and 21 × 30 = 630 s.
        e.points = (long long)(std::floor((settings.end + sweep_end_tolerance) / interval_min)) + 1;
        e.points *= std::max<long long>(1, (long long)settings.step_values.size());
        e.seconds = double(e.points) * settings.start;
        return e;
    }
    SweepState s;
    SweepSettings plain = settings;
    plain.max_dy_on = false;
    begin_sweep(s, plain, 0);
    // The same calls as a real run, one point per tick. Hitting sweep_estimate_max_points stops
    // the loop and marks the estimate capped.
    while (!s.sweep_finished && e.points < sweep_estimate_max_points) {
        sweep_step(s);
        sweep_step_advance(s);
        ++e.points; // every tick of state 5 handles one point
    }
    e.capped = !s.sweep_finished;
    e.seconds = double(e.points + 1) * settle_ms / 1000.0; // state 3 settles the start once
    return e;
}

QString duration_text(double seconds)
{
    // Work that is left never reads "0 s": a fraction of a second reads "1 s".
    if (seconds > 0 && seconds < 1)
        return QStringLiteral("1 s");
    // Examples: 89.6 s reads "90 s", 120 s reads "2 min", 5400 s reads "1.5 h", and a negative
    // value reads "0 s".
    if (seconds < 90)
        return QStringLiteral("%1 s").arg(std::max(0LL, std::llround(seconds)));
    if (seconds < 90 * 60)
        return QStringLiteral("%1 min").arg(std::llround(seconds / 60));
    return QStringLiteral("%1 h").arg(QString::number(seconds / 3600, 'f', 1));
}

QString estimate_text(const SweepEstimate &e)
{
    if (e.points == 0)
        return QStringLiteral("no points");
    // Reads, for example, "at least 12 points, about 2 min", "1 point, about 1 s" or "over N
    // points, about …" when capped.
    QString points = e.capped ? QStringLiteral("over %1 points").arg(e.points)
                              : QStringLiteral("%1%2 point%3")
                                    .arg(e.lower_bound ? QStringLiteral("at least ") : QString())
                                    .arg(e.points)
                                    .arg(e.points == 1 ? QString() : QStringLiteral("s"));
    return points + QStringLiteral(", about ") + duration_text(e.seconds);
}

namespace
{
QString num(double v)
{
    // Fifteen significant digits, so a value typed as a short decimal (0.1, 2.5) reads back as the
    // same double.
    return QString::number(v, 'g', 15);
}
QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

QString sweep_settings_text(const SweepSettings &s)
{
    QStringList steps;
    for (double v : s.step_values)
        steps << num(v);
    // One key=value line per field, in the format that sweep_settings_from_text reads. An
    // out-of-range source writes an empty name through value(). Step source -1 writes nothing
    // after "=", which the reader turns back into -1. Step values are separated by spaces.
    QStringList lines{
        QStringLiteral("sweep source=") + sweep_source_names().value(s.source),
        QStringLiteral("sweep start=") + num(s.start),
        QStringLiteral("sweep end=") + num(s.end),
        QStringLiteral("steps=") + QString::number(s.steps),
        QStringLiteral("log sweep=") + flag(s.log),
        QStringLiteral("max dx on=") + flag(s.max_dx_on),
        QStringLiteral("max dx=") + num(s.max_dx),
        QStringLiteral("max dy on=") + flag(s.max_dy_on),
        QStringLiteral("max dy=") + num(s.max_dy),
        QStringLiteral("bidirectional=") + flag(s.bidirectional),
        QStringLiteral("append=") + flag(s.append),
        QStringLiteral("step source=") +
            (s.step_source >= 0 ? sweep_source_names().value(s.step_source) : QString()),
        QStringLiteral("step values=") + steps.join(QLatin1Char(' ')),
    };
    return lines.join(QLatin1Char('\n'));
}

bool sweep_settings_from_text(const QString &text, SweepSettings &out)
{
    // Works on a copy of out, so keys missing from the text keep the caller's values, and out
    // changes only if at least one known key was read. Bad or non-finite numbers, steps of 0 or
    // less and unknown sweep source names leave the field as it was; a flag is true only for
    // exactly "1".
    SweepSettings s = out;
    bool any = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        // Lines without "=", or with "=" first (an empty key), are skipped.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        bool ok = true;
        const auto real = [&](double &field) {
            const double v = value.toDouble(&ok);
            if (ok && std::isfinite(v))
                field = v;
        };
        if (key == QLatin1String("sweep source")) {
            const int i = sweep_source_index(value);
            if (i >= 0)
                s.source = i;
        } else if (key == QLatin1String("sweep start"))
            real(s.start);
        else if (key == QLatin1String("sweep end"))
            real(s.end);
        else if (key == QLatin1String("steps")) {
            const int n = value.toInt(&ok);
            if (ok && n > 0)
                s.steps = n;
        } else if (key == QLatin1String("log sweep"))
            s.log = value == QLatin1String("1");
        else if (key == QLatin1String("max dx on"))
            s.max_dx_on = value == QLatin1String("1");
        else if (key == QLatin1String("max dx"))
            real(s.max_dx);
        else if (key == QLatin1String("max dy on"))
            s.max_dy_on = value == QLatin1String("1");
        else if (key == QLatin1String("max dy"))
            real(s.max_dy);
        else if (key == QLatin1String("bidirectional"))
            s.bidirectional = value == QLatin1String("1");
        else if (key == QLatin1String("append"))
            s.append = value == QLatin1String("1");
        else if (key == QLatin1String("step source"))
            s.step_source = value.isEmpty() ? -1 : sweep_source_index(value);
        else if (key == QLatin1String("step values")) {
            // The list is replaced, not merged, and tokens that do not parse as finite numbers are
            // dropped: "1 x 3" gives 1 and 3.
            s.step_values.clear();
            for (const QString &v : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const double d = v.toDouble(&ok);
                if (ok && std::isfinite(d))
                    s.step_values.push_back(d);
            }
        } else
            continue;
        any = true;
    }
    if (any)
        out = s;
    return any;
}
