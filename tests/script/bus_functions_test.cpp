// The bus functions against the simulated bench through the real byte path: the command
// letters, the USB-to-serial adapter with its I2C EEPROM and SPI ADC, GPIB through the
// USB-to-GPIB adapter and through the VISA layer (simulated gateway on loopback), and RS232
// and Modbus on a pseudo-terminal with a peer answering on the other side.
#include "script/bus_functions.h"

#include "../buses/pty_pair.h"
#include "buses/GPIB_device_driver_unit.h"
#include "buses/TSerialPort_unit.h"
#include "buses/visa_resource_manager.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "script/basic/engine.h"
#include "sim/gpib_gateway.h"
#include "sim/scpi_instruments.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"
#include "buses/scoped_gateway.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

using px::basic::Value;

namespace {

class BusFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench.set_latency_us(0);
        serial_port.set_device_override(QStringLiteral("/nonexistent/px2400-test-tty"));
        register_bus_functions(registry, {&meter, &gpib, &serial_port, &buffer,
                                          [this](const QString &text) { messages << text; }});
    }

    // Calls a function the way the engine does: upper-case name, every argument present
    // (Null where the program passes none).
    Value call(const char *name, std::vector<Value> args = {})
    {
        const ScriptFunctionRegistry::Entry *entry = registry.find(QString::fromLatin1(name));
        EXPECT_NE(entry, nullptr) << name;
        if (!entry)
            return Value();
        while (int(args.size()) < entry->parameter_count)
            args.push_back(Value::null());
        return entry->callback(entry->name.toUpper(), args);
    }
    QString text(const char *name, std::vector<Value> args = {}) { return call(name, std::move(args)).toText(); }
    QStringList take_messages() { return std::exchange(messages, {}); }

    ManualClock clock{0};
    SimBench bench{clock};
    SimBackend backend{bench};
    t_efficiency_meter meter{backend};
    TGPIBDeviceDriver gpib;
    TSerialPort serial_port;
    QString buffer;
    QStringList messages;
    ScriptFunctionRegistry registry;
};

TEST_F(BusFunctionsTest, EveryDeclarationCompilesIntoTheEngine)
{
    px::basic::BasicEngine engine;
    QString error;
    EXPECT_TRUE(registry.register_into(engine, &error)) << error.toStdString();
    EXPECT_NE(registry.find(QStringLiteral("serial_wait_for_SDO_high")), nullptr);
}

TEST_F(BusFunctionsTest, CommandLettersAreAppendedAndNothingIsSent)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    meter.discover();
    struct Case {
        const char *function;
        std::vector<Value> args;
        const char *appended;
    };
    const Case cases[] = {
        {"serial_spi_mode", {}, "MS"},
        {"serial_i2c_mode", {}, "MI"},
        {"serial_i2c_start", {}, "s"},
        {"serial_i2c_stop", {}, "p"},
        {"serial_cs_high", {}, "X"},
        {"serial_cs_low", {}, "x"},
        {"serial_read_byte", {}, "R"},
        {"serial_read_word", {}, "RR"},
        {"serial_read_byte_ack", {}, "Q"},
        {"serial_read_word_ack", {}, "QQ"},
        {"serial_read_byte_nack", {}, "R"},
        {"serial_read_word_nack", {}, "QR"},
        {"serial_wait_for_SDO_high", {}, "H"},
        {"serial_wait_for_SDO_low", {}, "L"},
        {"serial_send_byte", {Value(159)}, "S9F"},
        {"serial_send_byte", {}, "S00"},                  // default 0
        {"serial_send_byte", {Value(0x1AB)}, "SAB"},      // a byte keeps its low 8 bits
        {"serial_transceive_byte", {Value(10)}, "T0A"},   // two upper-case digits always
        {"serial_send_word", {Value(4660)}, "S12S34"},    // high byte first
        {"serial_transceive_word", {Value(0xABCD)}, "TABTCD"},
        {"serial_transceive_word", {}, "T00T00"},
    };
    for (const Case &c : cases) {
        buffer = QStringLiteral("<");
        call(c.function, c.args);
        EXPECT_EQ(buffer, QStringLiteral("<") + QString::fromLatin1(c.appended)) << c.function;
    }
    EXPECT_TRUE(adapter.command_log().empty());

    // A wrong type pauses the program with the parameter named and appends nothing.
    buffer.clear();
    call("serial_send_byte", {Value(QStringLiteral("zz"))});
    EXPECT_EQ(take_messages(), QStringList{QStringLiteral("serial_send_byte: data \"zz\" is not a byte")});
    EXPECT_TRUE(buffer.isEmpty());

    buffer = QStringLiteral("MS");
    call("serial_clear_buffer");
    EXPECT_TRUE(buffer.isEmpty());
}

TEST_F(BusFunctionsTest, WriteBufferSendsToTheAdapterAndReadBufferAsksTwoCharactersPerByte)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    adapter.set_target_data({0x3C, 0xA5, 0x5A});
    meter.discover();
    call("serial_cs_low");
    call("serial_send_byte", {Value(159)});
    call("serial_read_byte");
    call("serial_cs_high");
    EXPECT_EQ(buffer, QStringLiteral("xS9FRX"));
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(adapter.command_log(), (std::vector<std::string>{"x", "S9F", "R", "X"}));
    EXPECT_TRUE(buffer.isEmpty());

    call("serial_read_word");
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(3)}), QStringLiteral("3CA55A"));

    // (2 x 60) mod 256 = 120 characters asked, at most 98 read.
    for (int i = 0; i < 60; ++i)
        call("serial_read_byte");
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(60)}).size(), 98);
    EXPECT_TRUE(take_messages().isEmpty());
    EXPECT_EQ(meter.current_meter(), 0);
    EXPECT_FALSE(meter.error());
}

TEST_F(BusFunctionsTest, AdapterIndexRuleAndTheFailures)
{
    SimSerialAdapter &first = bench.add_serial_adapter();
    meter.discover();
    const QString not_connected = QString::fromLatin1(serial_not_connected_text);
    struct Case {
        const char *function;
        std::vector<Value> args;
        const char *message;
    };
    // With one adapter, index 0 addresses the second one, which is not there.
    const Case cases[] = {
        {"serial_write_buffer", {Value(0)}, serial_not_connected_text},
        {"serial_write_buffer", {}, serial_not_connected_text},
        {"serial_write_buffer", {Value(2)}, serial_not_connected_text},
        {"send_quickeval_command", {Value(0), Value(QStringLiteral("MS"))}, serial_not_connected_text},
        {"serial_read_buffer", {Value(0), Value(1)}, serial_not_connected_text},
        {"serial_read_buffer", {Value(1), Value(-1)}, "serial_read_buffer: byte_count -1 is negative"},
        {"serial_write_buffer", {Value(QStringLiteral("one"))}, "serial_write_buffer: index \"one\" is not an integer"},
    };
    for (const Case &c : cases) {
        buffer = QStringLiteral("MSxT00X");
        const Value result = call(c.function, c.args);
        EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(c.message)}) << c.function;
        EXPECT_EQ(buffer, QStringLiteral("MSxT00X")) << "the buffer keeps its text";
        if (result.isString()) {
            EXPECT_TRUE(result.toText().isEmpty());
        }
    }
    EXPECT_TRUE(first.command_log().empty());

    // An adapter that answers less than was asked: what arrived comes back, the program is not
    // paused, and the link's error says the answer is short; the next call starts clean.
    first.set_target_data({0x3C});
    buffer = QStringLiteral("R");
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(2)}), QStringLiteral("3C"));
    EXPECT_TRUE(take_messages().isEmpty());
    EXPECT_TRUE(meter.error());
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(2)}), QString());
    EXPECT_TRUE(meter.error());
    buffer = QStringLiteral("R");
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(1)}), QStringLiteral("00"));
    EXPECT_FALSE(meter.error());
    buffer = QStringLiteral("MSxT00X");
    // (2 x n) mod 256 characters, at most 98: 128 bytes ask for nothing, 129 for 2.
    for (auto [bytes, characters] : {std::pair{3, 6}, {49, 98}, {60, 98}, {128, 0}, {129, 2}, {0x7FFFFFFF, 98}})
        EXPECT_EQ(serial_read_length(bytes), characters) << bytes;
    // 128 bytes make (2 x 128) mod 256 = 0 characters: nothing is asked of the adapter.
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(128)}), QString());
    EXPECT_TRUE(take_messages().isEmpty());

    // With a second adapter, index 0 reaches it; send_quickeval_command sends the text as is.
    SimSerialAdapter &second = bench.add_serial_adapter();
    meter.discover();
    call("serial_write_buffer", {Value(0)});
    EXPECT_TRUE(buffer.isEmpty());
    call("send_quickeval_command", {Value(1), Value(QStringLiteral("MI"))});
    EXPECT_EQ(second.command_log(), (std::vector<std::string>{"MS", "x", "T00", "X"}));
    EXPECT_EQ(first.command_log(), (std::vector<std::string>{"R", "R", "MI"}));
    EXPECT_TRUE(take_messages().isEmpty());

    // An adapter that is gone: the write fails and the buffer keeps its text.
    bench.unplug(second);
    buffer = QStringLiteral("MS");
    call("serial_write_buffer", {Value(2)});
    EXPECT_EQ(take_messages(), QStringList{not_connected});
    EXPECT_EQ(buffer, QStringLiteral("MS"));
    EXPECT_FALSE(meter.error());
}

TEST_F(BusFunctionsTest, BufferLongerThanOneTransferArrivesWhole)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    meter.discover();
    call("serial_spi_mode");
    for (int i = 0; i < 200; ++i)
        call("serial_send_byte", {Value(i)});
    ASSERT_GT(buffer.size(), meter.link().transfer_limit());
    call("serial_write_buffer", {Value(1)});
    ASSERT_EQ(adapter.bus_bytes_sent().size(), 200u);
    EXPECT_EQ(adapter.bus_bytes_sent().back(), 199);
    EXPECT_TRUE(buffer.isEmpty());
}

TEST_F(BusFunctionsTest, QuickevalSwitchesTheSerialAdaptersInAndOut)
{
    call("enable_quickeval");
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(serial_not_connected_text)});
    bench.add_serial_adapter();
    call("disable_quickeval");
    EXPECT_EQ(meter.serial_adapter_count(), 0);
    call("enable_quickeval");
    EXPECT_EQ(meter.serial_adapter_count(), 1);
    EXPECT_TRUE(meter.include_serial_adapters);
    EXPECT_TRUE(take_messages().isEmpty());
}

// A 24C02 behind the adapter: a page write that wraps within its page, a random read, the
// sequential read wrapping at 256, and the acknowledge a transceive answers.
TEST_F(BusFunctionsTest, I2cEepromWriteThenRead)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    meter.discover();
    auto write_and_read = [&](int bytes) {
        call("serial_write_buffer", {Value(1)});
        return text("serial_read_buffer", {Value(1), Value(bytes)});
    };
    call("serial_i2c_mode");
    call("serial_i2c_start");
    call("serial_send_byte", {Value(0xA0)});
    call("serial_send_byte", {Value(0x12)});
    for (int v = 1; v <= 10; ++v) // ten bytes into the 8-byte page 0x10-0x17 from 0x12
        call("serial_send_byte", {Value(v)});
    call("serial_i2c_stop");
    call("serial_write_buffer", {Value(1)});
    // 0x12..0x17 <- 1..6, wrap: 0x10..0x13 <- 7..10 (overwriting 1 and 2).
    const std::vector<std::uint8_t> page(adapter.eeprom().memory().begin() + 0x10, adapter.eeprom().memory().begin() + 0x18);
    EXPECT_EQ(page, (std::vector<std::uint8_t>{7, 8, 9, 10, 3, 4, 5, 6}));

    // Random read of the page: start, A0, word address, repeated start, A1, 7 acks, a nack.
    call("serial_i2c_start");
    call("serial_send_byte", {Value(0xA0)});
    call("serial_send_byte", {Value(0x10)});
    call("serial_i2c_start");
    call("serial_send_byte", {Value(0xA1)});
    for (int i = 0; i < 7; ++i)
        call("serial_read_byte_ack");
    call("serial_read_byte_nack");
    call("serial_i2c_stop");
    EXPECT_EQ(write_and_read(8), QStringLiteral("0708090A03040506"));

    // Sequential read across the end of the memory; after the nack the chip lets go (FF).
    adapter.eeprom().memory()[0xFE] = 0x11;
    adapter.eeprom().memory()[0xFF] = 0x22;
    adapter.eeprom().memory()[0x00] = 0x33;
    call("serial_i2c_start");
    call("serial_send_byte", {Value(0xA0)});
    call("serial_send_byte", {Value(0xFE)});
    call("serial_i2c_start");
    call("serial_send_byte", {Value(0xA1)});
    call("serial_read_word_ack");
    call("serial_read_word"); // R then R: the first ends the read
    call("serial_i2c_stop");
    EXPECT_EQ(write_and_read(4), QStringLiteral("112233FF"));

    // Transceive answers the acknowledge: 01 from nobody at 0x51, 00 from the EEPROM.
    call("serial_i2c_start");
    call("serial_transceive_byte", {Value(0xA2)});
    call("serial_i2c_start");
    call("serial_transceive_byte", {Value(0xA0)});
    call("serial_i2c_stop");
    EXPECT_EQ(write_and_read(2), QStringLiteral("0100"));
    EXPECT_TRUE(take_messages().isEmpty());
}

// The MCP3202-style ADC: start bit, SGL/DIFF, ODD/SIGN, MSBF in the second byte; the answer's
// second byte carries 0000 B11..B8, the third B7..B0. Codes by hand: floor(4096 x V / 5).
TEST_F(BusFunctionsTest, SpiAdcConversion)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    meter.discover();
    adapter.adc().set_input(0, 1.25); // 1024 = 0x400
    adapter.adc().set_input(1, 3.3);  // 2703.36 -> 2703 = 0xA8F
    struct Case {
        int config;
        const char *answer;
        const char *why;
    };
    const Case cases[] = {
        {0xA0, "000400", "CH0 single-ended"},
        {0xE0, "000A8F", "CH1 single-ended"},
        {0x60, "00068F", "CH1 - CH0 = 2.05 V: 1679 = 0x68F"},
        {0x20, "000000", "CH0 - CH1 is negative: 0"},
    };
    for (const Case &c : cases) {
        call("serial_spi_mode");
        call("serial_cs_low");
        call("serial_transceive_byte", {Value(0x01)});
        call("serial_transceive_byte", {Value(c.config)});
        call("serial_transceive_byte", {Value(0x00)});
        call("serial_cs_high");
        call("serial_write_buffer", {Value(1)});
        EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(3)}), QString::fromLatin1(c.answer)) << c.why;
    }
    // Full scale, read as one transceived word after the start byte.
    adapter.adc().set_input(0, 5.0);
    call("serial_cs_low");
    call("serial_send_byte", {Value(0x01)});
    call("serial_transceive_word", {Value(0xA000)});
    call("serial_cs_high");
    call("serial_write_buffer", {Value(1)});
    EXPECT_EQ(text("serial_read_buffer", {Value(1), Value(2)}), QStringLiteral("0FFF"));
    EXPECT_TRUE(take_messages().isEmpty());
}

TEST_F(BusFunctionsTest, GpibThroughTheAdapterNeverTouchesVisa)
{
    SimGpibAdapter &adapter = bench.add_gpib_adapter();
    meter.discover();
    call("send_gpib_command", {Value(5), Value(QStringLiteral("OUTPUT ON"))});
    ASSERT_FALSE(adapter.transfers().empty());
    EXPECT_EQ(adapter.transfers().back().address, 5);
    EXPECT_EQ(adapter.transfers().back().line, QByteArray("OUTPUT ON"));
    EXPECT_TRUE(take_messages().isEmpty());
    EXPECT_FALSE(gpib.is_open());
    EXPECT_TRUE(gpib.resource_name().isEmpty()) << "VISA was never asked to open anything";

    // No argument: "*IDN" at address 1, where nobody listens; the adapter's own text is reported.
    EXPECT_EQ(call("get_gpib_value").toDouble(), 0.0);
    EXPECT_EQ(adapter.transfers().back().address, 1);
    EXPECT_EQ(adapter.transfers().back().line, QByteArray("*IDN"));
    EXPECT_TRUE(adapter.transfers().back().query);
    EXPECT_EQ(take_messages(), QStringList{QStringLiteral("GPIB No Listener Timeout")});
    EXPECT_FALSE(text("get_gpib_string", {Value(5), Value(QStringLiteral("*IDN?"))}).isEmpty());

    // Texts that would not reach the instrument as written are refused; nothing is sent.
    const std::size_t sent = adapter.transfers().size();
    struct Case {
        std::vector<Value> args;
        const char *message;
    };
    const Case cases[] = {
        {{Value(5), Value(QStringLiteral("VOLT 1\n\x17\x05OUTPUT ON"))},
         "send_gpib_command: command contains a line feed, which would end the GPIB message early"},
        {{Value(5), Value(QString(498, QLatin1Char('A')))}, "send_gpib_command: command is longer than 497 bytes"},
        {{Value(31), Value(QStringLiteral("VOLT 1"))}, "send_gpib_command: address 31 is not a GPIB address (0 to 30)"},
        {{Value(-1), Value(QStringLiteral("VOLT 1"))}, "send_gpib_command: address -1 is not a GPIB address (0 to 30)"},
    };
    for (const Case &c : cases) {
        call("send_gpib_command", c.args);
        EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(c.message)});
    }
    EXPECT_EQ(adapter.transfers().size(), sent);
    EXPECT_FALSE(gpib.is_open());
}


TEST_F(BusFunctionsTest, GpibThroughVisaOpensOnceAndReopensForAnotherAddress)
{
    SimScpiSupply supply{5};
    SimScpiLoad load{6};
    SimGpibGateway gateway;
    gateway.add_instrument(&supply);
    gateway.add_instrument(&load);
    ASSERT_TRUE(gateway.start());
    VisaGatewaySettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = gateway.port();
    settings.connect_timeout_ms = 5000;
    ScopedGateway scoped(settings);
    // Every opening connects to the gateway afresh, which first tells it not to save settings.
    auto openings = [&] { return gateway.controller_commands().count(QByteArray("savecfg 0")); };

    call("send_gpib_command", {Value(5), Value(QStringLiteral("APPLY P6V,3.000,0.500"))});
    call("send_gpib_command", {Value(5), Value(QStringLiteral("OUTPUT ON"))});
    EXPECT_EQ(openings(), 1);
    EXPECT_TRUE(gpib.is_open());
    EXPECT_EQ(gpib.address(), 5);
    EXPECT_EQ(text("get_gpib_string", {Value(6), Value(QStringLiteral("*IDN?"))}).isEmpty(), false);
    EXPECT_EQ(openings(), 2);
    EXPECT_EQ(gpib.address(), 6);
    EXPECT_TRUE(take_messages().isEmpty());
    {
        auto lock = gateway.lock();
        EXPECT_DOUBLE_EQ(supply.voltage(), 3.0);
        EXPECT_TRUE(supply.output_on());
    }

    // A reply that is not a number fails the read: "GPIB Error", and the driver is closed so
    // that the next call opens it afresh.
    EXPECT_EQ(call("get_gpib_value", {Value(6), Value(QStringLiteral("*IDN?"))}).toDouble(), 0.0);
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(gpib_error_text)});
    EXPECT_FALSE(gpib.is_open());
    EXPECT_FALSE(gpib.error());
}

TEST_F(BusFunctionsTest, GpibWithoutAdapterOrGatewayIsAGpibError)
{
    ScopedGateway none{VisaGatewaySettings{}};
    bench.add_meter();
    for (const char *function : {"enable_gpib", "send_gpib_command"}) {
        call(function);
        EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(gpib_error_text)}) << function;
        EXPECT_FALSE(gpib.is_open());
    }
    EXPECT_EQ(text("get_gpib_string"), QString());
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(gpib_error_text)});
    EXPECT_EQ(meter.meter_count(), 1) << "enable_gpib ran the discovery";

    // With an adapter plugged in later, enable_gpib finds it and is content.
    bench.add_gpib_adapter();
    call("enable_gpib", {Value(5)});
    EXPECT_EQ(meter.gpib_adapter_count(), 1);
    EXPECT_TRUE(take_messages().isEmpty());
}

// On a port whose device is missing, so that the settings read back as the port keeps them.
TEST_F(BusFunctionsTest, SetupRs232ChangesThePortAndRefusesWhatItCannotBe)
{
    call("setup_rs232", {Value(3), Value(19200), Value(7), Value(2), Value(2), Value(0), Value(1200), Value(false)});
    EXPECT_EQ(serial_port.comm_port(), 3);
    EXPECT_EQ(serial_port.baud_rate(), 19200);
    EXPECT_EQ(serial_port.data_bits(), 7);
    EXPECT_EQ(serial_port.stop_bits(), 2);
    EXPECT_EQ(serial_port.parity(), 2);
    EXPECT_EQ(serial_port.timeout(), 1200);
    EXPECT_FALSE(serial_port.add_crlf());
    EXPECT_TRUE(serial_port.dtr_state());
    EXPECT_TRUE(take_messages().isEmpty());

    call("setup_rs232", {Value(3), Value(9600), Value(9)});
    EXPECT_EQ(take_messages(), QStringList{QStringLiteral("setup_rs232: data_bits 9 is outside 5 to 8")});
    EXPECT_EQ(serial_port.baud_rate(), 19200) << "nothing was changed";

    call("setup_rs232"); // the defaults
    EXPECT_EQ(serial_port.comm_port(), 2);
    EXPECT_EQ(serial_port.baud_rate(), 9600);
    EXPECT_EQ(serial_port.data_bits(), 8);
    EXPECT_EQ(serial_port.stop_bits(), 1);
    EXPECT_EQ(serial_port.timeout(), 5000);
    EXPECT_TRUE(serial_port.add_crlf());
}

// RS232 and Modbus on a pseudo-terminal; the test's peer works on the other side.
class Rs232Test : public BusFunctionsTest {
protected:
    void SetUp() override
    {
        BusFunctionsTest::SetUp();
        ASSERT_TRUE(pair.ok());
        serial_port.set_device_override(pair.path());
        ASSERT_TRUE(serial_port.set_active(true));
        serial_port.set_timeout(600); // two polls: enough to show that nobody answers
        serial_port.set_modbus_wait_time(50);
    }
    // A peer that reads one request of n bytes and answers it (empty: the request itself).
    std::thread answer_once(std::size_t n, std::string reply)
    {
        return std::thread([this, n, reply = std::move(reply)] {
            std::string request;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (request.size() < n && std::chrono::steady_clock::now() < end) {
                pollfd pfd{pair.master(), POLLIN, 0};
                if (::poll(&pfd, 1, 20) <= 0)
                    continue;
                char bytes[64];
                const ssize_t got = ::read(pair.master(), bytes, sizeof bytes);
                if (got > 0)
                    request.append(bytes, std::size_t(got));
            }
            received = request;
            pair.write(reply.empty() ? request : reply);
        });
    }

    PtyPair pair;
    std::string received;
};

TEST_F(Rs232Test, NoInstrumentGivesRs232Error)
{
    EXPECT_EQ(text("get_rs232_string", {Value(QStringLiteral("*IDN?"))}), QString::fromLatin1(rs232_error_text));
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(rs232_error_text)});
    EXPECT_FALSE(serial_port.error()) << "the error is cleared once reported";
    EXPECT_EQ(call("get_rs232_value", {Value(QStringLiteral("MEAS?"))}).toDouble(), 0.0);
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(rs232_error_text)});
    EXPECT_EQ(pair.read_burst(), "*IDN?MEAS?");
}

TEST_F(Rs232Test, ModbusSetPointAndExceptions)
{
    // 25.04 C is 250 tenths: 01 06 01 2C 00 FA and the CRC C9 BC.
    std::thread peer = answer_once(8, {});
    call("set_modbus_temperature", {Value(25.04)});
    peer.join();
    EXPECT_EQ(received, std::string("\x01\x06\x01\x2C\x00\xFA\xC9\xBC", 8));
    EXPECT_TRUE(take_messages().isEmpty());

    // An exception reply names its cause; the result is 0.
    peer = answer_once(8, std::string("\x01\x83\x02\xC0\xF1", 5));
    EXPECT_EQ(call("send_modbus_command", {Value(1), Value(3), Value(5000), Value(1)}).toInt64(), 0);
    peer.join();
    EXPECT_EQ(take_messages(), QStringList{QStringLiteral("Illegal Address")});

    // The result is the unsigned word of the reply (byte 4 x 256 + byte 5): 0xFFFF is 65535.
    peer = answer_once(8, std::string("\x01\x03\x02\xFF\xFF\xB9\xF4", 7));
    EXPECT_EQ(call("send_modbus_command", {Value(1), Value(3), Value(100), Value(1)}).toInt64(), 65535);
    peer.join();
    EXPECT_TRUE(take_messages().isEmpty());

    // The same failure of the set point functions is an RS232 error; nobody answers here.
    EXPECT_EQ(call("get_modbus_setpoint").toDouble(), 0.0);
    EXPECT_EQ(take_messages(), QStringList{QString::fromLatin1(rs232_error_text)});
    pair.read_burst();

    // A set point the 16-bit register cannot hold is refused; nothing is sent.
    call("set_modbus_temperature", {Value(5000.0)});
    EXPECT_EQ(take_messages(), QStringList{QStringLiteral("set_modbus_temperature: temperature 5000 is outside -3276.8 to 3276.7")});
    EXPECT_EQ(pair.read_burst(30, 200), "");
}

} // namespace
