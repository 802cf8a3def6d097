// meterbench: the PX2400 bench application.
//   meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]
//              [--screenshot FILE] [--journal FILE] [--script FILE.bas | --run-script FILE.bas]
//              [--sweep [--sweep-source NAME] [--start X] [--end Y] [--steps K] [--log|--linear]
//                       [--meter K] [--max-dx X] [--max-dy Y] [--bidirectional] [--step-source NAME]
//                       [--step-values "A,B,..."] [--append] [--settling T] [--export FILE.csv]]
//   meterbench --list-runs | --export-run ID FILE.csv
#include "app/app_options.h"
#include "bench/csv_table.h"
#include "app/fm_px240.h"
#include "bench/journal_commands.h"
#include "app/lab_store_wiring.h"
#include "bench/run_journal.h"
#include "bench/sweep_option_checks.h"
#include "app/headless_bench.h"
#include "app/headless_report.h"
#include "report/journal_report.h"
#include "app/script_run_report.h"
#include "app/shutdown_signals.h"
#include "bench/tick_statistics.h"
#include "controls/engineering_format.h"
#include "core/clock.h"
#include "core/standard_options.h"
#include "link/libftdi_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"
#include "sim/sim_serial_instruments.h"
#include "buses/serial_device_path.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTextStream>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "controls/engineering_edit.h"
#include "controls/number_memo.h"
#include "panels/EfficiencyMeterFrame.h"
#include "panels/SetupFrame.h"
#include "panels/panel_widgets.h"
#include "script/script_panel.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {
// Headless runs print readings on stdout; the offscreen platform's notes about window
// features it lacks are noise there.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
// A check box of the Sweep page set from the command line, as a click would; refused when the
// page has it disabled (a Time sweep has no Bidirectional, Maximum dX or Maximum dY).
QString check_box_option(QCheckBox *box, const char *option, const char *why_disabled)
{
    if (!box->isEnabled())
        return QStringLiteral("%1: %2").arg(QLatin1String(option), QLatin1String(why_disabled));
    if (!box->isChecked())
        box->click();
    return {};
}

// An engineering field set from the command line: refused when it does not hold the value as
// given (outside its range), at its four significant digits.
QString field_option(TEngineeringEdit *field, double value, const char *option, const char *caption)
{
    field->set_Value(value);
    if (!same_at_significant_digits(field->Value(), value, 4))
        return QStringLiteral("%1: %2 %3 is outside the %4's range (0 to %5 %3)")
            .arg(QLatin1String(option))
            .arg(value, 0, 'g', 15)
            .arg(field->Units(), QLatin1String(caption))
            .arg(field->MaxValue(), 0, 'g', 15);
    return {};
}

// The options of the Sweep page beyond source, range, steps and meter, and the meters' settling
// time: each goes through the control a user would use, and what the control refuses is refused.
QString apply_more_sweep_options(Tfm_px240 &window, const AppOptions &o)
{
    QString problem;
    if (o.bidirectional &&
        !(problem = check_box_option(window.cb_sweep_bidirectional, "--bidirectional", "not available for a Time sweep"))
             .isEmpty())
        return problem;
    if (o.max_dx) {
        if (!(problem = check_box_option(window.cb_max_dx, "--max-dx", "Maximum dX is not available for a Time sweep"))
                 .isEmpty())
            return problem;
        if (!(problem = field_option(window.ee_sweep_max_increment, *o.max_dx, "--max-dx", "Max dX/Step")).isEmpty())
            return problem;
    }
    if (o.max_dy) {
        if (!(problem = check_box_option(window.cb_max_dy, "--max-dy",
                                         "Maximum dY is not available while Y-Axis 1 shows the sweep variable "
                                         "or for a Time sweep"))
                 .isEmpty())
            return problem;
        if (!(problem = field_option(window.ee_sweep_max_change, *o.max_dy, "--max-dy", "Max dY/Step")).isEmpty())
            return problem;
    }
    if (!o.step_source.isEmpty())
        window.cb_step_source->setCurrentIndex(sweep_source_index(o.step_source));
    if (o.step_values) {
        if (window.cb_step_source->currentIndex() < 0)
            return QStringLiteral("--step-values: choose the step variable with --step-source");
        QStringList lines;
        for (double v : *o.step_values)
            lines << QString::number(v, 'g', 15);
        window.nm_step->setPlainText(lines.join(QLatin1Char('\n')));
        if (window.nm_step->ValueCount() != int(o.step_values->size()))
            return QStringLiteral("--step-values: the Step Values list does not take \"%1\"").arg(lines.join(QLatin1Char(',')));
        // The range of each value is checked with the other settings, line by line.
    }
    if (o.append)
        window.cb_sweep_append->setChecked(true);
    if (o.settling_s) {
        const std::optional<int> settling_ms = settling_option_ms(*o.settling_s, &problem);
        if (!settling_ms)
            return problem;
        const int ms = *settling_ms;
        for (int i = 0; i < window.panel_count(); ++i) {
            Tsetup_frame *setup = window.panel(i)->setup_frame;
            if (setup->cb_auto_settling->isChecked())
                setup->cb_auto_settling->click();
            track_set_value(setup->tb_settling_time, ms / 1000.0);
            setup->update_setup();
            if (window.panel(i)->setup().auto_settling || window.panel(i)->setup().settling_time != ms)
                return QStringLiteral("--settling: meter %1 did not take %2 ms").arg(i + 1).arg(ms);
        }
    }
    return {};
}

// Puts the command line's sweep options into the Sweep page; options not given keep the page's
// values. Empty when the sweep can start, else what is wrong.
QString apply_sweep_options(Tfm_px240 &window, const AppOptions &o)
{
    if (!o.sweep_source.isEmpty()) {
        int source = -1;
        const QString problem = sweep_source_option_problem(o.sweep_source, &source);
        if (!problem.isEmpty())
            return problem;
        window.cb_sweep_source->setCurrentIndex(source);
    }
    if (o.sweep_log)
        (*o.sweep_log ? window.rb_sweep_log : window.rb_sweep_linear)->click();
    if (o.sweep_start)
        window.ee_sweep_start->set_Value(*o.sweep_start);
    if (o.sweep_end)
        window.ee_sweep_end_value->set_Value(*o.sweep_end);
    if (o.sweep_steps) {
        const QString problem = sweep_steps_option_problem(*o.sweep_steps);
        if (!problem.isEmpty())
            return problem;
        window.cb_sweep_steps->setCurrentIndex(window.cb_sweep_steps->findText(QString::number(*o.sweep_steps)));
    }
    if (o.sweep_meter) {
        const QString problem = sweep_meter_option_problem(*o.sweep_meter, window.cb_sweep_meter_serial_number->count());
        if (!problem.isEmpty())
            return problem;
        window.cb_sweep_meter_serial_number->setCurrentIndex(*o.sweep_meter - 1);
    }
    // The fields hold four significant digits; a value they show as typed is accepted.
    if (o.sweep_start && !same_at_significant_digits(window.ee_sweep_start->Value(), *o.sweep_start, 4))
        return QStringLiteral("--start: %1 is outside the Start Value's range").arg(*o.sweep_start);
    if (o.sweep_end && !same_at_significant_digits(window.ee_sweep_end_value->Value(), *o.sweep_end, 4))
        return QStringLiteral("--end: %1 is outside the End Value's range").arg(*o.sweep_end);
    const QString more = apply_more_sweep_options(window, o);
    if (!more.isEmpty())
        return more;
    return validate_sweep_settings(window.sweep_settings_from_controls());
}

// A journal command: no window, only the journal.
int run_journal_command(int argc, char **argv, const AppOptions &options)
{
    if (options.report_run_id) {
        // The report lays out text and draws the graph: fonts need a GUI application, which
        // needs no screen on the offscreen platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("meterbench"));
        RunJournal journal(options.journal_path.isEmpty() ? RunJournal::default_path() : options.journal_path);
        QTextStream out(stdout), err(stderr);
        return report_command(journal, *options.report_run_id, options.report_file, out, err);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meterbench"));
    RunJournal journal(options.journal_path.isEmpty() ? RunJournal::default_path() : options.journal_path);
    QTextStream out(stdout), err(stderr);
    if (options.list_runs)
        return list_runs_command(journal, out, err);
    return export_run_command(journal, *options.export_run_id, options.export_run_file, out, err);
}

// A lab store command: no window; the store, and for --sync the journal.
int run_store_command(int argc, char **argv, const AppOptions &options)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meterbench"));
    return run_results_command(options, options.journal_path.isEmpty() ? RunJournal::default_path() : options.journal_path);
}
} // namespace

int main(int argc, char **argv)
{
    if (const auto rc = answer_help_or_version(argc, argv, "meterbench", app_usage().toLocal8Bit().constData()))
        return *rc;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedOptions parsed = parse_app_options(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "meterbench: %s\n%s", qPrintable(parsed.error), qPrintable(app_usage()));
        return 2;
    }
    const AppOptions options = *parsed.options;
    if (options.sync || (!options.results.isEmpty() && options.results_command()))
        return run_store_command(argc, argv, options);
    if (options.list_runs || options.export_run_id || options.report_run_id)
        return run_journal_command(argc, argv, options);
    if (!options.setup_file.isEmpty()) {
        QFile setup(options.setup_file);
        if (!QFileInfo(options.setup_file).isFile() || !setup.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "meterbench: cannot read the setup file %s\n", qPrintable(options.setup_file));
            return 2;
        }
    }
    // Live readings need no window: the bench core runs alone, and no widget is built.
    if (headless_bench_serves(options))
        return run_headless_bench(argc, argv, options);
    if (options.headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // before the application picks its platform
        qInstallMessageHandler(quiet_platform_notes);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("meterbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("PX2400 Efficiency Meter"));

    // The simulated bench runs on real time; without --simulate the USB devices are real.
    std::unique_ptr<SimBench> bench;
    std::unique_ptr<UsbBackend> backend;
    std::unique_ptr<SimSerialInstruments> serial_instruments;
    if (options.simulate > 0) {
        bench = std::make_unique<SimBench>(app_clock(), 1);
        bench->set_latency_us(static_cast<std::int64_t>(options.sim_latency_ms * 1000));
        if (options.sim_latency_ms == 0)
            bench->set_sample_time_us(0); // no latency at all: the meters answer at once
        bench->set_log_capacity(0); // the byte logs are for tests; the program never reads them
        assemble_simulated_bench(*bench, options.simulate);
        backend = std::make_unique<SimBackend>(*bench);
        // The serial instruments of the simulated bench, on ports 1 and 2 unless the settings
        // name other serial devices.
        serial_instruments = std::make_unique<SimSerialInstruments>();
        if (serial_instruments->ok())
            set_unset_serial_device_pattern(serial_instruments->device_pattern());
        else
            std::fprintf(stderr, "meterbench: %s\n", qPrintable(serial_instruments->error()));
    } else {
        backend = std::make_unique<LibFtdiBackend>();
    }

    Tfm_px240 window(*backend);
    window.set_layout_remembered(!options.headless);
    ShutdownSignals stop_signals([&window] { window.close(); });
    // Every accepted sweep point goes to the run journal; one that cannot open is reported on
    // the status bar (and stderr) and the program goes on without it.
    RunJournal journal(options.journal_path.isEmpty() ? RunJournal::default_path() : options.journal_path);
    window.set_journal(&journal);
    // The lab results store, when section [Results] enables it or --results names it.
    LabStoreLink lab_store(window, journal.path(), journal.is_open(), options);
    if (options.headless) {
        // Nobody is there to answer: messages go to stderr, questions are answered No.
        window.dialogs().message = [](const QString &caption, const QString &text) {
            std::fprintf(stderr, "meterbench: %s%s%s\n", qPrintable(caption), caption.isEmpty() ? "" : ": ",
                         qPrintable(text));
        };
        window.dialogs().question = [](const QString &, const QString &) { return false; };
        window.dialogs().stop_sweep_on_close = nullptr; // closing stops the sweep at once
        window.dialogs().data_file = [](bool, const QString &) { return QString(); };
        window.dialogs().text_input = [](const QString &, const QString &) { return QString(); };
        window.dialogs().prompt_text = [](const QString &, const QString &, const QString &default_text) {
            return default_text;
        };
        window.dialogs().setup_file = [](bool, const QString &) { return QString(); };
        window.dialogs().edit_formulas = [](t_math &, const t_variable_list &) {};
        ScriptDialogs &script = window.pn_script->dialogs();
        script.open_program = [](const QString &) { return QString(); };
        script.save_program = [](const QString &) { return QString(); };
        script.confirm_overwrite = [](const QString &) { return false; };
        script.ask_save = [](const QString &) { return 0; }; // No: the file on disk stays as it is
        script.watch_name = [] { return QString(); };
        script.error = [](const QString &text) { std::fprintf(stderr, "meterbench: %s\n", qPrintable(text)); };
    }
    // --script and --run-script load the program now (after the headless answers, so a file
    // that cannot be read is told on stderr, not in a dialog nobody sees); --run-script
    // presses Run once the meters are up (below).
    if (!options.script.isEmpty() && !window.open_script_program(options.script, false)) {
        if (!options.headless)
            std::fprintf(stderr, "meterbench: %s\n", qPrintable(window.script_status()));
        return 2;
    }
    // --setup: loaded once, when the meters have their panels (their sections need them).
    // A refused file ends the run with exit code 2 and changes nothing; false then.
    int exit_code = 0;
    bool setup_loaded = options.setup_file.isEmpty();
    auto load_setup_once = [&] {
        if (setup_loaded)
            return true;
        setup_loaded = true;
        // A bare name is a file of the current folder, for the meter sections too (their
        // reader would otherwise look for a bare name in the settings folder).
        const QString refused = window.load_setup_from(QFileInfo(options.setup_file).absoluteFilePath());
        if (refused.isEmpty())
            return true;
        std::fprintf(stderr, "meterbench: %s\n", qPrintable(refused));
        exit_code = 2;
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        return false;
    };
    QTimer setup_loader;
    if (!setup_loaded && !options.sweep && !options.run_script) {
        QObject::connect(&setup_loader, &QTimer::timeout, &window, [&] {
            if (window.state() != BenchState::idle)
                return;
            if (options.simulate > 0 && window.panel_count() < std::min(options.simulate, Tfm_px240::max_panels))
                return;
            setup_loader.stop();
            load_setup_once();
        });
        setup_loader.start(50);
    }
    window.show();
    window.start_timer();
    if (!options.headless && !options.sweep)
        QTimer::singleShot(0, &window, [&window] { window.offer_unfinished_run(); });

    // --sweep: once the meters have their panels, the Sweep page takes the options and START
    // is pressed; the end of the sweep writes the export file and closes the window through
    // the normal shutdown, which brings the meters safe.
    QTimer sweep_starter;
    bool sweep_started = false;
    if (options.sweep) {
        window.pc_main->setCurrentIndex(1);
        QObject::connect(&window, &Tfm_px240::point_recorded, &window, [](const QStringList &cells) {
            QByteArray line = csv_line(cells);
            line.chop(2); // CR LF: stdout ends its lines with LF
            std::printf("%s\n", line.constData());
            std::fflush(stdout);
        });
        QObject::connect(&window, &Tfm_px240::sweep_ended, &window, [&](const QString &reason) {
            if (!reason.isEmpty()) {
                std::fprintf(stderr, "meterbench: %s\n", qPrintable(reason));
                exit_code = 1;
            }
            if (!options.export_file.isEmpty() && !window.write_csv(options.export_file))
                exit_code = 1;
            if (options.headless)
                window.close(); // on screen the window stays to show the curve
        });
        QObject::connect(&sweep_starter, &QTimer::timeout, &window, [&] {
            if (sweep_started || window.panel_count() == 0 || window.state() != BenchState::idle)
                return;
            if (options.simulate > 0 && window.panel_count() < std::min(options.simulate, Tfm_px240::max_panels))
                return;
            sweep_started = true;
            sweep_starter.stop();
            if (!load_setup_once())
                return;
            const QString problem = apply_sweep_options(window, options);
            if (!problem.isEmpty()) {
                std::fprintf(stderr, "meterbench: %s\n", qPrintable(problem));
                exit_code = 2;
                window.close();
                return;
            }
            window.bt_start_sweepClick();
        });
        sweep_starter.start(50);
    }

    // --run-script: once the meters have their panels (or, on real hardware, once the search
    // has had its time), Run is pressed. The program's lines and the script status go to
    // stdout; headless, the end of the run closes the window through the normal shutdown, and
    // the run's result is the exit code.
    std::unique_ptr<ScriptRunReport> script_run;
    QTimer script_starter;
    if (options.run_script) {
        auto print = [](FILE *stream) {
            return [stream](const QString &line) {
                std::fprintf(stream, "%s\n", qPrintable(line));
                std::fflush(stream);
            };
        };
        const bool headless = options.headless;
        script_run = std::make_unique<ScriptRunReport>(window, options.script, print(stdout), print(stderr), headless);
        QObject::connect(script_run.get(), &ScriptRunReport::run_finished, &window, [&window, &exit_code, headless](int code) {
            if (!headless)
                return; // on screen the window stays, with what the program wrote
            exit_code = code;
            QTimer::singleShot(0, &window, [&window] { window.close(); });
        });
        auto searching_since = std::make_shared<QElapsedTimer>();
        searching_since->start();
        QObject::connect(&script_starter, &QTimer::timeout, &window, [&, searching_since] {
            constexpr qint64 search_time_ms = 5000; // real meters answer well within this
            if (window.in_tick())
                return;
            const bool searching = window.state() == BenchState::searching;
            if (options.simulate > 0) {
                if (searching || window.panel_count() < std::min(options.simulate, Tfm_px240::max_panels))
                    return;
            } else if (searching && searching_since->elapsed() < search_time_ms) {
                return;
            }
            if (!searching && window.state() != BenchState::idle && window.state() != BenchState::measuring)
                return;
            script_starter.stop();
            if (!load_setup_once())
                return;
            script_run->start();
        });
        script_starter.start(50);
    }

    QTimer report;
    if (options.headless && !options.sweep && !options.run_script) {
        QObject::connect(&report, &QTimer::timeout, &window, [&window] {
            std::printf("%s\n", qPrintable(readings_report(window)));
            std::fflush(stdout);
        });
        report.start(1000);
    }
    if (options.quit_after_s >= 0)
        QTimer::singleShot(static_cast<int>(options.quit_after_s * 1000), &window, [&window, &options] {
            if (!options.screenshot.isEmpty()) {
                window.refresh_displays();
                if (!window.grab().save(options.screenshot))
                    std::fprintf(stderr, "meterbench: cannot write %s\n", qPrintable(options.screenshot));
            }
            window.close();
        });

    // With --sweep stdout carries only the recorded rows, with --run-script only what the
    // program wrote and its status; the closing lines go to stderr.
    FILE *summary = options.sweep || options.run_script ? stderr : stdout;
    QObject::connect(&window, &Tfm_px240::shutdown_finished, &window, [&] {
        report.stop();
        if (options.headless) {
            // Only meters that acknowledged their safe state count; the others are named.
            for (const QString &line : window.safe_state_lines())
                std::fprintf(summary, "%s\n", qPrintable(line));
            std::fflush(summary);
        }
        if (!window.all_meters_confirmed_safe() && exit_code == 0)
            exit_code = 1;
    });

    const int rc = app.exec();
    lab_store.finish(3000);
    if (script_run && options.headless && !script_run->finished()) {
        // Closed (SIGTERM, --quit-after) before the program could start or end.
        std::fprintf(stderr, "%s: stopped before its end\n", qPrintable(options.script));
        exit_code = ScriptRunReport::exit_halted;
    }
    if (bench && options.headless)
        print_sim_outputs(summary, *bench); // what the virtual meters were left with
    // Rates count the time the timer ran ticks: from the first tick to the last.
    if (options.stats)
        print_tick_statistics(window.tick_statistics(), window.link_statistics(), window.ticking_seconds());
    return rc != 0 ? rc : exit_code;
}
