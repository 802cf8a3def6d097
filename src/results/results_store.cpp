/*
 * Stores lab results in PostgreSQL through Qt SQL's QPSQL driver. Each ResultsStore owns one named
 * Qt connection, brings the schema up to results_schema_version when it opens, and then upserts
 * the run and inserts rows in one transaction per send. Reads go the other way through
 * run_columns, turning the stored JSON back into StoreRun fields and row cells. Errors are kept as
 * text in Impl::error with libpq's severity words removed, and the unreachable flag tells a caller
 * whether a retry may help; a failed send drops the open state, so the next use must call open()
 * again.
 */
#include "results/results_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <cmath>

namespace {

// Gives every ResultsStore its own Qt connection name, because QSqlDatabase connections are looked
// up by name across the process; it is atomic because the replicator thread also creates stores.
std::atomic<int> connection_counter{0};

// Serialises schema changes of benches that start at the same time on an empty database.
constexpr qint64 schema_lock_key = 2400240031;

QString compact(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

QStringList string_list(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &v : array)
        list << v.toString();
    return list;
}

QVariant null_text()
{
    // A null QVariant of string type, so the bound parameter becomes SQL NULL while keeping a text
    // type.
    return QVariant(QMetaType::fromType<QString>());
}

// Qt SQL sends a null QString as NULL; an empty text stays a text.
QString text_value(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString utc_text(const QDateTime &t)
{
    // Times go to the server as UTC ISO text with milliseconds, where they are cast to
    // timestamptz.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime from_epoch_ms(const QVariant &v)
{
    // A NULL column, such as the finish time of an unfinished run, gives a null QDateTime.
    if (v.isNull())
        return {};
    return QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

// The cell as a number, or nothing: the spreadsheet's cells use '.' whatever the locale.
std::optional<double> cell_number(const QString &cell)
{
    bool ok = false;
    const double v = cell.trimmed().toDouble(&ok); // C locale, '.' only
    // Text that does not parse and non-finite results both give nullopt, so the vals array holds
    // only finite numbers or NULL.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString settings_json(const QString &settings)
{
    QJsonObject object;
    // Each line is key=value; lines with no '=' or a leading '=' are skipped, and a later
    // duplicate key overwrites an earlier one. "a=1\nb=x=y" gives {"a":"1","b":"x=y"}.
    for (const QString &line : settings.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            object.insert(line.left(eq), line.mid(eq + 1));
    }
    return compact(QJsonDocument(object));
}

QString settings_text(const QString &json)
{
    QStringList lines;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    // The lines come back in QJsonObject's key order, which is sorted by key, not in the order the
    // lines were written.
    for (auto it = object.begin(); it != object.end(); ++it)
        lines << it.key() + QLatin1Char('=') + it.value().toString();
    return lines.join(QLatin1Char('\n'));
}

QString meters_json(const QStringList &serials, const QStringList &firmware)
{
    QJsonArray meters;
    // firmware.value(i) gives an empty string when there are fewer firmware entries than serials.
    for (int i = 0; i < serials.size(); ++i)
        meters.append(QJsonObject{{QStringLiteral("serial"), serials[i]},
                                  {QStringLiteral("firmware"), firmware.value(i)}});
    return compact(QJsonDocument(meters));
}

// libpq's message on one line, without its severity words.
QString server_words(const QSqlError &e)
{
    // databaseText is preferred over the generic text; "FATAL:  database x does not exist" becomes
    // "database x does not exist".
    QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    text.replace(QRegularExpression(QStringLiteral("\\b(FATAL|ERROR):\\s*")), QString());
    text = text.simplified();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The schema, one step per version; step n turns version n-1 into version n.
const char *const schema_steps[] = {
    // 1
    "CREATE TABLE schema_version(version integer NOT NULL);"
    "CREATE TABLE runs("
    " run_uuid uuid PRIMARY KEY,"
    " bench text NOT NULL,"
    " user_name text NOT NULL,"
    " started timestamptz NOT NULL,"
    " finished timestamptz,"
    " settings jsonb NOT NULL,"
    " meters jsonb NOT NULL,"   // [{serial, firmware}]
    " header jsonb NOT NULL,"   // spreadsheet header row
    " state text NOT NULL);"    // running | finished
    "CREATE TABLE rows("
    " run_uuid uuid NOT NULL REFERENCES runs(run_uuid) ON DELETE CASCADE,"
    " row_no integer NOT NULL,"
    " curve integer,"
    " cells text[] NOT NULL,"
    " vals double precision[] NOT NULL,"
    " PRIMARY KEY(run_uuid, row_no));",
    // 2: what the run list shows without counting rows, and its orders
    "ALTER TABLE runs ADD COLUMN sweep text NOT NULL DEFAULT '';"
    "ALTER TABLE runs ADD COLUMN row_count integer NOT NULL DEFAULT 0;"
    "UPDATE runs SET row_count = (SELECT count(*) FROM rows WHERE rows.run_uuid = runs.run_uuid);"
    "CREATE INDEX runs_started ON runs(started DESC);"
    "CREATE INDEX runs_bench_started ON runs(bench, started DESC);",
};
// The step list and results_schema_version must grow together, or the build fails.
static_assert(std::size(schema_steps) == results_schema_version);

} // namespace

struct ResultsStore::Impl {
    ResultsConnection connection;
    QString name;
    bool open = false;
    bool unreachable = false;
    QString error;

    // Passing false fetches the connection by name without opening it.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    bool fail(const QString &what, const QSqlError &e)
    {
        error = what + server_words(e);
        return false;
    }

    bool exec(QSqlQuery &q, const QString &sql)
    {
        if (q.exec(sql))
            return true;
        return fail(QStringLiteral("lab store: "), q.lastError());
    }

    // Runs the steps after version `from` up to `to`, inside the caller's transaction.
    bool apply_steps(int from, int to)
    {
        QSqlQuery q(db());
        for (int v = from + 1; v <= to; ++v) {
            // Each step is split at ';' into single statements for QSqlQuery, so a step's SQL must
            // not contain ';' inside a literal.
            for (const QString &statement : QString::fromLatin1(schema_steps[v - 1]).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!exec(q, statement))
                    return false;
        }
        // schema_version holds a single row: the old row is deleted and the new version inserted.
        return exec(q, QStringLiteral("DELETE FROM schema_version")) &&
               exec(q, QStringLiteral("INSERT INTO schema_version(version) VALUES(%1)").arg(to));
    }

    bool make_schema_current(int target)
    {
        QSqlDatabase database = db();
        if (!database.transaction())
            return fail(QStringLiteral("lab store: "), database.lastError());
        QSqlQuery q(database);
        // The transaction-scoped advisory lock makes a second bench wait here until the first
        // commits or rolls back, at which point the lock is released; to_regclass yields NULL for
        // a missing table.
        bool ok = exec(q, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(schema_lock_key)) &&
                  exec(q, QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('runs') IS NOT NULL")) &&
                  q.next();
        if (ok) {
            const bool versioned = q.value(0).toBool();
            const bool has_runs = q.value(1).toBool();
            q.finish();
            // A runs table without schema_version belongs to someone else, so the store stops
            // instead of altering it.
            if (!versioned && has_runs) {
                error = QStringLiteral("lab store: the database %1 holds a table \"runs\" of another program; "
                                       "give the store a database of its own")
                            .arg(connection.value(QStringLiteral("dbname")));
                ok = false;
            } else if (!versioned) {
                ok = apply_steps(0, target);
            } else if ((ok = exec(q, QStringLiteral("SELECT max(version) FROM schema_version")) && q.next())) {
                const int version = q.value(0).toInt();
                q.finish();
                // A newer schema is refused, an equal one needs no step, and an older one gets
                // only the missing steps; version 1 with target 2 runs step 2 alone.
                if (version > results_schema_version) {
                    error = QStringLiteral("lab store: its schema is version %1, newer than this program knows "
                                           "(%2); update meterbench on this bench")
                                .arg(version)
                                .arg(results_schema_version);
                    ok = false;
                } else if (version < target) {
                    ok = apply_steps(version, target);
                }
            }
        }
        if (!ok) {
            // Any failure, including a failed lock, rolls back, so no partial schema is left
            // behind.
            database.rollback();
            return false;
        }
        if (!database.commit())
            return fail(QStringLiteral("lab store: "), database.lastError());
        return true;
    }

    StoreRun read_run(QSqlQuery &q) const
    {
        StoreRun r;
        // Column indexes follow run_columns: uuid, bench, user, start and finish in epoch
        // milliseconds, settings, meters and header as JSON text, sweep, and row_count, which
        // becomes points.
        r.uuid = q.value(0).toString();
        r.bench = q.value(1).toString();
        r.user = q.value(2).toString();
        r.started = from_epoch_ms(q.value(3));
        r.finished = from_epoch_ms(q.value(4));
        r.settings = settings_text(q.value(5).toString());
        for (const QJsonValue &m : QJsonDocument::fromJson(q.value(6).toString().toUtf8()).array()) {
            r.serials << m.toObject().value(QStringLiteral("serial")).toString();
            r.firmware << m.toObject().value(QStringLiteral("firmware")).toString();
        }
        r.header = string_list(QJsonDocument::fromJson(q.value(7).toString().toUtf8()).array());
        r.sweep = q.value(8).toString();
        r.points = q.value(9).toLongLong();
        return r;
    }
};

ResultsStore::ResultsStore(ResultsConnection connection) : d(new Impl)
{
    d->connection = std::move(connection);
    // Only the name is reserved here; the Qt connection is added by open().
    d->name = QStringLiteral("results_store_%1").arg(connection_counter.fetch_add(1));
}

ResultsStore::~ResultsStore()
{
    close();
    delete d;
}

void ResultsStore::close()
{
    d->open = false;
    // When no connection exists under the name, close() only clears the open flag.
    if (QSqlDatabase::contains(d->name)) {
        QSqlDatabase::database(d->name, false).close();
        QSqlDatabase::removeDatabase(d->name);
    }
}

bool ResultsStore::is_open() const { return d->open; }
QString ResultsStore::error() const { return d->error; }
bool ResultsStore::unreachable() const { return d->unreachable; }

bool ResultsStore::open()
{
    close();
    // open() always starts from a closed connection and resets unreachable, so only this attempt's
    // outcome counts.
    d->unreachable = false;
    if (!d->connection.ok()) {
        d->error = QStringLiteral("lab store: ") + d->connection.error;
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        d->error = QStringLiteral("lab store: the PostgreSQL driver of Qt SQL is not installed (libqt6sql6-psql)");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), d->name);
    db.setConnectOptions(d->connection.connect_options());
    if (!db.open()) {
        const QString words = server_words(db.lastError());
        const QString target = d->connection.target();
        // The server's words pick the message: a failed or missing password, something that does
        // not exist, or TLS each count as a refusal; every other failure is marked unreachable and
        // so is retried by the replicator's backoff.
        if (words.contains(QLatin1String("password authentication failed")) ||
            words.contains(QLatin1String("no password supplied"))) {
            d->error = QStringLiteral("lab store %1 refused the login: %2 (%3)").arg(target, words, password_advice());
        } else if (words.contains(QLatin1String("does not exist"))) {
            d->error = QStringLiteral("lab store %1: %2").arg(target, words);
        } else if (words.contains(QLatin1String("SSL"), Qt::CaseInsensitive)) {
            d->error = QStringLiteral("lab store %1: the connection requires TLS and the server refused it: %2")
                           .arg(target, words);
        } else {
            d->error = QStringLiteral("lab store %1 unreachable: %2").arg(target, words);
            d->unreachable = true;
        }
        db = QSqlDatabase(); // the handle goes before the connection is removed
        close();
        return false;
    }
    if (!d->make_schema_current(results_schema_version)) {
        // A connection lost on the way is worth a retry like any unreachable server.
        d->unreachable = !db.isOpen() || d->error.contains(QLatin1String("server closed the connection"));
        db = QSqlDatabase();
        close();
        return false;
    }
    d->open = true;
    d->error.clear();
    return true;
}

bool ResultsStore::create_schema_up_to(int version)
{
    // Adds the connection only when none is registered under the name, without the checks open()
    // makes; the connection is closed afterwards whatever the outcome, so the store must be opened
    // before use.
    if (!d->open && !QSqlDatabase::contains(d->name)) {
        if (!d->connection.ok())
            return false;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), d->name);
        db.setConnectOptions(d->connection.connect_options());
        if (!db.open())
            return d->fail(QStringLiteral("lab store: "), db.lastError());
    }
    const bool ok = d->make_schema_current(version);
    close();
    return ok;
}

bool ResultsStore::send(const StoreRun &run, const std::vector<StoreRow> &rows)
{
    if (!d->open)
        return false;
    QSqlDatabase db = d->db();
    // Every failure in send goes through this lambda, which rolls back, so a batch is either
    // committed whole or absent.
    auto lost = [&](const QSqlError &e) {
        d->fail(QStringLiteral("lab store: "), e);
        db.rollback();
        // Whatever broke, the next attempt starts from a new connection (open() again).
        d->unreachable = true;
        d->open = false;
        return false;
    };
    if (!db.transaction())
        return lost(db.lastError());
    QSqlQuery q(db);
    // A run sent again keeps its stored columns: a finish time can be added but never cleared, and
    // state follows it, so resending an open run's record after its end was stored does not reopen
    // it.
    q.prepare(QStringLiteral(
        "INSERT INTO runs(run_uuid, bench, user_name, started, finished, settings, meters, header, state, sweep)"
        " VALUES(CAST(? AS uuid), ?, ?, CAST(? AS timestamptz), CAST(? AS timestamptz), CAST(? AS jsonb),"
        " CAST(? AS jsonb), CAST(? AS jsonb), ?, ?)"
        " ON CONFLICT (run_uuid) DO UPDATE SET finished = COALESCE(runs.finished, EXCLUDED.finished),"
        " state = CASE WHEN COALESCE(runs.finished, EXCLUDED.finished) IS NULL THEN 'running' ELSE 'finished' END"));
    q.addBindValue(run.uuid);
    q.addBindValue(text_value(run.bench));
    q.addBindValue(text_value(run.user));
    q.addBindValue(utc_text(run.started));
    q.addBindValue(run.is_finished() ? QVariant(utc_text(run.finished)) : null_text());
    q.addBindValue(settings_json(run.settings));
    q.addBindValue(meters_json(run.serials, run.firmware));
    q.addBindValue(compact(QJsonDocument(QJsonArray::fromStringList(run.header))));
    q.addBindValue(run.is_finished() ? QStringLiteral("finished") : QStringLiteral("running"));
    // A run without its own sweep text gets one derived from its settings; sweep source=V1, sweep
    // start=1, sweep end=10 and log sweep=1 give "V1 1 to 10, log".
    q.addBindValue(text_value(run.sweep.isEmpty() ? sweep_line(run.settings) : run.sweep));
    if (!q.exec())
        return lost(q.lastError());

    if (!rows.empty()) {
        // The whole batch as one JSON parameter: one statement and one round trip per batch.
        QJsonArray batch;
        for (const StoreRow &row : rows) {
            QJsonArray values;
            for (const QString &cell : row.cells) {
                const std::optional<double> v = cell_number(cell);
                values.append(v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
            }
            bool curve_ok = false;
            // The curve column is the first cell read as an integer, or NULL otherwise; "3" gives
            // 3, while "3.5" or an empty cell give NULL.
            const int curve = row.cells.value(0).trimmed().toInt(&curve_ok);
            batch.append(QJsonObject{{QStringLiteral("n"), row.row_no},
                                     {QStringLiteral("c"), curve_ok ? QJsonValue(curve) : QJsonValue(QJsonValue::Null)},
                                     {QStringLiteral("t"), QJsonArray::fromStringList(row.cells)},
                                     {QStringLiteral("v"), values}});
        }
        // jsonb_to_recordset turns the JSON arrays into the columns' arrays itself, with no
        // per-row subquery.
        q.prepare(QStringLiteral(
            "INSERT INTO rows(run_uuid, row_no, curve, cells, vals)"
            " SELECT CAST(? AS uuid), x.n, x.c, x.t, x.v"
            " FROM jsonb_to_recordset(CAST(? AS jsonb)) AS x(n integer, c integer, t text[], v double precision[])"
            " ON CONFLICT (run_uuid, row_no) DO NOTHING"));
        q.addBindValue(run.uuid);
        q.addBindValue(compact(QJsonDocument(batch)));
        if (!q.exec())
            return lost(q.lastError());
        // Rows already in the store are skipped by DO NOTHING and not counted, so row_count grows
        // only by new rows and a resent batch leaves it unchanged.
        const int inserted = q.numRowsAffected();
        if (inserted > 0) {
            q.prepare(QStringLiteral("UPDATE runs SET row_count = row_count + ? WHERE run_uuid = CAST(? AS uuid)"));
            q.addBindValue(inserted);
            q.addBindValue(run.uuid);
            if (!q.exec())
                return lost(q.lastError());
        }
    }
    // The query is finished before the commit so no active result set remains on the connection.
    q.finish();
    if (!db.commit())
        return lost(db.lastError());
    return true;
}

namespace {
const QString run_columns = QStringLiteral(
    "SELECT CAST(run_uuid AS text), bench, user_name, CAST(extract(epoch FROM started) * 1000 AS bigint),"
    " CAST(extract(epoch FROM finished) * 1000 AS bigint), CAST(settings AS text), CAST(meters AS text),"
    " CAST(header AS text), sweep, row_count FROM runs ");

QString like_pattern(const QString &filter)
{
    QString text = filter;
    // The backslash is escaped first, then '%' and '_', so the filter matches as literal text
    // anywhere; "5%_a" becomes "%5\%\_a%".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + text + QLatin1Char('%');
}
} // namespace

std::optional<std::vector<StoreRun>> ResultsStore::runs(const QString &filter, int limit)
{
    if (!d->open)
        return std::nullopt;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // An empty filter makes the first condition true and returns the newest runs up to limit;
    // otherwise each column is matched case-insensitively, meters through its JSON text so that a
    // serial or firmware matches.
    q.prepare(run_columns +
              QStringLiteral("WHERE ? = '' OR bench ILIKE ? OR user_name ILIKE ? OR sweep ILIKE ?"
                             " OR CAST(meters AS text) ILIKE ? ORDER BY started DESC LIMIT ?"));
    const QString pattern = like_pattern(filter.trimmed());
    q.addBindValue(filter.trimmed());
    for (int i = 0; i < 4; ++i)
        q.addBindValue(pattern);
    q.addBindValue(limit);
    if (!q.exec()) {
        d->fail(QStringLiteral("lab store: "), q.lastError());
        return std::nullopt;
    }
    std::vector<StoreRun> result;
    while (q.next())
        result.push_back(d->read_run(q));
    return result;
}

std::optional<StoreRun> ResultsStore::run(const QString &uuid)
{
    // A malformed UUID returns nothing without touching error, and so does a UUID the store lacks.
    if (!d->open || QUuid::fromString(uuid).isNull())
        return std::nullopt;
    QSqlQuery q(d->db());
    q.prepare(run_columns + QStringLiteral("WHERE run_uuid = CAST(? AS uuid)"));
    q.addBindValue(uuid);
    if (!q.exec()) {
        d->fail(QStringLiteral("lab store: "), q.lastError());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return d->read_run(q);
}

std::optional<std::vector<QStringList>> ResultsStore::rows(const QString &uuid)
{
    if (!d->open)
        return std::nullopt;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // The text[] cells come back as JSON text, so Qt needs no parsing of PostgreSQL array syntax;
    // rows are returned in row_no order.
    q.prepare(QStringLiteral("SELECT CAST(array_to_json(cells) AS text) FROM rows WHERE run_uuid = CAST(? AS uuid)"
                             " ORDER BY row_no"));
    q.addBindValue(uuid);
    if (!q.exec()) {
        d->fail(QStringLiteral("lab store: "), q.lastError());
        return std::nullopt;
    }
    std::vector<QStringList> result;
    while (q.next())
        result.push_back(string_list(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).array()));
    return result;
}

QString ResultsStore::sweep_line(const QString &settings)
{
    QString source, start, end, log;
    for (const QString &line : settings.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("sweep source"))
            source = value;
        else if (key == QLatin1String("sweep start"))
            start = value;
        else if (key == QLatin1String("sweep end"))
            end = value;
        else if (key == QLatin1String("log sweep"))
            log = value == QLatin1String("1") ? QStringLiteral("log") : QStringLiteral("linear");
    }
    // Without a sweep source there is no sweep line; start and end are both written when either is
    // set, even if the other is empty.
    if (source.isEmpty())
        return {};
    QString text = source;
    if (!start.isEmpty() || !end.isEmpty())
        text += QStringLiteral(" %1 to %2").arg(start, end);
    if (!log.isEmpty())
        text += QStringLiteral(", ") + log;
    return text;
}
