// A headless sweep of the real meterbench killed with SIGKILL in the middle: the run journal
// holds every row the program had printed (same cells, same order), the run stays unfinished,
// and a new window that is offered the run back and accepts gets those rows into its
// spreadsheet and the sweep settings into its Sweep page.
#include "app/bench_window_fixture.h"
#include "bench/csv_table.h"
#include "bench/run_journal.h"
#include "controls/engineering_edit.h"
#include "core/number_text.h"

#include <QComboBox>
#include <QRadioButton>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A printed data row: the curve number, then numbers (the header and live readings are not).
bool is_data_row(const QStringList &cells)
{
    long long curve = 0;
    double value = 0;
    return cells.size() >= 8 && parse_integer(cells[0], curve) && curve >= 1 && parse_real(cells[2], value);
}

// The fixture's window is the "next start" on its own simulated bench; the killed program is a
// separate process with its own.
class SweepCrash : public BenchWindowTest {
protected:
    void start_program(const QStringList &arguments)
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("config")); // never the user's own settings
        env.insert("XDG_STATE_HOME", home.filePath("state"));   // nor the user's journal
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(METERBENCH_PATH, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Reads stdout until `count` data rows were printed; false when the program ends first or
    // the time runs out.
    bool read_rows(int count, int timeout_ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            take_lines();
            if (static_cast<int>(printed.size()) >= count)
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    void take_lines()
    {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            output << QString::fromUtf8(line).trimmed();
            const CsvReadResult parsed = parse_csv(line);
            if (parsed.rows.size() == 1 && is_data_row(parsed.rows[0]))
                printed.push_back(parsed.rows[0]);
        }
    }

    std::string transcript() const
    {
        return (output.join("\n") + "\n" + stderr_text).toStdString();
    }

    QTemporaryDir home;
    QProcess process;
    QStringList output;
    QString stderr_text;
    CsvRows printed;
};

} // namespace

TEST_F(SweepCrash, EveryPrintedRowIsInTheJournalAfterSigkillAndIsRestored)
{
    const QString journal_path = home.filePath("journal.sqlite");
    // 1 mA to 1 A at 100 points per decade: 301 points, far more than are read here; a slow USB
    // keeps the sweep going for many seconds after the rows are read, even on a busy machine.
    start_program({"--simulate", "1", "--headless", "--sim-latency", "20", "--sweep", "--sweep-source", "Internal Load", "--start", "1m", "--end",
           "1", "--steps", "100", "--log", "--journal", journal_path});
    const bool enough = read_rows(8, 90000);
    stderr_text = QString::fromUtf8(process.readAllStandardError());
    ASSERT_TRUE(enough) << transcript();

    process.kill(); // SIGKILL: no shutdown path runs
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    take_lines(); // rows printed before the kill and still in the pipe count too

    RunJournal journal(journal_path);
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    const std::optional<JournalRun> run = journal.latest_unfinished_run();
    ASSERT_TRUE(run.has_value()) << "the killed sweep's run must stay unfinished";
    EXPECT_EQ(run->serials.size(), 1);
    ASSERT_FALSE(run->header.isEmpty());
    EXPECT_EQ(run->header[0], "Sweep");
    EXPECT_EQ(run->header.size(), printed[0].size());

    const CsvRows rows = journal.points(run->id);
    ASSERT_GE(rows.size(), printed.size()) << transcript();
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(rows[i], printed[i]) << "row " << i + 1;

    // The next start offers the run back; Yes brings the rows and the settings back.
    QStringList asked;
    window->dialogs().question = [&](const QString &, const QString &text) {
        asked << text;
        return true;
    };
    window->set_journal(&journal);
    start_measuring();
    ASSERT_TRUE(window->offer_unfinished_run());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Restore the unfinished run of ")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].endsWith(QString(", %1 points?").arg(rows.size()))) << asked[0].toStdString();
    std::vector<QStringList> restored = window->spreadsheet_rows();
    ASSERT_EQ(restored.size(), rows.size() + 1);
    EXPECT_EQ(restored.front(), run->header);
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(restored[i + 1], printed[i]) << "spreadsheet row " << i + 1;
    EXPECT_EQ(window->cb_sweep_steps->currentText(), "100"); // the page's default is 10
    EXPECT_TRUE(window->rb_sweep_log->isChecked());
    EXPECT_NEAR(window->ee_sweep_end_value->Value(), 1.0, 1e-12); // the default is 0.1
    EXPECT_TRUE(journal.run(run->id)->finished);
}
