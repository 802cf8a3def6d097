// Host time of one sweep point through the real window: a 5000-point linear sweep (V1+ from 0 V
// to 4.999 V in 1 mV steps, Maximum dX) on five simulated meters with no latency or sampling time,
// on a manual clock so that settling waits cost no host time. The window runs offscreen with its
// event loop, the graph, the spreadsheet and the run journal live. The last output line is
//   us_per_point_first=<mean over points 1-500> us_per_point_last=<mean over points 4501-5000>
//   points_per_s=<x>
// The two means show whether the cost of a point grows with the curve.
#include "app/fm_px240.h"
#include "bench/run_journal.h"
#include "controls/engineering_edit.h"
#include "core/clock.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
double now_us()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double mean_interval(const std::vector<double> &t, std::size_t first, std::size_t last)
{
    // Point i (1-based) took t[i] - t[i-1]; t[0] is the time the sweep entered state 5.
    return (t[last] - t[first - 1]) / double(last - first + 1);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit()); // never the user's settings
    QApplication app(argc, argv);
    constexpr int meters = 5;
    constexpr std::size_t points = 5000;

    ManualClock clock;
    ScopedClock scoped(clock);
    SimBench bench(clock, 11);
    bench.set_latency_us(0);
    bench.set_sample_time_us(0);
    for (int i = 0; i < meters; ++i)
        bench.add_meter();
    SimBackend backend(bench);
    RunJournal journal(dir.filePath(QStringLiteral("journal.sqlite")));
    if (!journal.is_open()) {
        std::fprintf(stderr, "sweep_bench: %s\n", qPrintable(journal.error()));
        return 1;
    }

    Tfm_px240 window(backend);
    window.set_quit_on_shutdown(false);
    window.set_journal(&journal);
    window.resize(1100, 720);
    window.show();
    window.pc_main->setCurrentIndex(1);

    std::vector<double> stamps;
    stamps.reserve(points + 1);
    bool started = false;
    double begun_us = 0;
    // Point 1 counts from the moment the sweep has started (its journal run opened) to its row.
    QObject::connect(&window, &Tfm_px240::sweep_started, &window,
                     [&](const QStringList &) { begun_us = now_us(); });
    QObject::connect(&window, &Tfm_px240::point_recorded, &window,
                     [&](const QStringList &) { stamps.push_back(now_us()); });
    QObject::connect(&window, &Tfm_px240::sweep_ended, &app, [&](const QString &reason) {
        if (!reason.isEmpty())
            std::fprintf(stderr, "sweep_bench: %s\n", qPrintable(reason));
        QCoreApplication::quit();
    });
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, &window, [&] {
        if (started || window.panel_count() != meters || window.state() != BenchState::idle)
            return;
        started = true;
        window.cb_sweep_source->setCurrentIndex(sweep_v1_plus);
        window.rb_sweep_linear->click();
        window.ee_sweep_start->set_Value(0);
        window.ee_sweep_end_value->set_Value(4.999);
        window.cb_sweep_steps->setCurrentText(QStringLiteral("100"));
        window.cb_max_dx->click();
        window.ee_sweep_max_increment->set_Value(0.001);
        // Paint every page once (fonts, the graph's first layout): start-up cost, not a point's.
        for (int page : {2, 1}) {
            window.pc_main->setCurrentIndex(page);
            window.grab();
        }
        window.flush_graph();
        window.bt_start_sweepClick();
    });
    starter.start(1);
    window.start_timer(0);
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, &app, [] {
        std::fprintf(stderr, "sweep_bench: the sweep did not end in time\n");
        QCoreApplication::exit(1);
    });
    watchdog.start(600000);
    if (app.exec() != 0)
        return 1;
    if (stamps.size() != points) {
        std::fprintf(stderr, "sweep_bench: %zu points recorded, %zu expected\n", stamps.size(), points);
        return 1;
    }
    // The first interval starts with the sweep (it includes the settling tick of state 3).
    stamps.insert(stamps.begin(), begun_us);
    const double first = mean_interval(stamps, 1, 500);
    const double last = mean_interval(stamps, points - 499, points);
    if (qEnvironmentVariableIsSet("SWEEP_BENCH_DETAIL"))
        for (std::size_t i = 1; i <= points; i += 50)
            std::fprintf(stderr, "point %zu: %.1f us\n", i, stamps[i] - stamps[i - 1]);
    const double total_s = (stamps.back() - stamps.front()) / 1e6;
    std::printf("points=%zu meters=%d journal_points=%lld rows=%zu\n", points, meters,
                journal.runs().empty() ? 0LL : (long long)journal.runs().back().points,
                window.spreadsheet_rows().size() - 1);
    std::printf("us_per_point_first=%.1f us_per_point_last=%.1f points_per_s=%.1f\n", first, last,
                double(points) / total_s);
    window.request_shutdown();
    while (!window.shutdown_complete())
        QCoreApplication::processEvents();
    return 0;
}
