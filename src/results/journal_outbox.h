#pragma once
// The run journal's side of the replication to the lab results store: which runs and rows
// have reached the store. The marks live in the journal itself, in the table
// store_outbox(run, sent_rows, sent_finished), so rows waiting for the store survive a crash
// or a restart of the program with the rows themselves. Older programs ignore the table.
//
// A JournalOutbox has its own SQLite connection to the journal file (the window keeps
// appending through RunJournal meanwhile); use it on one thread.

#include "results/results_store.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct OutboxRun {
    qint64 id = 0;          // the journal's run id
    StoreRun run;           // uuid, user, started, finished, settings, meters, header
    qint64 sent_rows = 0;   // rows 1..sent_rows have reached the store
    bool sent_finished = false; // the store knows the run ended
    qint64 rows = 0;        // rows in the journal
    qint64 waiting() const { return rows - sent_rows; }
};

class JournalOutbox {
public:
    explicit JournalOutbox(const QString &journal_path);
    ~JournalOutbox();
    JournalOutbox(const JournalOutbox &) = delete;
    JournalOutbox &operator=(const JournalOutbox &) = delete;

    bool is_open() const;
    QString error() const;

    // Runs with rows or an end the store has not got yet, oldest first; nullopt on a read
    // failure. A run from a journal older than run UUIDs gets one here.
    std::optional<std::vector<OutboxRun>> pending(const QString &bench);
    // Rows after `after`, at most `limit`, in order.
    std::optional<std::vector<StoreRow>> rows(qint64 run, qint64 after, int limit);
    // Marks rows 1..sent_rows (and the end, when sent_finished) as in the store.
    bool mark_sent(qint64 run, qint64 sent_rows, bool sent_finished);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
