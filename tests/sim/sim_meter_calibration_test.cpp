// The virtual meter's calibration model: seeded analog errors within the tolerances of the
// parts, the firmware's corrections, the constants it refuses, and what survives a replug.
#include "sim_host.h"

#include "core/clock.h"
#include "sim/sim_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace mp = meter_protocol;
using Bytes = std::vector<std::uint8_t>;

TEST(SimAnalogErrors, SeededWithinThePartTolerancesAndNeverCancelling)
{
    const SimAnalogErrors a = SimAnalogErrors::draw(11), again = SimAnalogErrors::draw(11),
                          other = SimAnalogErrors::draw(12);
    EXPECT_EQ(a.voltmeter[0].gain, again.voltmeter[0].gain);
    EXPECT_NE(a.voltmeter[0].gain, other.voltmeter[0].gain);

    auto check = [](const SimLinear &e, double gain_tolerance, double offset_tolerance, const char *what) {
        const double g = e.gain - 1;
        EXPECT_GE(std::fabs(g), 0.35 * gain_tolerance) << what;
        EXPECT_LE(std::fabs(g), gain_tolerance) << what;
        EXPECT_GE(std::fabs(e.offset), 0.35 * offset_tolerance) << what;
        EXPECT_LE(std::fabs(e.offset), offset_tolerance) << what;
        EXPECT_GT(g * e.offset, 0) << what << ": gain and offset errors of one sign";
    };
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const SimAnalogErrors e = SimAnalogErrors::draw(seed);
        check(e.voltmeter[1], SimAnalogErrors::voltmeter_gain, SimAnalogErrors::voltmeter_offset, "voltmeter");
        check(e.regulator, SimAnalogErrors::output_gain, SimAnalogErrors::output_offset, "regulator");
        check(e.current_meter[0][7], SimAnalogErrors::current_gain, SimAnalogErrors::current_offset * 1e-5,
              "current meter, 10 uA");
        check(e.load[0], SimAnalogErrors::load_gain, SimAnalogErrors::load_offset * 30, "load, 30 A");
        check(e.heatsink[1], SimAnalogErrors::heatsink_gain, SimAnalogErrors::heatsink_offset, "heatsink");
    }
}

struct AnalogMeter : ::testing::Test {
    ManualClock clock;
    ScopedClock use{clock};
    SimBench bench{clock, 5};
    SimMeter &meter = bench.add_meter();
    SimBackend usb{bench};
    SimAnalogErrors errors;
    std::unique_ptr<SimHost> host;

    AnalogMeter()
    {
        bench.set_noise(0);
        errors.voltmeter[0] = {1.01, 0.005};
        errors.vout[1] = {0.98, -0.02};
        errors.regulator = {1.02, 0.01};
        errors.load[2] = {1.03, 0.0};
        meter.enable_analog_model(errors);
        host = std::make_unique<SimHost>(usb, bench.listing_index(meter));
    }
    // Sends the bytes and reads the n reply bytes they produce.
    Bytes exchange(const Bytes &command, std::size_t reply_bytes)
    {
        host->write(command);
        return host->read(std::uint32_t(reply_bytes));
    }
    double measured_v1()
    {
        host->write({mp::MEASURE_WITH_LOAD});
        return host->read_measurement().v1;
    }
    static Bytes with_float(Bytes head, double x)
    {
        put_float(head, x);
        return head;
    }
};

TEST_F(AnalogMeter, VoltmeterOffsetAndFullScaleCorrectTheReading)
{
    // Inputs on output 2 set to 4 V: the output itself is 0.98 x 4 - 0.02 = 3.9 V, read
    // uncalibrated as 1.01 x 3.9 + 0.005 = 3.944 V.
    exchange(with_float({mp::SET_VOUT, 1}, 4.0), 1);
    EXPECT_NEAR(meter.state().vout2, 3.9, 1e-4); // within the DAC's step
    EXPECT_NEAR(measured_v1(), 3.944, 1e-4);

    meter.fixture().voltmeter_inputs_shorted = true;
    exchange({mp::CALIBRATE_V1_OFFSET}, 1);
    meter.fixture().voltmeter_inputs_shorted = false;
    exchange(with_float({mp::CALIBRATE_V1_FULLSCALE}, 3.9), 1);
    EXPECT_NEAR(measured_v1(), 3.9, 1e-5);

    // A reference the gain cannot reach (30 % off) leaves the constant alone.
    exchange(with_float({mp::CALIBRATE_V1_FULLSCALE}, 5.1), 1);
    EXPECT_NEAR(measured_v1(), 3.9, 1e-5);
}

TEST_F(AnalogMeter, TwoPointCalibrationMakesTheRegulatorExact)
{
    // Raw codes give 4.5 x (1 - code/65535) nominal, through the regulator's error.
    Bytes low{mp::SET_REGULATOR_CODE};
    put_word(low, 63950);
    exchange(low, 1);
    const double low_volts = meter.state().regulator_voltage;
    EXPECT_NEAR(low_volts, 1.02 * 4.5 * (1 - 63950.0 / 65535) + 0.01, 1e-9);
    Bytes high{mp::SET_REGULATOR_CODE};
    put_word(high, 1720);
    exchange(high, 1);
    const double high_volts = meter.state().regulator_voltage;

    exchange(with_float({mp::SET_REGULATOR}, 2.0), 1);
    EXPECT_GT(std::fabs(meter.state().regulator_voltage - 2.0), 0.04) << "uncalibrated";

    Bytes cal{mp::CALIBRATE_REGULATOR};
    put_float(cal, low_volts);
    put_float(cal, high_volts);
    put_word(cal, 63950);
    put_word(cal, 1720);
    exchange(cal, 1);
    exchange(with_float({mp::SET_REGULATOR}, 2.0), 1);
    EXPECT_NEAR(meter.state().regulator_voltage, 2.0, 2e-4) << "within the DAC's step";

    // A line with the readings swapped would invert the output: the firmware keeps the old one.
    Bytes swapped{mp::CALIBRATE_REGULATOR};
    put_float(swapped, high_volts);
    put_float(swapped, low_volts);
    put_word(swapped, 63950);
    put_word(swapped, 1720);
    exchange(swapped, 1);
    exchange(with_float({mp::SET_REGULATOR}, 2.0), 1);
    EXPECT_NEAR(meter.state().regulator_voltage, 2.0, 2e-4);
}

TEST_F(AnalogMeter, StoredLoadCodesDriveTheLoadAndOnlySavedOnesSurviveAReplug)
{
    // Range 2 (1 A) has a 3 % gain error: digit 9 at its default code draws 0.927 A.
    const Bytes digits_09{mp::SET_LOAD_CURRENT, 0, 0, 9, 0, 0, 0, 0, 0};
    exchange(digits_09, 1);
    EXPECT_NEAR(meter.state().load_current, 0.927, 1e-9);

    // The code that gives 0.9 A, stored and saved; STORE_LOAD_CODE also drives the load.
    const std::uint16_t code = std::uint16_t(std::lround(0.9 / 1.03 / 1.0 * 60000));
    Bytes store{mp::STORE_LOAD_CODE, 9, 2};
    put_word(store, code);
    exchange(concat({store, {mp::SAVE_CALIBRATION}}), 2);
    EXPECT_NEAR(meter.state().load_current, 0.9, 2e-5);
    exchange(digits_09, 1);
    EXPECT_NEAR(meter.state().load_current, 0.9, 2e-5);
    // Halfway between digits 4 and 5 the firmware interpolates their codes.
    exchange({mp::SET_LOAD_CURRENT, 0, 0, 4, 5, 0, 0, 0, 0}, 1);
    EXPECT_NEAR(meter.state().load_current, 0.45 * 1.03, 2e-5);

    // An unsaved code is gone after a replug; the saved one stays.
    Bytes unsaved{mp::STORE_LOAD_CODE, 8, 2};
    put_word(unsaved, 1234);
    exchange(unsaved, 1);
    host.reset();
    bench.unplug(meter);
    bench.replug(meter);
    EXPECT_EQ(meter.state().calibration.load_codes[2][9], code);
    EXPECT_EQ(meter.state().calibration.load_codes[2][8], 48000) << "back to the saved default";
}

TEST_F(AnalogMeter, TheExternalInstrumentsReadTheTrueQuantities)
{
    SimCalibrationInstruments instruments(meter);
    exchange(with_float({mp::SET_VOUT, 1}, 4.0), 1);
    EXPECT_NEAR(instruments.dvm(SimCalibrationInstruments::Probe::vout2), meter.state().vout2, 1e-6);
    EXPECT_NEAR(instruments.dvm(SimCalibrationInstruments::Probe::vout2), 3.9, 1e-4);
    exchange({mp::SET_LOAD_CURRENT, 0, 0, 9, 0, 0, 0, 0, 0}, 1);
    EXPECT_NEAR(instruments.current_meter(), 0.927, 1e-6);
    EXPECT_NEAR(instruments.dvm(SimCalibrationInstruments::Probe::sense_resistor), 0.927 * 0.01, 1e-6);
    EXPECT_NEAR(instruments.thermometer(0), 25.0, 0.05);
    clock.advance_ms(600'000); // 0.927 A from the 2 V fixture supply: 1.85 W on the load heatsink
    EXPECT_NEAR(instruments.thermometer(0), 25.0 + 1.2 * 2.0 * 0.927, 0.1);
}
