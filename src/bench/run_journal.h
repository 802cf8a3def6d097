#pragma once
// The run journal: every accepted sweep point, written as it is accepted, to an SQLite database
// in the user's state folder, so a crash or a power cut does not lose a run.
//
// Tables: runs(id, started, finished, settings, serials, header, uuid, user_name, firmware),
// points(run, seq, cells) and run_notes(run, at, kind, text). Journals written before uuid,
// user_name and firmware existed get the columns added when they are opened (NULL for their
// old runs).
// Text lists (serials, header, a point's cells) are stored as JSON arrays of strings, so every
// cell comes back exactly as it went in. The database runs in WAL mode with synchronous=NORMAL:
// each append is one small committed transaction, written into the WAL file before
// append_point returns (a killed process loses nothing). A background thread with its own
// connection checkpoints the WAL about twice a second while rows are waiting; a checkpoint
// syncs the WAL and the database file, so a power cut loses at most the rows of the last
// half second or so, and the thread that calls append_point never waits for the disk.
//
// Use one RunJournal from one thread (the window's). Several may be open on the same file,
// also from other processes; a locked file gives up after a short busy timeout.

#include "bench/csv_table.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A note kept with a run beside its points: what the run was made with and what happened
// during it. Kinds: "setup" (the bench's setup as a setup file holds it; the last one counts),
// "firmware" (serial, a tab, the meter's firmware version), "bench" (the computer's host name),
// "warning" (a protective action, dropped points, a link fault).
struct JournalNote {
    QDateTime at; // local time
    QString kind;
    QString text;
};

struct JournalRun {
    qint64 id = 0;
    QDateTime started;        // local time the run began
    bool finished = false;
    qint64 points = 0;
    QString settings;         // the sweep settings as text (opaque to the journal; the window writes
                              // and reads it, key=value lines)
    QStringList serials;      // meters' serial numbers
    QStringList header;       // spreadsheet header row
    QString uuid;             // the run's identity beyond this bench (lab results store); empty
                              // for runs of journals older than the column
    QString user;             // the user the run was recorded by
    QStringList firmware;     // meters' firmware versions, in the order of serials (may be shorter)
};

class RunJournal {
public:
    // $XDG_STATE_HOME/meterbench/journal.sqlite (default ~/.local/state/meterbench/journal.sqlite)
    static QString default_path();

    // Opens or creates the journal. Never throws; a corrupt, locked or unwritable file gives
    // is_open() false and error() a sentence for the status bar ("Run journal unavailable: ...").
    explicit RunJournal(const QString &path = default_path());
    ~RunJournal(); // flushes and closes
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;

    bool is_open() const;
    QString error() const; // the reason it is not open, or the last failed operation
    QString path() const;

    // Starts a run with a new UUID; 0 on failure.
    qint64 begin_run(const QString &settings, const QStringList &serials, const QStringList &header,
                     const QStringList &firmware = {});
    // Records one accepted point (the spreadsheet row's cells). When it returns, the row is in the
    // database file as far as the OS is concerned (a kill -9 right after loses nothing); a power cut
    // loses at most about the last second of rows. Costs little enough to call every tick.
    bool append_point(qint64 run, const QStringList &cells);
    bool finish_run(qint64 run); // marks the run finished (state 6, or after a restore is declined/accepted)
    std::optional<JournalRun> latest_unfinished_run() const;
    std::vector<JournalRun> runs() const;  // all runs, oldest first
    std::optional<JournalRun> run(qint64 id) const;
    CsvRows points(qint64 run) const;      // rows in recorded order (header not included)
    // Notes of a run (journals written before notes existed get their table when opened).
    bool add_note(qint64 run, const QString &kind, const QString &text);
    std::vector<JournalNote> notes(qint64 run) const; // in the order they were added

    // Waits until every appended row has been synced to the disk (the background checkpoint
    // has run); false after timeout_ms. For tests and for a clean end of a run.
    bool wait_synced(int timeout_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
