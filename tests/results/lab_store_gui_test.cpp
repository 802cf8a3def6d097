// File > Open Run from Lab Store in the window (offscreen), against a real server: the runs of
// two benches are listed, the filter narrows them, the chosen run fills the spreadsheet, and a
// second one is appended as the next curve. The status bar tells the replication's state.
#include "app/bench_window_fixture.h"
#include "app/lab_store_wiring.h"
#include "bench/run_journal.h"
#include "controls/r_string_grid.h"
#include "results/lab_store_dialog.h"
#include "results/pg_server.h"
#include "results/results_replicator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <thread>

namespace {

// Keeps the event loop turning so queued signals and dialog updates arrive, and sleeps briefly
// between checks. It reads the condition once more at the end, so a condition that became true at
// the deadline still counts.
bool process_until(const std::function<bool()> &condition, int timeout_ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Eight columns, the same number as each row that record_on_bench appends.
const QStringList header = {"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)", "V1", "I1", "V2", "I2"};

// One run of `rows` points recorded on `bench` and replicated to the store.
void record_on_bench(PgServer &server, const QString &journal_path, const QString &bench, int rows, double load)
{
    RunJournal journal(journal_path);
    // The meter serial is the bench name plus "-PX1", which the dialog's filter later matches by a
    // part of it.
    const qint64 run = journal.begin_run("sweep source=Internal Load\nsweep start=0.001\nsweep end=1\nlog sweep=1",
                                         {bench + "-PX1"}, header);
    // Row i has load load * i, so bench 3's fourth row has 4.000E-03 and bench 5's third has
    // 6.000E-03, which the test reads back in the spreadsheet.
    for (int i = 1; i <= rows; ++i)
        journal.append_point(run, {"1", QString::asprintf("%.3E", load * i), "90.0", "1.000E-2", "12.0000", "1.000E-1",
                                   "5.0000", QString::asprintf("%.3E", load * i)});
    journal.finish_run(run);
    ReplicatorOptions o;
    o.journal_path = journal_path;
    o.connection = parse_results_connection(server.url("lab"));
    o.bench = bench;
    ResultsReplication replication(o);
    ReplicatorStatus st;
    // The run is finished before it is sent, and send_waiting must deliver it now, because the
    // window test lists it from the store right away.
    ASSERT_TRUE(replication.send_waiting(st)) << st.message.toStdString();
}

class LabStoreWindowTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        // The server is started before the window fixture is set up, and a machine without
        // PostgreSQL skips the test.
        server = std::make_unique<PgServer>();
        if (server->binaries_missing())
            GTEST_SKIP() << server->error().toStdString();
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        ASSERT_TRUE(server->create_database("lab"));
        BenchWindowTest::SetUp();
    }
    // Opens the dialog and lets `act` work in it while it is modal.
    void open_dialog(const std::function<void(LabStoreDialog &)> &act, LabStoreLink &link)
    {
        bool acted = false;
        // trigger() does not return while the modal dialog is open, so a zero-delay timer is the
        // way to act inside the dialog's event loop. Rejecting a dialog that act left open lets
        // trigger() return, and acted shows that the timer ran.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<LabStoreDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
            acted = true;
            if (dialog->isVisible())
                dialog->reject();
        });
        link.ac_open_lab_run->trigger();
        EXPECT_TRUE(acted);
    }
    std::unique_ptr<PgServer> server;
    QTemporaryDir state;
};

} // namespace

TEST_F(LabStoreWindowTest, RunsOfTwoBenchesOpenAndAppendAsCurves)
{
    record_on_bench(*server, state.filePath("bench3.sqlite"), "bench 3", 4, 1e-3);
    record_on_bench(*server, state.filePath("bench5.sqlite"), "bench 5", 3, 2e-3);
    start_measuring();

    const QString own_journal = state.filePath("own.sqlite");
    RunJournal journal(own_journal);
    AppOptions options;
    options.results = server->url("lab");
    // The link reads the store at the server's URL and replicates the window's own journal; the
    // status label tells when nothing waits to be sent.
    LabStoreLink link(*window, own_journal, journal.is_open(), options);
    auto *status = window->findChild<QLabel *>("status_results");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(process_until([&] { return status->text() == "results: all sent"; })) << status->text().toStdString();

    open_dialog(
        [&](LabStoreDialog &dialog) {
            ASSERT_TRUE(process_until([&] { return !dialog.loading(); }));
            ASSERT_EQ(dialog.lv_runs->rowCount(), 2) << dialog.lb_store_status->text().toStdString();
            // bench 5 was recorded second, so it is listed first.
            EXPECT_EQ(dialog.lv_runs->item(0, 0)->text(), "bench 5"); // newest first
            EXPECT_EQ(dialog.lv_runs->item(0, 3)->text(), "Internal Load 0.001 to 1, log");
            EXPECT_EQ(dialog.lv_runs->item(0, 4)->text(), "bench 5-PX1");
            EXPECT_EQ(dialog.lv_runs->item(0, 5)->text(), "3");
            // "3-px" matches "bench 3-PX1" regardless of case, leaving one run.
            dialog.ed_filter->setText("3-px"); // a meter serial, any case
            ASSERT_TRUE(process_until([&] { return !dialog.loading() && dialog.lv_runs->rowCount() == 1; }));
            EXPECT_EQ(dialog.lv_runs->item(0, 0)->text(), "bench 3");
            dialog.accept();
            ASSERT_TRUE(process_until([&] { return !dialog.isVisible(); }));
        },
        link);
    std::vector<QStringList> rows = window->spreadsheet_rows();
    // The header plus the 4 points of bench 3's run.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], header);
    EXPECT_EQ(rows[4][1], QString("4.000E-03"));

    open_dialog(
        [&](LabStoreDialog &dialog) {
            ASSERT_TRUE(process_until([&] { return !dialog.loading(); }));
            dialog.ed_filter->setText("bench 5");
            ASSERT_TRUE(process_until([&] { return !dialog.loading() && dialog.lv_runs->rowCount() == 1; }));
            dialog.cb_append_curve->setChecked(true);
            dialog.accept();
            ASSERT_TRUE(process_until([&] { return !dialog.isVisible(); }));
        },
        link);
    rows = window->spreadsheet_rows();
    // 5 rows plus bench 5's 3 points; with append checked they come after the first run instead of
    // replacing it, under curve 2.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[4][0], "1");
    EXPECT_EQ(rows[5][0], "2"); // bench 5's run is the next curve
    EXPECT_EQ(rows[7][1], QString("6.000E-03"));
}
