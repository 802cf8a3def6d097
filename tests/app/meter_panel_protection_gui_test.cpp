// What reaches a meter without being asked for, and what an edit or a failed read must never
// lose: the order of the safe state under a heatsink latch, compensation of kept readings,
// edits made while the read half waits, typed values outside a control's range, servo
// blank servo fields, GPIB instruments that cannot be opened, and what the read-outs show.
#include "bench_window_fixture.h"

#include "controls/display.h"
#include "meter/protocol.h"
#include "panels/gpib_instrument_driver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace mp = meter_protocol;

namespace {

class ProtectionTest : public BenchWindowTest {
protected:
    // Holds the load heatsink at a temperature and lets the next tick poll it.
    void set_load_heatsink(double temperature)
    {
        Heatsink &h = bench.meter(0).load_heatsink();
        h.thermal_resistance = 0;
        h.ambient = h.temperature = temperature;
        clock.advance_ms(6000);
        tick();
    }

    void set_up_servo(int measurement, int control_source, double target, double max_step_milli)
    {
        for (auto [name, index] : {std::pair{"cb_servo_measurement_source", measurement},
                                   std::pair{"cb_servo_control_source", control_source}}) {
            auto *combo = control<QComboBox>(0, name);
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
        entry_commit(control(0, "ee_servo_value"), target);
        entry_commit(control(0, "ne_servo_maximum_error"), 2);
        entry_commit(control(0, "ne_servo_maximum_step"), max_step_milli);
        control<QCheckBox>(0, "cb_servo_enabled")->click();
        ASSERT_TRUE(window->panel(0)->servo_enabled());
    }
};

// A GPIB instrument driver whose opening always fails, counting the attempts.
class UnreachableInstrument final : public GpibInstrumentDriver {
public:
    explicit UnreachableInstrument(int &attempts) : attempts_(attempts) {}
    bool open(int address) override
    {
        ++attempts_;
        address_ = address;
        return false;
    }
    void close() override {}
    void write(const QString &) override {}
    bool is_open() const override { return false; }
    int address() const override { return address_; }
    bool error() const override { return true; }
    void clear_error() override {}

private:
    int &attempts_;
    int address_ = -1;
};

} // namespace

// The latch is set by the first heatsink poll, and the log is cleared only after that, so the
// bytes checked come from the apply step of the next tick alone. Two further ticks must pass
// without a link error, ending with the regulator at 0 V.
TEST_F(ProtectionTest, UnderAHeatsinkLatchResumeGoesOutBeforeTheSafeState)
{
    start_measuring();
    // 76 degrees is above the load heatsink's latch point, so load_limit must be set by the time
    // this returns.
    set_load_heatsink(76);
    ASSERT_TRUE(window->panel(0)->load_limit());
    SimMeter &m = bench.meter(0);
    m.clear_log();
    tick();
    // Only the first two bytes are checked: RESUME must come before SET_VOUT, and anything after
    // them is not constrained.
    const std::vector<std::uint8_t> &written = m.bytes_written();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], mp::RESUME) << "RESUME is the first command of the apply step";
    EXPECT_EQ(written[1], mp::SET_VOUT) << "then the safe state's immediate commands";
    EXPECT_FALSE(window->panel(0)->error()) << "every reply was read, none awaited twice";
    // A second tick checks that no reply left pending by the first tick is read late, and that the
    // safe state has brought the regulator voltage to zero.
    tick();
    EXPECT_FALSE(window->panel(0)->error());
    EXPECT_NEAR(m.state().regulator_voltage, 0, 1e-30);
}

// Compensation must be applied once per fresh reading; a failed read keeps the previous values
// exactly as they were.
TEST_F(ProtectionTest, AFailedMeasurementKeepsTheReadingsWithoutCompensatingThemAgain)
{
    start_measuring();
    // The panel is driven directly here: no window tick may run inside its reply waits.
    for (QTimer *timer : window->findChildren<QTimer *>())
        timer->stop();
    Tefficiency_meter_frame *panel = window->panel(0);
    t_efficiency_meter_setup &s = panel->setup();
    // With both current compensations on, a second compensation of a kept value would change i1 or
    // i2, which the exact comparisons below would catch.
    s.compensate_current1 = true;
    s.compensate_current2 = true;
    panel->clear_link_error();
    panel->request_measurement();
    panel->update_readings();
    ASSERT_FALSE(panel->error()) << panel->meter()->error_text();
    // The values from the one good read are the reference. v1 above 10 shows that a real reading
    // was taken, not an unset zero.
    const double i1 = s.i1, i2 = s.i2, v1 = s.v1;
    ASSERT_GT(v1, 10);

    // Three failures in a row: a repeated compensation would drift further each round, so one
    // round passing by chance is not enough.
    for (int failed = 0; failed < 3; ++failed) {
        panel->clear_link_error();
        // The dropped reply makes this read fail; error() must report it while the readings stay
        // untouched.
        bench.meter(0).drop_next_reply();
        panel->request_measurement();
        panel->update_readings();
        EXPECT_TRUE(panel->error());
        EXPECT_EQ(s.i1, i1) << "a kept reading was compensated again";
        EXPECT_EQ(s.i2, i2);
        EXPECT_EQ(s.v1, v1);
    }
}

TEST_F(ProtectionTest, AnEditWhileTheReadHalfWaitsSurvivesTheRefreshThatFollows)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    // Committing a load current gives the next tick a SET_LOAD whose reply the read half waits
    // for.
    entry_commit(control(0, "ee_current"), 0.02); // the read half waits for SET_LOAD's reply
    panel->setup().panels_changed = true;         // and refreshes the tabs afterwards
    bool edited = false;
    // A zero-delay single shot runs when the event loop next turns, which happens inside the
    // tick's reply wait, so the edit lands while the read half is waiting.
    QTimer::singleShot(0, [&] {
        entry_commit(control(0, "ee_regulator_voltage"), 1.5);
        edited = true;
    });
    tick();
    ASSERT_TRUE(edited);
    // The tab refresh after the wait must not overwrite the pending edit; regulator_changed stays
    // set until an apply step sends it.
    EXPECT_TRUE(panel->setup().regulator_changed) << "the edit still waits for an apply step";
    tick();
    // The following tick sends the edit: both the meter and the field hold 1.5.
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 1.5, 1e-6);
    EXPECT_DOUBLE_EQ(entry_value(control(0, "ee_regulator_voltage")), 1.5);
}

TEST_F(ProtectionTest, ATypedRegulatorVoltageGoesThroughTheTrackBarsRange)
{
    start_measuring();
    // 20 lies outside the control's range, and it is stored as 4.0. The setup, the entry field and
    // the track bar must all agree on that value, and the meter receives it on the next tick.
    entry_commit(control(0, "ee_regulator_voltage"), 20);
    const t_efficiency_meter_setup &s = window->panel(0)->setup();
    EXPECT_DOUBLE_EQ(s.regulator_voltage, 4.0);
    EXPECT_DOUBLE_EQ(entry_value(control(0, "ee_regulator_voltage")), 4.0) << "the field shows what is sent";
    EXPECT_DOUBLE_EQ(track_value(control(0, "tb_regulator")), 4.0);
    tick();
    EXPECT_NEAR(bench.meter(0).state().regulator_voltage, 4.0, 1e-6);

    // A value inside the range is stored unchanged, so 1.25 is kept exactly.
    entry_commit(control(0, "ee_regulator_voltage"), 1.25); // inside the range: kept as typed
    EXPECT_DOUBLE_EQ(s.regulator_voltage, 1.25);
}

TEST_F(ProtectionTest, ABlankServoFieldKeepsItsValue)
{
    start_measuring();
    // Measurement and control sources 0, a target of 10, and a maximum step of 500 thousandths,
    // which gives servo_maximum_step = 0.5.
    set_up_servo(0, 0, 10, 500);
    t_efficiency_meter_setup &s = window->panel(0)->setup();
    ASSERT_DOUBLE_EQ(s.servo_maximum_step, 0.5);
    for (const char *name : {"ne_servo_maximum_step", "ne_servo_maximum_error"}) {
        SCOPED_TRACE(name);
        const double before = entry_value(control(0, name));
        auto *field = control<QLineEdit>(0, name);
        // The field is emptied and Return is sent as a key event, as a user would type it, so the
        // field's own commit path runs.
        field->clear();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(field, &enter);
        EXPECT_FALSE(field->text().isEmpty()) << "the kept value is shown again";
        EXPECT_DOUBLE_EQ(entry_value(control(0, name)), before);
    }
    EXPECT_DOUBLE_EQ(s.servo_maximum_step, 0.5);
    EXPECT_DOUBLE_EQ(s.servo_maximum_error, 0.002);
    // After three ticks, voltage_1 must be within 0.003 of the 10 target, which shows the servo
    // kept its limits.
    tick(3);
    EXPECT_NEAR(window->panel(0)->voltage_1(), 10, 0.003) << "the servo still works";
}

TEST_F(ProtectionTest, AGpibInstrumentThatCannotBeOpenedIsRetriedOnlyEveryFewSeconds)
{
    start_measuring();
    Tefficiency_meter_frame *panel = window->panel(0);
    int supply_attempts = 0, load_attempts = 0;
    panel->set_gpib_instrument_drivers(std::make_unique<UnreachableInstrument>(supply_attempts),
                                       std::make_unique<UnreachableInstrument>(load_attempts));
    // Five sends 500 ms apart cover 2 s of clock time. Only the first opens the driver; the rest
    // report the same error without a new attempt.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(panel->send_gpib_supply(1, 5));
        EXPECT_EQ(panel->gpib_error_description(), "GPIB No Listener Timeout");
        clock.advance_ms(500);
    }
    EXPECT_EQ(supply_attempts, 1);
    // Once the reopen interval has passed, the next send tries to open the driver again, so the
    // attempt count reaches 2.
    clock.advance_ms(Tefficiency_meter_frame::gpib_reopen_interval_ms);
    EXPECT_FALSE(panel->send_gpib_supply(1, 5));
    EXPECT_EQ(supply_attempts, 2);

    // Another address is another instrument: it is tried at once.
    panel->setup().gpib_ps_address = 7;
    EXPECT_FALSE(panel->send_gpib_supply(1, 5));
    EXPECT_EQ(supply_attempts, 3);
    // The load driver is never opened by supply sends.
    EXPECT_EQ(load_attempts, 0);
}

TEST_F(ProtectionTest, HeatsinkLabelShowsTiesToEvenInTheColourOfItsNumber)
{
    start_measuring();
    auto *label = control<QLabel>(0, "lb_load_heatsink_temperature");
    // 64.5 rounds half to even, giving "64C", and is not shown red. 64.75 rounds to 65 and turns
    // red, so the colour follows the number shown.
    set_load_heatsink(64.5);
    EXPECT_EQ(label->text(), "64C");
    EXPECT_FALSE(label->styleSheet().contains("red"));
    set_load_heatsink(64.75);
    EXPECT_EQ(label->text(), "65C");
    EXPECT_TRUE(label->styleSheet().contains("red")) << "65 shown is 65 warned";
}

TEST_F(ProtectionTest, EfficiencyReadOutShowsThreeDigits)
{
    // The display is set directly, so nothing needs measuring. The four cases cover rounding
    // (85.27 to "85.3"), a small value (0.05 to "0.0"), a three-digit whole number ("100") and two
    // decimals kept ("9.96").
    auto *display = window->findChild<TDisplay *>(QStringLiteral("ds_efficiency"));
    ASSERT_NE(display, nullptr);
    const std::pair<double, const char *> cases[] = {{85.27, "85.3"}, {0.05, "0.0"}, {100, "100"}, {9.96, "9.96"}};
    for (auto [value, text] : cases) {
        display->set_Value(value);
        EXPECT_EQ(display->number_text().toStdString(), text) << value;
    }
}

TEST_F(ProtectionTest, ProtectiveActionsAreSaidInTheStatusBar)
{
    start_measuring();
    auto *notice = window->findChild<QLabel *>(QStringLiteral("status_protective_action"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().isEmpty());

    // 25 A at 5 V is 125 W. The notice must report a cut and name 100 W.
    entry_commit(control(0, "ee_current"), 25); // 125 W at 5 V
    tick();
    EXPECT_TRUE(notice->text().contains("Meter 1: load current cut to ")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("100 W")) << notice->text().toStdString();
    // The current is brought back down, and the warning is acknowledged so that the next warning
    // can show.
    entry_commit(control(0, "ee_current"), 0.1);
    tick();
    window->acknowledge_warning(); // read: the next warning takes its place

    set_load_heatsink(76);
    EXPECT_TRUE(notice->text().contains("Meter 1: load heatsink above 75 C")) << notice->text().toStdString();
    // The release ends the latch's warning; it is noted in the message log.
    set_load_heatsink(60);
    EXPECT_FALSE(notice->text().contains("heatsink")) << notice->text().toStdString();
    ASSERT_FALSE(window->warnings().log().empty());
    EXPECT_TRUE(window->warnings().log().back().text.contains("Meter 1: load heatsink below 70 C"));

    // A servo that cannot reach its target: 7 V needs 5 V of regulator, it stops at 3.5 V.
    set_up_servo(0, 0, 7, 700);
    // The servo is given up to 8 ticks to reach its limit and report servo_overange.
    ASSERT_TRUE(tick_until([&] { return window->panel(0)->servo_overange(); }, 8));
    EXPECT_TRUE(notice->text().contains("Meter 1: servo switched off at a limit of its output, left at 3.5"))
        << notice->text().toStdString();
}
