#pragma once
// The live readings a headless run prints once a second: one line per meter with its
// serial number, V1, I1, V2, I2 and the bench efficiency.

#include <QString>

#include <cstdio>

class SimBench;
class Tfm_px240;
class TickStatistics;

QString reading_line(int meter_number, const QString &serial, double v1, double i1, double v2, double i2,
                     double efficiency);
// Every meter of the window, one line each; "searching" while no meter has a panel.
QString readings_report(const Tfm_px240 &window);
// What a simulated meter's outputs were left at, for scripts that check the safe state:
// "sim <serial> load=.. vout1=.. vout2=.. regulator=.. pwm=0|1 suspended=0|1". The values
// are clamped as the driver clamps measured magnitudes, so a wire-float zero (which the
// meter decodes as 2^-127) reads 0.
QString sim_outputs_line(const QString &serial, double load_current, double vout1, double vout2, double regulator,
                         bool pwm_enabled, bool suspended);
// One sim_outputs_line per virtual meter of the bench, to `out`.
void print_sim_outputs(std::FILE *out, SimBench &bench);
// The --stats lines on stdout: the tick statistics over the time the timer ran ticks, and the
// link's share (what a tick's meter exchanges cost on average and the tick rate they allow).
void print_tick_statistics(const TickStatistics &ticks, const TickStatistics &link, double elapsed_s);
