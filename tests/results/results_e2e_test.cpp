// meterbench with the lab results store, as a user runs it: a headless sweep replicated row
// for row (the store's run exported is the window's CSV, byte for byte), and a bench killed
// with SIGKILL while its rows waited for a stopped server, whose rows --sync sends later.
#include "results/pg_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LabStoreProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<PgServer>();
        if (server->binaries_missing())
            GTEST_SKIP() << server->error().toStdString();
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server->create_database("lab"));
        // HOME and the XDG folders point into the test folder, so the program's configuration and
        // state start empty and stay apart from the user's; offscreen lets it run without a
        // display.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_STATE_HOME", dir.filePath("state"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        journal = dir.filePath("journal.sqlite");
    }
    // Runs meterbench to its end; its exit code, stdout and stderr.
    int meterbench(const QStringList &args, QString *out = nullptr, QString *err = nullptr)
    {
        // Returns -1 when the program takes more than two minutes or does not exit normally, so a
        // crash never passes as exit code 0.
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(METERBENCH, args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        const QString e = QString::fromUtf8(p.readAllStandardError());
        if (err)
            *err = e;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QByteArray file(const QString &path)
    {
        QFile f(path);
        // A missing file reads as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<PgServer> server;
    QTemporaryDir dir;
    QProcessEnvironment env;
    QString journal;
};

} // namespace

TEST_F(LabStoreProgram, ASweepIsReplicatedRowForRow)
{
    const QString url = server->url("lab");
    const QString csv = dir.filePath("sweep.csv");
    QString out, err;
    // Two simulated meters with no latency sweep 1 m to 1 headless, replicate to the store as they
    // go and export the window's CSV.
    ASSERT_EQ(meterbench({"--simulate", "2", "--sim-latency", "0", "--headless", "--journal", journal, "--results", url,
                          "--sweep", "--start", "1m", "--end", "1", "--steps", "20", "--export", csv},
                         &out, &err),
              0)
        << err.toStdString();

    ASSERT_EQ(meterbench({"--results", url, "--list-runs"}, &out, &err), 0) << err.toStdString();
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << out.toStdString();
    // Each listed run is one line of 8 tab-separated fields: 0 the run's id in the store, 1 the
    // bench, 4 the row count, 5 the state, 6 the sweep described.
    const QStringList fields = lines[0].split('\t');
    ASSERT_EQ(fields.size(), 8) << lines[0].toStdString();
    EXPECT_EQ(fields[1], QSysInfo::machineHostName()); // bench name by default
    EXPECT_EQ(fields[5], "finished");
    EXPECT_EQ(fields[6], "Internal Load 0.001 to 1, log");

    // The store's copy, the journal's and the window's own export are the same file.
    const QString from_store = dir.filePath("store.csv"), from_journal = dir.filePath("journal.csv");
    ASSERT_EQ(meterbench({"--results", url, "--export-run", fields[0], from_store}, &out, &err), 0) << err.toStdString();
    ASSERT_EQ(meterbench({"--journal", journal, "--export-run", "1", from_journal}, &out, &err), 0) << err.toStdString();
    // The CSV ends each line with CRLF, so its row count is its line count minus the header.
    EXPECT_EQ(fields[4].toLongLong(), file(csv).count("\r\n") - 1); // every row but the header
    EXPECT_GT(fields[4].toLongLong(), 20);
    EXPECT_EQ(file(from_store), file(csv));
    EXPECT_EQ(file(from_journal), file(csv));

    // Nothing waits: --sync has nothing to send.
    ASSERT_EQ(meterbench({"--journal", journal, "--results", url, "--sync"}, &out, &err), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("0 rows sent")) << out.toStdString();
}

TEST_F(LabStoreProgram, RowsOfAKilledBenchWaitInTheJournalAndArriveLater)
{
    const QString url = server->url("lab");
    // The server is stopped first, so every row the bench records can only wait in its journal.
    ASSERT_TRUE(server->stop());
    QProcess bench;
    bench.setProcessEnvironment(env);
    // 100 linear steps with 20 ms latency keep the sweep running long enough to be killed midway.
    bench.start(METERBENCH, {"--simulate", "1", "--sim-latency", "20", "--headless", "--journal", journal, "--results",
                             url, "--sweep", "--start", "1m", "--end", "1", "--steps", "100", "--linear"});
    int rows_seen = 0;
    QElapsedTimer t;
    t.start();
    // Each line the bench prints on stdout counts as one row; the loop stops after 10 rows, after
    // a minute, or when the bench exits.
    while (rows_seen < 10 && t.elapsed() < 60000 && bench.state() != QProcess::NotRunning) {
        bench.waitForReadyRead(200);
        while (bench.canReadLine()) {
            bench.readLine();
            ++rows_seen;
        }
    }
    ASSERT_GE(rows_seen, 10) << bench.readAllStandardError().toStdString();
    ASSERT_EQ(bench.state(), QProcess::Running) << "the sweep must still be running when it is killed";
    // On Unix kill() sends SIGKILL, so the bench cannot finish its run or send anything on the way
    // out.
    bench.kill();
    bench.waitForFinished();

    // The server is still down: --sync says so, and that rows wait.
    QString out, err;
    // Exit code 1 when the store cannot be reached and rows are left waiting.
    EXPECT_EQ(meterbench({"--journal", journal, "--results", url, "--sync"}, &out, &err), 1);
    EXPECT_TRUE(err.contains("rows still wait")) << err.toStdString();
    EXPECT_TRUE(err.contains("unreachable")) << err.toStdString();

    ASSERT_TRUE(server->start());
    ASSERT_EQ(meterbench({"--journal", journal, "--results", url, "--sync"}, &out, &err), 0) << err.toStdString();
    const QString from_store = dir.filePath("store.csv"), from_journal = dir.filePath("journal.csv");
    ASSERT_EQ(meterbench({"--results", url, "--list-runs"}, &out, &err), 0) << err.toStdString();
    const QStringList fields = out.split('\n', Qt::SkipEmptyParts).value(0).split('\t');
    ASSERT_EQ(fields.size(), 8) << out.toStdString();
    // The run was never finished, so the store keeps it as running even after all its rows arrive.
    EXPECT_EQ(fields[5], "running"); // killed: the run never ended
    EXPECT_GE(fields[4].toInt(), rows_seen);
    ASSERT_EQ(meterbench({"--results", url, "--export-run", fields[0], from_store}, &out, &err), 0) << err.toStdString();
    ASSERT_EQ(meterbench({"--journal", journal, "--export-run", "1", from_journal}, &out, &err), 0) << err.toStdString();
    // The store's copy must match the journal's, which holds every row recorded before the kill.
    EXPECT_EQ(file(from_store), file(from_journal));
}
