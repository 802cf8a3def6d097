/*
 * Carries out the journal's two command-line commands: listing every run as one tab-separated
 * line, and exporting one run's header and points to a CSV file. Both return exit code 2 with the
 * journal's error on err when it is not open; otherwise they return 0, or 2 when a run is missing
 * or the write fails.
 */
#include "bench/journal_commands.h"

namespace {

// A field of a tab-separated line must not break the line or the columns.
QString one_field(QString text)
{
    // Tabs and line breaks become spaces, so a field can neither shift the columns nor start a new
    // line.
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

} // namespace

int list_runs_command(RunJournal &journal, QTextStream &out, QTextStream &err)
{
    if (!journal.is_open()) {
        err << journal.error() << Qt::endl;
        return 2;
    }
    for (const JournalRun &run : journal.runs()) {
        QStringList serials;
        for (const QString &s : run.serials)
            serials << one_field(s);
        out << run.id << '\t' << run.started.toString(Qt::ISODate) << '\t' << run.points << '\t'
            << (run.finished ? "finished" : "unfinished") << '\t' << serials.join(QLatin1Char(',')) << '\n';
    }
    out.flush();
    return 0;
}

int export_run_command(RunJournal &journal, qint64 id, const QString &file, QTextStream &out, QTextStream &err)
{
    if (!journal.is_open()) {
        err << journal.error() << Qt::endl;
        return 2;
    }
    const std::optional<JournalRun> run = journal.run(id);
    if (!run) {
        err << QStringLiteral("--export-run: there is no run %1 in %2 (--list-runs shows the runs)")
                   .arg(id)
                   .arg(journal.path())
            << Qt::endl;
        return 2;
    }
    CsvRows rows;
    // A run with an empty header adds no header row, so the file begins with its points.
    if (!run->header.isEmpty())
        rows.push_back(run->header);
    CsvRows points = journal.points(id);
    // Only the elements are moved, so points.size() below still counts the exported points,
    // without the header row.
    rows.insert(rows.end(), std::make_move_iterator(points.begin()), std::make_move_iterator(points.end()));
    QString error;
    // The file is written atomically, so a failed write leaves any older file at that path whole.
    if (!write_csv_file(file, rows, &error)) {
        err << QStringLiteral("--export-run: ") << error << Qt::endl;
        return 2;
    }
    out << QStringLiteral("run %1: %2 points written to %3").arg(id).arg(points.size()).arg(file) << Qt::endl;
    return 0;
}
