// The meter functions against two simulated meters through the real byte path: the bytes each
// call puts on the wire, the results and record changes, and every refusal (nothing sent).
#include "../meter/wire_bytes.h"
#include "bench/meter_channel.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "meter/protocol.h"
#include "script/meter_functions.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mp = meter_protocol;
using px::basic::Value;

namespace {

// Drives the registered meter script functions against two simulated meters on a manual clock and
// checks, call by call, the bytes each meter receives, the results written back into the argument
// array, the record and panel changes, and the refusals. The fixture builds the clock, bench,
// backend and driver in that order, attaches one MeterChannel per meter and registers the
// functions with a view whose callbacks only log what the functions ask of the window. Each test
// calls a function through call(), then reads and clears a meter's write log with sent(), so each
// check sees only the bytes of the calls since its last look. hand_wire and hw rebuild wire words
// by hand, so the last two tests do not lean on the protocol helpers.
Bytes digits(std::initializer_list<std::uint8_t> d) { return Bytes(d); }

struct MeterFunctions : ::testing::Test {
    // Members are built in declaration order, so the clock exists before ScopedClock takes it and
    // before the bench, backend and driver are made from one another; reordering these lines would
    // hand a constructor an unbuilt object.
    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench bench{clock, 5};
    SimBackend usb{bench};
    t_efficiency_meter driver{usb};
    // One channel per simulated meter, index 0 for meter 1; SetUp attaches each to the driver, and
    // the view hands out channels[n - 1] for meter n.
    MeterChannel channels[2];
    // Meter n's wanted settings and readings, as setups[n - 1].
    struct Setups {
        MeterChannel *channels;
        t_efficiency_meter_setup &operator[](int i) { return channels[i].wanted(); }
    } setups{channels};
    ScriptFunctionRegistry registry;

    // Logs of what the functions asked of the window: pauses gets each refusal text, announcements
    // each limit cut a channel reports, refreshes one tag per panel or PWM refresh, shown each
    // reading set with its 1-based meter number, and events counts process_events calls.
    QStringList pauses, announcements, refreshes;
    std::vector<std::pair<int, MeterReadings>> shown;
    int events = 0;

    void SetUp() override
    {
        // With noise at zero the simulated readings are steady, so tolerances such as V2 within
        // 1e-4 of 5.65 hold on every run.
        bench.set_noise(0);
        bench.add_meter();
        bench.add_meter();
        // Discovery must find both meters before any channel is attached; a failed count stops
        // SetUp before the view is built.
        driver.discover();
        ASSERT_EQ(driver.meter_count(), 2);
        MeterScriptView view;
        // Only meters 1 and 2 exist to the functions; the refusal test relies on meter numbers 0,
        // 3, 5 and -1 falling outside this count.
        view.meter_count = [] { return 2; };
        view.driver = [this] { return &driver; };
        for (int i = 0; i < 2; ++i) {
            channels[i].attach(&driver, i);
            // Each limit cut is logged as "meter: text", the form the power-limit test compares.
            QObject::connect(&channels[i], &MeterChannel::limit_cut, [this](int n, const QString &what) {
                announcements << QStringLiteral("%1: %2").arg(n).arg(what);
            });
        }
        view.channel = [this](int n) { return &channels[n - 1]; };
        view.refresh_load = [this](int n) { refreshes << QStringLiteral("load %1").arg(n); };
        view.refresh_regulator = [this](int n) { refreshes << QStringLiteral("regulator %1").arg(n); };
        view.refresh_setup = [this](int n) { refreshes << QStringLiteral("setup %1").arg(n); };
        view.pwm_changed = [this](int n) { refreshes << QStringLiteral("pwm %1").arg(n); };
        view.show_readings = [this](int n, const MeterReadings &r) { shown.emplace_back(n, r); };
        view.process_events = [this] { ++events; };
        view.pause_with_message = [this](const QString &text) { pauses << text; };
        register_meter_functions(registry, std::move(view));
        // Discovery wrote to both meters; reading the logs here empties them, so each test starts
        // with silent wires.
        sent(0), sent(1);
    }

    SimMeter &sim(int meter) { return bench.meter(meter); }

    // Bytes the host wrote to meter (0-based) since the last look.
    Bytes sent(int meter)
    {
        Bytes b = sim(meter).bytes_written();
        sim(meter).clear_log();
        return b;
    }

    // Calls a function as the engine does: the upper-case name and the argument array.
    Value call(const char *name, std::vector<Value> &args)
    {
        // The registry is searched by the lower-case name while the callback gets the upper-case
        // one, as the engine passes it. args goes by reference because measuring functions write
        // their results into it and tests read them back from the same vector. An unknown name
        // fails the test and yields an empty Value.
        const ScriptFunctionRegistry::Entry *e = registry.find(QString::fromLatin1(name));
        EXPECT_NE(e, nullptr) << name;
        if (!e)
            return Value();
        return e->callback(QString::fromLatin1(name).toUpper(), args);
    }
    // Lets a braced list serve as the arguments when the results are not read afterwards.
    Value call(const char *name, std::vector<Value> &&args) { return call(name, args); }
};

// Stands for an argument left empty. The cases show what each function makes of it: range 0,
// sample-rate byte 0xF0, current or regulator voltage 0, full scale 5 V, heatsink points 26 and
// 30, and as a meter number, meter 0, which is refused.
const Value null = Value::null();

TEST_F(MeterFunctions, EveryFunctionIsRegisteredWithItsDeclaredParameters)
{
    const ScriptFunctionRegistry::Entry *pulse = registry.find(QStringLiteral("measure_current_pulse"));
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->parameter_names,
              (QStringList{"meter_number", "delay", "load_current", "voltage1", "voltage2", "current1", "current2"}));
    // The count covers every registered function, so adding or dropping one must change this
    // number.
    EXPECT_EQ(registry.entries().size(), 33u);
    EXPECT_EQ(registry.find(QStringLiteral("get_load_heatsink_temperature"))->declaration,
              QStringLiteral("function get_load_heatsink_temperature(meter_number:integer):extended"));
}

TEST_F(MeterFunctions, EachCallPutsTheMeterCommandOnTheWire)
{
    struct Case {
        const char *name;
        std::vector<Value> args;
        int meter; // 0-based: the meter that must get the bytes
        Bytes bytes;
    };
    // Out-of-range arguments here are clamped, not refused: range 9 goes out as 7 and -3 as 0,
    // output volts 7 as 5 and -2 as 0. Load currents go as eight decimal digits, tens and units
    // then six places, so 0.4321 A is 0,0,4,3,2,1,0,0. Sample rates 4 and 10 give 0x70 and 0x10;
    // 1, 11 and 0 give 0xF0. A pulse time follows command 9 as high then low byte, so 300 ms is 1,
    // 44 (256 + 44).
    const std::vector<Case> cases = {
        {"current_meter1_autorange_on", {1}, 0, {101}},
        {"current_meter1_autorange_off", {1}, 0, {102}},
        {"current_meter2_autorange_on", {2}, 1, {59}},
        {"current_meter2_autorange_off", {1}, 0, {60}},
        {"set_current_meter1_range", {1, 9}, 0, {96, 7}},
        {"set_current_meter1_range", {1, 3}, 0, {96, 3}},
        {"set_current_meter2_range", {2, -3}, 1, {54, 0}},
        {"set_current_meter2_range", {1, null}, 0, {54, 0}},
        {"set_measurement_sample_rate", {1, 11}, 0, {69, 0xF0}},
        {"set_measurement_sample_rate", {1, 1}, 0, {69, 0xF0}},
        {"set_measurement_sample_rate", {1, 4}, 0, {69, 0x70}},
        {"set_measurement_sample_rate", {1, null}, 0, {69, 0xF0}},
        {"set_autorange_sample_rate", {2, 10}, 1, {71, 0x10}},
        {"set_autorange_sample_rate", {1, 0}, 0, {71, 0xF0}},
        {"enable_current_load", {1}, 0, {53, 1}},
        {"disable_current_load", {2}, 1, {53, 0}},
        // Currents and regulator voltages that cannot reach a power limit at any reading: no
        // measurement goes first (the limits have their own test below).
        {"set_load_current", {1, 0.4321}, 0, cat({{52}, digits({0, 0, 4, 3, 2, 1, 0, 0})})},
        {"set_load_current", {2, null}, 1, cat({{52}, digits({0, 0, 0, 0, 0, 0, 0, 0})})},
        {"set_regulator", {1, 1.5}, 0, cat({{17}, wire(1.5)})},
        {"set_regulator", {1, 1.75}, 0, cat({{17}, wire(1.75)})},
        {"set_regulator", {1, null}, 0, cat({{17}, wire(0)})},
        {"set_vout_1", {1, 7}, 0, cat({{114, 0}, wire(5)})},
        {"set_vout_1", {1, 2.25}, 0, cat({{114, 0}, wire(2.25)})},
        {"set_vout_2", {1, -2}, 0, cat({{114, 1}, wire(0)})},
        {"set_vout_2", {2, null}, 1, cat({{114, 1}, wire(0)})},
        // 60, 102, 114 channel volts, 9 ms, 114 channel 0 V, 59, 101
        {"pulse_vout", {1, 3, 2.5, 10}, 0, cat({{60, 102, 114, 1}, wire(2.5), {9, 0, 10, 114, 1}, wire(0), {59, 101}})},
        {"pulse_vout", {1, 2, 7, 300}, 0, cat({{60, 102, 114, 1}, wire(5), {9, 1, 44, 114, 1}, wire(0), {59, 101}})},
        {"pulse_vout", {1, 1, -1, 10}, 0, cat({{60, 102, 114, 0}, wire(0), {9, 0, 10, 114, 0}, wire(0), {59, 101}})},
        {"pulse_vout", {2, null, null, null}, 1, cat({{60, 102, 114, 0}, wire(5), {9, 0, 1, 114, 0}, wire(0), {59, 101}})},
        {"enable_pwm_clock", {1}, 0, {120}},
        {"disable_pwm_clock", {1}, 0, {119}},
        {"identify", {2}, 1, {7}},
        {"get_load_heatsink_temperature", {1}, 0, {42, 0}},
        {"get_regulator_heatsink_temperature", {1}, 0, {42, 1}},
        {"calibrate_v1_offset", {1}, 0, {80}},
        {"calibrate_v2_offset", {1}, 0, {81}},
        {"calibrate_v1_fullscale", {1, null}, 0, cat({{82}, wire(5)})},
        {"calibrate_v2_fullscale", {1, 4.5}, 0, cat({{83}, wire(4.5)})},
        {"calibrate_load_heatsink_1", {1, null}, 0, cat({{40, 0}, wire(26)})},
        {"calibrate_regulator_heatsink_1", {1, 24}, 0, cat({{40, 1}, wire(24)})},
        {"calibrate_load_heatsink_2", {1, null}, 0, cat({{41, 0}, wire(30)})},
        {"calibrate_regulator_heatsink_2", {2, 45}, 1, cat({{41, 1}, wire(45)})},
        {"save_calibration", {1}, 0, {85}},
        {"measure", {1, 0.0, 0.0, 0.0, 0.0}, 0, {74}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> args = c.args;
        const int before = events;
        // Each case works on its own copy of the arguments, since call may write results back into
        // them.
        call(c.name, args);
        EXPECT_EQ(sent(c.meter), c.bytes);
        EXPECT_EQ(sent(1 - c.meter), Bytes{}) << "the other meter hears nothing";
        EXPECT_EQ(sim(c.meter).queued(), 0u) << "every reply byte was read";
        EXPECT_EQ(events - before, 1) << "window events are handled once per call";
        EXPECT_FALSE(driver.error()) << driver.error_text();
    }
    // No case is refused and none reaches a power limit, so neither log may have grown.
    EXPECT_EQ(pauses, QStringList());
    EXPECT_EQ(announcements, QStringList());
}

TEST_F(MeterFunctions, PwmAndClockSettingsAreLimitedAndSentFromTheRecord)
{
    struct Case {
        const char *name;
        std::vector<Value> args;
        std::uint8_t source;
        double frequency, duty, volts; // as the meter received them
    };
    // The pairs show the limits: 20 Hz goes out as 50 and 20000 as 10000, duty 2 as 1 and -1 as 0,
    // 9 V as 5.5 and 0 V as 1.2; an empty PWM call gives 100 Hz, duty 0 and 3.3 V. The clock goes
    // from 10 Hz to 1000 and from 1e9 to 5e7, always with duty 0.
    const std::vector<Case> cases = {
        {"set_pwm", {1, 20, 2, 9}, 1, 50, 1, 5.5},
        {"set_pwm", {1, 20000, -1, 0}, 1, 10000, 0, 1.2},
        {"set_pwm", {1, 1000, 0.25, 2.5}, 1, 1000, 0.25, 2.5},
        {"set_pwm", {1, null, null, null}, 1, 100, 0, 3.3},
        {"set_clock", {1, 10, 1}, 0, 1000, 0, 1.2},
        {"set_clock", {1, 1e9, 6}, 0, 5e7, 0, 5.5},
        {"set_clock", {1, 250000, 3}, 0, 250000, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.frequency);
        call(c.name, std::vector<Value>(c.args));
        const Bytes bytes = sent(0);
        // Whichever source is chosen, the call sends command 110 followed by the whole block.
        ASSERT_EQ(bytes.size(), 1 + mp::pwm_clock_block_length);
        EXPECT_EQ(bytes[0], 110);
        const SimMeterState &m = sim(0).state();
        EXPECT_EQ(m.pwm_source, c.source);
        EXPECT_TRUE(m.pwm_enabled);
        // Only the chosen source's frequency is compared, PWM for source 1 and clock for source 0;
        // the meter gets it as a wire float, hence the relative tolerance, while the record below
        // must hold it exactly.
        EXPECT_NEAR(c.source == 1 ? m.pwm_frequency : m.pwm_clock_frequency, c.frequency, c.frequency * 1e-6);
        EXPECT_NEAR(m.pwm_duty_cycle, c.duty, 1e-6);
        EXPECT_NEAR(m.pwm_voltage, c.volts, 1e-6);
        EXPECT_EQ(sim(0).queued(), 0u);
        const t_efficiency_meter_setup &s = setups[0];
        EXPECT_EQ(s.pwm_source, c.source);
        EXPECT_TRUE(s.pwm_output_enabled);
        EXPECT_EQ(c.source == 1 ? s.pwm_frequency : s.pwm_clock_frequency, c.frequency);
        EXPECT_EQ(s.pwm_duty_cycle, c.duty);
        EXPECT_EQ(s.pwm_voltage, c.volts);
    }
    // Each set_pwm or set_clock call refreshes the PWM panel once.
    EXPECT_EQ(refreshes.count(QStringLiteral("pwm 1")), int(cases.size()));
    EXPECT_EQ(pauses, QStringList());
}

TEST_F(MeterFunctions, MeasureRoundsTheReadingsAndShowsThemOnThePanel)
{
    // Regulator, output and load are set first, so the measurement has a non-zero operating point
    // and the load is enabled.
    call("set_regulator", {1, 1.7});
    call("set_vout_1", {1, 1.3});
    call("set_load_current", {1, 0.0123456789});
    // The four 7.0 values are outputs: measure overwrites args[1] to args[4] with V1, V2, I1 and
    // I2.
    std::vector<Value> args{1, 7.0, 7.0, 7.0, 7.0};
    call("measure", args);
    EXPECT_EQ(sent(0).back(), 74) << "the load is enabled in the record";

    // The record holds the readings as read; the program gets them rounded to 4 and 6
    // decimal places.
    const t_efficiency_meter_setup &s = setups[0];
    const double raw[] = {s.v1, s.v2, s.i1, s.i2};
    const int places[] = {4, 4, 6, 6};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A result passes when, scaled by 10 to the number of places, it is whole and lies within
        // half a last-place unit of the raw reading; with 4 places a raw 5.65012 must come back as
        // 5.6501.
        const double got = args[std::size_t(i + 1)].toDouble();
        const double scaled = got * std::pow(10.0, places[i]);
        EXPECT_NEAR(scaled, std::round(scaled), 1e-6) << "a whole number of the last place";
        EXPECT_LE(std::abs(got - raw[i]), 0.5 * std::pow(10.0, -places[i]) + 1e-12);
        // A zero reading would pass both checks trivially, so each raw value must be non-zero.
        EXPECT_NE(raw[i], 0.0);
    }
    EXPECT_NEAR(s.v2, 5.65, 1e-4); // 5 V + 0.5 x 1.3 V
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, 1);
    // The panel gets the rounded values the program gets, not the raw ones in the record.
    EXPECT_EQ(shown[0].second.voltage1, args[1].toDouble());
    EXPECT_EQ(shown[0].second.current2, args[4].toDouble());

    setups[1].load_enabled = false; // current-meter mode measures with command 67
    call("measure", {2, 0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(sent(1), Bytes{67});
    EXPECT_EQ(pauses, QStringList());
}

TEST_F(MeterFunctions, RoundingIsToTheNearestWithTiesToEven)
{
    struct Case {
        double value;
        int places;
        double expected;
    };
    // 0.00125 and 0.00135 sit halfway at 4 places and go to the even last digit, 0.0012 and
    // 0.0014. 1.125e-6 at 6 places is 1.125 units and goes down to 0.000001, and 2.5e-5 at 4
    // places is a quarter unit, so 0.
    const Case cases[] = {
        {1.23456789, 4, 1.2346},   {0.0123456789, 6, 0.012346}, {-1.23456789, 4, -1.2346},
        {0.00125, 4, 0.0012},      {0.00135, 4, 0.0014},        {1.125e-6, 6, 0.000001},
        {2.5e-5, 4, 0.0},          {12.0, 4, 12.0},             {3e-7, 6, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(round_to_places(c.value, c.places), c.expected) << c.value;
}

TEST_F(MeterFunctions, PulsedMeasurementLeavesTheLoadAtZero)
{
    // Setting 2 A first shows that the pulse ends at zero rather than back at the set current; the
    // sent and clear calls drop that setting's bytes and refresh.
    call("set_load_current", {1, 2});
    sent(0);
    refreshes.clear();
    // For measure_current_pulse the results land in args[3] to args[6]; args[1] is the delay and
    // args[2] the pulse current.
    std::vector<Value> args{1, 20, 0.5, 7.0, 7.0, 7.0, 7.0};
    call("measure_current_pulse", args);
    // The protocol's pulse sequence for 20 ms at 0.5 A, then a plain set of the load to 0 A:
    // command 52 with eight zero digits.
    EXPECT_EQ(sent(0), cat({mp::pulse_measurement_sequence(20, 0.5), {52}, digits({0, 0, 0, 0, 0, 0, 0, 0})}));
    EXPECT_EQ(sim(0).queued(), 0u);
    EXPECT_EQ(args[6].toDouble(), 0.5) << "current2 is the programmed current";
    EXPECT_GT(args[1].toDouble(), 0.0);
    EXPECT_NEAR(sim(0).state().load_current, 0, 1e-12);
    EXPECT_EQ(setups[0].load_current, 0.0);
    EXPECT_EQ(setups[0].panel_current, 0.0);
    EXPECT_EQ(refreshes, QStringList{QStringLiteral("load 1")});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second.current2, 0.5);
}

TEST_F(MeterFunctions, RecordsAndPanelsFollowTheSettings)
{
    // A load setting goes into both the record and the panel field.
    call("set_load_current", {2, 1.5});
    EXPECT_EQ(setups[1].load_current, 1.5);
    EXPECT_EQ(setups[1].panel_current, 1.5);
    call("set_regulator", {1, 3.25});
    EXPECT_EQ(setups[0].regulator_voltage, 3.25);
    call("set_measurement_sample_rate", {1, 3});
    // Measurement rate 3 is stored as 0x80 and autorange rate 9 as 0x20, the same bytes the meters
    // receive.
    EXPECT_EQ(setups[0].measurement_oversample, 0x80);
    call("set_autorange_sample_rate", {2, 9});
    EXPECT_EQ(setups[1].autorange_oversample, 0x20);
    // Refreshes come in call order: load for set_load_current, regulator for set_regulator, setup
    // for each sample-rate call.
    EXPECT_EQ(refreshes, (QStringList{"load 2", "regulator 1", "setup 1", "setup 2"}));
    EXPECT_EQ(sim(1).state().autorange_oversample, 0x20);
    EXPECT_EQ(sim(0).state().measurement_oversample, 0x80);
    EXPECT_NEAR(sim(1).state().load_current, 1.5, 1e-9);

    const Value t = call("get_regulator_heatsink_temperature", {1});
    EXPECT_NEAR(t.toDouble(), sim(0).state().regulator_heatsink_temperature, 0.1);
}

TEST_F(MeterFunctions, PowerLimitsAreJudgedAtAFreshMeasurement)
{
    // Readings the record still holds (30 V out, 20 A in) are not what the meter is at: with
    // no measurement since, the meter is measured first (5 V out, no load), and 5 A is sent.
    setups[0].v2 = 30;
    setups[0].i1 = 20;
    call("set_load_current", {1, 5});
    // Command 74 measures, then command 52 carries 5 A as digits 0,5,0,0,0,0,0,0.
    EXPECT_EQ(sent(0), cat({{74}, {52}, digits({0, 5, 0, 0, 0, 0, 0, 0})}));
    EXPECT_NEAR(setups[0].v2, 5.0, 1e-3);
    EXPECT_FALSE(setups[0].load_limited);

    // 30 A at 5 V would be 150 W: cut to 100 W / 5 V and told. The readings are fresh (a load
    // change does not raise V2), so nothing is measured first.
    call("set_load_current", {1, 30});
    // The expected cut comes from the measured V2, about 5 V, so 100 W gives about 20 A, the
    // figure the first announcement states.
    const double cut = 100.0 / setups[0].v2;
    EXPECT_NEAR(sim(0).state().load_current, cut, 1e-6);
    EXPECT_NEAR(setups[0].load_current, cut, 1e-12);
    EXPECT_NEAR(setups[0].panel_current, cut, 1e-12);
    EXPECT_TRUE(setups[0].load_limited);

    // The regulator at 4 V draws more input current than it did at 0 V: the channel measures
    // the new operating point and cuts the regulator back within 60 W.
    sent(0);
    call("set_regulator", {1, 4});
    // Input power is the meter's regulator voltage times the input current the record holds,
    // bounded by 60.06 W plus 2 percent.
    EXPECT_LE(sim(0).state().regulator_voltage * setups[0].i1, 60.06 * 1.02);
    EXPECT_LT(setups[0].regulator_voltage, 4.0);
    EXPECT_NEAR(sim(0).state().regulator_voltage, setups[0].regulator_voltage, 1e-5);

    // A pulse is cut like a set current.
    sent(0);
    call("measure_current_pulse", {1, 10, 30, 0.0, 0.0, 0.0, 0.0});
    const Bytes pulse = sent(0);
    const Bytes expected_tail = cat({{52}, digits({0, 0, 0, 0, 0, 0, 0, 0})});
    ASSERT_GT(pulse.size(), expected_tail.size());
    // Compared from the end: whatever measure and pulse bytes come first, the pulse must finish by
    // setting the load to 0 A.
    EXPECT_TRUE(std::equal(expected_tail.rbegin(), expected_tail.rend(), pulse.rbegin()));

    // One announcement per cut, in order: the 30 A setting, the regulator, the 30 A pulse.
    ASSERT_EQ(announcements.size(), 3);
    EXPECT_EQ(announcements[0], "1: load current cut to 20 A by the 100 W limit");
    EXPECT_TRUE(announcements[1].startsWith("1: regulator cut to ")) << announcements[1].toStdString();
    EXPECT_TRUE(announcements[2].startsWith("1: load current cut to ")) << announcements[2].toStdString();
    EXPECT_EQ(pauses, QStringList());
}

TEST_F(MeterFunctions, RefusedCallsSendNothingAndPauseWithAMessage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<Value> args;
        const char *message;
    };
    // Unlike the clamped arguments of the first test, these values are refused with a message
    // naming the function, the parameter and the bound; an empty meter number reads as 0.
    const std::vector<Case> cases = {
        {"set_vout_1", {3, 1.0}, "Meter #3 not connected"},
        {"set_vout_1", {0, 1.0}, "Meter #0 not connected"},
        {"identify", {-1}, "Meter #-1 not connected"},
        {"set_regulator", {null, 1.0}, "Meter #0 not connected"},
        {"measure", {3, 7.0, 7.0, 7.0, 7.0}, "Meter #3 not connected. Setting values to 0"},
        {"measure", {0, 7.0, 7.0, 7.0, 7.0}, "Meter #0 not connected. Setting values to 0"},
        {"measure_current_pulse", {5, 10, 1.0, 7.0, 7.0, 7.0, 7.0}, "Meter #5 not connected. Setting values to 0"},
        {"measure", {"x", 7.0, 7.0, 7.0, 7.0}, "measure: meter_number \"x\" is not an integer"},
        {"set_load_current", {1, 1e9}, "set_load_current: current_value 1e+09 is outside the range 0 to 30 A"},
        {"set_load_current", {1, -0.1}, "set_load_current: current_value -0.1 is outside the range 0 to 30 A"},
        {"set_load_current", {1, "abc"}, "set_load_current: current_value \"abc\" is not a number"},
        {"set_load_current", {1, nan}, "set_load_current: current_value is not a finite number"},
        {"measure_current_pulse", {1, 10, 31.0, 7.0, 7.0, 7.0, 7.0},
         "measure_current_pulse: load_current 31 is outside the range 0 to 30 A"},
        {"measure_current_pulse", {1, "soon", 1.0, 7.0, 7.0, 7.0, 7.0},
         "measure_current_pulse: delay \"soon\" is not an integer"},
        {"measure_current_pulse", {1, -1, 1.0, 7.0, 7.0, 7.0, 7.0},
         "measure_current_pulse: delay -1 ms is outside the range 0 to 65535 ms"},
        {"pulse_vout", {1, 1, 2.5, 70000}, "pulse_vout: time 70000 ms is outside the range 0 to 65535 ms"},
        {"set_regulator", {1, 4.5}, "set_regulator: voltage 4.5 is outside the range 0 to 4 V"},
        {"set_regulator", {1, -1.0}, "set_regulator: voltage -1 is outside the range 0 to 4 V"},
        {"set_pwm", {1, -100, 0.5, 3.3}, "set_pwm: frequency -100 Hz is negative"},
        {"set_clock", {1, -1, 2.0}, "set_clock: frequency -1 Hz is negative"},
        {"set_vout_2", {1, nan}, "set_vout_2: value is not a finite number"},
        {"set_current_meter1_range", {1, "high"}, "set_current_meter1_range: range \"high\" is not an integer"},
        {"calibrate_v1_fullscale", {1, "five"}, "calibrate_v1_fullscale: voltage \"five\" is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<Value> args = c.args;
        pauses.clear();
        const int before = events;
        call(c.name, args);
        EXPECT_EQ(pauses, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(sent(0), Bytes{});
        EXPECT_EQ(sent(1), Bytes{});
        EXPECT_EQ(events - before, 1);
        // Refused measurements still write 0 into their four results: measure's at args[1] to
        // args[4], measure_current_pulse's at args[3] to args[6].
        if (QString::fromLatin1(c.name).startsWith(QLatin1String("measure"))) {
            const std::size_t first = QLatin1String(c.name) == QLatin1String("measure") ? 1 : 3;
            for (std::size_t i = first; i < first + 4; ++i)
                EXPECT_EQ(args[i].toDouble(), 0.0) << "result " << i;
        }
    }
    // Nothing refused reached the panel or the records.
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(setups[0].load_current, 0.0);
    EXPECT_EQ(setups[0].regulator_voltage, 0.0);
}

} // namespace

namespace {
// Hand encoding of a wire float: exponent byte, sign + mantissa 22-16, 15-8, 7-0, truncated.
Bytes hand_wire(double x)
{
    Bytes b(4, 0);
    // Zero is four zero bytes; log2 of 0 would give no usable exponent.
    if (x == 0)
        return b;
    if (x < 0) {
        // The sign takes the top bit of byte 1; the mantissa's high bits are ORed in under it
        // later.
        b[1] = 0x80;
        x = -x;
    }
    // The exponent byte is floor(log2 x) + 127, and the mantissa bits are the fraction above 1,
    // taken greedily from 2^-1 down to 2^-23 with the rest dropped. For 1.5: e = 0, byte 0x7F, r =
    // 0.5 sets bit 22, giving 7F 40 00 00. For 0.1: e = -4, byte 0x7B, r = 0.6 gives 4C CC CC,
    // truncated rather than rounded up.
    const int e = int(std::floor(std::log2(x)));
    b[0] = std::uint8_t((e + 127) & 0xFF);
    double r = x / std::ldexp(1.0, e) - 1;
    std::uint32_t m = 0;
    for (int k = 1; k <= 23; ++k)
        if (r >= std::ldexp(1.0, -k)) {
            m |= 1u << (23 - k);
            r -= std::ldexp(1.0, -k);
        }
    // Masking to 7 bits keeps the mantissa out of the sign bit set above.
    b[1] |= std::uint8_t((m >> 16) & 0x7F);
    b[2] = std::uint8_t(m >> 8);
    b[3] = std::uint8_t(m);
    return b;
}
// High byte first, so 300 becomes 1, 44.
Bytes hw(std::uint16_t w) { return Bytes{std::uint8_t(w >> 8), std::uint8_t(w & 0xFF)}; }
} // namespace

// The SET_PWM_CLOCK blocks and the pulse sequences against bytes worked out by hand from the
// command table, independently of the simulated meter and the protocol helpers.
TEST_F(MeterFunctions, PwmAndClockBlocksMatchHandComputedBytes)
{
    struct Case {
        const char *name;
        std::vector<Value> args;
        Bytes bytes;
    };
    // Each block is command 110, the PWM frequency, clock frequency, duty and volts as wire
    // floats, the source (1 PWM, 0 clock), then words and bytes; across set_pwm rows only the
    // second and third words and the byte after them change with frequency. The set_clock rows
    // keep the 10000 Hz from the last set_pwm row, so the cases must run in this order.
    const std::vector<Case> cases = {
        {"set_pwm", {1, 100, 0.5, 3.3},
         cat({{110}, hand_wire(100), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(40584), hw(15560), {2}, hw(10)})},
        {"set_pwm", {1, 50, 0.5, 3.3},
         cat({{110}, hand_wire(50), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(40560), hw(15548), {4}, hw(10)})},
        {"set_pwm", {1, 500, 0.5, 3.3},
         cat({{110}, hand_wire(500), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(60584), hw(55560), {2}, hw(10)})},
        {"set_pwm", {1, 1000, 0.5, 3.3},
         cat({{110}, hand_wire(1000), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(63084), hw(60560), {2}, hw(10)})},
        {"set_pwm", {1, 5000, 0.5, 3.3},
         cat({{110}, hand_wire(5000), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(64634), hw(63585), {1}, hw(10)})},
        {"set_pwm", {1, 20000, 0.5, 3.3},
         cat({{110}, hand_wire(10000), hand_wire(100000), hand_wire(0.5), hand_wire(3.3), {1, 1}, hw(27326), hw(65134), hw(64585), {1}, hw(10)})},
        // The PWM frequency is left at the last one (10000 Hz); duty 0: ccp1 = trunc(49 + 64585) + 0.
        {"set_clock", {1, 1e6, 2},
         cat({{110}, hand_wire(10000), hand_wire(1e6), hand_wire(0), hand_wire(2), {0, 1}, hw(40702), hw(64634), hw(64585), {1}, hw(10)})},
        {"set_clock", {1, 1e9, 6},
         cat({{110}, hand_wire(10000), hand_wire(5e7), hand_wire(0), hand_wire(5.5), {0, 1}, hw(64058), hw(64634), hw(64585), {1}, hw(10)})},
        {"set_clock", {1, 10, null},
         cat({{110}, hand_wire(10000), hand_wire(1000), hand_wire(0), hand_wire(1.2), {0, 1}, hw(2), hw(64634), hw(64585), {1}, hw(10)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.args[1].toDouble());
        call(c.name, std::vector<Value>(c.args));
        EXPECT_EQ(sent(0), c.bytes);
    }
}

TEST_F(MeterFunctions, PulseSequencesMatchHandComputedBytes)
{
    // Neither of the first two pulses can reach a power limit, so no measurement comes first; 0.5
    // A and 1e-5 A go as digits 0,0,5,0,0,0,0,0 and 0,0,0,0,0,0,1,0, and the delays 20 and 300 ms
    // as 0,20 and 1,44 after command 9.
    call("measure_current_pulse", {1, 20, 0.5, 0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(sent(0), (Bytes{102, 60, 96, 2, 54, 2, 52, 0, 0, 5, 0, 0, 0, 0, 0, 9, 0, 20, 67, 51, 101, 59,
                              52, 0, 0, 0, 0, 0, 0, 0, 0}));
    call("measure_current_pulse", {1, 300, 1e-5, 0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(sent(0), (Bytes{102, 60, 96, 6, 54, 6, 52, 0, 0, 0, 0, 0, 0, 1, 0, 9, 1, 44, 67, 51, 101, 59,
                              52, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 10 A could reach the 100 W limit: the meter is measured (74) before the pulse.
    call("measure_current_pulse", {1, 1, 10.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(sent(0), (Bytes{74, 102, 60, 96, 0, 54, 0, 52, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 67, 51, 101, 59,
                              52, 0, 0, 0, 0, 0, 0, 0, 0}));
    call("set_regulator", {1, 1.5});
    // 1.5 and 0.1 are also checked against literal bytes, which pins hand_wire itself.
    EXPECT_EQ(sent(0), cat({{17}, Bytes{0x7F, 0x40, 0, 0}}));
    call("set_vout_2", {1, 0.1});
    EXPECT_EQ(sent(0), cat({{114, 1}, Bytes{0x7B, 0x4C, 0xCC, 0xCC}}));
    call("pulse_vout", {1, 257, 2.5, 10});
    EXPECT_EQ(sent(0), cat({{60, 102, 114, 0}, hand_wire(2.5), {9, 0, 10, 114, 0}, hand_wire(0), {59, 101}}));
}
