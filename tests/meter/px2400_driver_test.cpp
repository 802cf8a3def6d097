// The meter driver through the real byte path: t_efficiency_meter -> t_ftdi -> SimBackend ->
// the simulated bench. Byte logs are compared with the meter's protocol, byte for byte.
#include "core/clock.h"
#include "link/wire_float.h"
#include "meter/PX2400_driver.h"
#include "meter/protocol.h"
#include "wire_bytes.h"
#include "sim/scpi_instruments.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mp = meter_protocol;
namespace {

double wire_rounded(double x)
{
    // Round-trips through the 4-byte wire float, so that an expected value carries the same
    // precision loss as a value the driver decoded.
    const auto b = float_to_wire(x);
    return wire_to_float(b[0], b[1], b[2], b[3]);
}

struct Driver : ::testing::Test {
    // Members are built in declaration order: the clock comes before anything given it, the bench
    // before the backend that wraps it, and the backend before the driver that uses it. Reordering
    // them would pass unbuilt objects.
    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench bench{clock, 11};
    SimBackend usb{bench};
    t_efficiency_meter meter{usb};

    // With noise off, readings and status values come back exact, which the equality checks below
    // depend on.
    void SetUp() override { bench.set_noise(0); }

    // Bytes the host wrote to a device since the last call for it.
    static Bytes take_written(SimDevice &d)
    {
        // Clearing the log means the next call returns only bytes written after this one. Tests
        // call this to throw away discovery and connect traffic before checking a command.
        Bytes b = d.bytes_written();
        d.clear_log();
        return b;
    }

    // A settings batch and a measurement for the current meter, in one write.
    void send_cycle(t_efficiency_meter_setup &setup)
    {
        // Between begin_batch and send_batch the commands are only collected, then sent to the
        // selected meter in one write.
        meter.begin_batch();
        meter.send_resume();
        meter.send_load(setup);
        meter.send_vouts(setup);
        meter.send_measure(setup);
        meter.send_batch();
    }

    void read_cycle(t_efficiency_meter_setup &setup)
    {
        // There is one read for each command send_cycle sent, in the same order. Skipping or
        // reordering a read would leave replies queued and shift every later read.
        meter.read_ack();
        meter.read_slow_ack();
        meter.read_slow_ack();
        meter.read_measurement(setup);
    }
};

} // namespace

TEST_F(Driver, DiscoveryFillsOneTableForEachKind)
{
    // This cable is not a meter or an adapter, so it is listed but must not be opened.
    bench.add_other_device("Some FTDI Cable", "OTHER1");
    SimMeter &m = bench.add_meter();
    SimSerialAdapter &serial = bench.add_serial_adapter();
    SimGpibAdapter &gpib = bench.add_gpib_adapter();

    meter.discover();
    EXPECT_EQ(meter.meter_count(), 1);
    EXPECT_EQ(meter.serial_adapter_count(), 1) << "\"USB <-> Serial\" is a serial adapter only";
    EXPECT_EQ(meter.gpib_adapter_count(), 1);
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(meter.serial_number(), m.serial_number());
    EXPECT_EQ(meter.description(), "PX2400 Efficiency Meter");
    EXPECT_EQ(t_ftdi::entry_listing_index(meter.meter_table()[0]), bench.listing_index(m));
    EXPECT_EQ(t_ftdi::entry_serial(meter.serial_adapter_table()[0]), serial.serial_number());
    EXPECT_EQ(t_ftdi::entry_serial(meter.gpib_adapter_table()[0]), gpib.serial_number());
    EXPECT_EQ(meter.link().open_count(), 3) << "the unknown cable is listed, not opened";
    EXPECT_EQ(usb.open_handle_count(), 3);

    EXPECT_EQ(meter.connect(), "2.4.1");
    // connect returns the firmware version as text after writing these three opcodes.
    EXPECT_EQ(take_written(m), (Bytes{mp::CONNECT, mp::RESUME, mp::GET_FIRMWARE_VERSION}));

    // Without serial adapters the adapter is neither opened nor listed in a table.
    meter.include_serial_adapters = false;
    // Discovering again must first close the handles the earlier discovery opened. Otherwise the
    // handle count below would be 5, not 2.
    meter.discover();
    EXPECT_EQ(meter.serial_adapter_count(), 0);
    EXPECT_EQ(meter.meter_count(), 1);
    EXPECT_EQ(meter.gpib_adapter_count(), 1);
    EXPECT_EQ(usb.open_handle_count(), 2) << "discovery closes what the previous one opened";
}

TEST_F(Driver, MoreThanElevenDevicesFillOnlyTheTable)
{
    // Thirteen meters, two more than the driver's table holds. Meters 11 and 12 (counting from 0)
    // must never see a byte.
    for (int i = 0; i < 13; ++i)
        bench.add_meter();
    meter.discover();
    EXPECT_EQ(meter.meter_count(), 11);
    EXPECT_EQ(usb.open_handle_count(), 11);
    for (int i = 0; i < 11; ++i) {
        meter.select_meter(i);
        meter.resume();
    }
    EXPECT_FALSE(meter.error());
    EXPECT_TRUE(bench.meter(11).bytes_written().empty());
    EXPECT_TRUE(bench.meter(12).bytes_written().empty());
    // Index 11 is past the table, so the driver reports an invalid handle and no meter receives
    // anything.
    meter.select_meter(11); // beyond the table: no device, no traffic
    meter.resume();
    EXPECT_TRUE(meter.error());
    EXPECT_EQ(meter.error_text(), "Invalid Handle");
    EXPECT_TRUE(bench.meter(11).bytes_written().empty());
}

TEST_F(Driver, LoadCurrentDigitStrings)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    // 1.2345 A encodes as the digits 0,1,2,3,4,5,0,0. Both calls write the same command byte
    // followed by their eight digits.
    meter.set_load_current(1.2345);
    EXPECT_EQ(meter.last_digits(), (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 0, 0}));
    meter.set_load_current(0);
    EXPECT_EQ(take_written(m), (Bytes{52, 0, 1, 2, 3, 4, 5, 0, 0, 52, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(m.state().load_digits, (std::array<std::uint8_t, 8>{}));
}

TEST_F(Driver, PwmClockBlockCarriesTheComputedCodes)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    struct Case {
        const char *why;
        double frequency, clock_frequency;
        std::uint8_t divider;
        std::uint16_t timer, ccp1, clock_word;
    } cases[] = {
        // 100 Hz: divider 2, timer 15560 (3CC8), ccp1 40584 (9E88); 100 kHz: word 27326 (6ABE).
        {"the defaults", 100, 100e3, 2, 15560, 40584, 27326},
        // 5 kHz: divider 1, timer 63585 (F861), ccp1 64634 (FC7A).
        {"a fast PWM", 5000, 100e3, 1, 63585, 64634, 27326},
        {"a clock below the oscillator's floor goes as 1039 Hz", 100, 500, 2, 15560, 40584, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Throws away the bytes of the previous case, or of discovery, so each case's block is
        // checked alone.
        take_written(m);
        t_efficiency_meter_setup setup;
        setup.pwm_frequency = c.frequency;
        setup.pwm_duty_cycle = 0.5;
        setup.pwm_clock_frequency = c.clock_frequency;
        setup.pwm_voltage = 3.3;
        setup.pwm_source = 1;
        setup.pwm_output_enabled = true;
        setup.pwm_settling_time = 10;
        // send_pwm_clock writes the codes it computes back into setup, which is what the checks
        // below read.
        meter.send_pwm_clock(setup);
        meter.read_slow_ack();
        EXPECT_FALSE(meter.error());

        EXPECT_EQ(setup.pwm_divider, c.divider);
        EXPECT_EQ(setup.pwm_timer_code, c.timer);
        EXPECT_EQ(setup.pwm_ccp1_code, c.ccp1);
        EXPECT_EQ(setup.pwm_clock_data, c.clock_word);
        // Multi-byte codes go high byte first; a settling time of 10 is 0x00 0x0A.
        const Bytes expected = cat({{110}, wire(c.frequency), wire(c.clock_frequency), wire(0.5), wire(3.3), {1, 1},
                                    {std::uint8_t(c.clock_word >> 8), std::uint8_t(c.clock_word & 0xFF)},
                                    {std::uint8_t(c.ccp1 >> 8), std::uint8_t(c.ccp1 & 0xFF)},
                                    {std::uint8_t(c.timer >> 8), std::uint8_t(c.timer & 0xFF)},
                                    {c.divider}, {0x00, 0x0A}});
        EXPECT_EQ(take_written(m), expected);
        EXPECT_EQ(m.state().pwm_timer_code, c.timer);
        EXPECT_EQ(m.state().pwm_ccp1_code, c.ccp1);
        EXPECT_EQ(m.state().pwm_clock_data, c.clock_word);
        EXPECT_TRUE(m.state().pwm_enabled);
    }
}

TEST_F(Driver, BatchSendsToEveryMeterThenReadsEveryReply)
{
    for (int i = 0; i < 3; ++i)
        bench.add_meter();
    // With 2 ms of latency for each reply, reading each meter in turn would take at least 6 ms of
    // waiting. The bound below allows for overlap but not for a serial wait of three latencies.
    bench.set_latency_us(2000);
    meter.discover();
    std::vector<t_efficiency_meter_setup> setups(3);
    for (int i = 0; i < 3; ++i) {
        setups[i].load_current = 0.1 * (i + 1);
        setups[i].voltage1 = 1.0 + i;
        setups[i].load_settling_time = 0;
        setups[i].voltage_settling_time = 0;
        // Discovery traffic is cleared so each log holds exactly one batch.
        bench.meter(i).clear_log();
    }
    for (int i = 0; i < 3; ++i) {
        meter.select_meter(i);
        send_cycle(setups[i]);
    }
    const std::int64_t sent_at = clock.now_us();
    for (int i = 0; i < 3; ++i) {
        meter.select_meter(i);
        read_cycle(setups[i]);
    }
    EXPECT_FALSE(meter.error()) << meter.error_text();
    // All replies were on their way together: one latency, not three.
    EXPECT_LT(clock.now_us() - sent_at, 20'000);

    for (int i = 0; i < 3; ++i) {
        const auto digits = mp::digit_string(setups[i].load_current);
        const Bytes expected =
            cat({{mp::RESUME, mp::SET_LOAD, 1}, wire(setups[i].load_current), Bytes(digits.begin(), digits.end()),
                 {0, 0}, {mp::SET_VOUTS}, wire(setups[i].voltage1), wire(0.0), {0, 0}, {mp::MEASURE_WITH_LOAD}});
        EXPECT_EQ(bench.meter(i).bytes_written(), expected) << i;
        EXPECT_NEAR(bench.meter(i).state().load_current, setups[i].load_current, 1e-6);
        // Four commands per meter: resume, set load, set voltages and measure.
        EXPECT_EQ(bench.meter(i).command_count(), 4u);
    }
}

TEST_F(Driver, MeasurementReadClampsAndKeepsPreviousValues)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    t_efficiency_meter_setup setup;
    // These previous readings must move into the previous_ fields before the new reply overwrites
    // them.
    setup.v1 = 1, setup.v2 = 2, setup.i1 = 3, setup.i2 = 4;
    // A reply as the meter would send it: V1 10 V, V2 4e-5 V, I1 1 mA, I2 3e-7 A, ranges 3 and 6.
    const Bytes reply = cat({wire(10.0), wire(4e-5), wire(1e-3), wire(3e-7), {3, 6, 0xEE}});
    // The reply is queued before the command. inject_garbage places bytes as if the meter had sent
    // them.
    m.inject_garbage(reply);
    meter.send_measure(setup); // a reply is read only for a command that was sent
    meter.read_measurement(setup);
    ASSERT_FALSE(meter.error());
    EXPECT_EQ(setup.previous_v1, 1);
    EXPECT_EQ(setup.previous_i2, 4);
    EXPECT_DOUBLE_EQ(setup.v1, 10.0);
    // 4e-5 V is below the 5e-5 clamp, so it reads as 0. 3e-7 A for I2 clamps the same way, which
    // makes P2 = 0 x 0.
    EXPECT_EQ(setup.v2, 0.0);
    EXPECT_DOUBLE_EQ(setup.i1, wire_rounded(1e-3));
    EXPECT_EQ(setup.i2, 0.0);
    EXPECT_EQ(setup.p2, 0.0);
    EXPECT_DOUBLE_EQ(setup.p1, 10.0 * wire_rounded(1e-3));
    // The current range comes from the reply's first range byte, 3, not from the second.
    EXPECT_EQ(setup.current_range, 3);

    // The panel's compensation: I1 loses what 10 Mohm draw at 10 V, P1 stays as measured.
    setup.compensate_current1 = true;
    setup.compensate_current2 = true;
    // 10 V across 10 Mohm is 1 uA, so I1 becomes 1e-3 - 1e-6 = 0.999e-3 A. P1 keeps 10 V x 1 mA =
    // 10 mW.
    t_efficiency_meter::compensate(setup);
    EXPECT_NEAR(setup.i1, 0.999e-3, 1e-9);
    EXPECT_NEAR(setup.p1, 10e-3, 1e-8);
    EXPECT_EQ(setup.i2, 0.0) << "V2 was clamped to 0: nothing to add";
}

TEST_F(Driver, PulseMeasurementAndVoltagePulse)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    take_written(m);
    const std::int64_t start = clock.now_us();
    // 0.5 A falls in current range 2, which both range checks below expect, and encodes as the
    // digits 0,0,5,0,0,0,0,0.
    const auto r = meter.measure_pulse(20, 0.5);
    EXPECT_FALSE(meter.error()) << meter.error_text();
    EXPECT_EQ(take_written(m), mp::pulse_measurement_sequence(20, 0.5));
    EXPECT_EQ(m.state().current1_range, 2);
    EXPECT_EQ(m.state().current2_range, 2);
    EXPECT_TRUE(m.state().current1_autorange);
    EXPECT_EQ(r.i2, 0.5) << "I2 is the programmed current";
    EXPECT_EQ(meter.last_digits(), (std::array<std::uint8_t, 8>{0, 0, 5, 0, 0, 0, 0, 0}))
        << "the driver keeps the digits of the last current it encoded";
    // With an argument of 20, the sequence must let at least 20 000 us pass on the manual clock.
    EXPECT_GE(clock.now_us() - start, 20'000);
    EXPECT_EQ(m.queued(), 0u) << "every reply byte of the sequence was read";

    meter.pulse_vout(1, 100, 2.5);
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(take_written(m), mp::voltage_pulse_sequence(1, 100, 2.5));
    // After the pulse, output 2 is back at 0 V.
    EXPECT_NEAR(m.state().vout2, 0.0, 1e-30);
    EXPECT_EQ(m.queued(), 0u);
}

TEST_F(Driver, StatusPollReadsTemperaturesAndUsbVoltage)
{
    SimMeter &m = bench.add_meter();
    // Two different heatsink temperatures (ambient held there, so they stay), so swapped
    // sensors show.
    m.load_heatsink().ambient = m.load_heatsink().temperature = 40;
    m.regulator_heatsink().ambient = m.regulator_heatsink().temperature = 65;
    meter.discover();
    t_efficiency_meter_setup setup;
    meter.send_status_poll();
    meter.read_status_poll(setup);
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(take_written(m), (Bytes{42, 0, 42, 1, 43}));
    EXPECT_EQ(m.queued(), 0u);
    EXPECT_NEAR(setup.usb_voltage, SimMeter::usb_voltage, 1e-6);
    EXPECT_NEAR(setup.load_heatsink_temperature, 40.0, 0.2);
    EXPECT_NEAR(setup.regulator_heatsink_temperature, 65.0, 0.2);
}

TEST_F(Driver, ReplyWaitCostsNothingWhenBytesAreThereAndGivesUpAfterTwoSeconds)
{
    SimMeter &m = bench.add_meter();
    // With no latency and no sample time, the reply is already queued when the read starts, so the
    // clock must not move at all.
    m.set_latency_us(0);
    meter.discover();
    t_efficiency_meter_setup setup;
    setup.load_enabled = false;
    m.set_sample_time_us(0);
    meter.send_measure(setup);
    std::int64_t before = clock.now_us();
    meter.read_measurement(setup);
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(clock.now_us(), before) << "the reply was already waiting";
    EXPECT_EQ(m.last_command()->opcode, mp::MEASURE);

    // A slow reply is waited for in short steps, not 50 ms at a time.
    m.set_latency_us(3000);
    meter.send_measure(setup);
    before = clock.now_us();
    meter.read_measurement(setup);
    EXPECT_FALSE(meter.error());
    EXPECT_LT(clock.now_us() - before, 10'000);

    // A reply that never comes: the wait gives up after 2 s, the read times out.
    m.drop_next_reply();
    meter.send_measure(setup);
    before = clock.now_us();
    const double v1 = setup.v1;
    meter.read_measurement(setup);
    EXPECT_TRUE(meter.error());
    EXPECT_EQ(meter.error_text(), "Read Timeout");
    EXPECT_GE(clock.now_us() - before, 2'000'000);
    EXPECT_EQ(setup.v1, v1) << "a missing reply leaves the last reading";
}

TEST_F(Driver, FaultsSetTheErrorFlagAndDiscoveryRecovers)
{
    for (int i = 0; i < 3; ++i)
        bench.add_meter();
    meter.discover();
    std::vector<t_efficiency_meter_setup> setups(3);

    // Unplug the second meter in the middle of a batch.
    for (int i = 0; i < 3; ++i) {
        meter.select_meter(i);
        send_cycle(setups[i]);
    }
    // Meter 1 is unplugged after its batch was sent but before its replies are read.
    bench.unplug(bench.meter(1));
    std::vector<bool> failed;
    for (int i = 0; i < 3; ++i) {
        // Clearing the error before each read makes each flag belong to that meter alone.
        meter.clear_error();
        meter.select_meter(i);
        read_cycle(setups[i]);
        failed.push_back(meter.error());
        if (i == 1) {
            EXPECT_EQ(meter.error_text(), "I/O Error");
        }
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, true, false}));
    meter.clear_error();
    meter.select_meter(1);
    EXPECT_FALSE(meter.is_responsive());

    meter.discover();
    // The unplugged meter is gone, so rediscovery finds two and clears the error.
    EXPECT_EQ(meter.meter_count(), 2);
    EXPECT_FALSE(meter.error());

    // A short reply: the read times out.
    meter.select_meter(0);
    // Only 5 bytes of the next reply arrive, so the measurement read runs out of time.
    bench.meter(0).short_next_reply(5);
    meter.send_measure(setups[0]);
    meter.read_measurement(setups[0]);
    EXPECT_TRUE(meter.error());
    EXPECT_EQ(meter.error_text(), "Read Timeout");

    // Garbage before a reply throws the reply count off until the next discovery.
    meter.discover();
    meter.select_meter(0);
    const std::uint8_t junk[] = {0x55, 0x56, 0x57};
    bench.meter(0).inject_garbage(junk);
    // resume takes the first garbage byte as its acknowledge. After 5 ms the real acknowledge has
    // joined the two left over, giving a queue of three.
    meter.resume(); // takes the first garbage byte for its acknowledge
    clock.advance_ms(5);
    EXPECT_EQ(meter.link().queue_count(), 3u) << "two garbage bytes and the real acknowledge";

    bench.replug(bench.meter(1));
    // A fresh discovery drops the stale queue. Full cycles on all three meters then leave nothing
    // behind.
    meter.discover();
    EXPECT_EQ(meter.meter_count(), 3);
    for (int i = 0; i < 3; ++i) {
        meter.select_meter(i);
        send_cycle(setups[i]);
        read_cycle(setups[i]);
        EXPECT_EQ(meter.link().queue_count(), 0u) << i;
    }
    EXPECT_FALSE(meter.error()) << meter.error_text();
}

TEST_F(Driver, GpibPassThroughInitialisesOnceAndQueries)
{
    SimMeter &m = bench.add_meter();
    SimGpibAdapter &gpib = bench.add_gpib_adapter();
    auto &supply = static_cast<SimScpiSupply &>(gpib.add_instrument(std::make_unique<SimScpiSupply>(9)));
    meter.discover();
    take_written(m);
    take_written(gpib);

    meter.gpib_write(9, "APPLY P6V,3.3,1");
    const Bytes text = {'A', 'P', 'P', 'L', 'Y', ' ', 'P', '6', 'V', ',', '3', '.', '3', ',', '1'};
    // The first write is framed by 29, 103 and 23, with the GPIB address 9 and a trailing 10 after
    // the command text.
    EXPECT_EQ(take_written(gpib), cat({{29, 103, 23, 9}, text, {10}}));
    EXPECT_FALSE(meter.gpib_error()) << meter.gpib_error_description();
    EXPECT_DOUBLE_EQ(supply.voltage(), 3.3);
    EXPECT_EQ(gpib.initialisation_count(), 2);

    // The query's answer comes back with its line ends removed.
    EXPECT_EQ(meter.gpib_query(9, "VOLT?").find_first_of("\r\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(meter.gpib_query_value(9, "VOLT?"), 3.3);
    EXPECT_EQ(meter.gpib_query_value(9, "*IDN?"), 0.0) << "not a number";
    EXPECT_FALSE(meter.gpib_error());
    const Bytes later = take_written(gpib);
    // Writes after the first start with 25 and the address.
    EXPECT_EQ(later.front(), 25) << "initialised once: no 29 or 103 any more";
    EXPECT_EQ(later[1], 9);

    // No instrument at address 17, so the adapter reports error code 4. The test also requires
    // that no reply bytes are left queued.
    meter.gpib_write(17, "*RST"); // nobody listens at 17
    EXPECT_TRUE(meter.gpib_error());
    EXPECT_EQ(meter.gpib().error_code(), 4);
    EXPECT_EQ(meter.gpib_error_description(), "GPIB No Listener Timeout");
    EXPECT_EQ(meter.link().queue_count(), 0u);

    EXPECT_EQ(meter.gpib_controller_description(), "PX2470 USB<->GPIB Controller");

    // The meter is selected again after every pass-through.
    meter.resume();
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(take_written(m), (Bytes{mp::RESUME}));
}

TEST_F(Driver, GpibWithoutAdapterDoesNothing)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    take_written(m);
    // With no GPIB adapter found, queries give 0 or "" and writes do nothing, without raising an
    // error or sending anything to the meter.
    EXPECT_EQ(meter.gpib_query_value(5, "VOLT?"), 0.0);
    EXPECT_EQ(meter.gpib_query(5, "VOLT?"), "");
    meter.gpib_write(5, "OUTPUT ON");
    EXPECT_FALSE(meter.gpib_error());
    EXPECT_EQ(meter.gpib_error_description(), "");
    EXPECT_TRUE(m.bytes_written().empty());
}

TEST_F(Driver, SerialPassThroughReselectsTheMeter)
{
    SimMeter &m = bench.add_meter();
    SimSerialAdapter &serial = bench.add_serial_adapter();
    meter.discover();
    take_written(m);
    meter.select_serial_adapter(0);
    // The adapter's log shows the text split into the four commands MS, x, T5A and X. The current
    // meter index stays 0 meanwhile.
    meter.send_text("MSxT5AX");
    EXPECT_EQ(meter.current_meter(), 0);
    meter.select_serial_adapter(0);
    EXPECT_EQ(meter.read_text(2), "00");
    EXPECT_EQ(serial.command_log(), (std::vector<std::string>{"MS", "x", "T5A", "X"}));
    meter.resume();
    EXPECT_FALSE(meter.error());
    EXPECT_EQ(take_written(m), (Bytes{mp::RESUME}));
}

TEST_F(Driver, IdentifyOutsideABatchReadsItsAcknowledgeAtOnce)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    // An event waiting in the queue: reading at once runs no window events before the reply.
    bool events_ran = false;
    // The zero-delay timer is queued now and can only fire if something processes events.
    QTimer::singleShot(0, [&] { events_ran = true; });
    const std::int64_t before = clock.now_us();
    meter.identify();
    EXPECT_FALSE(meter.error()) << meter.error_text();
    EXPECT_EQ(m.last_command()->opcode, mp::IDENTIFY);
    // The acknowledge arrives only after the identify time, so the read had to wait for it on the
    // clock.
    EXPECT_GE(clock.now_us() - before, SimMeter::identify_time_us) << "the read waited for the identify time";
    EXPECT_FALSE(events_ran) << "the acknowledge is read without pumping events";
    // Runs the queued timer here, while events_ran still exists, so it cannot fire in a later
    // test.
    QCoreApplication::processEvents();
}

TEST_F(Driver, MeasurementReadTellsWhetherReadingsAreFresh)
{
    SimMeter &m = bench.add_meter();
    meter.discover();
    t_efficiency_meter_setup setup;
    setup.load_enabled = false;
    meter.send_measure(setup);
    // read_measurement returns true only when a reply was decoded. A dropped reply gives false and
    // sets the error flag.
    EXPECT_TRUE(meter.read_measurement(setup));
    m.drop_next_reply();
    meter.send_measure(setup);
    EXPECT_FALSE(meter.read_measurement(setup));
    EXPECT_TRUE(meter.error());
}
