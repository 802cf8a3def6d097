// The Script page in the main window on the simulated bench: Run goes through the state
// machine's script state, the meters are locked while the program runs, request 17 docks the
// panel, and closing the window stops a running program before the shutdown.
#include "app/bench_window_fixture.h"
#include "script/program_editor.h"
#include "script/script_panel.h"

#include <QAction>
#include <QTimer>

namespace {

class ScriptWindowTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        panel = window->findChild<ScriptPanel *>(QStringLiteral("pn_script"));
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(panel->parentWidget(), window->ts_script);
        // What the program saw of the meter lock, statement by statement.
        panel->host().functions().add(QStringLiteral("function meters_locked():boolean"),
                                      [this](const QString &, std::vector<px::basic::Value> &) {
                                          bool locked = window->panel_count() > 0;
                                          for (int i = 0; i < window->panel_count(); ++i)
                                              locked = locked && window->panel(i)->setup().sweep_running;
                                          return px::basic::Value(locked);
                                      });
        start_measuring();
    }
    QAction *action(const char *name) { return panel->findChild<QAction *>(QString::fromLatin1(name)); }

    ScriptPanel *panel = nullptr;
};

TEST_F(ScriptWindowTest, RunGoesThroughTheScriptStateAndLocksTheMeters)
{
    panel->editor()->setText(QStringLiteral("Dim locked\nlocked = meters_locked()"));
    action("ac_run_program")->trigger();
    EXPECT_TRUE(panel->host().run_requested()); // not in the script state: only a request
    EXPECT_EQ(panel->host().status_text(0), QString());
    tick(); // the state step enters the script state
    EXPECT_EQ(window->state(), BenchState::running_script);
    tick(); // the script state runs the program
    EXPECT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_TRUE(panel->host().engine().variable(QStringLiteral("locked")).toBool());
    EXPECT_FALSE(window->panel(0)->setup().sweep_running);
    EXPECT_NE(window->state(), BenchState::running_script);
}

TEST_F(ScriptWindowTest, RequestSeventeenDocksTheScriptWindow)
{
    window->show();
    window->pc_main->setCurrentWidget(window->ts_script);
    action("ac_script_undock")->trigger();
    EXPECT_FALSE(window->pc_main->isTabVisible(window->pc_main->indexOf(window->ts_script)));
    EXPECT_EQ(window->pc_main->currentWidget(), window->ts_sweep);
    panel->script_window()->close(); // sends request 17
    EXPECT_EQ(panel->parentWidget(), window->ts_script);
    EXPECT_TRUE(window->pc_main->isTabVisible(window->pc_main->indexOf(window->ts_script)));
    EXPECT_EQ(window->pc_main->currentWidget(), window->ts_script);
}

TEST_F(ScriptWindowTest, ClosingStopsARunningProgramAndTheMetersGoSafe)
{
    bench.meter(0).state(); // one meter, measuring
    panel->editor()->setText(QStringLiteral("Dim n\nWhile True\n  n = n + 1\nWend"));
    panel->editor()->setModified(false); // as loaded: closing asks no question
    window->show();
    bool closed_during_run = false;
    // The user closes the window 20 ms into the run.
    auto started = panel->host_view().running_changed;
    panel->host_view().running_changed = [&, started](bool running) {
        started(running);
        if (running)
            QTimer::singleShot(20, window.get(), [&] {
                closed_during_run = panel->host().script_running();
                EXPECT_FALSE(window->close()); // the first close only asks for the shutdown
            });
    };
    action("ac_run_program")->trigger();
    tick(2); // enter the script state, then run until the close stops the program
    EXPECT_TRUE(closed_during_run);
    EXPECT_EQ(panel->host().status_text(0), QStringLiteral(" Program Halted"));
    EXPECT_FALSE(window->panel(0)->setup().sweep_running);
    tick(); // the shutdown sequence
    ASSERT_TRUE(window->shutdown_complete());
    const SimMeterState &m = bench.meter(0).state();
    EXPECT_NEAR(m.load_current, 0, 1e-30);
    EXPECT_FALSE(m.pwm_enabled);
    EXPECT_TRUE(m.suspended);
}

TEST_F(ScriptWindowTest, CancelOnTheModifiedProgramKeepsTheWindowOpen)
{
    window->show();
    panel->editor()->setText(QStringLiteral("x = 1"));
    ASSERT_TRUE(panel->editor()->isModified());
    QString asked;
    panel->dialogs().ask_save = [&](const QString &text) { asked = text; return -1; };
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, QStringLiteral("The program has been modified. Save File?"));
    tick();
    EXPECT_FALSE(window->shutdown_complete());
    panel->dialogs().ask_save = [](const QString &) { return 0; };
    window->close();
    tick();
    EXPECT_TRUE(window->shutdown_complete());
}

} // namespace
