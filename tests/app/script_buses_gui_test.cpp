// The bus functions in the main window on the simulated bench: a program run through the
// window's script host dumps the EEPROM behind the USB-to-serial adapter, and the settings of
// section "Main" reach the serial port and the GPIB drivers of the window and its panels.
#include "app/bench_window_fixture.h"
#include "buses/GPIB_device_driver_unit.h"
#include "buses/TSerialPort_unit.h"
#include "buses/visa_resource_manager.h"
#include "script/program_editor.h"
#include "script/script_panel.h"
#include "sim/gpib_gateway.h"
#include "sim/scpi_instruments.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

class ScriptBusesTest : public BenchWindowTest {
protected:
    void SetUp() override
    {
        gateway.add_instrument(&supply);
        ASSERT_TRUE(gateway.start());
        adapter = &bench.add_serial_adapter();
        // The settings file the window reads at start-up.
        QDir().mkpath(QFileInfo(ini_path()).path());
        QFile ini(ini_path());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Main]\ngpib gateway host=127.0.0.1\ngpib gateway port=%1\n"
                                 "serial device pattern=/dev/ttyUSB%2\n")
                      .arg(gateway.port())
                      .arg(QStringLiteral("%1"))
                      .toLatin1());
        ini.close();
        previous_gateway = VisaResourceManager::configured_gateway();
        BenchWindowTest::SetUp();
        panel = window->findChild<ScriptPanel *>(QStringLiteral("pn_script"));
        ASSERT_NE(panel, nullptr);
        start_measuring();
    }
    void TearDown() override
    {
        BenchWindowTest::TearDown();
        VisaResourceManager::configure_gateway(previous_gateway);
    }

    // Runs a program to its end through the window's state machine. A program that pauses
    // on an error is stopped; the message it paused with is returned (empty: none).
    QString run_program(const QString &program)
    {
        QString paused_with;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (panel->host().error_pause() && paused_with.isEmpty()) {
                paused_with = panel->host().status_text(0);
                panel->findChild<QAction *>(QStringLiteral("ac_stop_program"))->trigger();
            }
        });
        watch.start();
        panel->editor()->setText(program);
        panel->findChild<QAction *>(QStringLiteral("ac_run_program"))->trigger();
        EXPECT_TRUE(tick_until([this] { return !panel->host().run_requested() && !panel->host().script_running(); }, 5));
        return paused_with;
    }

    SimScpiSupply supply{5};
    SimGpibGateway gateway;
    VisaGatewaySettings previous_gateway;
    SimSerialAdapter *adapter = nullptr;
    ScriptPanel *panel = nullptr;
};

TEST_F(ScriptBusesTest, ProgramDumpsTheEepromThroughTheSerialFunctions)
{
    for (int i = 0; i < SimI2cEeprom::size; ++i)
        adapter->eeprom().memory()[i] = std::uint8_t(i * 7 + 3);
    EXPECT_EQ(run_program(QStringLiteral(
        "Dim dump, block, i\n"
        "dump = \"\"\n"
        "serial_clear_buffer\n"
        "serial_i2c_mode\n"
        "For block = 0 To 7\n"
        "  serial_i2c_start\n"
        "  serial_send_byte(160)\n"
        "  serial_send_byte(block * 32)\n"
        "  serial_i2c_start\n"
        "  serial_send_byte(161)\n"
        "  For i = 1 To 31\n"
        "    serial_read_byte_ack\n"
        "  Next\n"
        "  serial_read_byte_nack\n"
        "  serial_i2c_stop\n"
        "  serial_write_buffer(1)\n"
        "  dump = dump & serial_read_buffer(1, 32)\n"
        "Next\n")),
              QString());
    EXPECT_EQ(panel->host().status_text(0), QStringLiteral(" Program Complete"));
    QString expected;
    for (int i = 0; i < SimI2cEeprom::size; ++i)
        expected += QStringLiteral("%1").arg((i * 7 + 3) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(panel->host().engine().variable(QStringLiteral("dump")).toText(), expected);

    // An index with no adapter pauses the program with the message in the status bar.
    EXPECT_EQ(run_program(QStringLiteral("serial_write_buffer(2)\nDim after\nafter = 1\n")),
              QStringLiteral("Serial Contoller Not Connected"));
}

TEST_F(ScriptBusesTest, MainSettingsReachTheSerialPortAndTheGpibDrivers)
{
    auto *port = window->findChild<TSerialPort *>(QStringLiteral("serial_port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->comm_port(), 2);
    EXPECT_EQ(port->device_name(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(port->baud_rate(), 9600);
    EXPECT_EQ(port->data_bits(), 8);
    EXPECT_EQ(port->stop_bits(), 1);
    EXPECT_EQ(port->parity(), 0);
    EXPECT_EQ(port->flow_control(), 0);
    EXPECT_FALSE(port->add_crlf());
    EXPECT_EQ(port->timeout(), 5000);
    EXPECT_TRUE(port->dtr_state());
    EXPECT_TRUE(port->rts_state());
    EXPECT_EQ(port->modbus_wait_time(), 1000);
    auto *script_driver = window->findChild<TGPIBDeviceDriver *>(QStringLiteral("script_gpib_driver"));
    ASSERT_NE(script_driver, nullptr);
    EXPECT_FALSE(script_driver->is_open());

    // No USB-to-GPIB adapter: the panel's supply command goes out through the gateway.
    control<QPushButton>(0, "bt_send_gpib_ps_command")->click();
    tick(3);
    EXPECT_FALSE(window->panel(0)->gpib_error()) << window->panel(0)->gpib_error_description().toStdString();
    // The gateway serves on its own thread: the line may land a moment after the write.
    QList<SimGpibGateway::BusMessage> log;
    QElapsedTimer waited;
    waited.start();
    while ((log = gateway.bus_log()).isEmpty() && waited.elapsed() < 5000)
        QThread::msleep(5);
    ASSERT_FALSE(log.isEmpty()) << "the gateway heard nothing";
    EXPECT_EQ(log.back().address, 5);
    EXPECT_TRUE(log.back().bytes.startsWith("APPLY P6V,")) << log.back().bytes.toStdString();
}

} // namespace
