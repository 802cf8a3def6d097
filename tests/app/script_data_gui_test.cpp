// Programs recording their own data in the main window on the simulated bench: spreadsheet
// columns, graph curves, axis selectors and titles after the run, the spreadsheet's file
// round trip, the text window and the input box.
#include "app/bench_window_fixture.h"
#include "controls/r_string_grid.h"
#include "graph/trgraph.h"
#include "script/program_editor.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>

namespace {

// Replaces the window's message and prompt dialogs with hooks that record each call as text joined
// by '|'. The prompt hook answers "from the hook", so a program's input box never blocks a test.
class ScriptDataTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        window->dialogs().message = [this](const QString &caption, const QString &text) {
            boxes << caption + QLatin1Char('|') + text;
        };
        window->dialogs().prompt_text = [this](const QString &caption, const QString &prompt, const QString &default_text) {
            prompts << caption + QLatin1Char('|') + prompt + QLatin1Char('|') + default_text;
            return QStringLiteral("from the hook");
        };
        // Measuring starts after the hooks are installed, so any dialog raised from then on
        // reaches the hooks.
        start_measuring();
    }

    // Runs a program to its end through the state machine's script state.
    void run(const QString &program)
    {
        window->pn_script->editor()->setText(program);
        window->pn_script->findChild<QAction *>(QStringLiteral("ac_run_program"))->trigger();
        // Two ticks are taken to be enough for these short programs. The assertion only ends this
        // helper, not the calling test.
        tick(2);
        ASSERT_FALSE(window->pn_script->host().script_running());
    }

    // Collects every cell of row r across the spreadsheet's current column count. Row 0 is the
    // title row.
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < window->sg_data->ColCount(); ++c)
            cells << window->sg_data->Cells(c, r);
        return cells;
    }
    static QStringList items(const QComboBox *c)
    {
        QStringList list;
        for (int i = 0; i < c->count(); ++i)
            list << c->itemText(i);
        return list;
    }
    // Returns curve n's points as (x, y) pairs for direct comparison with expected lists.
    std::vector<std::pair<double, double>> curve(int n) const
    {
        std::vector<std::pair<double, double>> xy;
        for (const TRPoint &p : window->graph->model().curve(n).points)
            xy.emplace_back(p.x, p.y);
        return xy;
    }

    // Temporary directory for the data files; QTemporaryDir removes it when the fixture is
    // destroyed.
    QTemporaryDir files;
    QStringList boxes, prompts;
};

} // namespace

TEST_F(ScriptDataTest, AProgramsVariablesBecomeColumnsCurvesAndAxes)
{
    const QString data = files.filePath(QStringLiteral("run.csv"));
    // vin uses 2 decimals and eff uses 1, so i = 1..3 gives "1.50" to "4.50" and "91.0" to "93.0".
    // write_to_graph adds the lone point (10, 20) to curve 2. The second save targets a folder
    // that does not exist.
    run(QStringLiteral("Dim vin, eff, answer, i\n"
                       "clear_grid\n"
                       "define_variable(\"vin\", \"Input Voltage\", \"V\", 2, False, 1)\n"
                       "define_variable(\"eff\", \"Efficiency\", \"\", 1, False, 2)\n"
                       "For i = 1 To 3\n"
                       "  vin = i * 1.5\n"
                       "  eff = 90 + i\n"
                       "  write_variables_to_grid\n"
                       "  write_variables_to_graph(\"vin\", \"eff\", \"\")\n"
                       "Next\n"
                       "write_to_graph(2, 10, 20, 0)\n"
                       "set_graph_title(\"Script Run\", \"first\")\n"
                       "memo_show(\"Log\")\n"
                       "answer = prompt_user(\"Question\", \"Name?\", \"nobody\")\n"
                       "memo_add_line(\"answer: \" + answer)\n"
                       "save_data_to_file(\"") +
        data + QStringLiteral("\")\n"
                              "save_data_to_file(\"") +
        files.filePath(QStringLiteral("no/such/folder/x.csv")) + QStringLiteral("\")\n"));
    EXPECT_EQ(window->pn_script->host().status_text(0), QStringLiteral(" Program Complete"));

    // Four rows: the title row plus one row per loop pass. Each data row has sweep number 1.
    ASSERT_EQ(window->sg_data->RowCount(), 4);
    EXPECT_EQ(row(0), (QStringList{"Sweep", "Input Voltage", "Efficiency"}));
    EXPECT_EQ(row(1), (QStringList{"1", "1.50", "91.0"}));
    EXPECT_EQ(row(3), (QStringList{"1", "4.50", "93.0"}));
    // A title wider than the column widens it, so the header shows it whole.
    const int title_width = window->sg_data->horizontalHeader()->fontMetrics().horizontalAdvance(QStringLiteral("Input Voltage"));
    EXPECT_GT(window->sg_data->ColWidths(1), title_width);
    EXPECT_EQ(curve(1), (std::vector<std::pair<double, double>>{{1.5, 91}, {3, 92}, {4.5, 93}}));
    EXPECT_EQ(curve(2), (std::vector<std::pair<double, double>>{{10, 20}}));

    EXPECT_EQ(items(window->cb_xaxis_data), (QStringList{"Input Voltage", "Efficiency"}));
    // The second y selector lists "Disabled" ahead of the two definitions, and it is left on it.
    EXPECT_EQ(items(window->cb_yaxis2_data), (QStringList{"Disabled", "Input Voltage", "Efficiency"}));
    EXPECT_EQ(window->cb_xaxis_data->currentIndex(), 0);
    EXPECT_EQ(window->cb_yaxis_data->currentIndex(), 1);
    EXPECT_EQ(window->cb_yaxis2_data->currentIndex(), 0);
    EXPECT_TRUE(window->cb_xaxis_data->isEnabled()); // released when the run ended
    EXPECT_EQ(window->graph->xTitle(), QStringLiteral("Input Voltage"));
    EXPECT_EQ(window->graph->xUnits(), QStringLiteral("V"));
    EXPECT_TRUE(window->graph->xShowUnits());
    EXPECT_EQ(window->graph->yTitle(), QStringLiteral("Efficiency"));
    EXPECT_FALSE(window->graph->yShowUnits());
    EXPECT_EQ(window->graph->Title(), QStringLiteral("Script Run"));

    EXPECT_EQ(window->fm_program_memo->windowTitle(), QStringLiteral("Log"));
    EXPECT_TRUE(window->fm_program_memo->isVisible());
    EXPECT_EQ(window->fm_program_memo->lines(), QStringList{"answer: from the hook"});
    EXPECT_EQ(prompts, QStringList{"Question|Name?|nobody"});
    // Only the save into the missing folder raises a box; the first save is silent.
    EXPECT_EQ(boxes, QStringList{"Error|Invalid File Name"}); // the second file only

    // After the run the selectors still title the axes from the program's definitions.
    window->cb_yaxis_data->setCurrentIndex(0);
    emit window->cb_yaxis_data->activated(0); // as the user's choice
    EXPECT_EQ(window->graph->yTitle(), QStringLiteral("Input Voltage"));
    EXPECT_TRUE(window->graph->yShowUnits());
    EXPECT_EQ(curve(1), (std::vector<std::pair<double, double>>{{1.5, 1.5}, {3, 3}, {4.5, 4.5}}));
    // The y selector is put back on Efficiency before the file is loaded.
    window->cb_yaxis_data->setCurrentIndex(1);
    emit window->cb_yaxis_data->activated(1);

    // The saved file reads back into a cleared spreadsheet and the graph follows it.
    run(QStringLiteral("clear_grid\nclear_graph\nload_data_from_file(\"") + data + QStringLiteral("\")\n"));
    EXPECT_EQ(window->sg_data->RowCount(), 4);
    EXPECT_EQ(row(0), (QStringList{"Sweep", "Input Voltage", "Efficiency"}));
    EXPECT_EQ(row(2), (QStringList{"1", "3.00", "92.0"}));
    EXPECT_EQ(curve(1), (std::vector<std::pair<double, double>>{{1.5, 91}, {3, 92}, {4.5, 93}}));
    EXPECT_TRUE(curve(2).empty());
}

TEST_F(ScriptDataTest, ImportedRowsAreTitledByTheirHeaderNotByAnEarlierProgram)
{
    run(QStringLiteral("Dim a, b\n"
                       "define_variable(\"a\", \"Program X\", \"V\", 2, False, 1)\n"
                       "define_variable(\"b\", \"Program Y\", \"A\", 2, False, 2)\n"
                       "a = 1\nb = 2\nwrite_variables_to_grid\n"));
    ASSERT_EQ(window->graph->xTitle(), QStringLiteral("Program X"));

    // A file of another layout (three data columns) replaces the program's rows.
    const QString path = files.filePath(QStringLiteral("other.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file has CRLF line ends and a trailing comma on each line, yet the title row must
        // read as exactly four cells.
        f.write("Sweep,Temperature,Drift,Noise,\r\n1,25,0.1,0.01,\r\n1,30,0.2,0.02,\r\n");
    }
    // The file dialog hook returns the prepared path, so the import needs no user.
    window->dialogs().data_file = [&path](bool, const QString &) { return path; };
    window->ac_import_data->trigger();
    tick();
    ASSERT_EQ(row(0), (QStringList{"Sweep", "Temperature", "Drift", "Noise"}));
    EXPECT_EQ(window->graph->xTitle(), QStringLiteral("Temperature"));
    // The y selector leaves out the Sweep column, so selector index k titles the axis from row 0's
    // cell k + 1.
    EXPECT_EQ(window->graph->yTitle(), row(0).value(window->cb_yaxis_data->currentIndex() + 1));
    window->cb_yaxis_data->setCurrentIndex(1);
    emit window->cb_yaxis_data->activated(1); // as the user's choice
    EXPECT_EQ(window->graph->xTitle(), QStringLiteral("Temperature"));
    EXPECT_EQ(window->graph->yTitle(), QStringLiteral("Drift"));
    // Drift against Temperature, taken from the two imported rows.
    EXPECT_EQ(curve(1), (std::vector<std::pair<double, double>>{{25, 0.1}, {30, 0.2}}));
}

TEST_F(ScriptDataTest, EachRunStartsItsCountersAndVariablesAfresh)
{
    const QString program = QStringLiteral("Dim v\n"
                                           "define_variable(\"v\", \"Value\", \"\", 0, False, 1)\n"
                                           "v = 7\n"
                                           "write_variables_to_grid\n"
                                           "set_sweep_number(4)\n"
                                           "write_variables_to_grid\n");
    // The first run ends with sweep number 4. The second run clears the grid and must start again
    // from sweep 1 with a single definition of v.
    run(program);
    run(QStringLiteral("clear_grid\n") + program);
    // Three rows are the title plus the second run's two rows: sweep 1, then sweep 4. The value
    // shows "7" because the definition uses 0 decimals.
    EXPECT_EQ(window->sg_data->RowCount(), 3);
    EXPECT_EQ(row(1), (QStringList{"1", "7"}));
    EXPECT_EQ(row(2), (QStringList{"4", "7"}));
    EXPECT_EQ(items(window->cb_yaxis_data), QStringList{"Value"}); // one definition, not two
}

// A program's own axes (a log y axis without units, a fixed scale, a prefix) end with its data:
// the next sweep titles, scales and units its axes from its own setup.
TEST_F(ScriptDataTest, AProgramsAxesDoNotCarryIntoTheNextSweep)
{
    const TRGraphArea &area = window->graph->area();
    // The sweep's x caption is captured before any program changes the axes, for comparison
    // afterwards.
    const QString sweep_x = axis_caption(area.XAxis); // "Load Current (mA)" on a new bench
    ASSERT_TRUE(sweep_x.startsWith("Load Current (")) << sweep_x.toStdString();
    run(QStringLiteral("set_x_axis(\"Step\", \"\", 0, False, 0, 10, 2, False, 5, 1)\n"
                       "set_y_axis(\"Gain\", \"dB\", -1, False, 1, 1000, 2, True, 3, 1)\n"));
    // The program leaves a log y axis whose caption carries its prefix, "Gain (mdB)".
    ASSERT_EQ(area.YAxis.Style, TRAxisStyle::Log);
    ASSERT_EQ(axis_caption(area.YAxis), "Gain (mdB)");
    // The sweep is started from tab 1, and the test waits up to 5 ticks for the sweeping state.
    window->pc_main->setCurrentIndex(1);
    tick(2);
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 5));
    // When the sweep starts, the y axis is back to linear, auto-ranged and titled "Efficiency
    // (%)", and the x axis has its earlier caption again.
    EXPECT_EQ(area.YAxis.Style, TRAxisStyle::Linear);
    EXPECT_TRUE(area.YAxis.AutoRange);
    EXPECT_EQ(axis_caption(area.YAxis), "Efficiency (%)");
    EXPECT_EQ(axis_caption(area.XAxis), sweep_x);
    EXPECT_TRUE(area.XAxis.AutoRange);
    // Waits for the sweep to return to idle before the test ends.
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 100));
}
