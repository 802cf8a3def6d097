#include "app/headless_bench.h"

#include "app/app_options.h"
#include "app/headless_report.h"
#include "app/shutdown_signals.h"
#include "bench/bench.h"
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

    if (sim) {
        // What the virtual meters were left with, so a script can check the safe state.
        for (SimMeter *meter : sim->meters()) {
            const SimMeterState &m = meter->state();
            std::printf("%s\n", qPrintable(sim_outputs_line(QString::fromStdString(meter->serial_number()),
                                                            m.load_current, m.vout1, m.vout2, m.regulator_voltage,
                                                            m.pwm_enabled, m.suspended)));
        }
        std::fflush(stdout);
    }
    if (options.stats) {
        const double elapsed_s = bench.ticking_seconds();
        std::printf("%s\n", qPrintable(stats_line(bench.tick_statistics(), elapsed_s)));
        const TickStatistics &link = bench.link_statistics();
        const double link_rate = link.mean() > 0 ? 1000.0 / link.mean() : 0;
        const double tick_rate = elapsed_s > 0 ? bench.tick_statistics().count() / elapsed_s : 0;
        std::printf("link_mean_ms=%.4f link_rate_per_s=%.1f of_link_rate_percent=%.1f\n", link.mean(), link_rate,
                    link_rate > 0 ? 100.0 * tick_rate / link_rate : 0.0);
        std::fflush(stdout);
    }
    return rc != 0 ? rc : exit_code;
}
