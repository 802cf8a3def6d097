// The lab results store's two figures, against a PostgreSQL server started for the run on
// 127.0.0.1 (fsync off, as the tests' server; a lab server with fsync pays one WAL flush per
// batch on top):
//  1. rows per second that ResultsReplication sends from a journal, in batches of 100, 1000
//     and 5000 rows (one transaction each); target >= 10 000 rows/s.
//  2. the per-point cost of recording a sweep point (RunJournal::append_point, the only work
//     the tick does for a point beyond the meters) with the replicator thread sending the
//     same rows at the same time, against the same without the store; target <= 1.1x.
//     Points are appended back to back, so the replicator is as busy as it can be.
//  3. the same for a whole sweep point of the real program: meterbench --headless --sweep on
//     two simulated meters (1 ms USB latency), 101 points, timed from its first printed row to
//     its last, with --results (the store on) and without; median of three runs each.
// Rows are those of a two-meter sweep with one formula: 13 cells.
//   results_bench [points]   (default 20000)
#include "bench/run_journal.h"
#include "results/pg_server.h"
#include "results/results_replicator.h"
#include "results/results_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

QStringList row_cells(int n)
{
    QStringList cells = {"1", QString::asprintf("%.3E", 1e-3 * (1 + n)), "87.3", "1.452E-3"};
    for (int meter = 0; meter < 2; ++meter)
        cells << "12.0000" << "1.234E-3" << "11.9990" << "9.870E-4";
    cells << "0.9731";
    return cells;
}

ReplicatorOptions options_for(const QString &journal, PgServer &server, const QString &db, int batch)
{
    ReplicatorOptions o;
    o.journal_path = journal;
    o.connection = parse_results_connection(server.url(db));
    o.bench = QStringLiteral("bench");
    o.batch_rows = batch;
    o.poll_ms = 20;
    return o;
}

// Per-point time of appends, median and mean in microseconds.
std::pair<double, double> append_points(RunJournal &journal, int points)
{
    const qint64 run = journal.begin_run(QStringLiteral("sweep source=Internal Load"), {"PX1", "PX2"},
                                         row_cells(0));
    std::vector<double> us;
    us.reserve(size_t(points));
    for (int i = 1; i <= points; ++i) {
        const QStringList cells = row_cells(i);
        const auto t0 = Clock::now();
        journal.append_point(run, cells);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    journal.finish_run(run);
    double sum = 0;
    for (double v : us)
        sum += v;
    std::nth_element(us.begin(), us.begin() + long(us.size() / 2), us.end());
    return {us[us.size() / 2], sum / double(us.size())};
}
double thread_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// User + system time of a process from /proc (the server runs on this machine).
double process_cpu_s(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds per point of one headless sweep of the real program.
double sweep_ms_per_point(const QString &config, const QStringList &extra)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_STATE_HOME"), config);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(METERBENCH), QStringList{"--simulate", "2", "--headless", "--sweep", "--start", "1m", "--end",
                                                    "1", "--steps", "100", "--linear", "--journal",
                                                    config + QStringLiteral("/journal.sqlite")} + extra);
    QElapsedTimer t;
    qint64 first = -1, last = -1;
    int rows = 0;
    while (p.state() != QProcess::NotRunning || p.canReadLine()) {
        if (!p.canReadLine())
            p.waitForReadyRead(50);
        while (p.canReadLine()) {
            p.readLine();
            if (rows++ == 0)
                t.start(), first = 0;
            else
                last = t.nsecsElapsed();
        }
    }
    p.waitForFinished();
    return rows > 1 && first == 0 ? last / 1e6 / (rows - 1) : 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int points = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
    PgServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "results_bench: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir dir;

    // 1. Rows per second sent.
    for (int batch : {100, 1000, 5000}) {
        const QString db = QStringLiteral("send%1").arg(batch);
        server.create_database(db);
        const QString path = dir.filePath(db + QStringLiteral(".sqlite"));
        {
            RunJournal journal(path);
            append_points(journal, points);
        }
        ResultsReplication replication(options_for(path, server, db, batch));
        ReplicatorStatus warm;
        replication.count_waiting(warm);
        const auto t0 = Clock::now();
        ReplicatorStatus st;
        const bool ok = replication.send_waiting(st);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok || st.sent_rows != points) {
            std::fprintf(stderr, "results_bench: send failed: %s\n", qPrintable(st.message));
            return 1;
        }
        std::printf("send batch_rows=%d rows=%d seconds=%.3f rows_per_s=%.0f\n", batch, points, s, points / s);
        if (batch == 1000) {
            // Where the time goes: reading the journal alone, and the store's send alone.
            JournalOutbox outbox(path);
            std::vector<std::vector<StoreRow>> batches;
            auto t1 = Clock::now();
            for (qint64 after = 0;;) {
                auto rows = outbox.rows(1, after, batch);
                if (!rows || rows->empty())
                    break;
                after = rows->back().row_no;
                batches.push_back(std::move(*rows));
            }
            const double read_s = std::chrono::duration<double>(Clock::now() - t1).count();
            const QString db2 = db + QStringLiteral("b");
            server.create_database(db2);
            ResultsStore store(parse_results_connection(server.url(db2)));
            store.open();
            StoreRun run;
            run.uuid = QStringLiteral("6f1c6d2e-1111-4a4a-9a9a-000000000001");
            run.started = QDateTime::currentDateTimeUtc();
            // The server's own process for this connection: the only one whose CPU time grows.
            QStringList backends;
            server.psql(db2, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = '%1' AND pid <> "
                                            "pg_backend_pid()").arg(db2), &backends);
            const double server_cpu_before = process_cpu_s(backends.value(0).toInt());
            const double client_cpu_before = thread_cpu_s();
            t1 = Clock::now();
            for (const auto &b : batches)
                store.send(run, b);
            const double send_s = std::chrono::duration<double>(Clock::now() - t1).count();
            const double client_cpu = thread_cpu_s() - client_cpu_before;
            const double server_cpu = process_cpu_s(backends.value(0).toInt()) - server_cpu_before;
            std::printf("parts journal_read_rows_per_s=%.0f store_send_rows_per_s=%.0f\n", points / read_s,
                        points / send_s);
            // On a loaded machine the wall clock counts other programs' time too; the CPU time
            // the client thread and the server process spent is what a free core would take.
            std::printf("cpu client_us_per_row=%.1f server_us_per_row=%.1f cpu_bound_rows_per_s=%.0f\n",
                        1e6 * client_cpu / points, 1e6 * server_cpu / points, points / (client_cpu + server_cpu));
            // What a row costs on the server's disk: table, TOAST and primary key together.
            QStringList size;
            server.psql(db, QStringLiteral("SELECT pg_total_relation_size('rows'), pg_relation_size('rows_pkey')"), &size);
            const QStringList f = size.value(0).split(QLatin1Char('|'));
            std::printf("disk rows_table_bytes_per_row=%.0f primary_key_bytes_per_row=%.0f\n",
                        f.value(0).toDouble() / points, f.value(1).toDouble() / points);
        }
    }

    if (argc > 2)
        return 0; // results_bench N send: the sending figures only
    // 2. Per-point cost with and without the store.
    double off_median = 0, off_mean = 0, on_median = 0, on_mean = 0;
    for (int round = 0; round < 2; ++round) { // the second round counts; the first warms caches
        {
            RunJournal journal(dir.filePath(QStringLiteral("off%1.sqlite").arg(round)));
            std::tie(off_median, off_mean) = append_points(journal, points);
        }
        const QString db = QStringLiteral("on%1").arg(round);
        server.create_database(db);
        const QString path = dir.filePath(db + QStringLiteral(".sqlite"));
        RunJournal journal(path);
        ResultsReplicator replicator(options_for(path, server, db, 1000));
        std::tie(on_median, on_mean) = append_points(journal, points);
        replicator.wait_all_sent(120000);
    }
    std::printf("point store=off median_us=%.2f mean_us=%.2f\n", off_median, off_mean);
    std::printf("point store=on  median_us=%.2f mean_us=%.2f\n", on_median, on_mean);
    std::printf("point_cost_ratio median=%.3f mean=%.3f (target <= 1.1)\n", on_median / off_median, on_mean / off_mean);

#ifdef METERBENCH
    std::vector<double> off_ms, on_ms;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir off_dir, on_dir;
        off_ms.push_back(sweep_ms_per_point(off_dir.path(), {}));
        const QString db = QStringLiteral("sweep%1").arg(round);
        server.create_database(db);
        on_ms.push_back(sweep_ms_per_point(on_dir.path(), {QStringLiteral("--results"), server.url(db)}));
    }
    std::sort(off_ms.begin(), off_ms.end());
    std::sort(on_ms.begin(), on_ms.end());
    std::printf("sweep store=off ms_per_point=%.3f\n", off_ms[1]);
    std::printf("sweep store=on  ms_per_point=%.3f\n", on_ms[1]);
    std::printf("sweep_point_cost_ratio=%.3f (target <= 1.1)\n", on_ms[1] / off_ms[1]);
#endif
    return 0;
}
