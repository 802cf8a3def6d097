// Window-free helpers of the application: status texts, timer pacing, heatsink poll timing,
// tick statistics and the command line.
#include "app/app_options.h"
#include "bench/bench_state.h"
#include "bench/tick_statistics.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

TEST(BenchState, DottedStatusAndPacing)
{
    EXPECT_EQ(dotted_status(" Measuring", 0), " Measuring");
    EXPECT_EQ(dotted_status(" Searching for Meters", 3), " Searching for Meters . . .");

    // Working states run back to back; idle and searching keep their intervals.
    // The states ask for 5 ms (working), 500 ms (searching) and 800 ms (a postponed tick).
    EXPECT_EQ(poll_interval_ms, 5);
    EXPECT_EQ(search_interval_ms, 500);
    EXPECT_EQ(postponed_interval_ms, 800);
    EXPECT_EQ(timer_interval_for(BenchState::measuring, 5), 0);
    EXPECT_EQ(timer_interval_for(BenchState::sweeping, 5), 0);
    EXPECT_EQ(timer_interval_for(BenchState::idle, 5), 5);
    EXPECT_EQ(timer_interval_for(BenchState::searching, 500), 500);
    EXPECT_EQ(timer_interval_for(BenchState::measuring, 800), 800);
}

TEST(BenchState, HeatsinkPollUsesTheSecondsField)
{
    struct Case {
        long long elapsed_ms;
        bool due;
    };
    const Case cases[] = {{0, false}, {5999, false}, {6000, true}, {59999, true}, {61000, false}, {66000, true}, {-5, true}};
    for (const Case &c : cases)
        EXPECT_EQ(heatsink_poll_due(c.elapsed_ms), c.due) << c.elapsed_ms;
}

TEST(TickStatistics, PercentilesAndLine)
{
    TickStatistics stats;
    EXPECT_EQ(stats.median(), 0);
    for (int i = 100; i >= 1; --i)
        stats.add(i);
    EXPECT_EQ(stats.count(), 100u);
    EXPECT_EQ(stats.median(), 50);
    EXPECT_EQ(stats.percentile(99), 99);
    EXPECT_EQ(stats.percentile(100), 100);
    EXPECT_EQ(stats_line(stats, 2.0), "ticks=100 ticks_per_s=50.0 median_ms=50.0000 p99_ms=99.0000");

    TickStatistics one;
    one.add(0.5);
    EXPECT_EQ(stats_line(one, 0.0005), "ticks=1 ticks_per_s=0.0 median_ms=0.5000 p99_ms=0.5000");
}

TEST(AppOptions, ParsesTheCommandLine)
{
    const ParsedOptions all = parse_app_options({"meterbench", "--simulate", "5", "--headless", "--quit-after", "2.5",
                                                 "--stats", "--sim-latency", "0"});
    ASSERT_TRUE(all.options.has_value()) << all.error.toStdString();
    EXPECT_EQ(all.options->simulate, 5);
    EXPECT_TRUE(all.options->headless);
    EXPECT_DOUBLE_EQ(all.options->quit_after_s, 2.5);
    EXPECT_TRUE(all.options->stats);
    EXPECT_DOUBLE_EQ(all.options->sim_latency_ms, 0);

    const ParsedOptions shot = parse_app_options({"meterbench", "--screenshot", "window.png"});
    ASSERT_TRUE(shot.options.has_value());
    EXPECT_EQ(shot.options->screenshot, "window.png");

    const ParsedOptions longest = parse_app_options({"meterbench", "--quit-after", "1000000"});
    ASSERT_TRUE(longest.options.has_value()) << longest.error.toStdString();
    EXPECT_DOUBLE_EQ(longest.options->quit_after_s, 1e6);

    const ParsedOptions none = parse_app_options({"meterbench"});
    ASSERT_TRUE(none.options.has_value());
    EXPECT_EQ(none.options->simulate, 0);
    EXPECT_LT(none.options->quit_after_s, 0);
    EXPECT_DOUBLE_EQ(none.options->sim_latency_ms, 1);

    const QStringList bad[] = {
        {"meterbench", "--simulate"},            // value missing
        {"meterbench", "--simulate", "two"},     // not a number
        {"meterbench", "--simulate", "1.5"},     // not a whole number of meters
        {"meterbench", "--quit-after", "-1"},    // negative time
        {"meterbench", "--quit-after", "nan"},   // not a finite time
        {"meterbench", "--quit-after", "inf"},   // not a finite time
        {"meterbench", "--quit-after", "1e300"}, // would overflow the timer's milliseconds
        {"meterbench", "--quit-after", "2e6"},   // above the longest run it takes
        {"meterbench", "--sim-latency", "-2"},   // negative latency
        {"meterbench", "--sim-latency", "nan"},  // would poison the latency's integer cast
        {"meterbench", "--sim-latency", "1e300"},// far beyond any bench
        {"meterbench", "--simulate", "nan"},     // NaN is no meter count
        {"meterbench", "--verbose"},             // unknown option
        {"meterbench", "--screenshot"},          // file name missing
    };
    for (const QStringList &args : bad) {
        const ParsedOptions parsed = parse_app_options(args);
        EXPECT_FALSE(parsed.options.has_value()) << args.join(' ').toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
    }
}

// The rest of the Sweep page has its options; each goes only with --sweep and takes what its
// control takes (engineering text, a step variable without Time).
TEST(AppOptions, SweepPageOptions)
{
    const ParsedOptions all = parse_app_options(
        {"meterbench", "--sweep", "--max-dx", "5m", "--max-dy", "1", "--bidirectional", "--step-source", "v2+",
         "--step-values", "1, 2.5,500m", "--append", "--settling", "200m"});
    ASSERT_TRUE(all.options.has_value()) << all.error.toStdString();
    const AppOptions &o = *all.options;
    EXPECT_DOUBLE_EQ(*o.max_dx, 5e-3);
    EXPECT_DOUBLE_EQ(*o.max_dy, 1);
    EXPECT_TRUE(o.bidirectional);
    EXPECT_EQ(o.step_source, "V2+");
    EXPECT_EQ(*o.step_values, (std::vector<double>{1, 2.5, 0.5}));
    EXPECT_TRUE(o.append);
    EXPECT_DOUBLE_EQ(*o.settling_s, 0.2);
    const QStringList bad[] = {
        {"meterbench", "--max-dx", "1"},                           // without --sweep
        {"meterbench", "--sweep", "--max-dy"},                     // value missing
        {"meterbench", "--sweep", "--step-source", "Time"},        // not a step variable
        {"meterbench", "--sweep", "--step-values", "1,,2"},        // an empty value
        {"meterbench", "--sweep", "--settling", "fast"},           // not a number
        {"meterbench", "--append"},                                // without --sweep
    };
    for (const QStringList &args : bad) {
        const ParsedOptions parsed = parse_app_options(args);
        EXPECT_FALSE(parsed.options.has_value()) << args.join(' ').toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
    }
    EXPECT_TRUE(app_usage().contains("--step-values"));
}

TEST(AppOptions, ScriptOptions)
{
    struct Good {
        QStringList args;
        const char *script;
        bool run;
    };
    const Good good[] = {
        {{"--script", "a.bas"}, "a.bas", false},                     // loaded, not run
        {{"--run-script", "a.bas"}, "a.bas", true},                  // loaded and run
        {{"--headless", "--run-script", "a.bas", "--simulate", "1"}, "a.bas", true},
        {{"--script", "a.bas", "--run-script"}, "a.bas", true},      // the older spelling still runs it
        {{"--run-script", "--script", "a.bas"}, "a.bas", true},
        {{"--script", "a.bas", "--run-script", "a.bas"}, "a.bas", true}, // the same program twice
    };
    for (const Good &g : good) {
        const ParsedOptions parsed = parse_app_options(QStringList{"meterbench"} + g.args);
        ASSERT_TRUE(parsed.options.has_value()) << g.args.join(' ').toStdString() << ": " << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->script, g.script) << g.args.join(' ').toStdString();
        EXPECT_EQ(parsed.options->run_script, g.run) << g.args.join(' ').toStdString();
    }
    const QStringList bad[] = {
        {"--run-script"},                                // no program
        {"--run-script", "--headless"},                  // an option is no file name
        {"--script", "a.bas", "--run-script", "b.bas"},  // which one?
        {"--run-script", "b.bas", "--script", "a.bas"},
        {"--run-script", "a.bas", "--sweep"},            // one job at a time
    };
    for (const QStringList &args : bad) {
        const ParsedOptions parsed = parse_app_options(QStringList{"meterbench"} + args);
        EXPECT_FALSE(parsed.options.has_value()) << args.join(' ').toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
    }
    EXPECT_TRUE(app_usage().contains("--run-script F"));
}

TEST(AppOptions, SweepAndJournalOptions)
{
    const ParsedOptions sweep = parse_app_options({"meterbench", "--simulate", "5", "--headless", "--sweep",
                                                   "--sweep-source", "internal LOAD", "--start", "1m", "--end",
                                                   "0.1", "--steps", "20", "--log", "--meter", "5", "--export",
                                                   "out.csv", "--journal", "/tmp/j.sqlite"});
    ASSERT_TRUE(sweep.options.has_value()) << sweep.error.toStdString();
    const AppOptions &o = *sweep.options;
    EXPECT_TRUE(o.sweep);
    EXPECT_EQ(o.sweep_source, "Internal Load"); // the list's own spelling
    EXPECT_DOUBLE_EQ(o.sweep_start.value_or(-1), 1e-3);
    EXPECT_DOUBLE_EQ(o.sweep_end.value_or(-1), 0.1);
    EXPECT_EQ(o.sweep_steps, 20);
    EXPECT_EQ(o.sweep_log, true);
    EXPECT_EQ(o.sweep_meter, 5);
    EXPECT_EQ(o.export_file, "out.csv");
    EXPECT_EQ(o.journal_path, "/tmp/j.sqlite");
    EXPECT_FALSE(o.list_runs);
    EXPECT_FALSE(o.export_run_id.has_value());

    // Options not given stay unset, so the Sweep page keeps its own values.
    const ParsedOptions bare = parse_app_options({"meterbench", "--sweep", "--linear", "--sweep-source", "v2+"});
    ASSERT_TRUE(bare.options.has_value()) << bare.error.toStdString();
    EXPECT_EQ(bare.options->sweep_source, "V2+");
    EXPECT_EQ(bare.options->sweep_log, false);
    EXPECT_FALSE(bare.options->sweep_start || bare.options->sweep_end || bare.options->sweep_steps ||
                 bare.options->sweep_meter);
    EXPECT_TRUE(bare.options->export_file.isEmpty());

    const ParsedOptions list = parse_app_options({"meterbench", "--list-runs"});
    ASSERT_TRUE(list.options.has_value());
    EXPECT_TRUE(list.options->list_runs);
    const ParsedOptions exp = parse_app_options({"meterbench", "--export-run", "12", "run12.csv"});
    ASSERT_TRUE(exp.options.has_value()) << exp.error.toStdString();
    EXPECT_EQ(exp.options->export_run_id, 12);
    EXPECT_EQ(exp.options->export_run_file, "run12.csv");
    const ParsedOptions report = parse_app_options({"meterbench", "--report", "7", "run7.pdf"});
    ASSERT_TRUE(report.options.has_value()) << report.error.toStdString();
    EXPECT_EQ(report.options->report_run_id, 7);
    EXPECT_EQ(report.options->report_file, "run7.pdf");

    struct Engineering {
        const char *text;
        double value;
    };
    const Engineering numbers[] = {{"0.1", 0.1}, {"1m", 1e-3}, {"2.5u", 2.5e-6}, {"2.5\u00b5", 2.5e-6}, {"100k", 1e5},
                                   {"3M", 3e6}, {"1G", 1e9}, {"5n", 5e-9}, {"7p", 7e-12}, {"-1m", -1e-3},
                                   {"2E-3", 2e-3}, {" 4m ", 4e-3}};
    for (const Engineering &e : numbers) {
        double v = -99;
        EXPECT_TRUE(parse_engineering_text(e.text, v)) << e.text;
        EXPECT_DOUBLE_EQ(v, e.value) << e.text;
    }

    struct Bad {
        QStringList args;
        const char *named; // the option the message must name
    };
    const Bad bad[] = {
        {{"--sweep", "--steps", "7"}, "--steps"},                 // not one of the list's counts
        {{"--sweep", "--steps", "ten"}, "--steps"},               // not a number
        {{"--sweep", "--start", "abc"}, "--start"},               // not engineering text
        {{"--sweep", "--start", "1x"}, "--start"},                // no such prefix
        {{"--sweep", "--start", "m"}, "--start"},                 // a prefix without a number
        {{"--sweep", "--end", "nan"}, "--end"},                   // not finite
        {{"--sweep", "--end", "inf"}, "--end"},                   // not finite
        {{"--sweep", "--end", "1e308k"}, "--end"},                // overflows with its prefix
        {{"--sweep", "--end"}, "--end"},                          // value missing
        {{"--sweep", "--meter", "0"}, "--meter"},                 // panels count from 1
        {{"--sweep", "--meter", "6"}, "--meter"},                 // the window has five meter panels
        {{"--simulate", "2", "--sweep", "--meter", "3"}, "--meter"}, // beyond the simulated meters
        {{"--sweep", "--meter", "1.5"}, "--meter"},               // not a whole panel
        {{"--sweep", "--export"}, "--export"},                    // no file
        {{"--sweep", "--export", "--log"}, "--export"},           // an option is no file name
        {{"--sweep", "--sweep-source", "unknown"}, "--sweep-source"},
        {{"--sweep", "--sweep-source"}, "--sweep-source"},
        {{"--sweep", "--log", "--linear"}, "--linear"},           // both step kinds
        {{"--sweep", "--linear", "--log"}, "--log"},
        {{"--export-run", "abc", "x.csv"}, "--export-run"},       // a run id is a number
        {{"--export-run", "1.5", "x.csv"}, "--export-run"},
        {{"--export-run", "0", "x.csv"}, "--export-run"},         // ids start at 1
        {{"--export-run", "nan", "x.csv"}, "--export-run"},
        {{"--export-run", "3"}, "--export-run"},                  // file missing
        {{"--list-runs", "--export-run", "3", "x.csv"}, "--export-run"},
        {{"--sweep", "--list-runs"}, "--list-runs"},              // a command of its own
        {{"--report", "0", "x.pdf"}, "--report"},                 // ids start at 1
        {{"--report", "3"}, "--report"},                          // file missing
        {{"--sweep", "--report", "3", "x.pdf"}, "--report"},      // a command of its own
        {{"--steps", "10"}, "--sweep"},                           // sweep settings without a sweep
        {{"--export", "x.csv"}, "--sweep"},
        {{"--journal"}, "--journal"},
    };
    for (const Bad &b : bad) {
        const ParsedOptions parsed = parse_app_options(QStringList{"meterbench"} + b.args);
        EXPECT_FALSE(parsed.options.has_value()) << b.args.join(' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(b.named)) << b.args.join(' ').toStdString() << ": " << parsed.error.toStdString();
    }

    // The usage text names every option.
    for (const char *option : {"--sweep", "--sweep-source", "--start", "--end", "--steps", "--log", "--linear",
                               "--meter", "--export", "--list-runs", "--export-run", "--report", "--journal"})
        EXPECT_TRUE(app_usage().contains(option)) << option;
}

// --help: every option the synopsis names has a line of its own, starting with the option and
// its argument (when it takes one), followed by what it does.
TEST(AppOptions, HelpGivesEveryOptionItsOwnLine)
{
    const QString usage = app_usage();
    const QStringList lines = usage.split(QLatin1Char('\n'));
    QSet<QString> named;
    const QRegularExpression option_token(QStringLiteral("--[a-z][a-z0-9-]*"));
    for (auto it = option_token.globalMatch(usage); it.hasNext();)
        named.insert(it.next().captured());
    ASSERT_GT(named.size(), 20);
    for (const QString &option : named) {
        // "  --option ARG   meaning", the argument in capitals (with an extension, if any).
        const QRegularExpression line(QStringLiteral("^ +%1( [A-Z][A-Za-z0-9.]*)*  +\\S").arg(QRegularExpression::escape(option)));
        const bool described = std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return line.match(l).hasMatch(); });
        EXPECT_TRUE(described) << option.toStdString() << " has no line of its own";
    }
    // Options that take a value show it on their line.
    for (const char *with_argument : {"--simulate N", "--quit-after S", "--sim-latency MS", "--screenshot F", "--script F",
                                      "--run-script F", "--journal F", "--setup F.ems", "--sweep-source NAME", "--start X",
                                      "--end Y", "--steps K", "--meter K", "--export F.csv", "--export-run ID F",
                                      "--report ID F", "--results URL"}) {
        const QRegularExpression line(QStringLiteral("^ +%1  +\\S").arg(QRegularExpression::escape(QLatin1String(with_argument))));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return line.match(l).hasMatch(); }))
            << with_argument;
    }
}
