#pragma once
// One connection to the lab results store (PostgreSQL through Qt SQL's QPSQL driver): the
// schema, sending a batch of a run's rows, and reading runs back. Plain parameterised SQL.
//
// Tables: runs(run_uuid, bench, user_name, started, finished, settings jsonb, meters jsonb,
// header jsonb, state, sweep, row_count), rows(run_uuid, row_no, curve, cells text[],
// vals float8[]) keyed by (run_uuid, row_no), schema_version(version). `cells` are the
// spreadsheet cells exactly as recorded; `vals` the same cells as numbers (NULL where a cell
// is not one), for queries.
//
// Use a ResultsStore only on the thread that created it.

#include "results/results_settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The schema this program writes. Older versions are upgraded step by step; a newer one is
// refused, since this program cannot know what it must keep.
constexpr int results_schema_version = 2;

// A run as the store holds it.
struct StoreRun {
    QString uuid;
    QString bench;
    QString user;
    QDateTime started;     // UTC
    QDateTime finished;    // invalid while the run is open
    QString settings;      // the sweep settings, key=value lines (stored as a JSON object)
    QStringList serials;   // meters
    QStringList firmware;  // in the order of serials; may be shorter
    QStringList header;    // spreadsheet header row
    QString sweep;         // one line: what was swept, from where to where
    qint64 points = 0;     // rows the store holds
    bool is_finished() const { return finished.isValid(); }
};

struct StoreRow {
    qint64 row_no = 0;     // 1, 2, ... in recorded order
    QStringList cells;
};

class ResultsStore {
public:
    explicit ResultsStore(ResultsConnection connection);
    ~ResultsStore();
    ResultsStore(const ResultsStore &) = delete;
    ResultsStore &operator=(const ResultsStore &) = delete;

    // Connects and makes the schema current. False with error() set; unreachable() tells a
    // server that could not be reached (worth retrying) from a refusal (wrong password, no
    // such database, TLS refused, a newer schema), which needs someone to act.
    bool open();
    bool is_open() const;
    void close();
    QString error() const;
    bool unreachable() const;

    // Sends rows of one run, and the run's own record, in one transaction. Rows the store
    // already holds are skipped, so sending the same batch again changes nothing.
    bool send(const StoreRun &run, const std::vector<StoreRow> &rows);

    // Runs of every bench, newest first, whose bench, user, sweep or meters contain `filter`
    // (case-insensitive; empty: all). At most `limit` runs.
    std::optional<std::vector<StoreRun>> runs(const QString &filter = {}, int limit = 1000);
    std::optional<StoreRun> run(const QString &uuid);
    std::optional<std::vector<QStringList>> rows(const QString &uuid); // cells, by row_no

    // The schema steps, for tests that need an older store: creates version 1..`version` on
    // an empty database.
    bool create_schema_up_to(int version);

    // The sweep line of a run: "Internal Load 0.001 to 0.1, log" from the settings text.
    static QString sweep_line(const QString &settings);

private:
    struct Impl;
    Impl *d;
};
