// The main window's state machine against the simulated bench: discovery and tabs, status
// texts, unplug and replug, faults mid-cycle, request code 2 and the shutdown sequence.
#include "bench_window_fixture.h"

#include "meter/protocol.h"
#include "panels/request_event.h"

#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <map>

#include "core/ini_file.h"

namespace {

class NoMeterTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 0; }
};

class TwoMeterTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
};

class SixMeterTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 6; }
};

// The simulated bench whose device listing can be made to fail, as a USB bus does now and
// then, while the opened meters keep answering.
class FlakyListingBackend final : public UsbBackend {
public:
    explicit FlakyListingBackend(UsbBackend &inner) : inner_(inner) {}
    bool fail_listing = false;

    std::int32_t list_count(std::int32_t &count) override
    {
        if (fail_listing) {
            count = 0;
            return usb_io_error;
        }
        return inner_.list_count(count);
    }
    std::int32_t description(std::int32_t index, std::string &text) override { return inner_.description(index, text); }
    std::int32_t serial_number(std::int32_t index, std::string &text) override
    {
        return inner_.serial_number(index, text);
    }
    std::int32_t open(std::int32_t index, UsbHandle &handle) override { return inner_.open(index, handle); }
    std::int32_t close(UsbHandle handle) override
    {
        timeouts.erase(handle);
        return inner_.close(handle);
    }
    std::int32_t set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms) override
    {
        timeouts[handle] = {read_ms, write_ms};
        return inner_.set_timeouts(handle, read_ms, write_ms);
    }
    // The read and write timeouts each open handle was given last.
    std::map<UsbHandle, std::pair<std::uint32_t, std::uint32_t>> timeouts;
    std::int32_t purge(UsbHandle handle, std::uint32_t mask) override { return inner_.purge(handle, mask); }
    std::int32_t queue_status(UsbHandle handle, std::uint32_t &bytes) override
    {
        return inner_.queue_status(handle, bytes);
    }
    std::int32_t bit_mode(UsbHandle handle, std::uint8_t &mode) override { return inner_.bit_mode(handle, mode); }
    std::int32_t write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n, std::uint32_t &written) override
    {
        return inner_.write(handle, data, n, written);
    }
    std::int32_t read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override
    {
        return inner_.read(handle, data, n, got);
    }

private:
    UsbBackend &inner_;
};

class FlakyListingTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        window = std::make_unique<Tfm_px240>(flaky);
        window->set_quit_on_shutdown(false);
    }
    FlakyListingBackend flaky{backend};
};

QStringList tab_captions(QTabWidget *tabs)
{
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
        captions << tabs->tabText(i);
    return captions;
}

} // namespace

TEST_F(NoMeterTest, SearchingCountsDotsAndDiscoversEveryTick)
{
    for (int dots = 1; dots <= 3; ++dots) {
        tick();
        EXPECT_EQ(window->state(), BenchState::searching);
        EXPECT_EQ(window->status_text(0), dotted_status(" Searching for Meters", dots));
        EXPECT_EQ(window->status_text(3), "Servo: ----");
    }
    EXPECT_EQ(window->pc_meters->count(), 0);

    // A meter plugged in is found by the next tick.
    SimMeter &meter = bench.add_meter();
    tick();
    EXPECT_EQ(window->state(), BenchState::measuring);
    ASSERT_EQ(window->pc_meters->count(), 1);
    EXPECT_EQ(window->pc_meters->tabText(0), "Meter 1");
    EXPECT_EQ(window->pc_meters->widget(0)->objectName(), QString::fromStdString("ts_" + meter.serial_number()));
}

TEST_F(TwoMeterTest, DiscoveryBuildsOneTabPerMeterAndMeasures)
{
    start_measuring();
    EXPECT_EQ(tab_captions(window->pc_meters), QStringList({"Meter 1", "Meter 2"}));
    for (int i = 0; i < 2; ++i) {
        const QString serial = QString::fromStdString(bench.meter(i).serial_number());
        EXPECT_EQ(control<QLabel>(i, "lb_serial_number")->text(), "Serial #: " + serial);
        EXPECT_EQ(control<QLabel>(i, "lb_firmware")->text(), "Firmware: 2.4.1");
        EXPECT_EQ(window->cb_sweep_meter_serial_number->itemText(i), serial);
        EXPECT_NEAR(window->panel(i)->voltage_1(), 12, 0.05); // the converter's input supply
        EXPECT_NEAR(window->panel(i)->voltage_2(), 5, 0.05);
    }
    EXPECT_TRUE(window->status_text(0).startsWith(" Measuring"));
    EXPECT_TRUE(bench.meter(0).state().connected);

    // The read-outs show what was measured once the display refresh has run.
    window->refresh_displays();
    EXPECT_NEAR(display_value(control(0, "ds_voltage_1")), window->panel(0)->voltage_1(), 1e-12);
}

TEST_F(TwoMeterTest, OtherPageMeansIdleAndBack)
{
    start_measuring();
    window->pc_main->setCurrentIndex(1);
    tick();
    EXPECT_EQ(window->state(), BenchState::idle);
    tick();
    EXPECT_EQ(window->status_text(0), " Idle");
    const auto measured = bench.meter(0).command_count();
    tick(3);
    EXPECT_EQ(bench.meter(0).command_count(), measured) << "idle ticks make no measurements";
    window->pc_main->setCurrentIndex(0);
    tick();
    EXPECT_EQ(window->state(), BenchState::measuring);
}

TEST_F(TwoMeterTest, UnplugRemovesTheTabAndReplugRestoresIt)
{
    start_measuring();
    SimMeter &second = bench.meter(1);
    bench.unplug(second);
    ASSERT_TRUE(tick_until([this] { return window->panel_count() == 1 && window->state() == BenchState::measuring; }));
    EXPECT_EQ(tab_captions(window->pc_meters), QStringList({"Meter 1"}));
    EXPECT_EQ(window->panel(0)->serial_number(), QString::fromStdString(bench.meter(0).serial_number()));
    tick(3);
    EXPECT_NEAR(window->panel(0)->voltage_1(), 12, 0.05);

    bench.replug(second);
    clock.advance_ms(500);
    ASSERT_TRUE(tick_until([this] { return window->panel_count() == 2; }));
    EXPECT_EQ(tab_captions(window->pc_meters), QStringList({"Meter 1", "Meter 2"}));
    tick(2);
    EXPECT_NEAR(window->panel(1)->voltage_2(), 5, 0.05);
}

TEST_F(TwoMeterTest, FaultsMidCycleLeadToARebuildNotACrash)
{
    start_measuring();
    struct Fault {
        const char *name;
        std::function<void(SimMeter &)> inject;
    };
    const Fault faults[] = {
        {"dropped reply", [](SimMeter &m) { m.drop_next_reply(); }},
        {"short reply", [](SimMeter &m) { m.short_next_reply(3); }},
        {"garbage", [](SimMeter &m) { m.inject_garbage(7); }},
    };
    for (const Fault &fault : faults) {
        fault.inject(bench.meter(0));
        tick(3);
        clock.advance_ms(500); // stale bytes are looked for twice a second
        // Whatever the fault did, the window rebuilds and both meters measure again, each
        // reply read where it belongs: the readings are the converter's, not shifted bytes.
        ASSERT_TRUE(tick_until([this] {
            return window->panel_count() == 2 && window->state() == BenchState::measuring && !window->meter().error();
        })) << fault.name;
        tick(3);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(window->panel(i)->voltage_1(), 12, 0.05) << fault.name;
            EXPECT_NEAR(window->panel(i)->voltage_2(), 5, 0.05) << fault.name;
            EXPECT_FALSE(bench.meter(i).state().desynchronised) << fault.name;
        }
    }
}

TEST_F(TwoMeterTest, MeterUnpluggedDuringAReplyWait)
{
    start_measuring();
    // The second meter goes away while the tick waits for the first meter's reply (waits
    // process events): the cycle ends without a crash, reads nothing it did not ask for, and
    // the window rebuilds with the meter that is left.
    SimMeter &second = bench.meter(1);
    entry_commit(control(0, "ee_current"), 0.01);
    bool unplugged = false;
    QTimer::singleShot(0, [&] {
        bench.unplug(second);
        unplugged = true;
    });
    ASSERT_TRUE(tick_until([&] { return unplugged && window->panel_count() == 1; }));
    tick(3);
    EXPECT_NEAR(window->panel(0)->voltage_1(), 12, 0.05);
    EXPECT_NEAR(window->panel(0)->voltage_2(), 5, 0.05);
    EXPECT_FALSE(bench.meter(0).state().desynchronised);
}

TEST_F(TwoMeterTest, RequestCodeTwoPostponesTheNextTick)
{
    start_measuring();
    window->start_timer(0);
    send_request(request_postpone_tick);
    EXPECT_TRUE(window->timer_active());
    EXPECT_EQ(window->timer_interval(), 800);
}

TEST_F(TwoMeterTest, ClosingLeavesEveryMeterSafeAndTheIniHoldsTheSafeValues)
{
    start_measuring();
    // Give both meters something to switch off first.
    for (int i = 0; i < 2; ++i) {
        t_efficiency_meter_setup &s = window->panel(i)->setup();
        s.load_current = 0.5;
        s.load_changed = true;
        s.voltage1 = 2;
        s.voltage2 = 1;
        s.voltages_changed = true;
        s.regulator_voltage = 1.5;
        s.regulator_changed = true;
        s.pwm_output_enabled = true;
        s.pwm_voltage = 3.3;
        s.pwm_changed = true;
    }
    tick(2);
    ASSERT_NEAR(bench.meter(1).state().load_current, 0.5, 1e-6);
    ASSERT_TRUE(bench.meter(1).state().pwm_enabled);

    bool finished = false;
    QObject::connect(window.get(), &Tfm_px240::shutdown_finished, [&] { finished = true; });
    window->show();
    EXPECT_FALSE(window->close()) << "the first close request only asks for the shutdown";
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(finished);
    tick();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(window->shutdown_complete());
    EXPECT_FALSE(window->isVisible());

    const IniFile ini(ini_path());
    for (int i = 0; i < 2; ++i) {
        const SimMeterState &m = bench.meter(i).state();
        EXPECT_NEAR(m.vout1, 0, 1e-30);
        EXPECT_NEAR(m.vout2, 0, 1e-30);
        EXPECT_NEAR(m.regulator_voltage, 0, 1e-30);
        EXPECT_NEAR(m.load_current, 0, 1e-30);
        EXPECT_FALSE(m.pwm_enabled);
        EXPECT_TRUE(m.suspended);
        const QString section = QString::fromStdString(bench.meter(i).serial_number());
        EXPECT_EQ(ini.read_string(section, "load current", "?"), "0");
        EXPECT_EQ(ini.read_string(section, "servo enabled", "?"), "0");
        EXPECT_EQ(ini.read_string(section, "pwm voltage", "?"), "1.2");
        EXPECT_EQ(ini.read_string(section, "voltage1", "?"), "0");
        EXPECT_EQ(ini.read_string(section, "voltage2", "?"), "0");
        EXPECT_EQ(ini.read_string(section, "regulator voltage", "?"), "0");
    }
    // Ticks after the shutdown do nothing.
    const auto commands = bench.meter(0).command_count();
    tick();
    EXPECT_EQ(bench.meter(0).command_count(), commands);
}

TEST_F(TwoMeterTest, AnUnwritableIniStillLeavesEveryMeterSafeAndSuspended)
{
    start_measuring();
    for (int i = 0; i < 2; ++i) {
        t_efficiency_meter_setup &s = window->panel(i)->setup();
        s.load_current = 0.5;
        s.load_changed = true;
        s.regulator_voltage = 1.5;
        s.regulator_changed = true;
    }
    tick(2);
    ASSERT_NEAR(bench.meter(1).state().load_current, 0.5, 1e-6);
    // A folder where "PX2400.ini" should be: no file can replace it (this holds for root too,
    // unlike file permissions).
    ASSERT_TRUE(QDir().mkpath(ini_path()));

    window->request_shutdown();
    tick();
    EXPECT_TRUE(window->shutdown_complete());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SimMeterState &m = bench.meter(i).state();
        EXPECT_NEAR(m.load_current, 0, 1e-30);
        EXPECT_NEAR(m.regulator_voltage, 0, 1e-30);
        EXPECT_TRUE(m.suspended);
        ASSERT_NE(bench.meter(i).last_command(), nullptr);
        EXPECT_EQ(bench.meter(i).last_command()->opcode, meter_protocol::SUSPEND);
    }
    // The user is told, with the file's name.
    bool told = false;
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        told = told || box->text() == QStringLiteral("Unable to write to ") + ini_path();
    EXPECT_TRUE(told);
}

TEST_F(SixMeterTest, MetersBeyondTheFifthGetNoPanelAndTheFiveStillMeasure)
{
    ASSERT_TRUE(tick_until([this] { return window->panel_count() == 5 && window->state() == BenchState::measuring; }));
    tick(3);
    EXPECT_EQ(window->pc_meters->count(), 5);
    EXPECT_EQ(window->pc_meters->tabText(4), "Meter 5");
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(window->panel(i)->voltage_1(), 12, 0.05) << i;
    // No rebuild on every tick: the panels stay the same objects.
    Tefficiency_meter_frame *first = window->panel(0);
    tick(3);
    EXPECT_EQ(window->panel(0), first);
    EXPECT_FALSE(bench.meter(5).state().connected) << "the sixth meter is left alone";
}

TEST_F(FlakyListingTest, AFailedDeviceListingKeepsTheMetersThatAnswer)
{
    start_measuring();
    const Tefficiency_meter_frame *first = window->panel(0);
    entry_commit(control(0, "ee_current"), 0.25); // a setting the stored file does not hold
    tick(2);
    ASSERT_NEAR(bench.meter(0).state().load_current, 0.25, 1e-6);

    flaky.fail_listing = true;
    for (int i = 0; i < 4; ++i) {
        clock.advance_ms(500); // the device count is looked at again
        tick();
    }
    EXPECT_EQ(window->state(), BenchState::measuring);
    ASSERT_EQ(window->panel_count(), 2);
    EXPECT_EQ(window->panel(0), first) << "no rebuild from the stored settings";
    EXPECT_DOUBLE_EQ(window->panel(0)->setup().load_current, 0.25);
    EXPECT_NEAR(bench.meter(0).state().load_current, 0.25, 1e-6);
    EXPECT_NEAR(window->panel(1)->voltage_2(), 5, 0.05);

    // Once listing works again a meter plugged in meanwhile is still noticed.
    flaky.fail_listing = false;
    bench.add_meter();
    clock.advance_ms(500);
    EXPECT_TRUE(tick_until([this] { return window->panel_count() == 3; }));
}

TEST_F(FlakyListingTest, EveryMeterReadsWithFiveSecondsOnceItsPanelIsSetUp)
{
    start_measuring();
    // Both open meters (the only devices) were given a read timeout of 5000 ms and a write
    // timeout of 2000 ms by their panels' set-up, after the link's 2000/2000 ms at opening.
    ASSERT_EQ(flaky.timeouts.size(), 2u);
    for (const auto &[handle, timeouts] : flaky.timeouts) {
        EXPECT_EQ(timeouts.first, 5000u) << handle;
        EXPECT_EQ(timeouts.second, 2000u) << handle;
    }
}

TEST_F(TwoMeterTest, ShutdownDuringAPartialRebuildStillSendsTheSafeSettings)
{
    start_measuring();
    entry_commit(control(0, "ee_current"), 0.25);
    tick(2);
    ASSERT_NEAR(bench.meter(0).state().load_current, 0.25, 1e-6);

    // On another page no meter is measured, so the dropped reply below falls into the
    // rebuild that a newly plugged meter causes: the second panel's connection fails and
    // the building stops there, two panels for three meters.
    window->pc_main->setCurrentIndex(1);
    tick();
    ASSERT_EQ(window->state(), BenchState::idle);
    bench.add_meter();
    clock.advance_ms(500);
    bench.meter(1).drop_next_reply();
    tick();
    ASSERT_EQ(window->meter().meter_count(), 3);
    ASSERT_EQ(window->panel_count(), 2);

    // Closing now still brings the meters that have panels to their safe state, load and
    // PWM included, before they are suspended.
    window->request_shutdown();
    tick();
    ASSERT_TRUE(window->shutdown_complete());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(bench.meter(i).state().load_current, 0, 1e-30) << i;
        EXPECT_FALSE(bench.meter(i).state().pwm_enabled) << i;
        EXPECT_TRUE(bench.meter(i).state().suspended) << i;
    }
}
