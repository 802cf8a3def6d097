/*
 * Implements three headless commands over the lab results store: listing every run as
 * tab-separated lines, exporting one run's header and rows to a CSV file, and sending the
 * journal's waiting rows. The list and export commands take a ResultsStore, open it through
 * opened() when needed, and exit 2 after writing any store error to err. The sync command uses no
 * ResultsStore itself: it opens the RunJournal once, then runs a single ResultsReplication pass
 * with the journal path, connection and bench, and exits 1 when rows still wait.
 */
#include "results/results_commands.h"

#include "bench/csv_table.h"
#include "bench/run_journal.h"
#include "results/results_replicator.h"

namespace {
// Turns tab, newline and carriage return into spaces so a free-text value can neither split a
// column nor start a new record; a bench name "A<TAB>B" prints as "A B".
QString one_field(QString text)
{
    for (QChar &c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

// Opens the store only when it is not open yet; on failure the store's own message goes to err and
// the caller returns 2.
bool opened(ResultsStore &store, QTextStream &err)
{
    if (store.is_open() || store.open())
        return true;
    err << store.error() << Qt::endl;
    return false;
}
} // namespace

int list_store_runs_command(ResultsStore &store, QTextStream &out, QTextStream &err)
{
    if (!opened(store, err))
        return 2;
    // An empty filter matches every run, and the limit of one million sets the cap; runs() returns
    // them newest first.
    const auto runs = store.runs(QString(), 1000000);
    if (!runs) {
        err << store.error() << Qt::endl;
        return 2;
    }
    for (const StoreRun &r : *runs) {
        QStringList meters;
        for (const QString &s : r.serials)
            meters << one_field(s);
        out << r.uuid << '\t' << one_field(r.bench) << '\t' << one_field(r.user) << '\t'
            << r.started.toLocalTime().toString(Qt::ISODate) << '\t' << r.points << '\t'
            << (r.is_finished() ? "finished" : "running") << '\t' << one_field(r.sweep) << '\t'
            << meters.join(QLatin1Char(',')) << '\n';
    }
    out.flush();
    return 0;
}

int export_store_run_command(ResultsStore &store, const QString &uuid, const QString &file, QTextStream &out,
                             QTextStream &err)
{
    if (!opened(store, err))
        return 2;
    // run() can return nothing without setting an error, for a malformed UUID or a UUID the store
    // lacks, so an empty error selects the message that points to --list-runs.
    const std::optional<StoreRun> run = store.run(uuid);
    if (!run) {
        err << (store.error().isEmpty() ? QStringLiteral("--export-run: the lab store has no run %1 (--list-runs shows the runs)").arg(uuid)
                                        : store.error())
            << Qt::endl;
        return 2;
    }
    const auto rows = store.rows(uuid);
    if (!rows) {
        err << store.error() << Qt::endl;
        return 2;
    }
    CsvRows csv;
    // The header row is written only when the run has one, so a run without a header exports just
    // its data rows.
    if (!run->header.isEmpty())
        csv.push_back(run->header);
    csv.insert(csv.end(), rows->begin(), rows->end());
    QString error;
    if (!write_csv_file(file, csv, &error)) {
        err << QStringLiteral("--export-run: ") << error << Qt::endl;
        return 2;
    }
    out << QStringLiteral("run %1 (%2): %3 points written to %4").arg(uuid, run->bench).arg(rows->size()).arg(file)
        << Qt::endl;
    return 0;
}

int sync_store_command(const QString &journal_path, const ResultsConnection &connection, const QString &bench,
                       QTextStream &out, QTextStream &err)
{
    {
        // Opening brings an older journal's tables up to date (run UUIDs).
        RunJournal journal(journal_path);
        // The journal is closed again at the end of this scope, before the replication opens the
        // same file; a journal that cannot be opened exits 2, not the 1 used for waiting rows.
        if (!journal.is_open()) {
            err << journal.error() << Qt::endl;
            return 2;
        }
    }
    ReplicatorOptions options;
    options.journal_path = journal_path;
    options.connection = connection;
    options.bench = bench;
    ResultsReplication replication(options);
    ReplicatorStatus status;
    // No stop callback is passed, so the pass continues until everything has been sent or the
    // first failure stops it.
    const bool ok = replication.send_waiting(status);
    if (!ok) {
        err << QStringLiteral("--sync: %1 rows still wait in %2: %3")
                   .arg(status.waiting_rows)
                   .arg(journal_path, status.message)
            << Qt::endl;
        return 1;
    }
    out << QStringLiteral("--sync: %1 rows sent, nothing waits").arg(status.sent_rows) << Qt::endl;
    return 0;
}
