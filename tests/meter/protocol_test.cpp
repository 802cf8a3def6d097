// The meter protocol's pure arithmetic: digit strings, clock words, PWM codes, ranges,
// composite sequences and reply decoding.
#include "link/wire_float.h"
#include "meter/protocol.h"
#include "wire_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mp = meter_protocol;

TEST(Protocol, DigitStrings)
{
    struct Case {
        double amps;
        std::array<std::uint8_t, 8> digits;
    } cases[] = {
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1.2345, {0, 1, 2, 3, 4, 5, 0, 0}}, // the 1e-12 keeps the last 5
        {29.999999, {2, 9, 9, 9, 9, 9, 9, 9}},
        {0.000001, {0, 0, 0, 0, 0, 0, 0, 1}},
        {10.0, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0.1, {0, 0, 1, 0, 0, 0, 0, 0}},
        {-1.0, {0, 0, 0, 0, 0, 0, 0, 0}},  // out of range: still decimal digits
        {150.0, {9, 9, 9, 9, 9, 9, 9, 9}}, // the largest current eight digits carry
        {std::nan(""), {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mp::digit_string(c.amps), c.digits) << c.amps;
}

TEST(Protocol, ClockWords)
{
    struct Case {
        double hz;
        std::uint16_t word;
    } cases[] = {
        {100e3, 27326}, // OCT 6, DAC 1361
        {1e6, 40702},
        {50e6, 64058},
        {1039, 2},      // bottom of the oscillator
        {500, 2},       // clamped up to 1039 Hz
        // Top of the oscillator: OCT = trunc(log10(68e6 / 1039) x 3.322) = trunc(15.998) = 15,
        // DAC = trunc(2^25 x 2078 / 68e6) = trunc(1025.4) = 1025: 15 x 4096 + 1023 x 4 + 2.
        {68e6, 65534},
        {100e6, 65534}, // clamped down to 68 MHz
    };
    for (const auto &c : cases)
        EXPECT_EQ(mp::clock_word(c.hz), c.word) << c.hz;
}

TEST(Protocol, PwmCodes)
{
    struct Case {
        double f;
        std::uint8_t divider;
        std::uint16_t timer, ccp1;
    } cases[] = {
        {50, 4, 15548, 40560},    {100, 2, 15560, 40584},   {500, 2, 55560, 60584},
        {1000, 2, 60560, 63084},  {5000, 1, 63585, 64634},  {10000, 1, 64585, 65134},
    };
    for (const auto &c : cases) {
        const auto codes = mp::compute_pwm_codes(c.f, 0.5);
        EXPECT_EQ(codes.divider, c.divider) << c.f;
        EXPECT_EQ(codes.timer_code, c.timer) << c.f;
        EXPECT_EQ(codes.ccp1_code, c.ccp1) << c.f;
    }
    // Frequencies no caller should pass still give codes, not undefined arithmetic.
    EXPECT_EQ(mp::compute_pwm_codes(0, 0.5).timer_code, std::uint16_t(65536 + 12));
    EXPECT_EQ(mp::compute_pwm_codes(std::nan(""), 0.5).divider, 1);
    // Duty cycle moves only the compare code: 100 Hz, 25 %.
    EXPECT_EQ(mp::compute_pwm_codes(100, 0.25).ccp1_code, 15560 + 24 + 12500);
}

TEST(Protocol, RangeForPulseCurrent)
{
    struct Case {
        double amps;
        int range;
    } cases[] = {{25, 0}, {10, 0}, {9.99, 1}, {1, 1}, {0.5, 2}, {0.1, 2}, {0.05, 3}, {0.001, 4},
                 {5e-4, 5}, {1e-4, 5}, {5e-5, 6}, {1e-5, 6}, {9e-6, 7}, {0, 7}};
    for (const auto &c : cases)
        EXPECT_EQ(mp::range_for_current(c.amps), c.range) << c.amps;
}

TEST(Protocol, PwmClockBlockLayout)
{
    mp::PwmClockBlock b{100, 100e3, 0.5, 3.3, 1, true, 27326, 40584, 15560, 2, 10};
    const auto bytes = mp::encode_pwm_clock_block(b);
    const Bytes expected = cat({wire(100), wire(100e3), wire(0.5), wire(3.3), {1, 1},
                                {0x6A, 0xBE}, {0x9E, 0x88}, {0x3C, 0xC8}, {2}, {0x00, 0x0A}});
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(Protocol, PulseSequences)
{
    const Bytes pulse = mp::pulse_measurement_sequence(20, 0.5);
    const Bytes expected_pulse = {102, 60, 96, 2, 54, 2, 52, 0, 0, 5, 0, 0, 0, 0, 0, 9, 0, 20, 67, 51, 101, 59};
    EXPECT_EQ(pulse, expected_pulse);

    const Bytes vpulse = mp::voltage_pulse_sequence(1, 300, 2.5);
    const Bytes expected_vpulse = cat({{60, 102, 114, 1}, wire(2.5), {9, 0x01, 0x2C, 114, 1}, {0, 0, 0, 0}, {59, 101}});
    EXPECT_EQ(vpulse, expected_vpulse);

    EXPECT_EQ(mp::status_poll_sequence(), (Bytes{42, 0, 42, 1, 43}));
}

TEST(Protocol, MeasurementDecodingClamps)
{
    // V1 4e-5 V and I1 5e-7 A read as 0; I2 3e-7 A as 0; the others pass through.
    const Bytes reply = cat({wire(4e-5), wire(12.0), wire(5e-7), wire(3e-7), {3, 5}});
    const mp::Measurement m = mp::decode_measurement(reply.data());
    EXPECT_EQ(m.v1, 0.0);
    EXPECT_DOUBLE_EQ(m.v2, 12.0);
    EXPECT_EQ(m.i1, 0.0);
    EXPECT_EQ(m.i2, 0.0);
    EXPECT_EQ(m.range1, 3);
    EXPECT_EQ(m.range2, 5);

    // Negative values clamp by magnitude. (A wire float of exactly 5e-5 truncates to just below
    // the threshold, so the kept values sit a little above it.)
    const Bytes negative = cat({wire(-5.1e-5), wire(-4.9e-5), wire(-1.1e-6), wire(-0.9e-6), {0, 0}});
    const mp::Measurement n = mp::decode_measurement(negative.data());
    EXPECT_DOUBLE_EQ(n.v1, wire_to_float(float_to_wire(-5.1e-5)[0], float_to_wire(-5.1e-5)[1], float_to_wire(-5.1e-5)[2], float_to_wire(-5.1e-5)[3]));
    EXPECT_EQ(n.v2, 0.0);
    EXPECT_NE(n.i1, 0.0);
    EXPECT_EQ(n.i2, 0.0);
}

TEST(Protocol, StatusPollDecoding)
{
    const Bytes reply = cat({wire(41.5), {0xAA}, wire(38.25), {0xAA}, wire(5.0), {0xAA}});
    const mp::StatusPoll p = mp::decode_status_poll(reply.data());
    EXPECT_DOUBLE_EQ(p.load_heatsink_temperature, 41.5);
    EXPECT_DOUBLE_EQ(p.regulator_heatsink_temperature, 38.25);
    EXPECT_DOUBLE_EQ(p.usb_voltage, 5.0);
}

TEST(Protocol, CompensationIsTheTenMegohmCurrent)
{
    EXPECT_NEAR(mp::compensated_current1(1e-3, 10.0), 0.999e-3, 1e-15);
    EXPECT_NEAR(mp::compensated_current2(1e-3, 10.0), 1.001e-3, 1e-15);
}

TEST(Protocol, LengthsOfArgumentsAndReplies)
{
    EXPECT_EQ(mp::argument_length(mp::SET_LOAD), 15);
    EXPECT_EQ(mp::argument_length(mp::SET_PWM_CLOCK), 27);
    EXPECT_EQ(mp::argument_length(mp::CALIBRATE_VOUT), 13);
    EXPECT_EQ(mp::argument_length(mp::STORE_LOAD_CODE), 4);
    EXPECT_EQ(mp::argument_length(200), -1);
    EXPECT_EQ(mp::reply_data_length(mp::MEASURE), 18);
    EXPECT_EQ(mp::reply_data_length(mp::GET_FIRMWARE_VERSION), 3);
    EXPECT_EQ(mp::reply_data_length(mp::GET_LOAD_CODE), 2);
    EXPECT_EQ(mp::reply_data_length(mp::LOAD_OFF), 0);
}
