#pragma once
// The command line's sweep options that need no Sweep page to check: the sweep variable's
// name, the step count, the meter number and the meters' settling time. Every front end that
// turns `--sweep` options into a sweep (the window, a run without widgets) asks these, so a
// refusal reads the same whichever runs it. Each returns empty when the option is fine, else
// the line to show ("--steps: 7 is not one of 1, 2, 5, 10, 20, 50, 100").

#include <QString>

#include <optional>

// --sweep-source NAME: the index of the sweep variable in *index when known.
QString sweep_source_option_problem(const QString &name, int *index);
// --steps K: one of the counts the Steps list offers.
QString sweep_steps_option_problem(int steps);
// --meter K (1-based) among the meter_count meters the sweep can act on.
QString sweep_meter_option_problem(int meter, int meter_count);
// --settling T (seconds): the settling track runs from 0 to 4 s in steps of 10 ms. The time in
// ms when T is one of its positions, else nullopt and *problem says why.
std::optional<int> settling_option_ms(double seconds, QString *problem);
