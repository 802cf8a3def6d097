/*
 * Records measurement runs in an SQLite file: one row per run, its points in order and free notes.
 * The constructor opens a main connection, creates or checks the tables, prepares the point insert
 * and starts a thread with a second connection. That thread checkpoints the WAL at most once per
 * sync period. Every write on the main connection raises the `written` counter under the mutex,
 * and the thread raises `synced` to match once a checkpoint has copied every frame. `wait_synced`
 * blocks until the two counters are equal. Any failure during setup leaves the journal closed with
 * a reason in `error()`, and from then on each call returns 0, false or an empty result.
 */
#include "bench/run_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr int busy_timeout_ms = 250;      // a locked journal gives up quickly instead of hanging
constexpr auto sync_period = std::chrono::milliseconds(500); // power-cut window of appended rows

// Qt keeps database connections in a registry shared by the whole process, so each journal takes a
// fresh number for its connection names; two journals on the same path never share a connection.
std::atomic<int> connection_counter{0};

QString unavailable(const QString &why)
{
    return QStringLiteral("Run journal unavailable: ") + why;
}

QString json_text(const QStringList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Returns false and leaves `list` unchanged when the text is not a JSON array; an element that is
// not a string becomes an empty string.
bool json_list(const QString &text, QStringList &list)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    list.clear();
    for (const QJsonValue &v : doc.array())
        list << v.toString();
    return true;
}

// Stored in UTC with milliseconds; readers turn it back into local time.
QString time_text(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Empty when neither variable is set; the run is then recorded with an empty user name.
QString user_name()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    return user;
}

// Never returns empty text, so every error message built from it names a cause.
QString sql_error(const QSqlError &e)
{
    QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Opens one SQLite connection with the journal's settings. Returns an empty reason on success.
QString open_connection(const QString &name, const QString &path)
{
    // A Qt connection may only be used in the thread that opened it, which is why the sync thread
    // opens its own connection with this function.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout_ms));
    if (!db.open())
        return sql_error(db.lastError());
    return {};
}

} // namespace

struct RunJournal::Impl {
    QString path;
    QString name;      // the main connection
    QString sync_name; // the background thread's connection
    bool open = false;
    QString error;

    // Held in an optional so the prepared query can be destroyed before its connection is closed
    // and removed, both on failed setup and in the destructor.
    std::optional<QSqlQuery> insert_point;
    // The next sequence number of each run this object began or appended to; other runs are looked
    // up in the table by `append_point`.
    std::map<qint64, qint64> next_seq; // per run

    // Background checkpoints.
    std::thread sync_thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable synced_cv;
    bool stop = false;
    // Set by `finish_run` and `wait_synced` to cut the wait short. `written` and `synced` are read
    // and changed only under `mutex`.
    bool sync_now = false; // a sync is wanted before the period ends
    bool sync_ready = false;
    QString sync_error;
    quint64 written = 0; // appends committed
    quint64 synced = 0;  // appends known to be on the disk

    // The false argument fetches the registered connection without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    bool exec(QSqlQuery &q, const QString &sql)
    {
        if (q.exec(sql))
            return true;
        error = sql_error(q.lastError());
        return false;
    }

    bool create()
    {
        QSqlQuery q(db());
        // journal_mode answers the mode it ended in; a file system without WAL support keeps
        // the rollback journal, which is slower but just as safe.
        if (!exec(q, QStringLiteral("PRAGMA journal_mode=WAL")))
            return false;
        // With WAL, NORMAL skips the disk sync on each commit, so an append is only sure to be on
        // the disk once a checkpoint has covered it. That is what the `written`/`synced` counters
        // track.
        if (!exec(q, QStringLiteral("PRAGMA synchronous=NORMAL")) ||
            !exec(q, QStringLiteral("PRAGMA wal_autocheckpoint=0"))) // the sync thread checkpoints
            return false;
        if (!exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS runs("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                    "started TEXT NOT NULL,"
                                    "finished TEXT,"        // UTC time the run ended; NULL while unfinished
                                    "settings TEXT NOT NULL,"
                                    "serials TEXT NOT NULL," // JSON array of strings
                                    "header TEXT NOT NULL)")) ||
            !exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS points("
                                    "run INTEGER NOT NULL,"
                                    "seq INTEGER NOT NULL,"
                                    "cells TEXT NOT NULL," // JSON array of strings
                                    "PRIMARY KEY(run, seq)) WITHOUT ROWID")) ||
            !exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS run_notes("
                                    "run INTEGER NOT NULL,"
                                    "at TEXT NOT NULL,"
                                    "kind TEXT NOT NULL,"
                                    "text TEXT NOT NULL)")))
            return false;
        // A database of some other program fails here rather than on the first point.
        if (!exec(q, QStringLiteral("SELECT id, started, finished, settings, serials, header FROM runs LIMIT 1")))
            return false;
        // Columns later versions added: journals without them keep working, their old runs
        // read NULL there.
        const QSqlRecord columns = db().record(QStringLiteral("runs"));
        // Adds each missing column on its own, so a journal lacking only some of the three gains
        // just those.
        for (const char *column : {"uuid", "user_name", "firmware"}) {
            if (columns.indexOf(QLatin1String(column)) < 0 &&
                !exec(q, QStringLiteral("ALTER TABLE runs ADD COLUMN %1 TEXT").arg(QLatin1String(column))))
                return false;
        }
        // Old runs all read NULL in `uuid`; SQLite treats NULLs as distinct in a unique index, so
        // the index can still be built over them.
        if (!exec(q, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS runs_uuid ON runs(uuid)")) ||
            !exec(q, QStringLiteral("SELECT run, seq, cells FROM points LIMIT 1")))
            return false;
        // Prepared once and reused by every `append_point` on the main connection.
        insert_point.emplace(db());
        if (!insert_point->prepare(QStringLiteral("INSERT INTO points(run, seq, cells) VALUES(?, ?, ?)"))) {
            error = sql_error(insert_point->lastError());
            return false;
        }
        return true;
    }

    void sync_loop()
    {
        // The result is reported under the mutex before anything else happens, because
        // `start_sync_thread` blocks until `sync_ready` is set.
        const QString reason = open_connection(sync_name, path);
        {
            std::lock_guard lock(mutex);
            sync_error = reason;
            sync_ready = true;
        }
        wake.notify_all();
        if (reason.isEmpty()) {
            {
                QSqlDatabase sync_db = QSqlDatabase::database(sync_name, false);
                QSqlQuery q(sync_db);
                q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
                std::unique_lock lock(mutex);
                for (;;) {
                    // One checkpoint per period at most, however fast rows come in: each one
                    // costs two syncs of the disk.
                    wake.wait_for(lock, sync_period, [this] { return stop || sync_now; });
                    // Cleared before the check, so a request made while a checkpoint runs wakes
                    // the next wait at once.
                    sync_now = false;
                    if (written != synced) {
                        // Takes a snapshot of the count. Writes that arrive while the checkpoint
                        // runs stay counted as unsynced until a later pass covers them.
                        const quint64 target = written;
                        // Released during the checkpoint so appends on the main thread are not
                        // held up by its disk syncs.
                        lock.unlock();
                        // False when a reader of the other connection held frames back: the
                        // next period tries again.
                        const bool done = checkpoint(q);
                        lock.lock();
                        // The `target > synced` test keeps `synced` from ever moving backwards.
                        if (done && target > synced) {
                            synced = target;
                            synced_cv.notify_all();
                        }
                    }
                    // `stop` is checked after the checkpoint, so a stop request still gets one
                    // last attempt at any unsynced writes.
                    if (stop)
                        break; // what is still in the WAL, the closing main connection checkpoints
                }
                q.finish();
            }
        }
        // The inner scope has already destroyed the query and its handle, so nothing uses the
        // connection when it is removed. On a failed open the connection was still registered, so
        // it is removed here too.
        QSqlDatabase::database(sync_name, false).close();
        QSqlDatabase::removeDatabase(sync_name);
    }

    // A passive checkpoint never blocks the writer: it syncs the WAL, copies what it can into
    // the database file and syncs that. True when every frame was copied.
    static bool checkpoint(QSqlQuery &q)
    {
        if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !q.next())
            return false;
        const int busy = q.value(0).toInt();
        const int log = q.value(1).toInt();
        const int copied = q.value(2).toInt();
        q.finish();
        return busy == 0 && log == copied;
    }

    // Returns only after the thread has reported whether its connection opened, so the caller can
    // read `sync_error` straight away.
    void start_sync_thread()
    {
        sync_thread = std::thread([this] { sync_loop(); });
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return sync_ready; });
    }

    // Does nothing when no thread was started or it was already joined, so the constructor's error
    // path and the destructor can both call it.
    void stop_sync_thread()
    {
        if (!sync_thread.joinable())
            return;
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        sync_thread.join();
    }

    // Column positions follow the SELECT in `select_runs`. A JSON list that fails to parse stays
    // empty, and `finished` only says whether an end time is set. Always returns a run.
    std::optional<JournalRun> read_run(QSqlQuery &q) const
    {
        JournalRun r;
        r.id = q.value(0).toLongLong();
        r.started = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toLocalTime();
        r.finished = !q.value(2).isNull();
        r.settings = q.value(3).toString();
        json_list(q.value(4).toString(), r.serials);
        json_list(q.value(5).toString(), r.header);
        r.points = q.value(6).toLongLong();
        r.uuid = q.value(7).toString();
        r.user = q.value(8).toString();
        json_list(q.value(9).toString(), r.firmware);
        return r;
    }

    // `where` is appended after the FROM clause and `values` are bound in order. A closed journal
    // or a failed query gives an empty vector; `points` in each run is a count taken by a
    // subquery.
    std::vector<JournalRun> select_runs(const QString &where, const QVariantList &values) const
    {
        std::vector<JournalRun> result;
        if (!open)
            return result;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT r.id, r.started, r.finished, r.settings, r.serials, r.header,"
                                 " (SELECT COUNT(*) FROM points p WHERE p.run = r.id), r.uuid, r.user_name, r.firmware"
                                 " FROM runs r ") +
                  where);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            return result;
        while (q.next())
            result.push_back(*read_run(q));
        return result;
    }
};

QString RunJournal::default_path()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/meterbench/journal.sqlite");
}

// The connection names are set before any check, so the destructor can look them up even after a
// failed setup.
RunJournal::RunJournal(const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
    const int n = connection_counter.fetch_add(1);
    d->name = QStringLiteral("run_journal_%1").arg(n);
    d->sync_name = QStringLiteral("run_journal_%1_sync").arg(n);

    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        d->error = unavailable(QStringLiteral("the SQLite driver of Qt is not installed"));
        return;
    }
    if (path.isEmpty()) {
        d->error = unavailable(QStringLiteral("no file name"));
        return;
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        d->error = unavailable(QStringLiteral("%1 is a folder").arg(path));
        return;
    }
    // Also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        d->error = unavailable(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        return;
    }
    const QString reason = open_connection(d->name, path);
    if (!reason.isEmpty()) {
        d->error = unavailable(QStringLiteral("%1 (%2)").arg(reason, path));
        return;
    }
    // The main connection stays registered after a failure here; the destructor closes and removes
    // it.
    if (!d->create()) {
        d->error = unavailable(QStringLiteral("%1 (%2)").arg(d->error, path));
        d->insert_point.reset();
        return;
    }
    d->start_sync_thread();
    if (!d->sync_error.isEmpty()) {
        d->stop_sync_thread();
        d->error = unavailable(QStringLiteral("%1 (%2)").arg(d->sync_error, path));
        d->insert_point.reset();
        return;
    }
    d->open = true;
}

// Stops the thread first, so its last checkpoint runs before the main connection closes. The
// prepared query goes next, and the connection is closed last.
RunJournal::~RunJournal()
{
    d->stop_sync_thread();
    d->insert_point.reset();
    if (QSqlDatabase::contains(d->name)) {
        QSqlDatabase::database(d->name, false).close();
        QSqlDatabase::removeDatabase(d->name);
    }
}

bool RunJournal::is_open() const
{
    return d->open;
}

QString RunJournal::error() const
{
    return d->error;
}

QString RunJournal::path() const
{
    return d->path;
}

// Returns 0 when the journal is closed or the insert fails. The recorded time is UTC and
// `finished` starts as NULL, so the run counts as unfinished until `finish_run` is called.
qint64 RunJournal::begin_run(const QString &settings, const QStringList &serials, const QStringList &header,
                             const QStringList &firmware)
{
    if (!d->open)
        return 0;
    QSqlQuery q(d->db());
    q.prepare(QStringLiteral("INSERT INTO runs(started, finished, settings, serials, header, uuid, user_name, firmware)"
                             " VALUES(?, NULL, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(time_text(QDateTime::currentDateTime()));
    q.addBindValue(settings);
    q.addBindValue(json_text(serials));
    q.addBindValue(json_text(header));
    q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    q.addBindValue(user_name());
    q.addBindValue(json_text(firmware));
    if (!q.exec()) {
        d->error = QStringLiteral("Run journal: cannot start a run: ") + sql_error(q.lastError());
        return 0;
    }
    const qint64 id = q.lastInsertId().toLongLong();
    // The first point of a new run gets sequence number 1.
    d->next_seq[id] = 1;
    {
        std::lock_guard lock(d->mutex);
        // Each committed row counts as one write the sync thread still has to cover.
        ++d->written;
    }
    return id;
}

bool RunJournal::append_point(qint64 run, const QStringList &cells)
{
    if (!d->open)
        return false;
    // For example, a restored run whose last point has seq 17 continues at 18, and one with no
    // points starts at 1. An unknown id gives no row, so the call fails.
    auto seq = d->next_seq.find(run);
    if (seq == d->next_seq.end()) {
        // A run of an earlier session (restored): continue after its last point.
        QSqlQuery q(d->db());
        q.prepare(QStringLiteral("SELECT (SELECT COALESCE(MAX(seq), 0) FROM points WHERE run = ?) FROM runs WHERE id = ?"));
        q.addBindValue(run);
        q.addBindValue(run);
        if (!q.exec() || !q.next()) {
            d->error = QStringLiteral("Run journal: no run %1").arg(run);
            return false;
        }
        seq = d->next_seq.emplace(run, q.value(0).toLongLong() + 1).first;
    }
    QSqlQuery &insert = *d->insert_point;
    insert.bindValue(0, run);
    insert.bindValue(1, seq->second);
    insert.bindValue(2, json_text(cells));
    if (!insert.exec()) {
        d->error = QStringLiteral("Run journal: cannot record the point: ") + sql_error(insert.lastError());
        return false;
    }
    // Advanced only after a successful insert, so a failed insert leaves the number free for the
    // next try.
    ++seq->second;
    {
        std::lock_guard lock(d->mutex);
        ++d->written;
    }
    // The sync thread wakes by itself within the sync period; no need to wake it per row.
    return true;
}

bool RunJournal::finish_run(qint64 run)
{
    if (!d->open)
        return false;
    QSqlQuery q(d->db());
    // COALESCE keeps the first end time, so finishing a run twice succeeds without changing when
    // it ended.
    q.prepare(QStringLiteral("UPDATE runs SET finished = COALESCE(finished, ?) WHERE id = ?"));
    q.addBindValue(time_text(QDateTime::currentDateTime()));
    q.addBindValue(run);
    if (!q.exec()) {
        d->error = QStringLiteral("Run journal: cannot finish run %1: ").arg(run) + sql_error(q.lastError());
        return false;
    }
    // No matching row means the run does not exist.
    if (q.numRowsAffected() < 1) {
        d->error = QStringLiteral("Run journal: no run %1").arg(run);
        return false;
    }
    // Later appends to this run look up its last seq again in the table.
    d->next_seq.erase(run);
    {
        std::lock_guard lock(d->mutex);
        ++d->written;
    }
    {
        std::lock_guard lock(d->mutex);
        d->sync_now = true; // the end of a run is worth a sync at once
    }
    d->wake.notify_all();
    return true;
}

// The unfinished run with the highest id, which is the one most recently begun.
std::optional<JournalRun> RunJournal::latest_unfinished_run() const
{
    auto found = d->select_runs(QStringLiteral("WHERE r.finished IS NULL ORDER BY r.id DESC LIMIT 1"), {});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::vector<JournalRun> RunJournal::runs() const
{
    return d->select_runs(QStringLiteral("ORDER BY r.id"), {});
}

std::optional<JournalRun> RunJournal::run(qint64 id) const
{
    auto found = d->select_runs(QStringLiteral("WHERE r.id = ?"), {id});
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Rows come in seq order. A row whose cells are not a JSON array is skipped, so the result can
// have fewer rows than the run's point count.
CsvRows RunJournal::points(qint64 run) const
{
    CsvRows rows;
    if (!d->open)
        return rows;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT cells FROM points WHERE run = ? ORDER BY seq"));
    q.addBindValue(run);
    if (!q.exec())
        return rows;
    while (q.next()) {
        QStringList cells;
        if (json_list(q.value(0).toString(), cells))
            rows.push_back(std::move(cells));
    }
    return rows;
}

// Returns true at once when every write is already synced. Otherwise it wakes the thread and
// waits. For example, with written 5 and synced 3, a full checkpoint sets synced to 5 and the wait
// ends true; if the timeout passes first, the result is false.
bool RunJournal::wait_synced(int timeout_ms)
{
    if (!d->open)
        return false;
    std::unique_lock lock(d->mutex);
    d->sync_now = true;
    d->wake.notify_all();
    return d->synced_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return d->synced == d->written; });
}

bool RunJournal::add_note(qint64 run, const QString &kind, const QString &text)
{
    if (!d->open)
        return false;
    QSqlQuery q(d->db());
    // Inserting through a SELECT on `runs` writes nothing for an unknown run, and the zero row
    // count then makes the call fail.
    q.prepare(QStringLiteral("INSERT INTO run_notes(run, at, kind, text) SELECT id, ?, ?, ? FROM runs WHERE id = ?"));
    q.addBindValue(time_text(QDateTime::currentDateTime()));
    q.addBindValue(kind);
    q.addBindValue(text);
    q.addBindValue(run);
    if (!q.exec() || q.numRowsAffected() < 1) {
        d->error = QStringLiteral("Run journal: cannot add a note to run %1").arg(run);
        return false;
    }
    {
        std::lock_guard lock(d->mutex);
        ++d->written;
    }
    return true;
}

std::vector<JournalNote> RunJournal::notes(qint64 run) const
{
    std::vector<JournalNote> result;
    if (!d->open)
        return result;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // `run_notes` has an implicit rowid, so ordering by it returns the notes in the order they
    // were added.
    q.prepare(QStringLiteral("SELECT at, kind, text FROM run_notes WHERE run = ? ORDER BY rowid"));
    q.addBindValue(run);
    if (!q.exec())
        return result;
    while (q.next())
        result.push_back({QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs).toLocalTime(),
                          q.value(1).toString(), q.value(2).toString()});
    return result;
}
