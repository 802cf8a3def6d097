// The run journal: runs and points come back exactly, unfinished runs are found, broken,
// locked and unwritable files are reported instead of crashing or hanging, every row a killed
// process had reported appended is there, and synced rows reach the database file itself.
// Then the --list-runs and --export-run commands over it.
#include "bench/run_journal.h"
#include "bench/journal_commands.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The cells run_journal_helper appends as point n.
QStringList helper_cells(qint64 n)
{
    // These cells must equal the helper program's own helper_cells exactly, since the kill test
    // compares every stored point against them.
    return {QString::number(n), "1.000E-3", "a,b", QString("say \"%1\"").arg(n), "\u00b5A \u00b0C", ""};
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads complete lines until one starts with prefix, skipping others, and stores it trimmed in
// line when line is not null. It returns false on timeout or when the process has exited and no
// buffered line matched. Waiting in 100 ms steps lets the timeout be checked between reads.
bool wait_for_line(QProcess &p, const QByteArray &prefix, QByteArray *line, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        // All buffered lines are drained before the process state is checked, so lines printed
        // just before exit still count.
        while (p.canReadLine()) {
            const QByteArray l = p.readLine().trimmed();
            if (l.startsWith(prefix)) {
                if (line)
                    *line = l;
                return true;
            }
        }
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    return false;
}

void kill_hard(QProcess &p)
{
    // SIGKILL gives the process no chance to finish a write or close the database, as in a crash;
    // waiting reaps it so its exit status is known.
    p.kill(); // SIGKILL
    p.waitForFinished(10000);
}

} // namespace

TEST(RunJournal, RunsAndPointsComeBackExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // None of these folders exists yet, so opening must create the whole path.
    const QString path = dir.filePath("state/meterbench/journal.sqlite"); // folders are created
    // One second of slack below the current time, so a start time kept to whole seconds still
    // passes the lower bound.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    RunJournal journal(path);
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    EXPECT_TRUE(journal.runs().empty());
    EXPECT_FALSE(journal.latest_unfinished_run().has_value());

    const QString settings = "sweep source=0\nsteps=10\nlog sweep=1\n";
    const QStringList serials = {"PX1001", "PX1002"};
    const QStringList header = {"Sweep", "Load, \"set\" (A)", "Efficiency (%)", "V1"};
    const CsvRows rows = {
        {"1", "1.000E-3", "87.3", "12.0000"},
        {"1", "a,b", "say \"hi\"", ""},
        {"2", "two\r\nlines", "\u00b5A \u00b0C \u4e2d", "\U0001F50B"},
    };
    // begin_run returns the new run's id, greater than 0; the broken-file checks show 0 as its
    // failure value.
    const qint64 first = journal.begin_run(settings, serials, header);
    ASSERT_GT(first, 0) << journal.error().toStdString();
    for (const QStringList &row : rows)
        ASSERT_TRUE(journal.append_point(first, row)) << journal.error().toStdString();
    // An id that matches no run must be refused rather than creating points without a run.
    EXPECT_FALSE(journal.append_point(first + 100, rows[0])) << "a run that does not exist";

    const std::optional<JournalRun> r = journal.run(first);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, first);
    EXPECT_EQ(r->settings, settings);
    EXPECT_EQ(r->serials, serials);
    EXPECT_EQ(r->header, header);
    EXPECT_EQ(r->points, 3);
    EXPECT_FALSE(r->finished);
    EXPECT_GE(r->started, before);
    EXPECT_LE(r->started, QDateTime::currentDateTime());
    // The start time must come back in local time, which is also what the list command prints.
    EXPECT_EQ(r->started.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(journal.points(first), rows);
    ASSERT_TRUE(journal.latest_unfinished_run().has_value());
    EXPECT_EQ(journal.latest_unfinished_run()->id, first);

    // Finishing a run marks it finished and removes it from latest_unfinished_run; finishing an
    // unknown id returns false.
    ASSERT_TRUE(journal.finish_run(first));
    EXPECT_TRUE(journal.run(first)->finished);
    EXPECT_FALSE(journal.latest_unfinished_run().has_value());
    EXPECT_FALSE(journal.finish_run(first + 100));

    // Runs get increasing ids, and an empty settings text and an empty serial list are accepted.
    const qint64 second = journal.begin_run("", {}, {"Sweep"});
    ASSERT_GT(second, first);
    ASSERT_TRUE(journal.append_point(second, {"1"}));

    // A second instance on the same file (as after a restart, or another window) sees it all,
    // and continues a run of the first one after its last point.
    RunJournal other(path);
    // A second instance sees both runs in id order, with the first one finished and the second
    // holding one point.
    ASSERT_TRUE(other.is_open()) << other.error().toStdString();
    const std::vector<JournalRun> all = other.runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, first);
    EXPECT_TRUE(all[0].finished);
    EXPECT_EQ(all[1].id, second);
    EXPECT_EQ(all[1].points, 1);
    EXPECT_EQ(other.latest_unfinished_run()->id, second);
    ASSERT_TRUE(other.append_point(second, {"2"}));
    // The first instance reads the point the second instance appended, so points reads the file
    // each time rather than a copy held in memory.
    EXPECT_EQ(journal.points(second), (CsvRows{{"1"}, {"2"}}));
    EXPECT_FALSE(journal.run(9999).has_value());
    // An unknown id gives nullopt from run and an empty table from points.
    EXPECT_TRUE(journal.points(9999).empty());
}

TEST(RunJournal, DefaultPathFollowsXdgStateHome)
{
    // The variable's value and whether it was set at all are saved, so the environment can be
    // restored exactly for later tests.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    struct Case {
        const char *value; // nullptr: unset
        QString path;
    };
    // Only an absolute XDG_STATE_HOME is used; unset, empty and relative values all fall back to
    // .local/state under the home folder.
    const Case cases[] = {
        {"/var/tmp/state", "/var/tmp/state/meterbench/journal.sqlite"},
        {nullptr, QDir::homePath() + "/.local/state/meterbench/journal.sqlite"},
        {"", QDir::homePath() + "/.local/state/meterbench/journal.sqlite"},
        {"relative/state", QDir::homePath() + "/.local/state/meterbench/journal.sqlite"}, // ignored by the XDG rules
    };
    for (const Case &c : cases) {
        if (c.value)
            qputenv("XDG_STATE_HOME", c.value);
        else
            qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(RunJournal::default_path(), c.path) << (c.value ? c.value : "(unset)");
    }
    if (had)
        qputenv("XDG_STATE_HOME", saved);
    else
        qunsetenv("XDG_STATE_HOME");
}

TEST(RunJournal, BrokenFilesAreReportedNotFatal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A journal that failed to open must still answer every call: 0 from begin_run, false from the
    // writes, empty results from the queries.
    auto expect_unavailable = [](RunJournal &j, const char *why) {
        EXPECT_FALSE(j.is_open()) << why;
        EXPECT_TRUE(j.error().startsWith("Run journal unavailable: ")) << why << ": " << j.error().toStdString();
        EXPECT_EQ(j.begin_run("", {}, {}), 0) << why;
        EXPECT_FALSE(j.append_point(1, {"1"})) << why;
        EXPECT_FALSE(j.finish_run(1)) << why;
        EXPECT_TRUE(j.runs().empty()) << why;
        EXPECT_FALSE(j.latest_unfinished_run().has_value()) << why;
    };

    // Garbage bytes where the journal should be: reported, and the file left as it was.
    const QString corrupt = dir.filePath("corrupt.sqlite");
    QByteArray garbage(8192, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) & 0xff);
    {
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    {
        RunJournal j(corrupt);
        expect_unavailable(j, "corrupt file");
    }
    // The garbage file must be byte for byte unchanged, so a failed open neither overwrites nor
    // repairs a file it does not recognise.
    EXPECT_EQ(read_all(corrupt), garbage);

    // An SQLite file of some other program.
    const QString foreign = dir.filePath("foreign.sqlite");
    {
        // A named connection keeps this setup apart from Qt's default connection; the inner scope
        // destroys db before removeDatabase, which Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        // This file is a valid SQLite database with a table named runs but a different column, and
        // the journal must reject it rather than use it.
        QSqlQuery(db).exec("CREATE TABLE runs(name TEXT)");
        db.close();
    }
    QSqlDatabase::removeDatabase("foreign");
    {
        RunJournal j(foreign);
        expect_unavailable(j, "another program's database");
    }

    // A folder that cannot be created (a file stands where it should be).
    const QString blocker = dir.filePath("blocker");
    {
        // An empty file named blocker stands where a folder would have to be created, so creating
        // blocker/meterbench fails.
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        RunJournal j(blocker + "/meterbench/journal.sqlite");
        expect_unavailable(j, "folder blocked by a file");
    }
    {
        RunJournal j(dir.path());
        expect_unavailable(j, "a folder as the file");
    }

    // A read-only folder (root writes anyway; then there is nothing to show).
    const QString readonly = dir.filePath("readonly");
    ASSERT_TRUE(QDir().mkpath(readonly));
    QFile::setPermissions(readonly, QFile::ReadOwner | QFile::ExeOwner);
    // The access check skips this part for root, which can still write into the folder.
    if (::access(readonly.toLocal8Bit().constData(), W_OK) != 0) {
        RunJournal j(readonly + "/journal.sqlite");
        expect_unavailable(j, "read-only folder");
    }
    // Write permission is given back so that QTemporaryDir can delete the folder afterwards.
    QFile::setPermissions(readonly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(RunJournal, ALockedJournalGivesUpQuickly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("journal.sqlite");
    {
        // The scope closes this journal before the helper takes its lock, so the run it created is
        // on disk.
        RunJournal first(path);
        ASSERT_TRUE(first.is_open()) << first.error().toStdString();
        ASSERT_GT(first.begin_run("", {}, {"Sweep"}), 0);
    }
    QProcess holder;
    holder.start(RUN_JOURNAL_HELPER, {"lock", path});
    ASSERT_TRUE(wait_for_line(holder, "locked", nullptr, 30000)) << holder.readAllStandardError().toStdString();

    QElapsedTimer timer;
    timer.start();
    {
        RunJournal j(path);
        EXPECT_FALSE(j.is_open());
        EXPECT_TRUE(j.error().contains("locked")) << j.error().toStdString();
        EXPECT_EQ(j.begin_run("", {}, {}), 0);
    }
    // Opening a locked journal must fail within 10 seconds and give a message that mentions the
    // lock.
    EXPECT_LT(timer.elapsed(), 10000) << "a locked journal must not hang the start";
    kill_hard(holder);

    // Once the holder is killed the lock is gone, and a new journal opens and finds the one run
    // created before.
    RunJournal after(path);
    EXPECT_TRUE(after.is_open()) << after.error().toStdString();
    EXPECT_EQ(after.runs().size(), 1u);
}

TEST(RunJournal, EveryRowAKilledProcessReportedIsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("journal.sqlite");
    QProcess writer;
    writer.start(RUN_JOURNAL_HELPER, {"append", path});
    QByteArray line;
    ASSERT_TRUE(wait_for_line(writer, "run ", &line, 30000)) << writer.readAllStandardError().toStdString();
    // The line reads "run <id>", so the text after its four-character prefix is the id.
    const qint64 run = line.mid(4).toLongLong();
    ASSERT_GT(run, 0);
    qint64 reported = 0;
    // Stops once the helper has reported at least 300 appends; "appended " is nine characters
    // long.
    while (reported < 300 && wait_for_line(writer, "appended ", &line, 30000))
        reported = line.mid(9).toLongLong();
    ASSERT_GE(reported, 300) << writer.readAllStandardError().toStdString();
    kill_hard(writer);
    // A SIGKILL counts as a crash exit in QProcess, showing the helper got no chance to shut down
    // cleanly.
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // Lines the writer printed before it died may still wait in the pipe.
    while (writer.canReadLine()) {
        // Only the last "appended" number read matters, since the helper prints the counts in
        // increasing order.
        const QByteArray l = writer.readLine().trimmed();
        if (l.startsWith("appended "))
            reported = l.mid(9).toLongLong();
    }

    RunJournal journal(path);
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    const std::optional<JournalRun> unfinished = journal.latest_unfinished_run();
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->id, run);
    const CsvRows rows = journal.points(run);
    // There may be more rows than were reported, since an append can complete after the last
    // printed line but before the kill, never fewer.
    ASSERT_GE(static_cast<qint64>(rows.size()), reported);
    // Every stored point must be whole and in order, from 1 up to the last, with none missing in
    // between.
    for (qint64 n = 1; n <= static_cast<qint64>(rows.size()); ++n)
        ASSERT_EQ(rows[size_t(n - 1)], helper_cells(n)) << "point " << n;
}

TEST(RunJournal, SyncedRowsReachTheDatabaseFileItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("journal.sqlite");
    const QString copy = dir.filePath("copy.sqlite");
    RunJournal journal(path);
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    const qint64 run = journal.begin_run("", {"PX1001"}, {"Sweep", "x"});
    for (int n = 1; n <= 50; ++n)
        ASSERT_TRUE(journal.append_point(run, {QString::number(n), "x"}));
    // The background checkpoint runs within about half a second; the wait only bounds it.
    ASSERT_TRUE(journal.wait_synced(20000));

    // The main file alone, without its WAL (what a power cut leaves when the WAL's last
    // frames never reached the disk), already holds every row.
    ASSERT_TRUE(QFile::copy(path, copy));
    // QFile::copy copies only the main file and no WAL next to it, so the copy shows what the main
    // file alone holds.
    RunJournal from_copy(copy);
    ASSERT_TRUE(from_copy.is_open()) << from_copy.error().toStdString();
    EXPECT_EQ(from_copy.points(run).size(), 50u);
    // The last point in the copy must be the fiftieth, so no appended row was left only in the
    // WAL.
    EXPECT_EQ(from_copy.points(run).back(), (QStringList{"50", "x"}));
}

TEST(JournalCommands, ListAndExportRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RunJournal journal(dir.filePath("journal.sqlite"));
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    const qint64 first = journal.begin_run("", {"PX1001", "PX1002"}, {"Sweep", "Load, \"set\" (A)", "V1"});
    ASSERT_TRUE(journal.append_point(first, {"1", "1.000E-3", "12.0000"}));
    ASSERT_TRUE(journal.append_point(first, {"1", "2.000E-3", "11.9990"}));
    ASSERT_TRUE(journal.finish_run(first));
    const qint64 second = journal.begin_run("", {"PX7"}, {"Sweep"});

    QString out_text, err_text;
    QTextStream out(&out_text), err(&err_text);
    // A readable journal lists with exit code 0 and writes nothing to err.
    EXPECT_EQ(list_runs_command(journal, out, err), 0);
    const QString started1 = journal.run(first)->started.toString(Qt::ISODate);
    const QString started2 = journal.run(second)->started.toString(Qt::ISODate);
    // Start times are printed to the second, with no fractions and no zone suffix.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(started1).hasMatch()) << started1.toStdString();
    // Each line is tab-separated: id, start time, point count, finished or unfinished, and the
    // serials joined by commas; the second run has 0 points.
    EXPECT_EQ(out_text, QString("%1\t%2\t2\tfinished\tPX1001,PX1002\n%3\t%4\t0\tunfinished\tPX7\n")
                            .arg(first).arg(started1).arg(second).arg(started2));
    EXPECT_TRUE(err_text.isEmpty());

    // Export: the header and the points, in the file format of the window's export.
    const QString file = dir.filePath("run.csv");
    out_text.clear();
    // The export uses the CSV writer's format: the header cell holding a comma and quotes is
    // quoted with the quotes doubled, every cell is followed by a comma, and every line ends in CR
    // LF.
    EXPECT_EQ(export_run_command(journal, first, file, out, err), 0) << err_text.toStdString();
    EXPECT_EQ(read_all(file), "Sweep,\"Load, \"\"set\"\" (A)\",V1,\r\n1,1.000E-3,12.0000,\r\n1,2.000E-3,11.9990,\r\n");
    EXPECT_TRUE(out_text.contains("2 points")) << out_text.toStdString();

    struct Bad {
        qint64 id;
        QString file;
        const char *why;
    };
    // Both failures must return exit code 2 and name --export-run in the message, and must leave
    // no file, not even a partial one.
    const Bad bad[] = {
        {second + 10, dir.filePath("none.csv"), "no such run"},
        {first, dir.filePath("no/such/folder/run.csv"), "file cannot be written"},
    };
    for (const Bad &b : bad) {
        err_text.clear();
        EXPECT_EQ(export_run_command(journal, b.id, b.file, out, err), 2) << b.why;
        EXPECT_TRUE(err_text.contains("--export-run")) << b.why << ": " << err_text.toStdString();
        EXPECT_FALSE(QFile::exists(b.file)) << b.why;
    }

    // A journal that cannot be opened: a message and exit code 2 for both commands.
    QFile blocker(dir.filePath("blocker"));
    // The empty file named blocker keeps blocker/journal.sqlite from being opened, which gives a
    // journal that is not open.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    RunJournal broken(dir.filePath("blocker/journal.sqlite"));
    err_text.clear();
    // Both commands refuse an unopened journal with exit code 2, and the message starts with the
    // journal's own error text.
    EXPECT_EQ(list_runs_command(broken, out, err), 2);
    EXPECT_TRUE(err_text.startsWith("Run journal unavailable")) << err_text.toStdString();
    EXPECT_EQ(export_run_command(broken, first, file, out, err), 2);
}
