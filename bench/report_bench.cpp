// Seconds and peak memory of the whole `meterbench --report` command for a run of 100 000
// rows of two meters (12 columns, as a sweep records them). The run is written to a journal in
// a temporary folder first (not timed); then meterbench makes the report as a user would, and
// its wall time and peak resident memory (from the kernel's accounting of the child) are
// printed. Targets: under 5 s and 200 MB. The last output line is
//   report_rows=<n> seconds=<wall> cpu_seconds=<user+system> peak_rss_mb=<MB> pdf_mb=<file size>
#include "bench/run_journal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString journal_path = dir.filePath(QStringLiteral("journal.sqlite"));
    {
        RunJournal journal(journal_path);
        if (!journal.is_open()) {
            std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
            return 1;
        }
        const qint64 id = journal.begin_run(QStringLiteral("sweep source=Internal Load"),
                                            {QStringLiteral("PX241001"), QStringLiteral("PX241002")},
                                            {"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)", "V1", "I1",
                                             "V2", "I2", "V1", "I1", "V2", "I2"});
        for (int r = 0; r < rows; ++r) {
            const double x = 1e-3 + 3.0 * r / rows;
            const double loss = 0.05 + 0.01 * x + 0.02 * x * x;
            const double out = 5 * x;
            const QString e = QString::asprintf("%.1f", 100 * out / (out + loss));
            journal.append_point(id, {QString::number(1 + r / (rows / 4 + 1)), QString::asprintf("%.3E", x), e,
                                      QString::asprintf("%.3E", loss), "12.0000", QString::asprintf("%.3E", (out + loss) / 12),
                                      "5.0000", QString::asprintf("%.3E", x), "11.9990", "1.000E-3", "4.9990", "1.000E-3"});
        }
        journal.finish_run(id);
    }

    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const QByteArray j = journal_path.toLocal8Bit(), p = pdf.toLocal8Bit();
        execl(METERBENCH_PATH, "meterbench", "--journal", j.constData(), "--report", "1", p.constData(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("meterbench");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "meterbench --report failed (status %d)\n", status);
        return 1;
    }
    const double rss_mb = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    // CPU time too: on a machine shared with other work the wall time says more about them.
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    std::printf("report_rows=%d seconds=%.2f cpu_seconds=%.2f peak_rss_mb=%.1f pdf_mb=%.1f\n", rows, seconds, cpu,
                rss_mb, QFileInfo(pdf).size() / 1e6);
    return seconds < 5 && rss_mb < 200 ? 0 : 2;
}
