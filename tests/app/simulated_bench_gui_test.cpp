// The bench that `meterbench --simulate N` attaches, seen through the window: the GPIB tab's
// SEND reaches the simulated supply and load through the virtual USB-to-GPIB adapter.
#include "bench_window_fixture.h"

#include "sim/scpi_instruments.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {
class SimulatedBenchTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
    // Unlike the base SetUp, the simulated two-meter bench is built first and the window is
    // created on top of it, with the configuration pointed at the temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        bench.set_noise(0);
        assemble_simulated_bench(bench, meters_at_start());
        window = std::make_unique<Tfm_px240>(backend);
        window->set_quit_on_shutdown(false);
    }
};
} // namespace

TEST_F(SimulatedBenchTest, MetersGpibAdapterAndSerialAdapterAreAttachedAndGpibSendWorks)
{
    // The bench holds four devices, the two meters and two adapters, and device 2 must be the GPIB
    // adapter.
    ASSERT_EQ(bench.device_count(), 4);
    EXPECT_EQ(bench.device(2).description(), "PX2470 USB<->GPIB");
    start_measuring();
    ASSERT_EQ(window->panel_count(), 2) << "the adapters get no meter panel";

    Tefficiency_meter_frame *panel = window->panel(1);
    auto *adapter = dynamic_cast<SimGpibAdapter *>(&bench.device(2));
    ASSERT_NE(adapter, nullptr);
    control<QLineEdit>(1, "ed_gpib_ps_command")->setText("APPLY P6V,%V,%I");
    entry_commit(control(1, "ne_gpib_ps_voltage"), 7.5);
    control<QPushButton>(1, "bt_send_gpib_ps_command")->click();
    entry_commit(control(1, "ne_gpib_cl_current"), 0.25);
    control<QPushButton>(1, "bt_send_gpib_cl_command")->click();
    // A single tick delivers both SEND commands, and the simulated supply and load then hold
    // exactly the values that were entered.
    tick();
    EXPECT_FALSE(panel->gpib_error()) << panel->gpib_error_description().toStdString();
    EXPECT_DOUBLE_EQ(adapter->supply()->voltage(), 7.5);
    EXPECT_DOUBLE_EQ(adapter->load()->current(), 0.25);
}
