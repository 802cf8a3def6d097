#pragma once
// The command line of meterbench:
//   meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]
//              [--screenshot FILE] [--journal FILE] [--script FILE.bas | --run-script FILE.bas]
//              [--setup FILE.ems]
//              [--sweep [--sweep-source NAME] [--start X] [--end Y] [--steps K] [--log|--linear]
//                       [--meter K] [--max-dx X] [--max-dy Y] [--bidirectional] [--step-source NAME]
//                       [--step-values "A,B,..."] [--append] [--settling T] [--export FILE.csv]]
//   meterbench --list-runs | --export-run ID FILE.csv | --report ID FILE.pdf   (journal commands; no window)
//   meterbench --results URL --list-runs | --export-run UUID FILE.csv | --sync  (lab store commands)

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct AppOptions {
    int simulate = 0;            // virtual meters; 0: real hardware through libftdi
    bool headless = false;       // offscreen platform, live readings on stdout
    double quit_after_s = -1;    // close through the normal path after this long; <0: never
    bool stats = false;          // tick statistics at exit
    double sim_latency_ms = 1;   // USB round trip of the simulated bench
    QString screenshot;          // picture of the window taken just before --quit-after closes it
    QString script;              // a program to load into the Script page, which is shown
    bool run_script = false;     // run that program as soon as the bench is ready (--run-script FILE)

    bool sweep = false;                 // --sweep: run one sweep headless through the window, then quit
    QString sweep_source;               // --sweep-source NAME (one of the Sweep Variable items, case-insensitive;
                                        // held in the list's own spelling)
    std::optional<double> sweep_start, sweep_end;   // --start X, --end Y (engineering text accepted: 1m, 0.1)
    std::optional<int> sweep_steps;     // --steps K (1,2,5,10,20,50,100)
    std::optional<bool> sweep_log;      // --log / --linear
    std::optional<int> sweep_meter;     // --meter K (1-based meter panel)
    std::optional<double> max_dx;       // --max-dx X: Maximum dX checked, Max dX/Step = X
    std::optional<double> max_dy;       // --max-dy Y: Maximum dY checked, Max dY/Step = Y (unit of the Y-Axis 1)
    bool bidirectional = false;         // --bidirectional
    QString step_source;                // --step-source NAME (a Step Variable item, in the list's own spelling)
    std::optional<std::vector<double>> step_values; // --step-values "1,2,5" (engineering text each)
    bool append = false;                // --append: Append Data
    std::optional<double> settling_s;   // --settling T: every meter's manual settling time, s (auto settling off)
    QString export_file;                // --export FILE.csv
    bool list_runs = false;             // --list-runs
    std::optional<qint64> export_run_id; QString export_run_file;  // --export-run ID FILE.csv
    std::optional<qint64> report_run_id; QString report_file;      // --report ID FILE.pdf
    QString journal_path;               // --journal FILE (tests: a journal elsewhere than the default)
    QString setup_file;                 // --setup FILE.ems: a setup file loaded once the meters are up
    QString results;                    // --results URL: the lab results store (libpq connection text);
                                        // with a window it also replicates the journal there
    QString export_run_uuid;            // --results URL --export-run UUID FILE.csv
    bool sync = false;                  // --sync: send what waits in the journal to the store, exit
    bool results_command() const { return list_runs || export_run_id || !export_run_uuid.isEmpty() || sync; }
};

struct ParsedOptions {
    std::optional<AppOptions> options; // empty when the command line is wrong
    QString error;                     // what was wrong
};

ParsedOptions parse_app_options(const QStringList &arguments); // arguments[0] is the program
QString app_usage();

// Engineering text of the command line: a number with '.' as the point, optionally followed by
// one SI prefix (p, n, u or µ, m, k, M, G), as in "1m", "100k", "0.1", "2.5E-3". False for
// anything else, NaN and infinity included.
bool parse_engineering_text(const QString &text, double &value);
