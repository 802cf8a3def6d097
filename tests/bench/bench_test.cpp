// The bench without widgets, on the simulated bench through the real byte path and a
// QCoreApplication only: discovery and rebuilds, the measuring ticks, a sweep from its settings
// to its rows and back to its start value, power limits told from the ticks, and the safe
// state counted from what the meters acknowledged.
#include "bench/bench.h"
#include "bench/meter_cycle.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include "bench/sweep_record.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Members are constructed in declaration order. The clock exists before ScopedClock and SimBench
// take it, and the simulator exists before SimBackend. bench is declared last, so it is destroyed
// first, while the backend it uses is still alive.
struct BenchCore : ::testing::Test {
    QTemporaryDir config;
    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench sim{clock, 7};
    SimBackend usb{sim};
    std::unique_ptr<Bench> bench;
    QStringList found, cuts, lost;
    std::vector<QStringList> rows;

    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // Zero noise makes the simulated readings deterministic enough for the EXPECT_NEAR bounds
        // below.
        sim.set_noise(0);
        sim.add_meter();
        sim.add_meter();
        bench = std::make_unique<Bench>(usb);
        // The setup file lives in the temporary directory, so the save at shutdown writes only
        // there.
        bench->set_setup_file(config.filePath(QStringLiteral("PX2400.ini")));
        // The signal's meter number is recorded as given. Later checks expect "3 " for the third
        // meter found and "1: " for a cut on channel 0, so the numbers start at 1.
        QObject::connect(bench.get(), &Bench::meter_found, [this](int n, const QString &serial) {
            found << QStringLiteral("%1 %2").arg(n).arg(serial);
        });
        QObject::connect(bench.get(), &Bench::meter_lost, [this](const QString &serial) { lost << serial; });
        QObject::connect(bench.get(), &Bench::limit_cut, [this](int n, const QString &what) {
            cuts << QStringLiteral("%1: %2").arg(n).arg(what);
        });
        QObject::connect(bench.get(), &Bench::point_recorded, [this](const QStringList &cells) { rows.push_back(cells); });
    }

    // Ticks without advancing the manual clock. The plug and unplug test advances the clock
    // itself.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            bench->tick();
    }
};

TEST_F(BenchCore, FindsTheMetersAndMeasuresThemEveryTickWithoutAnyWidget)
{
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    // A single tick is enough to discover both simulated meters and enter the measuring state.
    ticks(1);
    ASSERT_EQ(bench->meter_count(), 2);
    EXPECT_EQ(bench->state(), BenchState::measuring);
    EXPECT_EQ(bench->meters(), (QStringList{QString::fromStdString(sim.meter(0).serial_number()),
                                            QString::fromStdString(sim.meter(1).serial_number())}));
    EXPECT_EQ(found.size(), 2);
    int updates = 0;
    // Connected only after the first tick, so exactly the three ticks below are counted.
    QObject::connect(bench.get(), &Bench::readings_updated, [&] { ++updates; });
    ticks(3);
    EXPECT_EQ(updates, 3);
    // The simulated converter gives 12 V less the regulator on V1; a reading was taken now.
    const MeterReadings r = bench->readings(1);
    EXPECT_NEAR(r.v1, 12.0, 0.5);
    EXPECT_EQ(r.time_ms, bench->channel(1).readings_time_ms());
    EXPECT_TRUE(bench->channel(1).readings_fresh());
    EXPECT_TRUE(bench->measure_all());
}

TEST_F(BenchCore, APanelEditOverThePowerLimitIsCutAtTheNextTick)
{
    ticks(3);
    ASSERT_EQ(bench->meter_count(), 2);
    // The 30 A request is accepted when asked, even though it exceeds the power limit. The cut
    // happens at a later tick, not at the edit.
    const ChannelChange asked = bench->channel(0).change(ChannelSetting::load_current, 30, ChangeOrigin::panel);
    ASSERT_TRUE(asked.accepted);
    ticks(3);
    const SimMeterState &meter = sim.meter(0).state();
    const MeterReadings r = bench->readings(0);
    // The product V2 × load current must not exceed 100 W, allowing for floating-point rounding.
    EXPECT_LE(r.v2 * meter.load_current, 100.0 + 1e-6);
    EXPECT_LT(meter.load_current, 30.0);
    ASSERT_FALSE(cuts.isEmpty());
    EXPECT_TRUE(cuts.first().startsWith(QStringLiteral("1: "))) << cuts.first().toStdString();
}

TEST_F(BenchCore, ASweepRecordsEveryPointAndBringsTheOutputBackToItsStart)
{
    ticks(2);
    SweepRequest request;
    // A linear sweep of the internal load from 0.5 A to 2.5 A in four steps, on the second meter
    // (index 1).
    request.settings.source = sweep_internal_load;
    request.settings.start = 0.5;
    request.settings.end = 2.5;
    request.settings.steps = 4;
    request.settings.log = false;
    request.sweep_meter = 1;
    QStringList header;
    QObject::connect(bench.get(), &Bench::sweep_started, [&](const QStringList &h) { header = h; });
    // run_sweep returns an empty string on success and runs the sweep to its end, since the state
    // is idle afterwards.
    EXPECT_EQ(bench->run_sweep(request), QString());
    EXPECT_EQ(bench->state(), BenchState::idle);
    // Four leading columns plus four per meter: 4 + 4 × 2 = 12.
    ASSERT_EQ(header.size(), 4 + 4 * 2);
    EXPECT_EQ(header.at(1), QStringLiteral("Internal Load (A)"));
    // Each meter's columns in V1, I1, V2, I2 order, as its rows carry them, numbered across
    // meters: the second meter's are V3, I3, V4, I4.
    EXPECT_EQ(header.mid(4, 4), (QStringList{"V1", "I1", "V2", "I2"}));
    EXPECT_EQ(header.mid(8, 4), (QStringList{"V3", "I3", "V4", "I4"}));
    // The step is (2.5 − 0.5) / 4 = 0.5, and both ends are recorded, so there are five rows.
    ASSERT_EQ(rows.size(), 5u); // 0.5, 1.0 ... 2.5
    double previous = 0;
    for (const QStringList &cells : rows) {
        ASSERT_EQ(cells.size(), header.size());
        EXPECT_EQ(cells.at(0), QStringLiteral("1"));
        double x = 0, i2 = 0;
        ASSERT_TRUE(read_cell_number(cells.at(1), x));
        // Column 4 + 4 + 3 = 11 is the last of the second meter's four columns.
        ASSERT_TRUE(read_cell_number(cells.at(4 + 4 + 3), i2)); // meter 2's I2
        EXPECT_GT(x, previous);
        // The swept load current should appear as the second meter's I2 reading, within 0.05 A.
        EXPECT_NEAR(i2, x, 0.05);
        previous = x;
    }
    EXPECT_NEAR(previous, 2.5, 0.05);
    // The swept load goes back to the start value; the other meter was never moved.
    ticks(2);
    EXPECT_NEAR(sim.meter(1).state().load_current, 0.5, 1e-3);
    EXPECT_EQ(sim.meter(0).state().load_current, 0.0);
}

TEST_F(BenchCore, SweepSettingsThatCannotEndAreRefusedBeforeAnythingMoves)
{
    ticks(2);
    SweepRequest request;
    request.settings.source = sweep_internal_load;
    request.settings.start = 0; // a log sweep from 0 never gets anywhere
    request.settings.log = true;
    // start_sweep returns a non-empty reason when it refuses a request.
    EXPECT_FALSE(bench->start_sweep(request).isEmpty());
    request.settings.log = false;
    // Only meters 0 and 1 exist, so meter 7 is refused.
    request.sweep_meter = 7;
    EXPECT_FALSE(bench->start_sweep(request).isEmpty());
    ticks(2);
    // After the refusals the bench is still measuring and no rows were recorded, so nothing
    // started.
    EXPECT_EQ(bench->state(), BenchState::measuring);
    EXPECT_TRUE(rows.empty());
}

TEST_F(BenchCore, AMeterUnpluggedMidSweepEndsItWithTheReason)
{
    ticks(2);
    SweepRequest request;
    request.settings.source = sweep_internal_load;
    request.settings.start = 0.1;
    request.settings.end = 3;
    // 200 steps keep the sweep running well past the six ticks before the unplug.
    request.settings.steps = 200;
    request.settings.log = false;
    ASSERT_EQ(bench->start_sweep(request), QString());
    QString reason;
    bool ended = false;
    QObject::connect(bench.get(), &Bench::sweep_ended, [&](const QString &why) {
        ended = true;
        reason = why;
    });
    ticks(6);
    ASSERT_FALSE(rows.empty());
    sim.unplug(sim.meter(1));
    // Bounded at 20 ticks, so a sweep that never ends fails the test instead of hanging it.
    for (int i = 0; i < 20 && !ended; ++i)
        bench->tick();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Sweep ended"))) << reason.toStdString();
}

TEST_F(BenchCore, AMeterPluggedInIsFoundAndOneUnpluggedIsLost)
{
    ticks(2);
    ASSERT_EQ(bench->meter_count(), 2);
    sim.add_meter();
    // Each tick advances the clock by 5 ms. Up to 400 ticks allow 2 s of simulated time for the
    // new meter to be found.
    for (int i = 0; i < 400 && bench->meter_count() != 3; ++i) {
        clock.advance_ms(5);
        bench->tick();
    }
    ASSERT_EQ(bench->meter_count(), 3);
    EXPECT_TRUE(found.last().startsWith(QStringLiteral("3 ")));
    // Relies on the bench listing meters in the simulator's order, so this serial is the one that
    // will be unplugged.
    const QString second = bench->meters().at(1);
    sim.unplug(sim.meter(1));
    for (int i = 0; i < 400 && bench->meter_count() != 2; ++i) {
        clock.advance_ms(5);
        bench->tick();
    }
    ASSERT_EQ(bench->meter_count(), 2);
    EXPECT_EQ(lost, QStringList{second});
}

TEST_F(BenchCore, TheSafeStateCountsOnlyAcknowledgedMeters)
{
    ticks(2);
    // Both meters are moved away from zero, so making them safe has something to undo.
    ASSERT_TRUE(bench->channel(0).change(ChannelSetting::vout1, 3, ChangeOrigin::program).accepted);
    ASSERT_TRUE(bench->channel(1).change(ChannelSetting::load_current, 1, ChangeOrigin::program).accepted);
    const QString first = bench->meters().at(0), second = bench->meters().at(1);
    sim.unplug(sim.meter(1));
    // One entry per known meter, in order. The unplugged meter is included but is not confirmed
    // and carries a problem text.
    const std::vector<MeterSafeState> states = bench->make_all_safe();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].serial, first);
    EXPECT_TRUE(states[0].confirmed) << states[0].problem.toStdString();
    EXPECT_EQ(states[1].serial, second);
    EXPECT_FALSE(states[1].confirmed);
    EXPECT_FALSE(states[1].problem.isEmpty());
    EXPECT_NEAR(sim.meter(0).state().vout1, 0.0, 1e-9); // a wire-float zero
    EXPECT_FALSE(bench->all_meters_confirmed_safe());
    // One line for each unconfirmed meter, then a summary that counts only the confirmed meters.
    EXPECT_EQ(bench->safe_state_lines(),
              (QStringList{QStringLiteral("meter %1: not confirmed safe (%2)").arg(second, states[1].problem),
                           QStringLiteral("shutdown complete: 1 meter(s) safe")}));
}

TEST_F(BenchCore, TheShutdownLeavesEveryMeterSafeSuspendedAndItsSettingsSaved)
{
    ticks(2);
    ASSERT_TRUE(bench->channel(1).change(ChannelSetting::load_current, 2, ChangeOrigin::program).accepted);
    ASSERT_TRUE(bench->channel(1).change(ChannelSetting::regulator_voltage, 1, ChangeOrigin::program).accepted);
    bool finished = false;
    QObject::connect(bench.get(), &Bench::shutdown_finished, [&] { finished = true; });
    // The shutdown completes before it returns, because shutdown_finished has already been seen by
    // the next line.
    bench->shutdown();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(bench->all_meters_confirmed_safe());
    EXPECT_EQ(bench->safe_state_lines(), QStringList{QStringLiteral("shutdown complete: 2 meter(s) safe")});
    for (SimMeter *meter : sim.meters()) {
        EXPECT_NEAR(meter->state().load_current, 0.0, 1e-9);
        EXPECT_NEAR(meter->state().regulator_voltage, 0.0, 1e-9);
        EXPECT_TRUE(meter->state().suspended);
    }
    // The settings were saved to the setup file chosen in SetUp.
    EXPECT_TRUE(QFile::exists(bench->setup_file_name()));
    const int before = bench->tick_statistics().count();
    // The tick count must not change, so a tick after the shutdown does nothing.
    bench->tick(); // no tick after the shutdown
    EXPECT_EQ(bench->tick_statistics().count(), before);
}

} // namespace
