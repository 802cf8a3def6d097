// The lab results store against a real PostgreSQL server started by the test: connection
// texts, the schema's versions, the problems a bench meets (each a clear message while the
// journal goes on), a lost acknowledge, a server stopped in the middle of a sweep, and two
// benches writing at once.
#include "app/app_options.h"
#include "bench/run_journal.h"
#include "results/journal_outbox.h"
#include "results/pg_server.h"
#include "results/results_replicator.h"
#include "results/results_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<PgServer>();
        if (server->binaries_missing())
            GTEST_SKIP() << server->error().toStdString();
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    ResultsConnection connection(const QString &db, const QString &extra = {})
    {
        return parse_results_connection(server->url(db, extra));
    }
    ReplicatorOptions options(const QString &journal, const QString &db, const QString &bench = QStringLiteral("bench 1"))
    {
        ReplicatorOptions o;
        o.journal_path = journal;
        o.connection = connection(db);
        o.bench = bench;
        o.poll_ms = 50;
        o.retry_ms = 100;
        o.retry_max_ms = 400;
        return o;
    }
    QStringList query(const QString &db, const QString &sql)
    {
        QStringList rows;
        EXPECT_TRUE(server->psql(db, sql, &rows)) << server->error().toStdString();
        return rows;
    }
    static QStringList cells(int n)
    {
        return {QStringLiteral("1"), QStringLiteral("%1.000E-3").arg(n), QStringLiteral("87.%1").arg(n % 10),
                QStringLiteral("a,\"b\" \u00b5A"), QString()};
    }
    template <typename F>
    static bool eventually(F condition, int timeout_ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }
    std::unique_ptr<PgServer> server;
    QTemporaryDir dir;
};

// A TCP relay between the store and the server that, once armed, forwards a COMMIT that
// follows an insert of rows, lets the server commit it, and cuts both connections before the
// acknowledge reaches the client.
class AckDroppingProxy {
public:
    explicit AckDroppingProxy(int server_port) : server_port_(server_port)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AckDroppingProxy()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    int cuts() const { return cuts_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::thread([this, client] { relay(client); }).detach();
        }
    }
    void relay(int client)
    {
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(server_port_));
        if (::connect(upstream, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(upstream);
            return;
        }
        bool rows_inserted = false;
        char buffer[65536];
        for (bool open = true; open && !stop_;) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                const QByteArray chunk(buffer, int(n));
                if (chunk.contains("INSERT INTO rows"))
                    rows_inserted = true;
                ::write(upstream, buffer, size_t(n));
                if (rows_inserted && chunk.contains(QByteArray("COMMIT\0", 7)) && cuts_ == 0) {
                    // Let the server commit and answer; the answer never arrives.
                    pollfd reply{upstream, POLLIN, 0};
                    ::poll(&reply, 1, 5000);
                    ++cuts_;
                    open = false;
                }
            }
            if (open && p[1].revents) {
                const ssize_t n = ::read(upstream, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                ::write(client, buffer, size_t(n));
            }
        }
        ::close(client);
        ::close(upstream);
    }
    int server_port_, listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> cuts_{0};
    std::thread thread_;
};

} // namespace

TEST(ResultsConnectionText, PasswordsAreRefusedAndEveryLibpqFormWorks)
{
    struct Case {
        QString text;
        QString error;           // part of the message; empty: accepted
        QString target;          // accepted: what messages name
        const char *why;
    };
    const Case cases[] = {
        {"postgresql://bench@labdb/results?sslmode=require", {}, "bench@labdb/results", "URI"},
        {"host=labdb port=5433 dbname=results user=bench", {}, "bench@labdb:5433/results", "keyword=value"},
        {"service=lab", {}, "service lab localhost", "service file"},
        {"postgresql://bench:s3cret@labdb/results", "~/.pgpass", {}, "password in the URI"},
        {"postgresql://bench@labdb/results?password=s3cret", "PGPASSFILE", {}, "password as a URI parameter"},
        {"host=labdb password=s3cret dbname=results", "service file", {}, "password keyword"},
        {"host=labdb sslcert=c.pem sslkey=k.pem sslpassword=s3cret", "TLS key", {}, "the client key's password"},
        {"host=labdb dbname=res;ults", "';'", {}, "the driver's option list splits at ';'"},
        {"", "no database given", {}, "nothing configured"},
        {"host=labdb nonsense", "cannot be read", {}, "not a connection text"},
    };
    for (const Case &c : cases) {
        const ResultsConnection parsed = parse_results_connection(c.text);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(parsed.ok()) << c.why << ": " << parsed.error.toStdString();
            EXPECT_EQ(parsed.target(), c.target) << c.why;
            EXPECT_EQ(parsed.value("connect_timeout"), "5") << c.why;
        } else {
            EXPECT_FALSE(parsed.ok()) << c.why;
            EXPECT_TRUE(parsed.error.contains(c.error)) << c.why << ": " << parsed.error.toStdString();
            EXPECT_FALSE(parsed.error.contains("s3cret")) << c.why << ": the secret is never repeated";
            EXPECT_TRUE(parsed.keywords.empty()) << c.why;
        }
    }
}

TEST_F(StoreTest, SchemaIsCreatedUpgradedAndANewerOneRefused)
{
    // Empty database: the whole schema.
    ASSERT_TRUE(server->create_database("fresh"));
    {
        ResultsStore store(connection("fresh"));
        ASSERT_TRUE(store.open()) << store.error().toStdString();
        EXPECT_EQ(store.runs()->size(), 0u);
    }
    EXPECT_EQ(query("fresh", "SELECT version FROM schema_version"), QStringList{QString::number(results_schema_version)});

    // Version 1 with a run of two rows: upgraded, the rows kept and counted.
    ASSERT_TRUE(server->create_database("old"));
    {
        ResultsStore store(connection("old"));
        ASSERT_TRUE(store.create_schema_up_to(1)) << store.error().toStdString();
    }
    query("old", "INSERT INTO runs VALUES ('6f1c6d2e-1111-4a4a-9a9a-000000000001', 'bench 3', 'ann', now(), NULL,"
                 " '{}', '[]', '[\"Sweep\",\"x\"]', 'running');"
                 "INSERT INTO rows VALUES ('6f1c6d2e-1111-4a4a-9a9a-000000000001', 1, 1, '{1,a}', '{1,NULL}'),"
                 " ('6f1c6d2e-1111-4a4a-9a9a-000000000001', 2, 1, '{1,b}', '{1,NULL}')");
    {
        ResultsStore store(connection("old"));
        ASSERT_TRUE(store.open()) << store.error().toStdString();
        const auto run = store.run("6f1c6d2e-1111-4a4a-9a9a-000000000001");
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->points, 2);
        EXPECT_EQ(run->header, (QStringList{"Sweep", "x"}));
        EXPECT_EQ(*store.rows(run->uuid), (std::vector<QStringList>{{"1", "a"}, {"1", "b"}}));
    }
    EXPECT_EQ(query("old", "SELECT version FROM schema_version"), QStringList{QString::number(results_schema_version)});
}

// Each problem: a message that says what is wrong, rows waiting in the journal, and a sweep
// that records on.
TEST_F(StoreTest, ProblemsAreToldClearlyAndTheBenchGoesOn)
{
    ASSERT_TRUE(server->create_database("lab"));
    ASSERT_TRUE(server->create_database("newer"));
    {
        ResultsStore store(connection("newer"));
        ASSERT_TRUE(store.open()) << store.error().toStdString();
    }
    query("newer", "UPDATE schema_version SET version = 99");
    const QString pgpass = dir.filePath("pgpass");
    {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("127.0.0.1:%1:*:secure:wrong\n").arg(server->port()).toUtf8());
    }
    QFile::setPermissions(pgpass, QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());

    struct Case {
        QString url;
        QString message;
        ReplicatorStatus::State state;
        const char *why;
    };
    const int closed_port = free_tcp_port();
    const Case cases[] = {
        {server->url("lab", {}, "secure"), "password authentication failed", ReplicatorStatus::State::refused, "wrong password"},
        {server->url("nosuch"), "database \"nosuch\" does not exist", ReplicatorStatus::State::refused, "unknown database"},
        {QStringLiteral("postgresql://postgres@127.0.0.1:%1/lab?sslmode=require").arg(server->port()), "requires TLS",
         ReplicatorStatus::State::refused, "TLS required, server without it"},
        {server->url("newer"), "version 99, newer than this program knows", ReplicatorStatus::State::refused, "newer schema"},
        {server->url("lab", {}, "postgres", closed_port), "unreachable since", ReplicatorStatus::State::unreachable,
         "no server at the port"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString journal_path = dir.filePath(QStringLiteral("journal%1.sqlite").arg(++n));
        RunJournal journal(journal_path);
        ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
        ReplicatorOptions o = options(journal_path, "lab");
        o.connection = parse_results_connection(c.url);
        ResultsReplicator replicator(o);
        const qint64 run = journal.begin_run("sweep source=Internal Load", {"PX1"}, {"Sweep", "x"});
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE(journal.append_point(run, cells(i))) << c.why;
        ASSERT_TRUE(eventually([&] {
            const ReplicatorStatus st = replicator.status();
            return st.state == c.state && st.waiting_rows == 20;
        })) << c.why << ": " << results_status_text(replicator.status()).toStdString();
        const QString text = results_status_text(replicator.status());
        EXPECT_TRUE(text.startsWith("results: 20 rows waiting, ")) << c.why << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(c.message)) << c.why << ": " << text.toStdString();
        EXPECT_FALSE(text.contains("wrong")) << c.why << ": the password file's content is never shown";
        EXPECT_EQ(journal.points(run).size(), 20u) << c.why;
    }
    // The right password from the password file: everything arrives.
    {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("127.0.0.1:%1:*:secure:right\n").arg(server->port()).toUtf8());
    }
    const QString journal_path = dir.filePath("journal1.sqlite");
    ReplicatorOptions o = options(journal_path, "lab");
    o.connection = parse_results_connection(server->url("lab", {}, "secure"));
    ResultsReplicator replicator(o);
    EXPECT_TRUE(replicator.wait_all_sent(30000)) << results_status_text(replicator.status()).toStdString();
    EXPECT_EQ(query("lab", "SELECT count(*) FROM rows"), QStringList{"20"});
    qunsetenv("PGPASSFILE");
}

TEST_F(StoreTest, AResendAfterALostAcknowledgeDoublesNothing)
{
    ASSERT_TRUE(server->create_database("lab"));
    {
        ResultsStore store(connection("lab"));
        ASSERT_TRUE(store.open()) << store.error().toStdString();
    }
    const QString journal_path = dir.filePath("journal.sqlite");
    RunJournal journal(journal_path);
    const qint64 run = journal.begin_run("sweep source=Internal Load", {"PX1"}, {"Sweep", "x"});
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(journal.append_point(run, cells(i)));
    ASSERT_TRUE(journal.finish_run(run));

    AckDroppingProxy proxy(server->port());
    ReplicatorOptions o = options(journal_path, "lab");
    o.connection = parse_results_connection(server->url("lab", {}, "postgres", proxy.port()));
    ResultsReplication replication(o);
    ReplicatorStatus first;
    EXPECT_FALSE(replication.send_waiting(first)) << "the acknowledge of the COMMIT was lost";
    EXPECT_EQ(proxy.cuts(), 1);
    // The server committed the batch, the journal still has it waiting.
    EXPECT_EQ(query("lab", "SELECT count(*), min(row_no), max(row_no) FROM rows"), QStringList{"50|1|50"});
    ReplicatorStatus counted;
    ASSERT_TRUE(replication.count_waiting(counted));
    EXPECT_EQ(counted.waiting_rows, 50);

    ReplicatorStatus second;
    ASSERT_TRUE(replication.send_waiting(second)) << second.message.toStdString();
    EXPECT_EQ(second.waiting_rows, 0);
    EXPECT_EQ(query("lab", "SELECT count(*), count(DISTINCT row_no) FROM rows"), QStringList{"50|50"});
    EXPECT_EQ(query("lab", "SELECT row_count, state FROM runs"), QStringList{"50|finished"});
    ResultsStore store(connection("lab"));
    ASSERT_TRUE(store.open());
    const auto rows = store.rows(journal.run(run)->uuid);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, journal.points(run));
}

TEST_F(StoreTest, ServerStoppedMidSweepEveryRowArrivesOnceAndTheSweepKeepsItsPace)
{
    ASSERT_TRUE(server->create_database("lab"));
    const QString journal_path = dir.filePath("journal.sqlite");
    RunJournal journal(journal_path);
    ResultsReplicator replicator(options(journal_path, "lab"));
    const qint64 run = journal.begin_run("sweep source=Internal Load\nsweep start=0.001\nsweep end=1\nlog sweep=1",
                                         {"PX1", "PX2"}, {"Sweep", "x", "y", "z", "w"}, {"1.07", "1.08"});
    constexpr int points = 300, stop_at = 80, start_at = 200;
    std::thread server_control;
    double slowest_ms = 0;
    bool saw_unreachable = false;
    for (int i = 1; i <= points; ++i) {
        if (i == stop_at)
            server_control = std::thread([this] { server->stop(); });
        if (i == start_at) {
            server_control.join();
            EXPECT_TRUE(eventually([&] { return replicator.status().state == ReplicatorStatus::State::unreachable; }, 10000))
                << results_status_text(replicator.status()).toStdString();
            const QString text = results_status_text(replicator.status());
            saw_unreachable = text.contains("rows waiting, server unreachable since ");
            server_control = std::thread([this] { server->start(); });
        }
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(journal.append_point(run, cells(i)));
        slowest_ms = std::max(slowest_ms, t.nsecsElapsed() / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the meters' time per point
    }
    server_control.join();
    ASSERT_TRUE(journal.finish_run(run));
    EXPECT_TRUE(saw_unreachable);
    // The server was away for seconds; no point waited for it.
    EXPECT_LT(slowest_ms, 500.0);
    ASSERT_TRUE(replicator.wait_all_sent(60000)) << results_status_text(replicator.status()).toStdString();
    EXPECT_EQ(results_status_text(replicator.status()), "results: all sent");
    EXPECT_EQ(query("lab", "SELECT count(*), count(DISTINCT row_no), min(row_no), max(row_no) FROM rows"),
              QStringList{"300|300|1|300"});
    ResultsStore store(connection("lab"));
    ASSERT_TRUE(store.open());
    const auto stored = store.run(journal.run(run)->uuid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->is_finished());
    EXPECT_EQ(stored->points, 300);
    EXPECT_EQ(stored->serials, (QStringList{"PX1", "PX2"}));
    EXPECT_EQ(stored->firmware, (QStringList{"1.07", "1.08"}));
    EXPECT_EQ(stored->sweep, "Internal Load 0.001 to 1, log");
    EXPECT_EQ(*store.rows(stored->uuid), journal.points(run));
}

TEST_F(StoreTest, TwoBenchesWriteAtOnceIntoAnEmptyDatabase)
{
    ASSERT_TRUE(server->create_database("lab"));
    const QString paths[2] = {dir.filePath("a.sqlite"), dir.filePath("b.sqlite")};
    auto bench = [&](int k) {
        RunJournal journal(paths[k]);
        ResultsReplicator replicator(options(paths[k], "lab", QStringLiteral("bench %1").arg(k + 1)));
        const qint64 run = journal.begin_run("", {"PX1"}, {"Sweep", "x"});
        for (int i = 1; i <= 2000; ++i)
            journal.append_point(run, cells(i));
        journal.finish_run(run);
        EXPECT_TRUE(replicator.wait_all_sent(60000)) << results_status_text(replicator.status()).toStdString();
    };
    std::thread a(bench, 0), b(bench, 1);
    a.join();
    b.join();
    EXPECT_EQ(query("lab", "SELECT bench, row_count, (SELECT count(*) FROM rows r WHERE r.run_uuid = runs.run_uuid)"
                           " FROM runs ORDER BY bench"),
              (QStringList{"bench 1|2000|2000", "bench 2|2000|2000"}));
}

TEST_F(StoreTest, AJournalFromBeforeRunUuidsOpensAndItsRunsAreSentToo)
{
    ASSERT_TRUE(server->create_database("lab"));
    const QString path = dir.filePath("old.sqlite");
    {
        // The journal's tables as they were before runs had UUIDs.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old_journal");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT NOT NULL, finished TEXT,"
                           " settings TEXT NOT NULL, serials TEXT NOT NULL, header TEXT NOT NULL)"));
        ASSERT_TRUE(q.exec("CREATE TABLE points(run INTEGER NOT NULL, seq INTEGER NOT NULL, cells TEXT NOT NULL,"
                           " PRIMARY KEY(run, seq)) WITHOUT ROWID"));
        ASSERT_TRUE(q.exec("INSERT INTO runs VALUES(1, '2026-01-05T09:00:00.000Z', '2026-01-05T09:10:00.000Z', '',"
                           " '[\"PX9\"]', '[\"Sweep\",\"x\"]')"));
        ASSERT_TRUE(q.exec("INSERT INTO points VALUES(1, 1, '[\"1\",\"0.5\"]'), (1, 2, '[\"1\",\"0.7\"]')"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("old_journal");

    RunJournal journal(path);
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    EXPECT_TRUE(journal.run(1)->uuid.isEmpty());
    EXPECT_EQ(journal.points(1), (CsvRows{{"1", "0.5"}, {"1", "0.7"}}));
    const qint64 fresh = journal.begin_run("", {"PX1"}, {"Sweep"});
    EXPECT_FALSE(QUuid::fromString(journal.run(fresh)->uuid).isNull());

    ResultsReplication replication(options(path, "lab"));
    ReplicatorStatus st;
    ASSERT_TRUE(replication.send_waiting(st)) << st.message.toStdString();
    const QString uuid = journal.run(1)->uuid;
    ASSERT_FALSE(QUuid::fromString(uuid).isNull()) << "the old run got a UUID of its own";
    ResultsStore store(connection("lab"));
    ASSERT_TRUE(store.open());
    const auto old_run = store.run(uuid);
    ASSERT_TRUE(old_run.has_value());
    EXPECT_EQ(old_run->started, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    EXPECT_TRUE(old_run->is_finished());
    EXPECT_EQ(*store.rows(uuid), journal.points(1));
    EXPECT_EQ(store.runs()->size(), 1u) << "an open run without rows waits for its first row";
}

TEST(ResultsStatusText, SaysWhatWaitsAndWhy)
{
    using State = ReplicatorStatus::State;
    const QDateTime since(QDate(2026, 3, 2), QTime(10, 41, 7));
    struct Case {
        State state;
        qint64 waiting;
        QString message;
        QString text;
    };
    const Case cases[] = {
        {State::up_to_date, 0, {}, "results: all sent"},
        {State::sending, 1, {}, "results: 1 row waiting, sending"},
        {State::unreachable, 1204, "lab store x unreachable: refused", "results: 1 204 rows waiting, server unreachable since 10:41"},
        {State::unreachable, 0, {}, "results: no rows waiting, server unreachable since 10:41"},
        {State::refused, 1234567, "lab store: its schema is version 9", "results: 1 234 567 rows waiting, lab store: its schema is version 9"},
    };
    for (const Case &c : cases) {
        ReplicatorStatus st;
        st.state = c.state;
        st.waiting_rows = c.waiting;
        st.message = c.message;
        st.problem_since = since;
        EXPECT_EQ(results_status_text(st), c.text);
    }
}

TEST(ResultsOptions, StoreCommandsOnTheCommandLine)
{
    const QString uuid = "6f1c6d2e-1111-4a4a-9a9a-000000000001";
    const ParsedOptions exported =
        parse_app_options({"meterbench", "--results", "postgresql://bench@labdb/results", "--export-run", uuid, "r.csv"});
    ASSERT_TRUE(exported.options.has_value()) << exported.error.toStdString();
    EXPECT_EQ(exported.options->results, "postgresql://bench@labdb/results");
    EXPECT_EQ(exported.options->export_run_uuid, uuid);
    EXPECT_FALSE(exported.options->export_run_id.has_value());
    EXPECT_TRUE(exported.options->results_command());
    const ParsedOptions sync = parse_app_options({"meterbench", "--journal", "j.sqlite", "--sync"});
    ASSERT_TRUE(sync.options.has_value()) << sync.error.toStdString();
    EXPECT_TRUE(sync.options->sync);
    // Replicating while the window runs is no command of its own.
    const ParsedOptions window = parse_app_options({"meterbench", "--simulate", "2", "--results", "service=lab"});
    ASSERT_TRUE(window.options.has_value());
    EXPECT_FALSE(window.options->results_command());

    struct Bad {
        QStringList args;
        const char *named;
    };
    const Bad bad[] = {
        {{"--results", "service=lab", "--export-run", "12", "x.csv"}, "UUID"},  // the store knows runs by UUID
        {{"--results", "service=lab", "--export-run", uuid}, "--export-run"},   // file missing
        {{"--results"}, "--results"},
        {{"--results", "--list-runs"}, "--results"},
        {{"--sync", "--list-runs"}, "exclude"},
        {{"--sync", "--sweep"}, "--sync"},
    };
    for (const Bad &b : bad) {
        const ParsedOptions parsed = parse_app_options(QStringList{"meterbench"} + b.args);
        EXPECT_FALSE(parsed.options.has_value()) << b.args.join(' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(b.named)) << b.args.join(' ').toStdString() << ": " << parsed.error.toStdString();
    }
    for (const char *option : {"--results", "--sync"})
        EXPECT_TRUE(app_usage().contains(option)) << option;
}
