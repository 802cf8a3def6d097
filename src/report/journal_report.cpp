/*
 * Turns one run stored in the run journal into a SweepReport and, for the command line, writes
 * that report as a PDF. report_from_journal copies the run's start time, header, rows and meter
 * serials, then reads the run's notes for its setup, bench, warnings and firmware. report_command
 * calls it and hands the result to write_report_pdf, printing one line on success or a prefixed
 * message on either failure.
 */
#include "report/journal_report.h"

#include "bench/run_journal.h"
#include "bench/sweep_engine.h"
#include "report/pdf_report.h"
#include "report/report_setup.h"

#include <QSysInfo>

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

// Tries USER, then LOGNAME, then the password entry of the real user id; when all three give
// nothing the result is empty, and the report's title line then names no author.
QString report_author()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) {
        if (const passwd *entry = getpwuid(getuid()))
            user = QString::fromLocal8Bit(entry->pw_name);
    }
    return user;
}

std::optional<SweepReport> report_from_journal(const RunJournal &journal, qint64 id, QString &error)
{
    if (!journal.is_open()) {
        error = journal.error();
        return std::nullopt;
    }
    const std::optional<JournalRun> run = journal.run(id);
    if (!run) {
        error = QStringLiteral("there is no run %1 in %2 (--list-runs shows the runs)").arg(id).arg(journal.path());
        return std::nullopt;
    }
    SweepReport report;
    report.started = run->started;
    report.header = run->header;
    report.rows = journal.points(id);
    // Example: run 7 of a journal at j.db that never finished gives "run 7 of the run journal j.db
    // (unfinished)"; a finished run has no suffix.
    report.origin = QStringLiteral("run %1 of the run journal %2%3")
                        .arg(id)
                        .arg(journal.path(), run->finished ? QString() : QStringLiteral(" (unfinished)"));
    report.author = report_author();
    for (const QString &serial : run->serials)
        report.meters.push_back({serial, QString()});

    QString setup_text;
    // Notes are read in order, so a later setup or bench note replaces an earlier one and warnings
    // keep their order. A firmware note "A12\tv3.1" sets "v3.1" on every meter whose serial is
    // A12; a serial with no meter is ignored.
    for (const JournalNote &note : journal.notes(id)) {
        if (note.kind == QLatin1String("setup")) {
            setup_text = note.text;
        } else if (note.kind == QLatin1String("bench")) {
            report.bench = note.text;
        } else if (note.kind == QLatin1String("warning")) {
            report.warnings.push_back({note.at, note.text});
        } else if (note.kind == QLatin1String("firmware")) {
            const QString serial = note.text.section(QLatin1Char('\t'), 0, 0);
            for (ReportMeter &m : report.meters)
                if (m.serial == serial)
                    m.firmware = note.text.section(QLatin1Char('\t'), 1);
        }
    }
    // Only runs with no bench note fall back to this machine's host name, marked so that the
    // reader knows it may not be the bench that ran the sweep.
    if (report.bench.isEmpty())
        report.bench = QSysInfo::machineHostName() + QStringLiteral(" (where the report was made)");
    // Called even with empty text; the branch below then relies on report.settings having a first
    // section to rewrite.
    apply_setup_text(report, setup_text);
    if (setup_text.isEmpty()) {
        // A run recorded before setups were journalled: its sweep settings as the journal has them.
        ReportSection &sweep = report.settings.front();
        sweep.settings.clear();
        SweepSettings settings;
        if (sweep_settings_from_text(run->settings, settings))
            report.sweep_variable = sweep_source_names().value(settings.source);
        // Each "key=value" line becomes one setting whose shown and stored texts are both the
        // value; lines with no '=' or starting with it are skipped.
        for (const QString &line : run->settings.split(QLatin1Char('\n'))) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                sweep.settings.push_back({line.left(eq), line.mid(eq + 1), line.mid(eq + 1)});
        }
    }
    return report;
}

int report_command(RunJournal &journal, qint64 id, const QString &file, QTextStream &out, QTextStream &err)
{
    // The PDF writer grows each page's text in one buffer: with the allocator's defaults every
    // growth past 128 kB maps fresh pages and every free hands them back, which costs a long
    // run more time in the kernel than the layout itself. This command only makes the report.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    // Both thresholds are process-wide and stay in force after the report is written.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    QString error;
    std::optional<SweepReport> report = report_from_journal(journal, id, error);
    if (!report) {
        // The same prefix is used for a run that cannot be read and for a file that cannot be
        // written, and both return 1.
        err << QStringLiteral("--report: ") << error << Qt::endl;
        return 1;
    }
    if (!write_report_pdf(*report, file, &error)) {
        err << QStringLiteral("--report: ") << error << Qt::endl;
        return 1;
    }
    out << QStringLiteral("run %1: report of %2 rows written to %3").arg(id).arg(report->rows.size()).arg(file)
        << Qt::endl;
    return 0;
}
