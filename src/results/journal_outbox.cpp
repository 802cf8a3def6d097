/*
 * Keeps replication marks beside the journal's runs and points tables over a named SQLite
 * connection of its own. The constructor opens the file, creates store_outbox if needed and probes
 * runs for columns read later. pending lists runs whose rows or end are not yet marked, rows pages
 * through a run's points by seq, and mark_sent records progress so that marks only grow. Every
 * method returns nullopt or false unless the constructor succeeded, and failures leave their text
 * in error().
 */
#include "results/journal_outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <atomic>

namespace {
// Gives each instance a distinct name in Qt's process-wide connection registry, so two outboxes
// never share one entry.
std::atomic<int> connection_counter{0};
constexpr int busy_timeout_ms = 1000; // the window's appends hold the lock for microseconds

// Invalid or non-array JSON yields an empty list, and an element that is not a string becomes an
// empty string.
QStringList json_list(const QString &text)
{
    QStringList list;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        list << v.toString();
    return list;
}
} // namespace

struct JournalOutbox::Impl {
    QString name;
    bool open = false;
    QString error;
    // Looks the connection up by name without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
    // Keeps the query's error and returns false, which lets callers write `return d->fail(q),
    // std::nullopt`.
    bool fail(const QSqlQuery &q)
    {
        error = QStringLiteral("run journal: ") + q.lastError().text();
        return false;
    }
};

JournalOutbox::JournalOutbox(const QString &journal_path) : d(std::make_unique<Impl>())
{
    d->name = QStringLiteral("journal_outbox_%1").arg(connection_counter.fetch_add(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->name);
    db.setDatabaseName(journal_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout_ms));
    if (!db.open()) {
        d->error = QStringLiteral("run journal: ") + db.lastError().text();
        return;
    }
    QSqlQuery q(db);
    // The SELECT only probes: it fails when runs or its uuid, user_name or firmware column is
    // absent, and then the outbox stays closed.
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS store_outbox("
                               "run INTEGER PRIMARY KEY,"
                               "sent_rows INTEGER NOT NULL,"
                               "sent_finished INTEGER NOT NULL)")) ||
        !q.exec(QStringLiteral("SELECT uuid, user_name, firmware FROM runs LIMIT 1"))) {
        d->fail(q);
        return;
    }
    d->open = true;
}

JournalOutbox::~JournalOutbox()
{
    // The handle is a temporary, so no QSqlDatabase copy is left alive when the name is removed.
    if (QSqlDatabase::contains(d->name)) {
        QSqlDatabase::database(d->name, false).close();
        QSqlDatabase::removeDatabase(d->name);
    }
}

bool JournalOutbox::is_open() const { return d->open; }
QString JournalOutbox::error() const { return d->error; }

std::optional<std::vector<OutboxRun>> JournalOutbox::pending(const QString &bench)
{
    if (!d->open)
        return std::nullopt;
    std::vector<OutboxRun> result;
    {
        // Scoped so this read is finished before the UPDATEs below run on the same connection.
        QSqlQuery q(d->db());
        q.setForwardOnly(true);
        // Finished runs whose rows and end reached the store drop out at once; the row count
        // is an index lookup per remaining run.
        if (!q.exec(QStringLiteral(
                "SELECT r.id, r.uuid, r.user_name, r.started, r.finished, r.settings, r.serials, r.firmware, r.header,"
                " COALESCE(o.sent_rows, 0), COALESCE(o.sent_finished, 0),"
                " (SELECT COALESCE(MAX(p.seq), 0) FROM points p WHERE p.run = r.id)"
                " FROM runs r LEFT JOIN store_outbox o ON o.run = r.id"
                " WHERE o.run IS NULL OR o.sent_finished = 0"
                " OR o.sent_rows < (SELECT COALESCE(MAX(p.seq), 0) FROM points p WHERE p.run = r.id)"
                " ORDER BY r.id")))
            return d->fail(q), std::nullopt;
        // Columns 9 and 10 are 0 for runs never marked; column 11 is the highest seq. Example:
        // points 1..40 with a mark of 40 and not finished is listed with waiting() 0, still owing
        // its end.
        while (q.next()) {
            OutboxRun o;
            o.id = q.value(0).toLongLong();
            o.run.uuid = q.value(1).toString();
            o.run.bench = bench;
            o.run.user = q.value(2).toString();
            o.run.started = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs);
            if (!q.value(4).isNull())
                o.run.finished = QDateTime::fromString(q.value(4).toString(), Qt::ISODateWithMs);
            o.run.settings = q.value(5).toString();
            o.run.serials = json_list(q.value(6).toString());
            o.run.firmware = json_list(q.value(7).toString());
            o.run.header = json_list(q.value(8).toString());
            o.run.sweep = ResultsStore::sweep_line(o.run.settings);
            o.sent_rows = q.value(9).toLongLong();
            o.sent_finished = q.value(10).toInt() != 0;
            o.rows = q.value(11).toLongLong();
            // A run that is done and fully sent is only here without a mark (recorded while
            // nothing was replicated yet, or with an empty run); it still goes out once.
            result.push_back(std::move(o));
        }
    }
    for (OutboxRun &o : result) {
        if (!o.run.uuid.isEmpty())
            continue;
        // A run of a journal written before runs had UUIDs: it gets one now, kept for good.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlQuery q(d->db());
        // `uuid IS NULL` keeps a value someone else set in the meantime; the read below returns
        // whichever value stands.
        q.prepare(QStringLiteral("UPDATE runs SET uuid = ? WHERE id = ? AND uuid IS NULL"));
        q.addBindValue(uuid);
        q.addBindValue(o.id);
        if (!q.exec())
            return d->fail(q), std::nullopt;
        q.prepare(QStringLiteral("SELECT uuid FROM runs WHERE id = ?"));
        q.addBindValue(o.id);
        if (!q.exec() || !q.next())
            return d->fail(q), std::nullopt;
        o.run.uuid = q.value(0).toString();
    }
    return result;
}

std::optional<std::vector<StoreRow>> JournalOutbox::rows(qint64 run, qint64 after, int limit)
{
    if (!d->open)
        return std::nullopt;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // LIMIT bounds one batch; passing the last seq received as `after` fetches the next one.
    q.prepare(QStringLiteral("SELECT seq, cells FROM points WHERE run = ? AND seq > ? ORDER BY seq LIMIT ?"));
    q.addBindValue(run);
    q.addBindValue(after);
    q.addBindValue(limit);
    if (!q.exec())
        return d->fail(q), std::nullopt;
    std::vector<StoreRow> result;
    while (q.next())
        result.push_back(StoreRow{q.value(0).toLongLong(), json_list(q.value(1).toString())});
    return result;
}

bool JournalOutbox::mark_sent(qint64 run, qint64 sent_rows, bool sent_finished)
{
    if (!d->open)
        return false;
    QSqlQuery q(d->db());
    // MAX keeps a smaller or repeated mark from lowering progress, and sent_finished stays 1 once
    // set. Example: stored 50 and a mark of 30 leave 50.
    q.prepare(QStringLiteral("INSERT INTO store_outbox(run, sent_rows, sent_finished) VALUES(?, ?, ?)"
                             " ON CONFLICT(run) DO UPDATE SET sent_rows = MAX(sent_rows, excluded.sent_rows),"
                             " sent_finished = MAX(sent_finished, excluded.sent_finished)"));
    q.addBindValue(run);
    q.addBindValue(sent_rows);
    q.addBindValue(sent_finished ? 1 : 0);
    // fail runs only when exec fails, and returns false.
    return q.exec() || d->fail(q);
}
