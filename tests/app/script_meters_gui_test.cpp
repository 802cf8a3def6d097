// Programs that measure and drive the meters, run through the Script page of the main window
// on the simulated bench: the panel displays, the control and PWM panels and the protective
// notice follow what the program did, and a call that cannot be carried out pauses the
// program with its message in the script status bar until Run continues it.
#include "app/bench_window_fixture.h"
#include "panels/PWMFrame.h"
#include "panels/control_frame_unit.h"
#include "script/program_editor.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

namespace {

class ScriptMetersTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        panel = window->findChild<ScriptPanel *>(QStringLiteral("pn_script"));
        ASSERT_NE(panel, nullptr);
        start_measuring();
    }

    // Runs the program through the window's script state, to its end.
    void run(const QString &program)
    {
        panel->editor()->setText(program);
        panel->findChild<QAction *>(QStringLiteral("ac_run_program"))->trigger();
        tick(2); // enter the script state, then run
    }
    double variable(const char *name) { return panel->host().engine().variable(QString::fromLatin1(name)).toDouble(); }

    ScriptPanel *panel = nullptr;
};

TEST_F(ScriptMetersTest, MeasuredAndSetValuesShowOnTheMeterPanel)
{
    run(QStringLiteral("Dim v1, v2, i1, i2\n"
                       "set_regulator(1, 1.5)\n"
                       "set_vout_1(1, 2)\n"
                       "set_load_current(1, 0.25)\n"
                       "measure(1, v1, v2, i1, i2)\n"
                       "set_pwm(1, 1000, 0.25, 2.5)"));
    ASSERT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));

    // The converter: V1 = 12 V supply - 1.5 V regulator, V2 = 5 V + 0.5 x 2 V, I2 = the load.
    EXPECT_NEAR(variable("v1"), 10.5, 1e-4);
    EXPECT_NEAR(variable("v2"), 6.0, 1e-4);
    EXPECT_NEAR(variable("i2"), 0.25, 1e-6);
    EXPECT_GT(variable("i1"), 0.0);

    // The window's 20 Hz display refresh may show the record's unrounded readings after the
    // program's values; they agree to the rounding of the results (4 and 6 decimals).
    Tefficiency_meter_frame *p = window->panel(0);
    EXPECT_NEAR(display_value(p->ds_voltage_1), variable("v1"), 5e-5);
    EXPECT_NEAR(display_value(p->ds_voltage_2), variable("v2"), 5e-5);
    EXPECT_NEAR(display_value(p->ds_current_1), variable("i1"), 5e-7);
    EXPECT_NEAR(display_value(p->ds_current_2), variable("i2"), 5e-7);
    EXPECT_NEAR(display_value(p->ds_power_1), variable("v1") * variable("i1"), 1e-5);
    EXPECT_NEAR(display_value(p->ds_power_2), variable("v2") * variable("i2"), 1e-5);

    EXPECT_DOUBLE_EQ(entry_value(control(0, "ee_current")), 0.25);
    EXPECT_DOUBLE_EQ(entry_value(control(0, "ee_regulator_voltage")), 1.5);
    EXPECT_NEAR(entry_value(control(0, "ee_pwm_duty_cycle")), 25, 1e-9) << "the PWM panel at the end of the run";

    const SimMeterState &m = bench.meter(0).state();
    EXPECT_NEAR(m.load_current, 0.25, 1e-9);
    EXPECT_NEAR(m.regulator_voltage, 1.5, 1e-6);
    EXPECT_NEAR(m.pwm_frequency, 1000, 1e-3);

    // After the run the window's own cycle keeps the meter where the program left it.
    tick(3);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0.25, 1e-9);
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 1.5, 1e-6);
}

TEST_F(ScriptMetersTest, OutputsAProgramSwitchedStayAsItLeftThemAfterTheRun)
{
    run(QStringLiteral("set_pwm(1, 1000, 0.5, 3.3)\n"
                       "disable_pwm_clock(1)\n"
                       "set_vout_1(1, 2)\n"
                       "set_vout_2(1, 1.5)"));
    ASSERT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    tick(5); // the window's own cycle after the run
    const SimMeterState &m = bench.meter(0).state();
    EXPECT_FALSE(m.pwm_enabled);
    EXPECT_NEAR(m.vout1, 2.0, 1e-3);
    EXPECT_NEAR(m.vout2, 1.5, 1e-3);
    EXPECT_FALSE(window->panel(0)->setup().pwm_output_enabled);
    EXPECT_DOUBLE_EQ(window->panel(0)->setup().voltage1, 2.0);
}

TEST_F(ScriptMetersTest, APulsedMeasurementLeavesTheControlPanelAtZero)
{
    run(QStringLiteral("Dim v1, v2, i1, i2\n"
                       "set_load_current(1, 2)\n"
                       "measure_current_pulse(1, 5, 0.5, v1, v2, i1, i2)"));
    ASSERT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_EQ(variable("i2"), 0.5);
    EXPECT_EQ(entry_value(control(0, "ee_current")), 0.0);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0, 1e-12);
}

TEST_F(ScriptMetersTest, ALoadOverTheLimitIsCutAndAnnounced)
{
    // The window measures 5 V at the output with no load: 30 A would be 150 W.
    ASSERT_NEAR(window->panel(0)->setup().v2, 5.0, 1e-3);
    run(QStringLiteral("set_load_current(1, 30)"));
    ASSERT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    const double cut = 100 / window->panel(0)->setup().v2;
    EXPECT_NEAR(bench.meter(0).state().load_current, cut, 1e-5);
    EXPECT_NEAR(entry_value(control(0, "ee_current")), cut, 1e-9);
    auto *notice = window->findChild<QLabel *>(QStringLiteral("status_protective_action"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().endsWith(QStringLiteral("Meter 1: load current cut to 20 A by the 100 W limit")))
        << notice->text().toStdString();
}

TEST_F(ScriptMetersTest, TheLimitCheckGoesOnWhileAProgramRuns)
{
    // 19 A at 5 V is 95 W. Once the program runs, the converter's output rises to 6 V (114 W)
    // without any call of the program; the check between its calls cuts the load at once.
    QTimer::singleShot(0, [this] { bench.meter(0).converter().nominal_output = 6; });
    run(QStringLiteral("Dim v1, v2, i1, i2\n"
                       "set_load_current(1, 19)\n"
                       "delay_ms(100)\n"
                       "measure(1, v1, v2, i1, i2)"));
    ASSERT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_NEAR(variable("v2"), 6.0, 1e-3);
    EXPECT_LE(variable("v2") * variable("i2"), 100.0 + 1e-3);
    EXPECT_NEAR(bench.meter(0).state().load_current, 100.0 / 6, 1e-3);
    // Told on the status bar and in the program's own output.
    const QString told = QStringLiteral("Meter 1: load current cut to 16.67 A by the 100 W limit");
    auto *notice = window->findChild<QLabel *>(QStringLiteral("status_protective_action"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().endsWith(told)) << notice->text().toStdString();
    EXPECT_TRUE(window->fm_program_memo->lines().contains(told)) << window->fm_program_memo->text().toStdString();
}

TEST_F(ScriptMetersTest, AMissingMeterPausesTheProgramUntilRun)
{
    QStringList shown_while_paused;
    // Whenever the program waits after an error, read the status bar and press Run.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ScriptHost &host = panel->host();
        if (!host.error_pause() || !host.script_running())
            return;
        auto *status = panel->findChild<StatusPanel *>(QStringLiteral("sb_program_0"));
        shown_while_paused << (status ? status->text() : QStringLiteral("(no status panel)"));
        panel->findChild<QAction *>(QStringLiteral("ac_run_program"))->trigger();
    });
    poll.start();
    run(QStringLiteral("Dim a, b, c, d, after\n"
                       "a = 7\n"
                       "measure(3, a, b, c, d)\n"
                       "after = 1\n"
                       "set_load_current(1, 1e9)\n"
                       "after = 2"));
    poll.stop();
    EXPECT_EQ(shown_while_paused,
              (QStringList{QStringLiteral("Meter #3 not connected. Setting values to 0"),
                           QStringLiteral("set_load_current: current_value 1e+09 is outside the range 0 to 30 A")}));
    EXPECT_EQ(variable("a"), 0.0);
    EXPECT_EQ(variable("after"), 2.0) << "Run continued the program after each pause";
    EXPECT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_NEAR(bench.meter(0).state().load_current, 0, 1e-12) << "the refused current was never sent";
}

} // namespace
