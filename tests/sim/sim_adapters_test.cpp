// The virtual USB-to-GPIB and USB-to-serial adapters, driven over the link like the program
// drives them.

#include "sim/sim_host.h"

#include "core/clock.h"
#include "link/t_ftdi.h"
#include "sim/scpi_instruments.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Members are built in declaration order, so the clock exists before the bench, the bench before
// the backend, and the backend before the link that talks through it; reordering them would hand
// each an unbuilt reference.
struct AdapterBench : ::testing::Test {
    ManualClock clock{0};
    SimBench bench{clock};
    SimBackend backend{bench};
    t_ftdi link{backend};

    // Opens every device and selects the one at a listing index.
    void open(int listing_index)
    {
        link.set_timeouts(300, 300);
        // The listing index given to select_device counts into the listing that enumerate just
        // made, so enumerate has to run first.
        link.enumerate();
        link.select_device(listing_index);
    }
    // One line goes out as one write: command byte, address byte, the text, then byte 10, so
    // send(23, 5, "APPLY P6V,6.5,2.0") puts 1 + 1 + 17 + 1 = 20 bytes on the link.
    void send(std::uint8_t command, int address, const std::string &text)
    {
        link.clear_buffer();
        link.put_byte(command);
        link.put_byte(std::uint8_t(address));
        link.put_bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        // Byte 10 ends the line, the same byte read_until(10) stops at on the way back.
        link.put_byte(10);
        link.send_buffer();
    }
};

TEST_F(AdapterBench, GpibAdapterSpeaksTheAdapterProtocol)
{
    SimGpibAdapter &adapter = bench.add_gpib_adapter();
    open(0);
    std::string description;
    backend.description(0, description);
    EXPECT_EQ(description, "PX2470 USB<->GPIB");

    link.send_byte(29);
    EXPECT_EQ(link.read_byte(), 6);
    link.send_byte(103);
    EXPECT_EQ(link.read_byte(), 6);
    // Both single-byte commands above count as an initialisation, hence 2.
    EXPECT_EQ(adapter.initialisation_count(), 2);

    send(23, 5, "APPLY P6V,6.5,2.0");
    EXPECT_EQ(link.read_byte(), 6);
    EXPECT_DOUBLE_EQ(adapter.supply()->voltage(), 6.5);

    send(25, 5, "*IDN?");
    const std::string identity = link.read_until(10);
    EXPECT_FALSE(identity.empty());
    // A query's answer line comes first; the 6 follows it.
    EXPECT_EQ(link.read_byte(), 6);

    // Nobody at address 9: an empty line and "No Listener", so the host's reader stays in step.
    send(25, 9, "*IDN?");
    EXPECT_EQ(link.read_until(10), "");
    EXPECT_EQ(link.read_byte(), SimGpibAdapter::status_no_listener);
    send(23, 9, "CURRENT 1");
    EXPECT_EQ(link.read_byte(), SimGpibAdapter::status_no_listener);

    link.send_byte(86);
    EXPECT_EQ(link.read_until(10), SimGpibAdapter::controller_text);
    EXPECT_EQ(link.read_byte(), 6);
    EXPECT_FALSE(link.error());

    // The first two logged transfers are the two sent to address 5, in the order they were sent.
    ASSERT_GE(adapter.transfers().size(), 2u);
    EXPECT_EQ(adapter.transfers()[0].address, 5);
    EXPECT_EQ(adapter.transfers()[0].line, "APPLY P6V,6.5,2.0");
    EXPECT_TRUE(adapter.transfers()[1].query);
}

TEST_F(AdapterBench, GpibLoadCurrentIsDrawnFromTheMeterOutput)
{
    SimMeter &meter = bench.add_meter();
    SimGpibAdapter &adapter = bench.add_gpib_adapter();
    bench.set_noise(0);
    // The adapter was added second, so open(1) picks it, and the meter stays free for the SimHost
    // opened at index 0 below.
    link.set_description_filter(SimGpibAdapter::usb_description); // leaves the meter to the host below
    open(1);
    send(23, SimBench::default_load_address, "CURRENT 0.75");
    EXPECT_EQ(link.read_byte(), 6);
    ASSERT_NE(adapter.load(), nullptr);
    EXPECT_DOUBLE_EQ(adapter.load()->current(), 0.75);

    SimHost host(backend, 0);
    host.write({meter_protocol::SET_LOAD_ENABLE, 0, meter_protocol::MEASURE});
    // One answered byte is taken off first so read_measurement starts on the measurement reply
    // itself.
    host.read(1);
    const auto m = host.read_measurement();
    // With noise at 0, the meter's i2 is the 0.75 A the GPIB load was told to draw.
    EXPECT_NEAR(m.i2, 0.75, 1e-6);
    EXPECT_NEAR(meter.state().operating_point.i2, 0.75, 1e-9);
}

TEST_F(AdapterBench, SerialAdapterTakesTheCommandLettersAndAnswersReads)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    // The target answers these two bytes first and then counts up from 0.
    adapter.set_target_data({0x3C, 0xA5});
    open(0);
    // The log shows how the letters split into commands: MS, x, S9F, R and X, leaving SPI mode
    // with chip select released and 0x9F on the bus.
    link.send_text("MSxS9FRX");
    EXPECT_EQ(adapter.command_log(), (std::vector<std::string>{"MS", "x", "S9F", "R", "X"}));
    EXPECT_EQ(adapter.mode(), SimSerialAdapter::Mode::spi);
    EXPECT_FALSE(adapter.chip_selected());
    EXPECT_EQ(adapter.bus_bytes_sent(), (std::vector<std::uint8_t>{0x9F}));
    // Read bytes come back as two hex characters each, so the first target byte 0x3C reads as
    // "3C".
    EXPECT_EQ(link.read_text(2), "3C");

    // Transceives answer too; after the given data the target counts from 0.
    link.send_text("MIsS12S34T0AQQRpZ");
    // Eight characters make four bytes: the second given byte A5, then 00, 01, 02 counted by the
    // target.
    EXPECT_EQ(link.read_text(8), "A5000102");
    EXPECT_EQ(adapter.command_log().back(), "?Z");
    EXPECT_FALSE(adapter.i2c_started());
    EXPECT_EQ(adapter.mode(), SimSerialAdapter::Mode::i2c);
    EXPECT_FALSE(link.error());
}

TEST_F(AdapterBench, SerialAdapterTargetsAnswerOnTheirBuses)
{
    SimSerialAdapter &adapter = bench.add_serial_adapter();
    open(0);
    struct Case {
        const char *letters;
        const char *answer;
        const char *why;
    };
    adapter.eeprom().memory()[5] = 0x42;
    adapter.eeprom().memory()[6] = 0x43;
    adapter.eeprom().memory()[7] = 0x44;
    adapter.adc().set_input(0, 1.7615); // floor(4096 x 1.7615 / 5) = 1443 = 0x5A3
    const Case cases[] = {
        {"MIsSA0S05S99sSA1Rp", "42", "a start instead of the stop abandons the write"},
        {"MIR", "FF", "nobody drives SDA outside a transfer"},
        {"MIsTA1QRRp", "004344FF", "current address read after the last one; released after the nack"},
        // 01, then SGL 1 ODD 0 MSBF 0: B11..B0, then B1..B11 least significant first, then zeros.
        {"MSxT01T80T00T00T00X", "0005A38B40", "LSB-first tail"},
        {"MSxT01XxT00T00X", "000000", "chip select high drops the start bit"},
    };
    // Every case runs on the same adapter and targets, so state left by one case, such as the
    // EEPROM's current address, carries into the next.
    for (const Case &c : cases) {
        link.send_text(c.letters);
        EXPECT_EQ(link.read_text(std::uint32_t(std::strlen(c.answer))), c.answer) << c.why;
    }
    // The write abandoned in the first case never reached byte 5.
    EXPECT_EQ(adapter.eeprom().memory()[5], 0x42);
    EXPECT_FALSE(link.error());
}

} // namespace
