// The sweep through the real window on the simulated bench: the Sweep page's controls, the
// states 3, 5 and 6, the spreadsheet rows and graph points they leave, the axis selectors,
// deleting curves, renaming headers, STOP, and a meter unplugged mid-sweep.
#include "bench_window_fixture.h"

#include "controls/engineering_edit.h"
#include "controls/engineering_format.h"
#include "controls/number_memo.h"
#include "controls/r_string_grid.h"
#include "graph/trgraph.h"
#include "panels/SetupFrame.h"
#include "panels/panel_widgets.h"
#include "panels/request_event.h"
#include "script/script_panel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <cmath>

namespace
{

class SweepWindowTest : public BenchWindowTest
{
  protected:
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        window->dialogs().message = [this](const QString &, const QString &text) { messages << text; };
        window->dialogs().question = [](const QString &, const QString &) { return true; };
        start_measuring();
        window->pc_main->setCurrentIndex(1); // the Sweep page
        tick(2);
        ASSERT_EQ(window->state(), BenchState::idle);
    }

    void set_source(int source) { window->cb_sweep_source->setCurrentIndex(source); }
    void set_range(double start, double end, int steps, bool log)
    {
        window->ee_sweep_start->set_Value(start);
        window->ee_sweep_end_value->set_Value(end);
        window->cb_sweep_steps->setCurrentText(QString::number(steps));
        (log ? window->rb_sweep_log : window->rb_sweep_linear)->click();
    }

    // Presses START and ticks until the window is idle again; false when it never ends.
    bool run_sweep(int max_ticks = 400)
    {
        window->bt_start_sweep->click();
        if (!tick_until([this] { return window->state() == BenchState::sweeping; }, 5))
            return false;
        return tick_until([this] { return window->state() == BenchState::idle; }, max_ticks);
    }

    std::vector<QStringList> data_rows() const
    {
        auto rows = window->spreadsheet_rows();
        rows.erase(rows.begin()); // the header
        return rows;
    }

    std::vector<double> column(int c, int curve = 0) const
    {
        std::vector<double> v;
        for (const QStringList &r : data_rows())
            if (curve == 0 || r[0].toInt() == curve)
                v.push_back(r[c].toDouble());
        return v;
    }

    static void expect_near_all(const std::vector<double> &got, const std::vector<double> &want,
                                double tolerance)
    {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], tolerance) << "row " << i + 1;
    }

    SimMeter &sim(int i = 0) { return bench.meter(i); }
    QStringList messages;
};

class TwoMeterSweepTest : public SweepWindowTest
{
  protected:
    int meters_at_start() const override { return 2; }
};

TEST_F(SweepWindowTest, LogLoadSweepRecordsNineteenRowsWithTheHeaderAndCellFormats)
{
    // The defaults of the page: Internal Load, 1 mA to 100 mA, Log, 10 steps.
    EXPECT_EQ(window->lb_sweep_estimate->text().left(9), "19 points");
    ASSERT_TRUE(run_sweep());
    const auto rows = window->spreadsheet_rows();
    EXPECT_EQ(rows.front(), (QStringList{"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)",
                                         "V1", "I1", "V2", "I2"}));
    std::vector<double> want;
    for (int i = 1; i <= 9; ++i)
        want.push_back(i * 1e-3);
    for (int i = 1; i <= 10; ++i)
        want.push_back(i * 10e-3);
    expect_near_all(column(1), want, 2e-6); // the measured I2 of the sweep meter
    // Cells: curve, exponent, 1 decimal, exponent, 4 decimals, exponent, 4 decimals, exponent.
    const QRegularExpression exponent(QStringLiteral("^-?\\d\\.\\d{3}E[+-]\\d+$"));
    const QRegularExpression one_decimal(QStringLiteral("^-?\\d+\\.\\d$"));
    const QRegularExpression four_decimals(QStringLiteral("^-?\\d+\\.\\d{4}$"));
    for (const QStringList &r : data_rows()) {
        ASSERT_EQ(r.size(), 8);
        EXPECT_EQ(r[0], "1");
        EXPECT_TRUE(exponent.match(r[1]).hasMatch()) << r[1].toStdString();
        EXPECT_TRUE(one_decimal.match(r[2]).hasMatch()) << r[2].toStdString();
        EXPECT_TRUE(exponent.match(r[3]).hasMatch()) << r[3].toStdString();
        EXPECT_TRUE(four_decimals.match(r[4]).hasMatch()) << r[4].toStdString();
        EXPECT_TRUE(exponent.match(r[5]).hasMatch()) << r[5].toStdString();
        EXPECT_TRUE(four_decimals.match(r[6]).hasMatch()) << r[6].toStdString();
        EXPECT_TRUE(exponent.match(r[7]).hasMatch()) << r[7].toStdString();
    }
    // V2 of the model converter is 5 V; efficiency at 100 mA: 0.5 / (0.5 + 0.008 + 0.015 + 0.001).
    EXPECT_NEAR(data_rows().back()[6].toDouble(), 5.0, 1e-3);
    EXPECT_NEAR(data_rows().back()[2].toDouble(), 95.4, 0.1);
    // One graph point per row, in curve 1; the load is back at its start value.
    EXPECT_EQ(window->graph->model().curve(1).points.size(), 19u);
    EXPECT_NEAR(sim().state().load_current, 1e-3, 1e-9);
    EXPECT_EQ(window->bt_start_sweep->text(), "START");
    EXPECT_EQ(window->status_text(1), " Sweep Value : 1.000 mA");
}

TEST_F(SweepWindowTest, ScriptRunStepAndStopAreOffWhileTheSweepRunsAndStartEndsScriptActivity)
{
    ScriptPanel *script = window->pn_script;
    script->host().ac_run_program(); // an empty program, run by the next ticks
    ASSERT_TRUE(tick_until([script] { return script->host().status_text(0) == " Program Complete"; }, 5));
    tick(1);
    ASSERT_EQ(window->state(), BenchState::idle);
    EXPECT_TRUE(script->host().script_activity());
    window->bt_start_sweep->click();
    EXPECT_FALSE(script->host().script_activity());
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 5));
    for (QAction *a : {script->ac_run_program, script->ac_step_program, script->ac_stop_program})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 400));
    for (QAction *a : {script->ac_run_program, script->ac_step_program, script->ac_stop_program})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
}

TEST_F(SweepWindowTest, MaximumDxGivesFiveMilliampStepsAboveTen)
{
    window->cb_max_dx->click();
    window->ee_sweep_max_increment->set_Value(5e-3);
    ASSERT_TRUE(run_sweep());
    std::vector<double> want;
    for (int i = 1; i <= 10; ++i)
        want.push_back(i * 1e-3);
    for (int i = 15; i <= 100; i += 5)
        want.push_back(i * 1e-3);
    expect_near_all(column(1), want, 2e-6);
}

TEST_F(SweepWindowTest, LinearCurvesDescendingAndBidirectional)
{
    // V1+ sets the converter's control voltage: V2 = 5 V + 0.5 x.
    set_source(sweep_v1_plus);
    set_range(5, 0, 5, false);
    EXPECT_EQ(window->spreadsheet_rows().front()[1], "V1+ (V)");
    ASSERT_TRUE(run_sweep());
    expect_near_all(column(1), {5, 4, 3, 2, 1, 0}, 1e-9);
    expect_near_all(column(6), {7.5, 7, 6.5, 6, 5.5, 5}, 2e-3);
    EXPECT_NEAR(sim().state().vout1, 5, 1e-3); // back at the start value

    set_range(0, 2, 2, false);
    window->cb_sweep_bidirectional->click();
    ASSERT_TRUE(run_sweep());
    expect_near_all(column(1, 1), {0, 1, 2}, 1e-9);
    expect_near_all(column(1, 2), {2, 1, 0}, 1e-9); // 2 V measured again
    EXPECT_EQ(data_rows().size(), 6u);
    EXPECT_NEAR(sim().state().vout1, 0, 1e-3);
}

TEST_F(SweepWindowTest, ThreeStepValuesDrawThreeCurvesAndLeaveTheFirst)
{
    set_source(sweep_regulator);
    set_range(0, 1, 1, false);
    window->cb_step_source->setCurrentIndex(sweep_v1_plus);
    window->nm_step->setPlainText(QStringLiteral("1\n2\n3"));
    EXPECT_EQ(window->lb_sweep_estimate->text().left(8), "6 points");
    ASSERT_TRUE(run_sweep());
    for (int curve = 1; curve <= 3; ++curve) {
        expect_near_all(column(1, curve), {0, 1}, 1e-9);
        expect_near_all(column(6, curve), {5 + 0.5 * curve, 5 + 0.5 * curve}, 2e-3); // V2 follows the step
    }
    EXPECT_NEAR(sim().state().vout1, 1, 1e-3);
    EXPECT_NEAR(sim().state().regulator_voltage, 0, 1e-3);

    // Appending continues the numbering.
    window->cb_sweep_append->click();
    ASSERT_TRUE(run_sweep());
    EXPECT_EQ(data_rows().size(), 12u);
    EXPECT_EQ(data_rows().back()[0], "6");

    // Deleting curve 2 renumbers the later curves; a one-row curve loses exactly its row.
    window->dialogs().text_input = [](const QString &caption, const QString &prompt) {
        EXPECT_EQ(caption, "Delete Curve");
        EXPECT_EQ(prompt, "Enter Curve Number to Delete");
        return QStringLiteral("2");
    };
    window->ac_delete->trigger();
    ASSERT_EQ(data_rows().size(), 10u);
    EXPECT_EQ(data_rows()[2][0], "2");
    EXPECT_NEAR(data_rows()[2][6].toDouble(), 6.5, 2e-3); // the former curve 3
    EXPECT_EQ(data_rows().back()[0], "5");
    EXPECT_EQ(window->graph->model().curve(6).points.size(), 0u);
    EXPECT_EQ(window->graph->model().curve(5).points.size(), 2u);
    RequestEvent delete_request(request_delete_curve, 5); // the graph's request
    QCoreApplication::sendEvent(window.get(), &delete_request);
    EXPECT_EQ(data_rows().size(), 8u);
    window->dialogs().text_input = [](const QString &, const QString &) { return QStringLiteral("x"); };
    window->ac_delete->trigger(); // not a number: nothing happens
    EXPECT_EQ(data_rows().size(), 8u);
}

TEST_F(SweepWindowTest, RegulatorStepSwitchesEveryServoOff)
{
    window->panel(0)->set_servo_enabled(true);
    window->cb_step_source->setCurrentIndex(sweep_regulator);
    EXPECT_FALSE(window->panel(0)->setup().servo_enabled);
}

// The model converter loses 0.25 W more from 0.55 A on: efficiency drops by about 7 % between
// 0.5 A and 0.6 A. Maximum dY 1 % on Efficiency retries between them, toward the last point.
TEST_F(SweepWindowTest, MaximumDyRetriesTowardTheLastRecordedPointBothWays)
{
    sim().converter().step_current = 0.55;
    sim().converter().step_loss = 0.25;
    window->cb_yaxis_data->setCurrentIndex(1); // Efficiency
    window->cb_yaxis_dataChange();
    EXPECT_EQ(window->ee_sweep_max_change->Units(), "%");
    ASSERT_TRUE(window->cb_max_dy->isEnabled());
    window->cb_max_dy->click();
    window->ee_sweep_max_change->set_Value(1);
    struct Case {
        const char *why;
        double start, end;
    };
    for (const Case c : {Case{"ascending", 0.2, 0.7}, Case{"descending", 0.7, 0.2}}) {
        SCOPED_TRACE(c.why);
        set_range(c.start, c.end, 5, false);
        ASSERT_TRUE(run_sweep(1000));
        const std::vector<double> x = column(1);
        ASSERT_GT(x.size(), 6u); // the 6 regular points and at least one retry
        const auto between =
            std::count_if(x.begin(), x.end(), [](double v) { return v > 0.501 && v < 0.599; });
        EXPECT_GE(between, 1);
        // The first point after the jump's near side lies past it by about 0.99 x 1 % / slope.
        const double near_side = c.start < c.end ? 0.5 : 0.6;
        const auto it =
            std::find_if(x.begin(), x.end(), [&](double v) { return std::abs(v - near_side) < 1e-4; });
        ASSERT_NE(it, x.end());
        ASSERT_NE(it + 1, x.end());
        EXPECT_GT(std::abs(*(it + 1) - near_side), 1e-5);
        EXPECT_LT(std::abs(*(it + 1) - near_side), 0.02); // 0.1 A x 0.99 / ~7: toward the last point
        EXPECT_NEAR(x.front(), c.start, 1e-4);
    }
    // The sweep variable as y axis disables and unchecks Maximum dY.
    window->cb_yaxis_data->setCurrentIndex(0);
    window->cb_yaxis_dataChange();
    EXPECT_FALSE(window->cb_max_dy->isEnabled());
    EXPECT_FALSE(window->cb_max_dy->isChecked());
}

TEST_F(SweepWindowTest, TimeSweepRecordsAtTheIntervalOnTheClock)
{
    set_source(sweep_time);
    EXPECT_EQ(window->ee_sweep_start->Caption(), "Interval");
    EXPECT_FALSE(window->rb_sweep_log->isEnabled());
    EXPECT_FALSE(window->cb_sweep_steps->isEnabled());
    window->ee_sweep_start->set_Value(5);     // s
    window->ee_sweep_end_value->set_Value(1); // min
    const long long started = clock.now_ms();
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 5));
    tick(2);
    EXPECT_TRUE(window->status_text(1).endsWith(" sec")) << window->status_text(1).toStdString();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 100));
    std::vector<double> want;
    for (int i = 0; i <= 12; ++i)
        want.push_back(i / 12.0);
    expect_near_all(column(1), want, 1e-3);
    EXPECT_EQ(window->spreadsheet_rows().front()[1], "Time (min)");
    EXPECT_GE(clock.now_ms() - started, 60000); // twelve intervals of 5 s passed on the bench clock
    EXPECT_LT(clock.now_ms() - started, 80000);
}

TEST_F(SweepWindowTest, RenamingAHeaderRenamesTheMeterLabelAndTheAxisEntry)
{
    ASSERT_TRUE(run_sweep());
    window->sg_data->set_Cells(4, 0, QStringLiteral("Vin"));
    window->sg_dataSetEditText(4, 0, QStringLiteral("Vin"));
    window->sg_dataExit();
    EXPECT_EQ(window->panel(0)->setup().voltage1_label, "Vin");
    EXPECT_EQ(window->cb_xaxis_data->itemText(3), "Vin");
    EXPECT_EQ(window->cb_yaxis2_data->itemText(4), "Vin");
    EXPECT_EQ(data_rows().size(), 19u); // the data stay
}

TEST_F(SweepWindowTest, StopInStateThreeAndStateFive)
{
    window->bt_start_sweep->click();
    tick(); // idle: the sweep starts
    ASSERT_EQ(window->state(), BenchState::sweep_starting);
    EXPECT_EQ(window->bt_start_sweep->text(), "STOP");
    window->bt_start_sweep->click();
    tick();
    EXPECT_EQ(window->state(), BenchState::sweep_ending);
    EXPECT_EQ(window->status_text(0), " Aborting Sweep");
    tick();
    EXPECT_EQ(window->state(), BenchState::idle);
    EXPECT_TRUE(data_rows().empty());
    EXPECT_NEAR(sim().state().load_current, 1e-3, 1e-9);

    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return data_rows().size() == 4; }));
    EXPECT_EQ(window->state(), BenchState::sweeping);
    EXPECT_TRUE(window->status_text(0).startsWith(" Measuring: 4 of 19 points"))
        << window->status_text(0).toStdString();
    window->bt_start_sweep->click();
    tick();
    EXPECT_EQ(window->state(), BenchState::sweep_ending);
    tick();
    EXPECT_EQ(window->state(), BenchState::idle);
    EXPECT_EQ(data_rows().size(), 4u);
    EXPECT_FALSE(window->panel(0)->setup().sweep_running);
}

// "3" and "5" typed on two lines and joined by a Backspace read 35, above V1+'s 5 V: START
// refuses with the line and the range, and the output keeps what it had.
TEST_F(SweepWindowTest, AStepValueOutsideItsRangeIsRefusedBeforeAnythingReachesTheMeter)
{
    set_source(sweep_regulator);
    set_range(0, 1, 1, false);
    window->cb_step_source->setCurrentIndex(sweep_v1_plus);
    window->nm_step->setPlainText(QStringLiteral("1\n35"));
    window->bt_start_sweep->click();
    tick(4);
    EXPECT_EQ(window->state(), BenchState::idle);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Step Values line 2: 35 is outside the range of V1+ (0 to 5 V)"))
        << messages[0].toStdString();
    EXPECT_LT(sim().state().vout1, 5.001);
    EXPECT_TRUE(data_rows().empty()) << "no row was recorded";
}

TEST_F(SweepWindowTest, SettingsThatCannotEndDoNotStart)
{
    set_range(0.001, 0.1, 10, true);
    entry_commit(window->ee_sweep_start, 0);
    window->bt_start_sweep->click();
    tick(2);
    EXPECT_EQ(window->state(), BenchState::idle);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Start Value"));
    EXPECT_TRUE(window->lb_sweep_estimate->text().contains("Start Value"));

    set_range(0.001, 0.1, 10, true);
    window->cb_max_dx->click();
    window->ee_sweep_max_increment->set_Value(0);
    window->bt_start_sweep->click();
    tick(2);
    EXPECT_EQ(window->state(), BenchState::idle);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].contains("Max dX"));
}

TEST_F(TwoMeterSweepTest, UnpluggedMeterEndsTheSweepAndKeepsTheRows)
{
    EXPECT_EQ(window->spreadsheet_rows().front().size(), 12);
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return data_rows().size() == 3; }));
    bench.unplug(bench.meter(1));
    ASSERT_TRUE(tick_until([this] { return window->state() != BenchState::sweeping; }, 5));
    EXPECT_FALSE(window->sweep_fault().isEmpty());
    ASSERT_TRUE(tick_until([this] { return window->panel_count() == 1; }, 50));
    EXPECT_EQ(data_rows().size(), 3u);
    EXPECT_EQ(window->spreadsheet_rows().front().size(), 12);
    EXPECT_FALSE(window->panel(0)->setup().sweep_running);
    EXPECT_NE(window->status_text(0).indexOf("Sweep ended"), -1) << window->status_text(0).toStdString();
}

} // namespace

namespace
{
class GroupSweepTest : public BenchWindowTest
{
  protected:
    int meters_at_start() const override { return 2; }
};
} // namespace

// Two summing meters: the sweep selector offers "Master Current", whose value is shared
// between them; the sweep column records the sum of their I2.
TEST_F(GroupSweepTest, MasterCurrentSweepIsSharedBySummingMeters)
{
    start_measuring();
    for (int i = 0; i < 2; ++i)
        control<QCheckBox>(i, "cb_sum")->click();
    tick(2);
    ASSERT_EQ(window->summing_meters(), 2);
    window->pc_main->setCurrentIndex(1);
    tick(2);
    ASSERT_EQ(window->cb_sweep_meter_serial_number->itemText(0), "Master Current");
    EXPECT_EQ(window->cb_sweep_meter_serial_number->count(), 1); // summing meters are not offered alone
    EXPECT_EQ(window->ee_sweep_end_value->MaxValue(), 60);       // 30 A per summing meter
    window->ee_sweep_start->set_Value(0.01);
    window->ee_sweep_end_value->set_Value(0.1);
    std::vector<double> loads;
    QObject::connect(window.get(), &Tfm_px240::point_recorded, window.get(), [&](const QStringList &) {
        loads.push_back(bench.meter(0).state().load_current + bench.meter(1).state().load_current);
        EXPECT_NEAR(bench.meter(0).state().load_current, bench.meter(1).state().load_current, 1e-9);
    });
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 5));
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 100));
    auto rows = window->spreadsheet_rows();
    ASSERT_EQ(rows.size(), 11u); // 10, 20, ... 100 mA
    ASSERT_EQ(loads.size(), 10u);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_NEAR(rows[i][1].toDouble(), 0.01 * i, 2e-5); // the sum of both meters' I2
        EXPECT_NEAR(loads[i - 1], 0.01 * i, 1e-6);
    }
}

// What a user types into Start or End (or gives as --start/--end) is what the field holds, at
// the field's four significant digits: the smallest and largest value of every sweep variable
// and plain decimals such as 0.7 or 0.0001 that the field holds as 700 x 1e-3 or 100 x 1e-6.
TEST_F(SweepWindowTest, EverySweepVariableHoldsPlainValuesAsTyped)
{
    const double plain[] = {1e-5, 1e-4, 0.0002, 0.0008, 0.0009, 0.35, 0.7, 1, 2.5, 12, 30};
    for (int source = 0; source < window->cb_sweep_source->count(); ++source) {
        set_source(source);
        const QString name = window->cb_sweep_source->itemText(source);
        TEngineeringEdit *field = window->ee_sweep_start;
        const double largest = field->MaxValue();
        const double smallest = std::pow(10.0, 3 * field->FirstBase());
        std::vector<double> values{smallest, largest};
        for (double v : plain)
            if (v >= smallest && (largest == 0 || v <= largest))
                values.push_back(v);
        for (double v : values) {
            field->set_Value(v);
            EXPECT_TRUE(same_at_significant_digits(field->Value(), v, 4))
                << qPrintable(name) << ": typed " << v << ", the field holds " << field->Value();
        }
        if (largest > 0) {
            field->set_Value(largest * 2);
            EXPECT_FALSE(same_at_significant_digits(field->Value(), largest * 2, 4))
                << qPrintable(name) << ": a value above the limit is not what the field holds";
        }
    }
}

// The status bar shows the swept value whole, unit included, and in the unit of the sweep that
// runs even when the page is switched to another variable meanwhile.
TEST_F(SweepWindowTest, StatusShowsTheSweptValueWithItsUnitWhole)
{
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return data_rows().size() == 3; }));
    set_source(7); // V1+ on the page; the running sweep is still Internal Load
    tick();
    window->refresh_displays();
    auto *panel = window->findChild<QLabel *>(QStringLiteral("status_panel_1"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text(), " Sweep Value : 4.000 mA");
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width())
        << "the value is cut off on screen";
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }));
}

// With a manual settling time of 250 ms every point takes 250 ms: the progress bar moves at each
// point and the time left is the points left times 250 ms, also after a long pause.
TEST_F(SweepWindowTest, ProgressAndTimeLeftWithLongSettlingAndAfterAPause)
{
    Tsetup_frame *setup = window->panel(0)->setup_frame;
    setup->cb_auto_settling->click();
    track_set_value(setup->tb_settling_time, 0.25);
    setup->update_setup();
    ASSERT_FALSE(window->panel(0)->setup().auto_settling);
    ASSERT_EQ(window->panel(0)->setup().settling_time, 250);
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("pb_sweep_progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isHidden());

    window->bt_start_sweep->click();
    int last_value = -1;
    for (std::size_t points = 1; points <= 12; ++points) {
        ASSERT_TRUE(tick_until([&] { return data_rows().size() == points; })) << points;
        EXPECT_FALSE(bar->isHidden());
        EXPECT_GT(bar->value(), last_value) << "point " << points;
        last_value = bar->value();
        if (points == 8) {
            EXPECT_EQ(bar->format(), "8 of 19 points, about 3 s left"); // 11 x 250 ms
            clock.advance_ms(120000); // the bench stands two minutes within the next point
        }
    }
    // One long point does not make the rest of the sweep look long.
    EXPECT_EQ(bar->format(), "12 of 19 points, about 2 s left");
    EXPECT_EQ(window->lb_sweep_estimate->text(), bar->format());
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }));
    EXPECT_TRUE(bar->isHidden());
}

// A display prefix belongs to its unit: milliamps chosen for I2 never make the efficiency axis
// "Efficiency (m%)", and come back with I2.
TEST_F(SweepWindowTest, AxisUnitPrefixStaysWithItsUnit)
{
    window->cb_yaxis_data->setCurrentIndex(6); // I2
    window->cb_yaxis_dataChange();
    window->graph->area().YAxis.Range = -1; // Graph Setup: mA
    window->cb_yaxis_dataChange();
    EXPECT_EQ(axis_caption(window->graph->area().YAxis), "I2 (mA)");
    window->cb_yaxis_data->setCurrentIndex(1); // Efficiency
    window->cb_yaxis_dataChange();
    EXPECT_EQ(axis_caption(window->graph->area().YAxis), "Efficiency (%)");
    ASSERT_TRUE(run_sweep());
    EXPECT_EQ(axis_caption(window->graph->area().YAxis), "Efficiency (%)");
    window->cb_yaxis_data->setCurrentIndex(6);
    window->cb_yaxis_dataChange();
    EXPECT_EQ(axis_caption(window->graph->area().YAxis), "I2 (mA)");
}

// With two meters the columns run V1, I1, V2, I2, V3, I3, V4, I4: in the header, the axis
// lists, the formula variables (V4 is meter 2's V2) and the export; a file written with every
// meter headed V1..I2 reads back with meter 2 numbered.
TEST_F(TwoMeterSweepTest, MeterColumnsAreNumberedAcrossMeters)
{
    window->dialogs().edit_formulas = [](t_math &m, const t_variable_list &) {
        m[0] = {QStringLiteral("Double"), QStringLiteral("V4*2"), true};
        m[1] = {QStringLiteral("Gain"), QStringLiteral("V4/V2"), true};
    };
    window->ac_edit_math->trigger();
    window->cb_sweep_meter_serial_number->setCurrentIndex(1);
    set_source(7); // V1+ of meter 2: its V2 follows, meter 1's stays at 5 V
    set_range(0, 2, 2, false);
    ASSERT_TRUE(run_sweep());
    const auto rows = window->spreadsheet_rows();
    EXPECT_EQ(rows.front().mid(4), (QStringList{"V1", "I1", "V2", "I2", "V3", "I3", "V4", "I4", "Double", "Gain"}));
    QStringList entries;
    for (int i = 0; i < window->cb_yaxis_data->count(); ++i)
        entries << window->cb_yaxis_data->itemText(i);
    EXPECT_EQ(entries.mid(3, 8), (QStringList{"V1", "I1", "V2", "I2", "V3", "I3", "V4", "I4"}));
    ASSERT_EQ(rows.size(), 4u);
    for (int r = 1; r <= 3; ++r) {
        const double v2 = rows[r][6].toDouble(), v4 = rows[r][10].toDouble();
        EXPECT_NEAR(v2, 5.0, 2e-2);
        EXPECT_NEAR(v4, 5 + 0.5 * (r - 1), 2e-2);
        EXPECT_NEAR(rows[r][12].toDouble(), 2 * v4, 1e-2) << "Double reads meter 2's V2";
        EXPECT_NEAR(rows[r][13].toDouble(), v4 / v2, 1e-3);
    }
    // The meters keep their own channel names; renaming meter 2's V4 header renames its V2.
    EXPECT_EQ(window->panel(1)->setup().voltage2_label, "V2");

    // An old two-meter file: every meter headed V1, I1, V2, I2.
    const QString old_file = config.path() + QStringLiteral("/old.csv");
    {
        QFile f(old_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Sweep,V1+ (V),Efficiency (%),Power Loss (W),V1,I1,V2,I2,V1,I1,V2,I2,Double,Gain,\r\n"
                "1,0.000E+0,0.0,1.600E-2,12.0000,6.655E-4,5.0000,5.000E-7,12.0000,6.656E-4,4.0000,4.999E-7,0,0,\r\n");
    }
    window->read_csv(old_file);
    EXPECT_EQ(window->spreadsheet_rows().front().mid(4, 8),
              (QStringList{"V1", "I1", "V2", "I2", "V3", "I3", "V4", "I4"}));
    window->evaluate_all_formulas();
    EXPECT_EQ(window->spreadsheet_rows()[1][12], "8.000E+0");
    EXPECT_EQ(window->spreadsheet_rows()[1][13], "8.000E-1");
}

// Two meters that sum by a setup file: loaded on the Sweep page, where no measuring tick runs
// before START, the Master Current is the sweep target and both meters carry their share.
TEST_F(GroupSweepTest, MasterCurrentFromASetupFileDrivesEverySummingMeter)
{
    start_measuring();
    window->pc_main->setCurrentIndex(1);
    tick(2);
    ASSERT_EQ(window->state(), BenchState::idle);
    const QString file = config.path() + QStringLiteral("/group.ems");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray text = "[Main]\r\nsweep source=0\r\nsweep start value=0.002\r\nsweep end value=0.04\r\n"
                          "sweep steps=10\r\nsweep log=1\r\nsweep meter index=0\r\n";
        for (int i = 0; i < 2; ++i)
            text += "[" + QByteArray::fromStdString(bench.meter(i).serial_number()) + "]\r\ncurrent summing=1\r\n";
        f.write(text);
    }
    ASSERT_EQ(window->load_setup_from(file), QString());
    EXPECT_EQ(window->cb_sweep_meter_serial_number->itemText(0), "Master Current");
    EXPECT_EQ(window->cb_sweep_meter_serial_number->count(), 1);
    std::vector<std::pair<double, double>> loads;
    QObject::connect(window.get(), &Tfm_px240::point_recorded, window.get(), [&](const QStringList &) {
        loads.emplace_back(bench.meter(0).state().load_current, bench.meter(1).state().load_current);
    });
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 5));
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 100));
    const auto rows = window->spreadsheet_rows();
    ASSERT_EQ(rows.size(), 13u); // 2 .. 10 mA, 20, 30, 40 mA
    ASSERT_EQ(loads.size(), 12u);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        EXPECT_NEAR(loads[i].first, loads[i].second, 1e-9) << "point " << i + 1;
        EXPECT_NEAR(loads[i].first + loads[i].second, rows[i + 1][1].toDouble(), 1e-4) << "point " << i + 1;
    }
    EXPECT_NEAR(loads.back().second, 0.02, 1e-6);
}
