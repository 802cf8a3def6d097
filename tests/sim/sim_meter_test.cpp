// The virtual meter through the real byte path: protocol coverage, timing of slow replies,
// latency across devices, the converter model and the heatsinks.

#include "sim/sim_host.h"

#include "core/clock.h"
#include "link/t_ftdi.h"
#include "sim/scpi_instruments.h"

#include <gtest/gtest.h>

namespace mp = meter_protocol;

namespace {

struct MeterBench : ::testing::Test {
    ManualClock clock{1'000'000};
    SimBench bench{clock};
    SimBackend backend{bench};
};

// Argument and reply-data lengths of every opcode, as the command table gives them. The meter
// must take exactly these many argument bytes and answer reply data plus one acknowledge.
struct OpcodeRow {
    std::uint8_t opcode;
    int arguments;
    int reply_data;
};
constexpr OpcodeRow command_table[] = {
    {0, 0, 0},   {1, 0, 0},   {7, 0, 0},   {9, 2, 0},    {10, 0, 3},  {15, 0, 0},  {16, 2, 0},
    {17, 4, 0},  {18, 12, 0}, {20, 6, 0},  {40, 5, 0},   {41, 5, 0},  {42, 1, 4},  {43, 0, 4},
    {47, 2, 2},  {48, 3, 0},  {49, 4, 0},  {51, 0, 0},   {52, 8, 0},  {53, 1, 0},  {54, 1, 0},
    {55, 0, 0},  {56, 4, 0},  {59, 0, 0},  {60, 0, 0},   {63, 15, 0}, {67, 0, 18}, {69, 1, 0},
    {71, 1, 0},  {74, 0, 18}, {80, 0, 0},  {81, 0, 0},   {82, 4, 0},  {83, 4, 0},  {85, 0, 0},
    {96, 1, 0},  {97, 0, 0},  {98, 4, 0},  {101, 0, 0},  {102, 0, 0}, {110, 27, 0}, {111, 10, 0},
    {112, 3, 0}, {113, 13, 0}, {114, 5, 0}, {119, 0, 0}, {120, 0, 0}, {123, 2, 0}, {124, 4, 0},
    {125, 12, 0}, {126, 0, 0},
};

TEST_F(MeterBench, AnswersEveryOpcodeOfTheCommandTableWithItsReplyAndAcknowledge)
{
    SimMeter &meter = bench.add_meter();
    bench.set_latency_us(0);
    SimHost host(backend, 0);
    // All commands in one write, arguments zero (zero settling, zero waits): the meter must
    // stay in step through the whole stream.
    std::vector<std::uint8_t> batch;
    std::size_t expected = 0;
    for (const OpcodeRow &row : command_table) {
        batch.push_back(row.opcode);
        batch.insert(batch.end(), std::size_t(row.arguments), 0);
        expected += std::size_t(row.reply_data) + 1;
    }
    ASSERT_EQ(host.write(batch), usb_ok);
    const auto reply = host.read(std::uint32_t(expected + 1)); // one more than due: must time out
    EXPECT_EQ(reply.size(), expected);
    EXPECT_FALSE(meter.state().desynchronised);
    EXPECT_EQ(meter.command_count(), std::size(command_table));
}

TEST_F(MeterBench, CommandsLandInTheMeterState)
{
    SimMeter &meter = bench.add_meter();
    SimHost host(backend, 0);
    std::vector<std::uint8_t> c{mp::CONNECT, mp::SET_CURRENT_METER1_RANGE, 3, mp::CURRENT_METER2_AUTORANGE_OFF,
                                mp::SET_MEASUREMENT_SAMPLE_RATE, 25, mp::SET_VOUT, 1};
    put_float(c, 2.5);
    c.push_back(mp::SET_VOUTS);
    put_float(c, 1.0);
    put_float(c, -2.0);
    put_word(c, 0);
    // PWM block: 100 Hz, 100 kHz, duty 0.25, 3.3 V, PWM output, enabled, codes, divider 2, 0 ms
    c.push_back(mp::SET_PWM_CLOCK);
    mp::PwmClockBlock block{100, 100000, 0.25, 3.3, 1, true, 27326, 40584, 15560, 2, 0};
    for (std::uint8_t b : mp::encode_pwm_clock_block(block))
        c.push_back(b);
    c.push_back(mp::CALIBRATE_V1_FULLSCALE);
    put_float(c, 5.0);
    c.push_back(mp::SAVE_CALIBRATION);
    c.insert(c.end(), {mp::STORE_LOAD_CODE, 3, 5, 0x12, 0x34, mp::GET_LOAD_CODE, 3, 5, mp::GET_FIRMWARE_VERSION});
    c.push_back(mp::SET_LOAD_CURRENT);
    for (std::uint8_t d : mp::digit_string(1.2345))
        c.push_back(d);
    host.write(c);
    // Ten acknowledges, the load code and its acknowledge, the version and its acknowledge,
    // the last acknowledge.
    const auto reply = host.read(10 + 3 + 4 + 1);
    ASSERT_EQ(reply.size(), 18u);
    // GET_LOAD_CODE answers low byte first; the firmware version is three bytes.
    EXPECT_EQ(reply[10], 0x34);
    EXPECT_EQ(reply[11], 0x12);
    EXPECT_EQ((std::vector<std::uint8_t>(reply.begin() + 13, reply.begin() + 16)), (std::vector<std::uint8_t>{2, 4, 1}));

    const SimMeterState &s = meter.state();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.current1_range, 3);
    EXPECT_FALSE(s.current2_autorange);
    EXPECT_TRUE(s.current1_autorange);
    EXPECT_EQ(s.measurement_oversample, 25);
    EXPECT_DOUBLE_EQ(s.vout1, 1.0); // SET_VOUTS came after SET_VOUT 1, 2.5
    EXPECT_DOUBLE_EQ(s.vout2, -2.0);
    EXPECT_EQ(s.pwm_source, 1);
    EXPECT_TRUE(s.pwm_enabled);
    EXPECT_NEAR(s.pwm_duty_cycle, 0.25, 1e-6);
    EXPECT_EQ(s.pwm_timer_code, 15560);
    EXPECT_EQ(s.pwm_ccp1_code, 40584);
    EXPECT_EQ(s.pwm_clock_data, 27326);
    EXPECT_EQ(s.pwm_divider, 2);
    EXPECT_DOUBLE_EQ(s.saved_calibration.v1_fullscale, 5.0);
    EXPECT_EQ(s.save_count, 1);
    EXPECT_NEAR(s.load_current, 1.2345, 1e-9);
    ASSERT_NE(meter.last_command(), nullptr);
    EXPECT_EQ(meter.last_command()->opcode, mp::SET_LOAD_CURRENT);
}

TEST_F(MeterBench, SlowRepliesBecomeReadableOnlyAfterTheirSettlingTime)
{
    SimMeter &meter = bench.add_meter();
    meter.set_latency_us(1000);
    meter.set_sample_time_us(0);
    SimHost host(backend, 0);
    struct Row {
        const char *why;
        std::vector<std::uint8_t> command;
        std::int64_t settle_us;
    };
    std::vector<std::uint8_t> vouts{mp::SET_VOUTS};
    put_float(vouts, 1);
    put_float(vouts, 1);
    put_word(vouts, 30);
    std::vector<std::uint8_t> pwm{mp::SET_PWM_CLOCK};
    for (std::uint8_t b : mp::encode_pwm_clock_block({100, 100000, 0.5, 3.3, 1, true, 27326, 40584, 15560, 2, 40}))
        pwm.push_back(b);
    const Row rows[] = {
        {"WAIT keeps the acknowledge for its milliseconds", {mp::WAIT, 0, 200}, 200'000},
        {"SET_LOAD waits its settling word", set_load_command(0.5, 50), 50'000},
        {"SET_REGULATOR_SETTLED waits its settling word", set_regulator_command(1.0, 75), 75'000},
        {"SET_VOUTS waits its settling word", vouts, 30'000},
        {"SET_PWM_CLOCK waits the settling word at the end of its block", pwm, 40'000},
        {"IDENTIFY takes the identify time", {mp::IDENTIFY}, SimMeter::identify_time_us},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const std::int64_t t0 = clock.now_us();
        host.write(row.command);
        clock.advance_us(row.settle_us + 1000 - 1);
        EXPECT_EQ(host.queued(), 0u);
        clock.advance_us(1);
        EXPECT_EQ(host.queued(), 1u);
        host.read(1);
        EXPECT_EQ(clock.now_us() - t0, row.settle_us + 1000);
    }

    // A measurement takes oversample x sample time, and queues behind a slow command.
    meter.set_sample_time_us(100);
    const std::int64_t t0 = clock.now_us();
    host.write(concat({{mp::WAIT, 0, 10}, {mp::MEASURE_WITH_LOAD}}));
    EXPECT_EQ(host.read(1).size(), 1u);                     // the WAIT's acknowledge
    EXPECT_EQ(clock.now_us() - t0, 10'000 + 1000);          // a read waits exactly as long as needed
    EXPECT_EQ(host.read(19).size(), 19u);
    EXPECT_EQ(clock.now_us() - t0, 10'000 + 10 * 100 + 1000);
}

TEST_F(MeterBench, LatencyAndSettlingOfSeveralMetersOverlap)
{
    for (int i = 0; i < 5; ++i)
        bench.add_meter().set_sample_time_us(0);
    std::vector<SimHost> hosts;
    for (int i = 0; i < 5; ++i)
        hosts.emplace_back(backend, i);
    const std::int64_t t0 = clock.now_us();
    // A batch to every meter first, then every reply: the waits run side by side.
    for (SimHost &h : hosts)
        h.write(concat({{mp::WAIT, 0, 100}, {mp::MEASURE}}));
    for (SimHost &h : hosts)
        EXPECT_EQ(h.read(20).size(), 20u);
    EXPECT_EQ(clock.now_us() - t0, 100'000 + 1000);
}

TEST_F(MeterBench, ReadTimesOutOnTheBenchClockWhenTooFewBytesCome)
{
    bench.add_meter();
    SimHost host(backend, 0, 300);
    host.write({mp::RESUME});
    const std::int64_t t0 = clock.now_us();
    EXPECT_EQ(host.read(4).size(), 1u);
    EXPECT_EQ(clock.now_us() - t0, 300'000);
}

// Efficiency of the converter at a load current, measured through the meter.
struct ConverterBench : MeterBench {
    SimMeter *meter = nullptr;
    std::unique_ptr<SimHost> host;
    void SetUp() override
    {
        meter = &bench.add_meter();
        bench.set_noise(0);
        bench.set_latency_us(0);
        host = std::make_unique<SimHost>(backend, 0);
    }
    mp::Measurement measure_at(double load_amps, double regulator_volts = 0)
    {
        host->write(concat({set_regulator_command(regulator_volts), set_load_command(load_amps, 0), {mp::MEASURE_WITH_LOAD}}));
        host->read(2);
        return host->read_measurement();
    }
    static double efficiency(const mp::Measurement &m) { return m.v2 * m.i2 / (m.v1 * m.i1); }
};

TEST_F(ConverterBench, EfficiencyCurveHasTheFamiliarShape)
{
    const double at_1ma = efficiency(measure_at(0.001));
    const double at_1a = efficiency(measure_at(1.0));
    const double at_10a = efficiency(measure_at(10.0));
    EXPECT_GT(at_1ma, 0.10);
    EXPECT_LT(at_1ma, 0.70);
    EXPECT_GT(at_1a, 0.90);
    EXPECT_LT(at_1a, 1.0);
    EXPECT_LT(at_10a, at_1a - 0.05);
    EXPECT_GT(at_10a, 0.5);
    // Autorange: each current read in the range its magnitude belongs to.
    const mp::Measurement m = measure_at(0.05);
    EXPECT_EQ(m.range2, 3); // 50 mA in the 100 mA range
    EXPECT_NEAR(m.i2, 0.05, 1e-6);
}

TEST_F(ConverterBench, RegulatorTrimsTheInputWithSlopeMinusOne)
{
    const double v_at_0 = measure_at(0.1, 0.0).v1;
    const double v_at_3 = measure_at(0.1, 3.0).v1;
    EXPECT_NEAR(v_at_0, 12.0, 1e-5);
    EXPECT_NEAR((v_at_3 - v_at_0) / 3.0, -1.0, 1e-5);
}

TEST_F(ConverterBench, ControlVoltageAndPwmDutySetTheOutput)
{
    std::vector<std::uint8_t> c{mp::SET_VOUT, 0};
    put_float(c, 2.0);
    host->write(c);
    host->read(1);
    EXPECT_NEAR(measure_at(0.1).v2, 6.0, 1e-5); // 5 V + 0.5 x 2 V
    host->write({mp::ENABLE_PWM});              // 50 % duty from power-up
    host->read(1);
    EXPECT_NEAR(measure_at(0.1).v2, 3.0, 1e-5);
}

TEST_F(ConverterBench, ManualRangeSaturatesAReadingAboveItsFullScale)
{
    host->write({mp::CURRENT_METER2_AUTORANGE_OFF, mp::SET_CURRENT_METER2_RANGE, 4});
    host->read(2);
    const mp::Measurement m = measure_at(0.5);
    EXPECT_EQ(m.range2, 4);
    EXPECT_LE(m.i2, 0.0106); // the 10 mA range cannot read 500 mA
}

TEST_F(ConverterBench, HeatsinkReachesTheLatchTemperatureUnderHeavyLoad)
{
    auto temperature = [&] {
        host->write({mp::GET_HEATSINK_TEMPERATURE, mp::sensor_load_heatsink});
        const auto r = host->read(5);
        return r.size() == 5 ? wire_to_float(r[0], r[1], r[2], r[3]) : -1.0;
    };
    EXPECT_NEAR(temperature(), 25.0, 0.5);
    measure_at(10.0);
    double last = temperature();
    for (int minute = 1; minute <= 5; ++minute) {
        clock.advance_ms(60'000);
        const double now = temperature();
        EXPECT_GT(now, last);
        last = now;
    }
    EXPECT_GE(last, 75.0);
    // Load off: it cools back down.
    measure_at(0.0);
    clock.advance_ms(600'000);
    EXPECT_LT(temperature(), 30.0);
}

TEST_F(MeterBench, GarbageOpcodeDesynchronisesUntilTheNextDiscovery)
{
    SimMeter &meter = bench.add_meter();
    t_ftdi link(backend);
    link.set_description_filter("PX2400 Efficiency Meter");
    link.enumerate();
    link.select_device(0);
    link.set_timeouts(200, 200);

    link.clear_buffer();
    link.put_byte(0xEE); // no such opcode
    link.put_byte(mp::CONNECT);
    link.send_buffer();
    link.read_byte();
    EXPECT_TRUE(link.error());
    EXPECT_EQ(link.status, usb_read_timeout);
    EXPECT_TRUE(meter.state().desynchronised);
    EXPECT_FALSE(meter.state().connected);

    // Discovery closes and reopens every device: the meter is in step again.
    link.close_all();
    link.enumerate();
    link.select_device(0);
    link.clear_error();
    link.send_byte(mp::GET_FIRMWARE_VERSION);
    EXPECT_EQ(link.read_text(3), std::string("\x02\x04\x01", 3));
    link.read_byte();
    EXPECT_FALSE(link.error());
    EXPECT_FALSE(meter.state().desynchronised);
}

TEST_F(MeterBench, GpibSupplyFeedsTheConverterInputWhileItsOutputIsOn)
{
    SimMeter &meter = bench.add_meter();
    SimGpibAdapter &adapter = bench.add_gpib_adapter();
    bench.set_noise(0);
    ASSERT_NE(adapter.supply(), nullptr);
    adapter.supply()->write_line("APPLY P6V,7.5,1.0");
    adapter.supply()->write_line("OUTPUT ON");
    SimHost host(backend, 0);
    host.write({mp::MEASURE});
    EXPECT_NEAR(host.read_measurement().v1, 7.5, 1e-5);
    adapter.supply()->write_line("OUTPUT OFF");
    host.write({mp::MEASURE});
    EXPECT_NEAR(host.read_measurement().v1, 12.0, 1e-5);
    EXPECT_NEAR(meter.state().supply_voltage, 12.0, 1e-9);
}

} // namespace
