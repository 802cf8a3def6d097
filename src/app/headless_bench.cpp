#include "app/headless_bench.h"

#include "app/app_options.h"
#include "app/headless_report.h"
#include "app/shutdown_signals.h"
#include "bench/app_setup.h"
#include "bench/bench.h"
#include "bench/meter_cycle.h"
#include "bench/sweep_record.h"
#include "bench/tick_statistics.h"
#include "core/clock.h"
#include "core/ini_file.h"
#include "link/libftdi_backend.h"
#include "meter/efficiency_meter_setup.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"
#include "sim/sim_serial_instruments.h"
#include "buses/serial_device_path.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The readings of every meter, one line each; "searching for meters" while there is none.
QString bench_readings_report(const Bench &bench)
{
    if (bench.meter_count() == 0)
        return QStringLiteral("searching for meters");
    QString report;
    for (int i = 0; i < bench.meter_count(); ++i) {
        const MeterReadings r = bench.readings(i);
        if (i > 0)
            report += QLatin1Char('\n');
        report += reading_line(i + 1, bench.meters().at(i), r.v1, r.i1, r.v2, r.i2, bench.totals().efficiency);
    }
    return report;
}

// Section "Main" goes back as it was read, with this session's meter column labels: the
// window's pages (sweep, axes, formulas) are not here to change it. Maximum dY takes the units
// of the y axis it watches, as the Sweep page shows them.
void write_main_section(Bench &bench, AppSettings settings)
{
    try {
        IniFile file(setup_file_path(bench.setup_file_name()));
        const MaxDyField max_dy = max_dy_field_for(settings.y_axis_index, settings.sweep_source);
        if (max_dy.enabled)
            settings.max_dy_units = max_dy.units;
        settings.meter_labels.clear();
        for (int i = 0; i < bench.meter_count(); ++i) {
            const t_efficiency_meter_setup &s = bench.cycle(i).setup();
            settings.meter_labels << s.voltage1_label << s.current1_label << s.voltage2_label << s.current2_label;
        }
        write_app_settings(file, settings);
        file.save();
    } catch (const FileWriteError &error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

} // namespace

bool headless_bench_serves(const AppOptions &options)
{
    return options.headless && !options.sweep && !options.run_script && options.script.isEmpty() &&
           options.setup_file.isEmpty() && options.screenshot.isEmpty() && options.results.isEmpty();
}

int run_headless_bench(int argc, char **argv, const AppOptions &options)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meterbench"));

    // The simulated bench runs on real time; without --simulate the USB devices are real.
    std::unique_ptr<SimBench> sim;
    std::unique_ptr<UsbBackend> backend;
    std::unique_ptr<SimSerialInstruments> serial_instruments;
    if (options.simulate > 0) {
        sim = std::make_unique<SimBench>(app_clock(), 1);
        sim->set_latency_us(static_cast<std::int64_t>(options.sim_latency_ms * 1000));
        if (options.sim_latency_ms == 0)
            sim->set_sample_time_us(0); // no latency at all: the meters answer at once
        sim->set_log_capacity(0);
        assemble_simulated_bench(*sim, options.simulate);
        backend = std::make_unique<SimBackend>(*sim);
        serial_instruments = std::make_unique<SimSerialInstruments>();
        if (serial_instruments->ok())
            set_unset_serial_device_pattern(serial_instruments->device_pattern());
        else
            std::fprintf(stderr, "meterbench: %s\n", qPrintable(serial_instruments->error()));
    } else {
        backend = std::make_unique<LibFtdiBackend>();
    }

    Bench bench(*backend);
    const IniFile settings_file(setup_file_path(bench.setup_file_name()));
    if (!settings_file.read_error().isEmpty()) {
        // Told as the window's headless run tells it: the note, then the message it shows.
        std::fprintf(stderr, "%s\n", settings_file.read_error().toLocal8Bit().constData());
        std::fprintf(stderr, "meterbench: Error: %s\n", qPrintable(settings_file.read_error()));
    }
    const AppSettings main_settings = read_app_settings(settings_file);
    QObject::connect(&bench, &Bench::discovery_note, &bench, [](const QString &note) {
        std::fprintf(stderr, "meterbench: %s\n", qPrintable(note));
        std::fflush(stderr);
    });
    QObject::connect(&bench, &Bench::settings_not_saved, &bench, [](const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    ShutdownSignals stop_signals([&bench] { bench.request_shutdown(); });

    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &bench, [&bench] {
        std::printf("%s\n", qPrintable(bench_readings_report(bench)));
        std::fflush(stdout);
    });
    report.start(1000);
    if (options.quit_after_s >= 0)
        QTimer::singleShot(static_cast<int>(options.quit_after_s * 1000), &bench, [&bench] { bench.request_shutdown(); });

    int exit_code = 0;
    QObject::connect(&bench, &Bench::shutdown_finished, &bench, [&] {
        report.stop();
        write_main_section(bench, main_settings); // after the meters' sections, as the window does
        // Only meters that acknowledged their safe state count; the others are named.
        for (const QString &line : bench.safe_state_lines())
            std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        if (!bench.all_meters_confirmed_safe())
            exit_code = 1;
        QCoreApplication::quit();
    });
    bench.start(first_tick_ms);
    const int rc = app.exec();

    if (sim)
        print_sim_outputs(stdout, *sim); // what the virtual meters were left with
    if (options.stats)
        print_tick_statistics(bench.tick_statistics(), bench.link_statistics(), bench.ticking_seconds());
    return rc != 0 ? rc : exit_code;
}
