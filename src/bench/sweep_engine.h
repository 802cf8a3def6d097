#pragma once
// The sweep arithmetic, free of widgets: the settings a sweep starts from, the running state
// of one sweep, one point (accept or retry under Maximum dY, the next value, the end test,
// the return pass and the step advance), the checks a sweep must pass before it starts, and
// the estimate of how many points the settings give and how long they take.
//
// Units: the sweep value is in the sweep variable's own unit (A, V, %, hz); a time sweep
// counts minutes, its start is the interval in seconds and its end the duration in minutes.

#include <QString>
#include <QStringList>

#include <vector>

// Index of the sweep variable ("Sweep Variable" list; the step list is the same without Time).
enum SweepSource : int {
    sweep_internal_load = 0,
    sweep_gpib_load = 1,
    sweep_gpib_supply = 2,
    sweep_regulator = 3,
    sweep_servo_value = 4,
    sweep_duty_cycle = 5,
    sweep_clock_frequency = 6,
    sweep_v1_plus = 7,
    sweep_v2_plus = 8,
    sweep_time = 9,
};
constexpr int sweep_source_count = 10;

// The names the "Sweep Variable" list shows, in index order.
const QStringList &sweep_source_names();
// Index of a name (case-insensitive), -1 when none matches.
int sweep_source_index(const QString &name);
// The step counts the "Steps" list offers.
const std::vector<int> &sweep_step_counts();
// The end test tolerance: a curve ends only once the value is this far past its end.
constexpr double sweep_end_tolerance = 1e-7;

// What the Sweep page holds when START is pressed.
struct SweepSettings {
    int source = sweep_internal_load;
    double start = 0.001; // unit of the sweep variable; a time sweep: interval, s
    double end = 0.1;     // a time sweep: duration, min
    int steps = 10;       // points per decade (log) or in the whole range (linear)
    bool log = true;
    bool max_dx_on = false;
    double max_dx = 0.1;
    bool max_dy_on = false;
    double max_dy = 10;
    bool bidirectional = false;
    bool append = false;
    int step_source = -1;            // -1: none chosen
    std::vector<double> step_values; // empty: no step variable
    QString max_dx_units = QStringLiteral("A");
    QString max_dy_units = QStringLiteral("%");
    QString step_units;
};

// Empty when the settings can run; otherwise a sentence naming the field that stops them.
QString validate_sweep_settings(const SweepSettings &s);

// Unit and range of a step variable (the Step Values field's limits); every step value must lie
// within them before a sweep starts.
struct StepBounds {
    const char *units;
    double minimum, maximum;
};
StepBounds step_variable_bounds(int step_source);

// The running state of one sweep.
struct SweepState {
    SweepSettings settings;
    double sweep_start = 0, sweep_end = 0; // exchanged by the return pass
    double sweep_value = 0;                // the value now applied
    double previous_sweep_value = 0;       // x of the last recorded point
    double y_value = 0, previous_y_value = 0;
    double dy_resolution = 1e-5;
    int curve_number = 1;
    int point_count = 0;
    bool descending = false;
    bool return_pass = false;
    bool stepping = false;
    int step_index = 1; // 1-based line of the step list now applied
    double step_value = 0;
    bool sweep_finished = false;
    bool step_advanced = false;
    int accepted_points = 0; // points recorded since START
    int retries = 0;         // points dropped under Maximum dY since START

    bool time_sweep() const { return settings.source == sweep_time; }
};

// The start of a sweep: copies the settings in, puts the value at the start (0 for a time
// sweep), the first step value in place, and numbers the first curve: 1, or the curve after
// previous_curve when appending.
void begin_sweep(SweepState &state, const SweepSettings &settings, int previous_curve);

// What one point did.
struct SweepPointResult {
    bool accepted = false; // record this point (x = recorded_x, in curve recorded_curve)
    double recorded_x = 0;
    int recorded_curve = 1;
    bool apply_sweep = false; // a new sweep value waits to be written to the meter
    bool apply_step = false;  // a new step value waits to be written to the meter
};

// One point of state 5, after the measurement: the Maximum dY rule, the increment, the end
// test, the return pass and the step list. The caller records the point when accepted.
SweepPointResult sweep_step(SweepState &state);

// The increment after a point recorded at state.sweep_value.
double sweep_increment(const SweepState &state);

// The state step's part of a step advance: a curve that ran downwards (the return pass of a
// bidirectional sweep) puts start and end back. Returns true when the sweep value changed.
bool sweep_step_advance(SweepState &state);

// Seconds a time sweep waits between points.
inline int time_sweep_interval_s(const SweepState &s)
{
    return int(s.sweep_start);
}

// How many points the settings give and roughly how long they take.
struct SweepEstimate {
    long long points = 0;
    double seconds = 0;
    bool lower_bound = false; // Maximum dY may add retries
    bool capped = false;      // more than max_points
};
constexpr long long sweep_estimate_max_points = 1000000;
// settle_ms: the settling time and exchange time one point costs.
SweepEstimate estimate_sweep(const SweepSettings &settings, double settle_ms);
// "19 points, about 2 s" (with "at least" under Maximum dY).
QString estimate_text(const SweepEstimate &e);
// Rough duration text: "12 s", "3 min", "1.5 h".
QString duration_text(double seconds);

// The sweep settings as key=value lines (and back), for the run journal.
QString sweep_settings_text(const SweepSettings &s);
bool sweep_settings_from_text(const QString &text, SweepSettings &s);
