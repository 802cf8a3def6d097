#pragma once
// The live readings a headless run prints once a second: one line per meter with its
// serial number, V1, I1, V2, I2 and the bench efficiency.

#include <QString>

class Tfm_px240;

QString reading_line(int meter_number, const QString &serial, double v1, double i1, double v2, double i2,
                     double efficiency);
// Every meter of the window, one line each; "searching" while no meter has a panel.
QString readings_report(const Tfm_px240 &window);
