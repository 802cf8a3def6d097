#pragma once
// The load current track bars (control panel and master current window): four ranges
// ("100mA", "1A", "10A", "30A"), each track bar spanning four decades in 90-position segments.
// For range r the smallest step is d = 10^r x 1 uA.

#include <optional>

constexpr int track_range_count = 4;
constexpr int track_top_position = 370; // top of the first three ranges
constexpr int track_top_30a = 300;       // top of the fourth range for 30 A

// The smallest current step of a range (A).
double track_step(int range_index);
// Current at a track bar position (A); never negative.
double track_current(int position, int range_index);
// Position of a current on a range; empty when the current is beyond the range's four
// decades (the caller leaves the track bar where it is).
std::optional<double> track_position(double amps, int range_index);
// The range the panels select for a current: below 0.1 A "100mA", below 1 A "1A",
// 10 A or more the fourth range, otherwise "10A".
int track_range_for_current(double amps);
// Top position of the fourth range for a maximum current in A: 270 + the amperes.
int track_top_for_maximum(double maximum_current);
