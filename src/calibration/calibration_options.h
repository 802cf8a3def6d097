#pragma once
// The command line of metercal (the same forms as meterbench's where they overlap):
//   metercal [--simulate [N]] [--seed N] [--headless] [--quit-after SECONDS]
//            [--screenshot FILE] [--page TITLE] [--self-test] [--help] [--version]

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct CalibrationOptions {
    int simulate = 0;          // virtual meters with seeded analog errors instead of real hardware
    std::uint64_t seed = 1;    // seed of the virtual meters' errors
    bool headless = false;     // offscreen platform, status on stdout
    double quit_after_s = -1;  // close after this long; <0: never
    QString screenshot;        // picture of the window taken just before --quit-after closes it
    QString page;              // title of the page shown first (before any meter is found)
    bool self_test = false;    // walk every page against a simulated meter, print the table, exit
};

struct ParsedCalibrationOptions {
    std::optional<CalibrationOptions> options; // empty when the command line is wrong
    QString error;
};

ParsedCalibrationOptions parse_calibration_options(const QStringList &arguments); // arguments[0] is the program
QString calibration_usage();
