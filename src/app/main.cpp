// meterbench: the PX2400 bench application.
//   meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]
//              [--screenshot FILE]
#include "app/app_options.h"
#include "app/fm_px240.h"
#include "app/headless_report.h"
#include "app/shutdown_signals.h"
#include "app/tick_statistics.h"
#include "core/clock.h"
#include "core/standard_options.h"
#include "link/libftdi_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
// Headless runs print readings on stdout; the offscreen platform's notes about window
// features it lacks are noise there.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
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
    if (options.simulate > 0) {
        bench = std::make_unique<SimBench>(app_clock(), 1);
        bench->set_latency_us(static_cast<std::int64_t>(options.sim_latency_ms * 1000));
        if (options.sim_latency_ms == 0)
            bench->set_sample_time_us(0); // no latency at all: the meters answer at once
        bench->set_log_capacity(0); // the byte logs are for tests; the program never reads them
        for (int i = 0; i < options.simulate; ++i)
            bench->add_meter();
        backend = std::make_unique<SimBackend>(*bench);
    } else {
        backend = std::make_unique<LibFtdiBackend>();
    }

    Tfm_px240 window(*backend);
    ShutdownSignals stop_signals([&window] { window.close(); });
    window.show();
    window.start_timer();

    QTimer report;
    if (options.headless) {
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

    QObject::connect(&window, &Tfm_px240::shutdown_finished, &window, [&] {
        report.stop();
        if (options.headless) {
            std::printf("shutdown complete: %d meter(s) safe\n", window.panel_count());
            std::fflush(stdout);
        }
    });

    const int rc = app.exec();
    if (bench && options.headless) {
        // What the virtual meters were left with, so a script can check the safe state.
        for (SimMeter *meter : bench->meters()) {
            const SimMeterState &m = meter->state();
            const QString line = sim_outputs_line(QString::fromStdString(meter->serial_number()), m.load_current,
                                                  m.vout1, m.vout2, m.regulator_voltage, m.pwm_enabled, m.suspended);
            std::printf("%s\n", qPrintable(line));
        }
        std::fflush(stdout);
    }
    if (options.stats) {
        // Rates count the time the timer ran ticks: from the first tick to the last.
        const double elapsed_s = window.ticking_seconds();
        std::printf("%s\n", qPrintable(stats_line(window.tick_statistics(), elapsed_s)));
        // The link's share: what the meter exchanges of a tick cost on average, and the tick
        // rate they would allow if nothing else ran.
        const TickStatistics &link = window.link_statistics();
        const double link_rate = link.mean() > 0 ? 1000.0 / link.mean() : 0;
        const double tick_rate = elapsed_s > 0 ? window.tick_statistics().count() / elapsed_s : 0;
        std::printf("link_mean_ms=%.4f link_rate_per_s=%.1f of_link_rate_percent=%.1f\n", link.mean(), link_rate,
                    link_rate > 0 ? 100.0 * tick_rate / link_rate : 0.0);
        std::fflush(stdout);
    }
    return rc;
}
