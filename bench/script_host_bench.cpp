// Times a loop of 10 million iterations run through the script host, with the program editor
// open, three breakpoints on lines the run never reaches and ten watches, against pxbasic
// running the same program file. Both figures are CPU time (the host's run on its thread,
// pxbasic as a child process, start-up included), each the best of several runs, so other
// load on the machine does not count. Also measures how often the host handled window events
// while the loop ran and how long Stop takes to end an endless loop.
// The last line is "host_over_pxbasic=<ratio>".
#include "script/program_editor.h"
#include "script/script_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

constexpr int kRuns = 3;

const char *const program =
    "Dim x As Double, i As Integer\n"
    "x = 0\n"
    "For i = 1 To 10000000\n"
    "  x = x + 0.5\n"
    "Next\n"
    "If x < 0 Then\n"
    "  x = 1\n"
    "  x = 2\n"
    "  x = 3\n"
    "End If\n";

double thread_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double children_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("loop.bas"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(program) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    QWidget page;
    page.resize(900, 600);
    auto *panel = new ScriptPanel(&page);
    ScriptHost &host = panel->host();
    page.show();
    if (!host.load_program_file(path)) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
        return 1;
    }
    for (int line : {6, 7, 8})
        host.toggle_breakpoint(line);
    for (const char *w : {"x", "i", "a", "b", "c", "d", "e", "f", "g", "h"})
        host.add_watch(QString::fromLatin1(w));

    double pump_cpu = 0;
    double status_cpu = 0;
    {
        auto pump = host.view().process_events;
        host.view().process_events = [&pump_cpu, pump] {
            const double t = thread_cpu_s();
            pump();
            pump_cpu += thread_cpu_s() - t;
        };
        auto status = host.view().status_changed;
        host.view().status_changed = [&status_cpu, status] {
            const double t = thread_cpu_s();
            status();
            status_cpu += thread_cpu_s() - t;
        };
    }
    double host_best = std::numeric_limits<double>::max();
    for (int r = 0; r < kRuns; ++r) {
        const double t0 = thread_cpu_s();
        host.run_program();
        host_best = std::min(host_best, thread_cpu_s() - t0);
        if (host.status_text(0) != QStringLiteral(" Program Complete")) {
            std::fprintf(stderr, "host run failed: %s\n", qPrintable(host.status_text(0)));
            return 1;
        }
    }
    std::printf("host_s=%.3f lines=%lld event_pumps=%lld lines_per_pump=%.0f longest_gap_ms=%.2f pump_ms=%.2f\n",
                host_best, host.lines_run(), host.event_pumps(),
                host.event_pumps() > 0 ? double(host.lines_run()) / double(host.event_pumps()) : 0.0,
                host.longest_pump_gap_ms(), host.pump_ms());

    double pxbasic_best = std::numeric_limits<double>::max();
    for (int r = 0; r < kRuns; ++r) {
        const double c0 = children_cpu_s();
        QProcess p;
        p.start(QStringLiteral(PXBASIC_PATH), {path});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            std::fprintf(stderr, "pxbasic failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        pxbasic_best = std::min(pxbasic_best, children_cpu_s() - c0);
    }
    // CPU time of the event handling (mostly repaints) and the status refreshes over all runs.
    std::printf("pxbasic_s=%.3f pump_cpu_s=%.3f status_cpu_s=%.3f\n", pxbasic_best, pump_cpu, status_cpu);

    // Stop on an endless loop: wall time from the moment the press is due (a timer event
    // queued for 100 ms) to the end of the run.
    panel->editor()->setText(QStringLiteral("Dim n\nWhile True\n  n = n + 1\nWend"));
    double worst_stop_ms = 0;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer clock;
        QTimer::singleShot(100, &page, [&] { host.ac_stop_program(); });
        clock.start();
        host.run_program();
        worst_stop_ms = std::max(worst_stop_ms, double(clock.nsecsElapsed()) / 1e6 - 100.0);
    }
    std::printf("stop_latency_ms_worst=%.2f\n", worst_stop_ms);
    std::printf("host_over_pxbasic=%.3f\n", host_best / pxbasic_best);
    return 0;
}
