#pragma once
// Replication of the run journal to the lab results store.
//
// `send_waiting` is one pass: every row and run end the journal's outbox marks as not yet in
// the store goes out in batches, one transaction each, and is marked after its COMMIT was
// acknowledged. A batch whose acknowledge was lost is sent again on the next pass; the store
// skips the rows it already holds, so nothing is doubled.
//
// `ResultsReplicator` runs such passes on a thread of its own, never the window's: the sweep
// appends to the journal at full speed whatever the network does, and rows wait in the
// journal while the server is away (also across a restart, since the marks are in the
// journal). Its status is for the status bar.

#include "results/journal_outbox.h"
#include "results/results_settings.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

struct ReplicatorOptions {
    QString journal_path;
    ResultsConnection connection;
    QString bench;
    int batch_rows = 1000;     // rows per transaction
    int poll_ms = 250;         // how often the journal is looked at for new rows
    int retry_ms = 1000;       // first retry after a failure; doubles up to retry_max_ms
    int retry_max_ms = 15000;
};

struct ReplicatorStatus {
    enum class State {
        starting,     // nothing known yet
        up_to_date,   // everything in the store
        sending,      // connected, rows on the way
        unreachable,  // the server cannot be reached (rows wait and go when it is back)
        refused,      // the server or the settings refuse (login, database, TLS, schema...)
    };
    State state = State::starting;
    qint64 waiting_rows = 0;   // in the journal, not yet in the store
    qint64 sent_rows = 0;      // sent since the start
    QDateTime problem_since;   // local time of the first failure of the present problem
    QString message;           // the problem, for the status bar (no secrets)
};

// "results: all 1 204 rows in the lab store", "results: 1 204 rows waiting, server
// unreachable since 10:41", "results: 12 rows waiting, <why>".
QString results_status_text(const ReplicatorStatus &status);

// One pass on the calling thread. `status` gets waiting_rows/sent_rows/message; false when a
// failure stopped it (then status.message says why and whether the server was unreachable).
class ResultsReplication {
public:
    explicit ResultsReplication(ReplicatorOptions options);
    ~ResultsReplication();
    // Counts what waits without sending (cheap; for the status between retries).
    bool count_waiting(ReplicatorStatus &status);
    bool send_waiting(ReplicatorStatus &status, const std::function<bool()> &stop_requested = {});
    bool unreachable() const; // the last failure was an unreachable server

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class ResultsReplicator {
public:
    explicit ResultsReplicator(ReplicatorOptions options); // starts the thread
    ~ResultsReplicator();                                  // stops it (waits a few seconds at most)
    ResultsReplicator(const ResultsReplicator &) = delete;
    ResultsReplicator &operator=(const ResultsReplicator &) = delete;

    ReplicatorStatus status() const;
    void wake(); // look at the journal now rather than at the next poll
    // True once a pass finished with nothing waiting; false after timeout_ms.
    bool wait_all_sent(int timeout_ms);

private:
    struct Shared;
    std::shared_ptr<Shared> s;
};
