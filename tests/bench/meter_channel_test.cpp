// MeterChannel against the simulated bench through the real byte path: every change of a
// protected output is judged at a fresh operating point, whoever asks, and what the meter ends
// at stays within the internal load's 100 W and the regulator's 60 W.
#include "bench/meter_channel.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

struct Channel : ::testing::Test {
    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench bench{clock, 3};
    SimBackend usb{bench};
    t_efficiency_meter driver{usb};
    MeterChannel channel;
    QStringList cuts;

    void SetUp() override
    {
        bench.set_noise(0);
        bench.add_meter();
        driver.discover();
        ASSERT_EQ(driver.meter_count(), 1);
        channel.attach(&driver, 0);
        QObject::connect(&channel, &MeterChannel::limit_cut, [this](int n, const QString &what) {
            cuts << QStringLiteral("%1: %2").arg(n).arg(what);
        });
    }

    SimMeter &sim() { return bench.meter(0); }

    // The operating point the meter is at now, read through the link like any measurement.
    struct Power {
        double load, regulator; // W
    };
    Power measured_power()
    {
        EXPECT_TRUE(channel.measure_now());
        const t_efficiency_meter_setup &s = channel.wanted();
        return {s.v2 * s.i2, sim().state().regulator_voltage * s.i1};
    }
};

TEST_F(Channel, ProgramChangesEndWithinThePowerLimits)
{
    using Step = std::function<void(MeterChannel &)>;
    auto set = [](ChannelSetting what, double value) {
        return [what, value](MeterChannel &c) {
            const ChannelChange r = c.change(what, value, ChangeOrigin::program);
            EXPECT_TRUE(r.accepted) << r.problem.toStdString();
        };
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool cut; // a limit had to act
    };
    const Case cases[] = {
        {"30 A with no earlier measurement", {set(ChannelSetting::load_current, 30)}, true},
        {"output voltage raised after a measurement, then 20 A",
         {[](MeterChannel &c) { ASSERT_TRUE(c.measure_now()); }, set(ChannelSetting::vout1, 5),
          set(ChannelSetting::load_current, 20)},
         true},
        {"regulator at 4 V first, then the load brought up to 100 W",
         {set(ChannelSetting::regulator_voltage, 4), set(ChannelSetting::load_current, 20)},
         true},
        {"load at 100 W first, then the regulator to 4 V",
         {set(ChannelSetting::load_current, 20), set(ChannelSetting::regulator_voltage, 4)},
         true},
        {"load raised under a set load, then the output voltage raised",
         {set(ChannelSetting::load_current, 15), set(ChannelSetting::vout1, 4)},
         true},
        {"well within both limits", {set(ChannelSetting::load_current, 2), set(ChannelSetting::regulator_voltage, 1)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        channel.wanted() = t_efficiency_meter_setup{};
        driver.set_load_current(0);
        driver.set_regulator(0);
        driver.set_vout(0, 0);
        driver.set_vout(1, 0);
        clock.advance_ms(5000); // the readings of the case before are old
        cuts.clear();
        for (const Step &step : c.steps)
            step(channel);
        const Power p = measured_power();
        EXPECT_LE(p.load, 100.0 + 1e-3); // within the reading resolution of the cut
        EXPECT_LE(p.regulator, 60.06 * 1.02); // the cut's I1 moves a little once the cut is sent
        EXPECT_EQ(!cuts.isEmpty(), c.cut) << cuts.join(" | ").toStdString();
        // The record says what the meter holds.
        EXPECT_NEAR(sim().state().load_current, channel.wanted().load_current, 1e-6);
        EXPECT_NEAR(sim().state().regulator_voltage, channel.wanted().regulator_voltage, 1e-5);
    }
}

TEST_F(Channel, RefusedValuesChangeNothingAndSendNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ChannelSetting what;
        double value;
        const char *problem;
    };
    const Case cases[] = {
        {ChannelSetting::load_current, nan, "nan is not a number"},
        {ChannelSetting::load_current, 31, "31 is outside the range 0 to 30 A"},
        {ChannelSetting::load_current, -0.5, "-0.5 is outside the range 0 to 30 A"},
        {ChannelSetting::regulator_voltage, 4.5, "4.5 is outside the range 0 to 4 V"},
        {ChannelSetting::regulator_voltage, std::numeric_limits<double>::infinity(), "inf is not a number"},
        {ChannelSetting::vout2, 6, "6 is outside the range 0 to 5 V"},
    };
    for (const ChangeOrigin origin : {ChangeOrigin::panel, ChangeOrigin::program}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.problem);
            sim().clear_log();
            const t_efficiency_meter_setup before = channel.wanted();
            const ChannelChange r = channel.change(c.what, c.value, origin);
            EXPECT_FALSE(r.accepted);
            EXPECT_EQ(r.problem.toStdString(), c.problem);
            EXPECT_TRUE(sim().bytes_written().empty());
            EXPECT_EQ(channel.wanted().load_current, before.load_current);
            EXPECT_EQ(channel.wanted().regulator_voltage, before.regulator_voltage);
            EXPECT_EQ(channel.wanted().voltage2, before.voltage2);
            EXPECT_FALSE(channel.wanted().load_changed || channel.wanted().regulator_changed ||
                         channel.wanted().voltages_changed);
        }
    }
}

TEST_F(Channel, APanelChangeIsCutByTheApplyStepAtTheReadingsOfItsTick)
{
    // A panel edit only marks the setting; the apply step's value is cut at the latest readings.
    sim().clear_log();
    const ChannelChange r = channel.change(ChannelSetting::load_current, 30, ChangeOrigin::panel);
    EXPECT_TRUE(r.accepted);
    EXPECT_TRUE(channel.wanted().load_changed);
    EXPECT_TRUE(sim().bytes_written().empty());
    EXPECT_FALSE(channel.readings_fresh());
    ASSERT_TRUE(channel.measure_now());
    EXPECT_TRUE(channel.readings_fresh());
    EXPECT_NEAR(channel.load_current_to_send(), 100.0 / channel.wanted().v2, 1e-9);
    EXPECT_TRUE(channel.wanted().load_limited);
    ASSERT_EQ(cuts.size(), 1);
    EXPECT_TRUE(cuts[0].startsWith("1: load current cut to 20 A by the 100 W limit")) << cuts[0].toStdString();
}

TEST_F(Channel, TheGuardCutsWhatTheOperatingPointPutOverALimitBetweenCalls)
{
    // 19 A at 5 V: 95 W. The output voltage then rises behind the channel's back (another
    // meter's control voltage, the converter itself), and the guard catches it at its next pass.
    ASSERT_TRUE(channel.change(ChannelSetting::load_current, 19, ChangeOrigin::program).accepted);
    EXPECT_TRUE(cuts.isEmpty());
    driver.set_vout(0, 2); // V2 = 6 V: 114 W
    channel.outputs_sent();
    EXPECT_TRUE(channel.guard());
    EXPECT_LE(measured_power().load, 100.0 + 1e-3);
    EXPECT_EQ(cuts.size(), 1);
    // Nothing over: the guard cuts nothing.
    clock.advance_ms(2000);
    EXPECT_FALSE(channel.guard());
}

} // namespace
