// The sweep's record in the window: Export Data and Import Data as deferred commands (with the
// overwrite question and the "Invalid File Name" error), and the run journal (every point
// written as it is recorded; an unfinished run offered back; a journal that cannot open).
#include "bench_window_fixture.h"

#include "bench/run_journal.h"
#include "controls/r_string_grid.h"
#include "graph/trgraph.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace
{

class SweepDataTest : public BenchWindowTest
{
  protected:
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        window->dialogs().message = [this](const QString &caption, const QString &text) {
            messages << caption + QStringLiteral(": ") + text;
        };
        window->dialogs().question = [this](const QString &, const QString &text) {
            questions << text;
            return answer;
        };
        window->dialogs().data_file = [this](bool, const QString &) { return chosen_file; };
        start_measuring();
        window->pc_main->setCurrentIndex(1);
        tick(2);
    }

    bool run_sweep()
    {
        window->bt_start_sweep->click();
        if (!tick_until([this] { return window->state() == BenchState::sweeping; }, 5))
            return false;
        return tick_until([this] { return window->state() == BenchState::idle; }, 400);
    }

    QString file(const QString &name) const { return config.path() + QStringLiteral("/") + name; }

    QStringList messages, questions;
    bool answer = true;
    QString chosen_file;
};

TEST_F(SweepDataTest, DataFromAWiderBenchKeepsEveryColumnThroughLaterEdits)
{
    // A file recorded with two meters, imported on a bench with one.
    QStringList header{"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)",
                       "V1", "I1", "V2", "I2", "V1b", "I1b", "V2b", "I2b"};
    QStringList row{"1", "1.000E-3", "61.0", "3.200E-3", "12.0000", "6.800E-4", "5.0000", "1.000E-3",
                    "11.9000", "7.000E-4", "4.9000", "1.100E-3"};
    {
        QFile f(file("wide.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((header.join(',') + ",\r\n" + row.join(',') + ",\r\n").toUtf8());
    }
    chosen_file = file("wide.csv");
    window->ac_import_data->trigger();
    tick();
    ASSERT_EQ(window->spreadsheet_rows().size(), 2u);
    ASSERT_EQ(window->spreadsheet_rows()[1], row);

    // Editing the formulas and coming back to the Sweep page rebuild the axis lists; neither may
    // drop the second meter's columns.
    window->dialogs().edit_formulas = [](t_math &, const t_variable_list &) {};
    window->ac_edit_mathExecute();
    window->pc_main->setCurrentIndex(2);
    window->sg_data->set_data_changed(true);
    window->pc_main->setCurrentIndex(1);
    tick(2);
    EXPECT_EQ(window->sg_data->ColCount(), 12);
    ASSERT_EQ(window->spreadsheet_rows().size(), 2u);
    EXPECT_EQ(window->spreadsheet_rows()[0], header);
    EXPECT_EQ(window->spreadsheet_rows()[1], row);
    EXPECT_EQ(window->cb_xaxis_data->count(), 11); // every column after the sweep number
}

TEST_F(SweepDataTest, ImportRefusesCurveNumbersOutOfRangeNamingTheLine)
{
    ASSERT_TRUE(run_sweep());
    const auto before = window->spreadsheet_rows();
    QFile f(file("odd.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Curve,Internal Load (A),\r\n1,0.1,\r\n2147483647,0.2,\r\n");
    f.close();
    chosen_file = file("odd.csv");
    window->ac_import_data->trigger();
    tick();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Import Data: Line 3: curve number 2147483647 is outside 0 to 1000000; nothing was imported.");
    EXPECT_EQ(window->spreadsheet_rows(), before);
}

TEST_F(SweepDataTest, ExportedDataImportBackCellForCell)
{
    ASSERT_TRUE(run_sweep());
    // A header holding a comma and a quote travels quoted.
    window->sg_data->set_Cells(4, 0, QStringLiteral("Vin, \"max\""));
    const auto before = window->spreadsheet_rows();
    ASSERT_EQ(before.size(), 20u);

    chosen_file = file(QStringLiteral("run")); // the extension is added
    window->ac_export_data->trigger();
    EXPECT_TRUE(questions.isEmpty());
    tick(); // deferred: the next tick writes the file
    ASSERT_TRUE(QFile::exists(file("run.csv")));

    // The spreadsheet is emptied by a new sweep of another variable, then the file comes back.
    window->cb_sweep_source->setCurrentIndex(sweep_regulator);
    ASSERT_EQ(window->spreadsheet_rows().size(), 1u);
    chosen_file = file("run.csv");
    window->ac_import_data->trigger();
    tick();
    EXPECT_EQ(window->spreadsheet_rows(), before);
    EXPECT_EQ(window->cb_xaxis_data->itemText(0), "Internal Load ");
    EXPECT_EQ(window->cb_xaxis_data->itemText(3), "Vin, \"max\"");
    EXPECT_EQ(window->graph->model().curve(1).points.size(), 19u);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Exporting over it asks; No leaves the file as it was.
    window->sg_data->set_Cells(2, 1, QStringLiteral("50.0"));
    const QByteArray old = [&] {
        QFile f(file("run.csv"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    answer = false;
    window->ac_export_data->trigger();
    tick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "run.csv Already Exists. Overwrite?");
    QFile f(file("run.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);

    // A file that cannot be written says so.
    chosen_file = file("no such folder/run.csv");
    window->ac_export_data->trigger();
    tick();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Error: Invalid File Name");

    // A missing import file changes nothing.
    const auto now = window->spreadsheet_rows();
    chosen_file = file("missing.csv");
    window->ac_import_data->trigger();
    tick();
    EXPECT_EQ(window->spreadsheet_rows(), now);
}

TEST_F(SweepDataTest, JournalKeepsEveryPointAndAnUnfinishedRunComesBack)
{
    RunJournal journal(file("journal.sqlite"));
    ASSERT_TRUE(journal.is_open()) << journal.error().toStdString();
    window->set_journal(&journal);
    EXPECT_TRUE(window->journal_status().isEmpty());

    // A sweep stopped after four points: the journal holds the four rows the spreadsheet holds.
    window->cb_sweep_source->setCurrentIndex(sweep_v1_plus);
    window->rb_sweep_linear->click();
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->spreadsheet_rows().size() == 5; }));
    auto rows = window->spreadsheet_rows();
    const QStringList header = rows.front();
    rows.erase(rows.begin());
    std::optional<JournalRun> run = journal.latest_unfinished_run();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->header, header);
    EXPECT_EQ(run->serials, QStringList{window->panel(0)->serial_number()});
    EXPECT_TRUE(run->settings.contains("sweep source=V1+"));
    EXPECT_EQ(journal.points(run->id), rows);

    // The program dies here: a new window on the same journal is offered the run back.
    const qint64 id = run->id;
    window.reset();
    window = std::make_unique<Tfm_px240>(backend);
    window->set_quit_on_shutdown(false);
    QStringList asked;
    window->dialogs().question = [&](const QString &, const QString &text) {
        asked << text;
        return true;
    };
    window->set_journal(&journal);
    ASSERT_TRUE(window->offer_unfinished_run());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Restore the unfinished run of ")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].endsWith(", 4 points?")) << asked[0].toStdString();
    auto restored = window->spreadsheet_rows();
    EXPECT_EQ(restored.front(), header);
    restored.erase(restored.begin());
    EXPECT_EQ(restored, rows);
    EXPECT_EQ(window->graph->model().curve(1).points.size(), 4u);
    EXPECT_EQ(window->cb_sweep_source->currentIndex(), sweep_v1_plus);
    EXPECT_TRUE(window->rb_sweep_linear->isChecked());
    EXPECT_TRUE(journal.run(id)->finished);
    EXPECT_FALSE(window->offer_unfinished_run()); // asked once only
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(SweepDataTest, AJournalThatCannotOpenLeavesTheSweepWorking)
{
    QFile corrupt(file("corrupt.sqlite"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(8192, 'x'));
    corrupt.close();
    RunJournal journal(file("corrupt.sqlite"));
    window->set_journal(&journal);
    EXPECT_FALSE(window->journal_status().isEmpty());
    EXPECT_TRUE(window->journal_status().startsWith("Run journal unavailable"))
        << window->journal_status().toStdString();
    ASSERT_TRUE(run_sweep());
    EXPECT_EQ(window->spreadsheet_rows().size(), 20u);
}

} // namespace

// Data imported with the setup side file that came with it changes the spreadsheet and the
// graph only: the side file's meter section (a 2 A load) never reaches the meter.
TEST_F(SweepDataTest, ImportingDataNeverChangesAMetersOutputs)
{
    tick(3);
    const double load_before = bench.meter(0).state().load_current;
    ASSERT_LT(load_before, 0.5);
    const QString serial = window->panel(0)->serial_number();
    {
        QFile side(file("with-setup.ems"));
        ASSERT_TRUE(side.open(QIODevice::WriteOnly));
        side.write(QStringLiteral("[Main]\nsweep source=0\n[%1]\nload current=2\npanel current=2\n").arg(serial).toUtf8());
        QFile data(file("with-setup.csv"));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        data.write("Sweep,Internal Load (A),Efficiency (%),Power Loss (W),V1,I1,V2,I2,\r\n"
                   "1,1.000E-3,61.0,3.200E-3,12.0000,6.800E-4,5.0000,1.000E-3,\r\n");
    }
    chosen_file = file("with-setup.csv");
    window->ac_import_data->trigger();
    tick(6);
    ASSERT_EQ(window->spreadsheet_rows().size(), 2u);
    EXPECT_NEAR(bench.meter(0).state().load_current, load_before, 1e-9);
    EXPECT_NEAR(window->panel(0)->setup().load_current, load_before, 1e-9);
}
