// metercal: the PX2400 calibration program.
//   metercal [--simulate [N]] [--seed N] [--headless] [--quit-after SECONDS] [--screenshot FILE]
//            [--page TITLE] [--self-test] [--help] [--version]
#include "core/standard_options.h"
#include "app/shutdown_signals.h"
#include "calibration/calibration_form.h"
#include "calibration/calibration_options.h"
#include "calibration/calibration_self_test.h"
#include "core/clock.h"
#include "link/libftdi_backend.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"
#include "sim/sim_meter.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
void quiet_platform_notes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Nobody is there to answer a question: every question is answered with its safe choice
// (Discard keeps the meter as it is, without saving what was not asked to be saved).
QMessageBox::StandardButton unattended_answer(const QString &text, QMessageBox::StandardButtons buttons)
{
    std::fprintf(stderr, "metercal: %s\n", qPrintable(text));
    return buttons.testFlag(QMessageBox::Discard) ? QMessageBox::Discard : QMessageBox::Ok;
}

// The whole calibration walked against one virtual meter on a manual clock (the heatsinks'
// warm-up takes minutes of bench time, not of real time).
int run_self_test(const CalibrationOptions &options)
{
    ManualClock clock;
    ScopedClock use_clock(clock);
    SimBench bench(clock, options.seed);
    SimMeter &meter = bench.add_meter();
    meter.enable_analog_model(SimAnalogErrors::draw(options.seed));
    SimBackend backend(bench);
    TForm1 window(backend);
    window.set_question(unattended_answer);
    if (!options.headless)
        window.show();
    std::printf("metercal self-test: one virtual meter, analog errors of seed %llu\n",
                static_cast<unsigned long long>(options.seed));
    CalibrationSelfTest test(window, bench, meter, clock);
    const SelfTestResult result = test.run();
    std::fputs(qPrintable(result.table()), stdout);
    std::fflush(stdout);
    window.close();
    return result.passed() ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    if (const auto rc = answer_help_or_version(argc, argv, "metercal", calibration_usage().toLocal8Bit().constData()))
        return *rc;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedCalibrationOptions parsed = parse_calibration_options(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "metercal: %s\n%s", qPrintable(parsed.error), qPrintable(calibration_usage()));
        return 2;
    }
    const CalibrationOptions options = *parsed.options;
    if (options.headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quiet_platform_notes);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("metercal"));
    QApplication::setApplicationDisplayName(QStringLiteral("PX2400 Calibration"));

    if (options.self_test)
        return run_self_test(options);

    // The simulated bench runs on real time: meters with the analog errors of real parts.
    std::unique_ptr<SimBench> bench;
    std::unique_ptr<UsbBackend> backend;
    if (options.simulate > 0) {
        bench = std::make_unique<SimBench>(app_clock(), options.seed);
        for (int k = 0; k < options.simulate; ++k)
            bench->add_meter().enable_analog_model(SimAnalogErrors::draw(options.seed + std::uint64_t(k)));
        backend = std::make_unique<SimBackend>(*bench);
    } else {
        backend = std::make_unique<LibFtdiBackend>();
    }

    TForm1 window(*backend);
    if (!options.page.isEmpty() && !window.show_page(options.page)) {
        std::fprintf(stderr, "metercal: no page \"%s\"\n", qPrintable(options.page));
        return 2;
    }
    if (options.headless) {
        window.set_question(unattended_answer);
        QObject::connect(&window, &TForm1::status_changed, &window, [&window] {
            std::printf("%s|%s|%s\n", qPrintable(window.panel_text(0)), qPrintable(window.panel_text(1)),
                        qPrintable(window.message_text()));
            std::fflush(stdout);
        });
    }
    // SIGINT and SIGTERM: the close path first (the meter's safe state), then exit 0.
    ShutdownSignals signals_handler([&window] {
        window.close_without_questions();
        window.close();
    });
    window.show();
    window.start_timer();

    if (options.quit_after_s >= 0)
        QTimer::singleShot(static_cast<int>(options.quit_after_s * 1000), &window, [&window, &options] {
            if (!options.screenshot.isEmpty() && !window.grab().save(options.screenshot))
                std::fprintf(stderr, "metercal: cannot write %s\n", qPrintable(options.screenshot));
            window.close_without_questions();
            window.close();
        });
    return app.exec();
}
