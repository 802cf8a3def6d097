#pragma once
// The command line of meterbench:
//   meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]
//              [--screenshot FILE] [--script FILE.bas [--run-script]]

#include <QString>
#include <QStringList>

#include <optional>

struct AppOptions {
    int simulate = 0;            // virtual meters; 0: real hardware through libftdi
    bool headless = false;       // offscreen platform, live readings on stdout
    double quit_after_s = -1;    // close through the normal path after this long; <0: never
    bool stats = false;          // tick statistics at exit
    double sim_latency_ms = 1;   // USB round trip of the simulated bench
    QString screenshot;          // picture of the window taken just before --quit-after closes it
    QString script;              // a program to load into the Script page, which is shown
    bool run_script = false;     // run that program as soon as the window's state machine can
};

struct ParsedOptions {
    std::optional<AppOptions> options; // empty when the command line is wrong
    QString error;                     // what was wrong
};

ParsedOptions parse_app_options(const QStringList &arguments); // arguments[0] is the program
QString app_usage();
