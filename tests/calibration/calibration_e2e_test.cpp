// A whole calibration through the window: a virtual meter with seeded analog errors, a
// technician (this test) who reads the simulated DVM, current meter and thermometer and types
// their readings, page after page. Afterwards the meter measures and outputs within the
// tolerances below on every page; the same meter uncalibrated does not.
//
// Tolerances, and why:
// - voltmeters: 1 mV + 0.05 % of the reading. The DVM resolves 1 uV, the entry 10 uV; the
//   meter's own reading noise (0.01 % of the reading) is what is left.
// - voltage outputs, regulator, PWM level: 2 mV + 0.05 % of the setting. The two-point line
//   is exact for a linear output; the DAC step (about 0.1 mV) and the typed DVM readings are
//   what is left.
// - current meters: 0.1 % of the reading + 0.1 % of the range's full scale. The current
//   meter's reading is typed with 8 decimals, 0.1 % of full scale on the 10 uA range.
// - internal load: 0.1 % of the setting + 0.1 % of full scale, for the same reason: the
//   technician adjusts each digit's code until the reading shows the nominal value.
// - heatsink sensors: 0.5 C; the thermometer resolves 0.1 C and the two points are 10 C apart.
// The seeded errors (sim/sim_calibration.h) are several times these everywhere.
#include "calibration_bench.h"

#include "meter/protocol.h"
#include "sim/sim_calibration.h"

#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <functional>
#include <string>

namespace mp = meter_protocol;
using Probe = SimCalibrationInstruments::Probe;

namespace {

// The technician: reads an instrument and types what fits the field.
struct Technician {
    CalibrationBench &b;
    SimCalibrationInstruments instruments{b.meter};

    // The reading with as many decimals as the field takes.
    void type_reading(const char *field, double value)
    {
        TNumEdit *e = b.find<TNumEdit>(field);
        QString text;
        for (int decimals = 8; decimals >= 0; --decimals) {
            text = QString::number(value, 'f', decimals);
            int digits = 0;
            for (QChar ch : text)
                digits += ch.isDigit();
            if (text.size() <= e->maxLength() && digits <= e->DigitCount())
                break;
        }
        b.type(field, text);
        ASSERT_EQ(e->text(), text) << field << " refused a reading";
    }

    void voltmeters()
    {
        b.page("VM Zero");
        b.meter.fixture().voltmeter_inputs_shorted = true;
        b.click("bt_calibrate_voltmeter_offset");
        b.meter.fixture().voltmeter_inputs_shorted = false;
        b.page("VM FS");
        type_reading("ed_voltmeter_fs_cal", instruments.dvm(Probe::voltmeter_inputs));
        b.click("bt_calibrate_voltmeter_fs");
    }

    void two_point(const char *page, Probe probe, const char *set_low, const char *low, const char *set_high,
                   const char *high, const char *calibrate)
    {
        b.page(page);
        b.click(set_low);
        type_reading(low, instruments.dvm(probe));
        b.click(set_high);
        type_reading(high, instruments.dvm(probe));
        b.click(calibrate);
        EXPECT_TRUE(b.form.message_text().isEmpty()) << page << ": " << b.form.message_text().toStdString();
    }

    // Steps the load code with the page's buttons until the measured current is within half
    // a code step of the target.
    void adjust_load(bool high, double target, double read_current(Technician &), int range)
    {
        const char *plus10 = high ? "bt_high_current_increase_10" : "bt_current_plus_10";
        const char *minus10 = high ? "bt_high_current_decrease_10" : "bt_current_minus_10";
        const char *plus1 = high ? "Button3" : "bt_current_plus_1";
        const char *minus1 = high ? "Button1" : "bt_current_minus_1";
        const double code_step = mp::range_full_scale(range) / 60000.0;
        for (int round = 0; round < 6; ++round) {
            const long codes = std::lround((target - read_current(*this)) / code_step);
            if (codes == 0)
                return;
            for (long k = 0; k < std::labs(codes) / 10; ++k)
                b.click(codes > 0 ? plus10 : minus10);
            for (long k = 0; k < std::labs(codes) % 10; ++k)
                b.click(codes > 0 ? plus1 : minus1);
        }
    }

    void low_currents()
    {
        b.page("Low I");
        b.click("bt_calibrate_current_meter_offset");
        for (int index = 0; index < 6; ++index) { // "10uA" (range 7) to "1A" (range 2)
            const int range = 7 - index;
            b.choose("cb_current_range", index);
            for (int digit = 1; digit <= 9; ++digit) {
                b.choose("cb_current_digit", digit);
                adjust_load(false, digit * std::pow(10.0, 1 - range),
                            [](Technician &t) { return t.instruments.current_meter(); }, range);
            }
            b.choose("cb_calibrate_current_meter", index + 1);
            type_reading("ed_current_meter", instruments.current_meter());
            b.click("bt_calibrate_current_meter");
            EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();
        }
        b.click("bt_save_current_load_calibration");
    }

    void high_currents()
    {
        b.page("High I");
        const double ohms = b.meter.fixture().sense_resistance; // its certified value
        type_reading("ed_sense_resistor", ohms);
        for (int index = 0; index < 2; ++index) { // "10A" (range 1), "30A" (range 0)
            const int range = 1 - index;
            b.choose("cb_high_current_range", index);
            for (int digit = 1; digit <= (range == 1 ? 9 : 2); ++digit) {
                b.choose("cb_high_current_digit", digit);
                adjust_load(true, digit * std::pow(10.0, 1 - range),
                            [](Technician &t) {
                                return t.instruments.dvm(Probe::sense_resistor) /
                                       t.b.meter.fixture().sense_resistance;
                            },
                            range);
            }
        }
        for (int choice = 1; choice <= 2; ++choice) {
            b.choose("cb_high_current_calibrate", choice);
            type_reading("ed_high_current_calibrate_value", instruments.dvm(Probe::sense_resistor));
            b.click("bt_high_current_calibrate");
            EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();
        }
        b.click("bt_high_current_save_calibration");
    }

    void heatsink(int sensor)
    {
        const bool load = sensor == 0;
        b.page(load ? "HS1" : "HS2");
        const double t1 = instruments.thermometer(std::uint8_t(sensor));
        type_reading(load ? "ne_hs1_t1" : "ne_hs2_t1", t1);
        b.click(load ? "bt_HS1_Set_t1" : "bt_hs2_set_t1");
        for (int s = 0; s < 900 && instruments.thermometer(std::uint8_t(sensor)) < t1 + 10; ++s)
            b.clock.advance_ms(1000);
        b.click(load ? "bt_hs1_current_off" : "bt_hs2_off");
        type_reading(load ? "ne_hs1_t2" : "ne_hs2_t2", instruments.thermometer(std::uint8_t(sensor)));
        b.click(load ? "bt_HS1_set_t2" : "bt_hs2_calibrate");
        EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();
    }

    void calibrate_everything()
    {
        voltmeters();
        two_point("Regulator", Probe::regulator, "bt_regulator_low", "ed_regulator_low", "Button2",
                  "ed_regulator_high", "bt_calibrate_regulator");
        two_point("PWM", Probe::pwm_level, "bt_set_pwm_low", "ed_pwm_low", "bt_set_pwm_high", "ed_pwm_high",
                  "bt_calibrate_pwm");
        two_point("V1", Probe::vout1, "bt_set_voltage1_low", "ed_voltage1_low", "bt_set_voltage1_high",
                  "ed_voltage1_high", "bt_calibrate_voltage1");
        two_point("V2", Probe::vout2, "bt_set_voltage2_low", "ed_voltage2_low", "bt_set_voltage2_high",
                  "ed_voltage2_high", "bt_calibrate_voltage2");
        low_currents();
        high_currents();
        heatsink(0);
        heatsink(1);
    }
};

// One check of the verification: what was measured, against what, with which tolerance.
struct Check {
    std::string what;
    double error;
    double tolerance;
};

// Every page's test step, the way a technician verifies a meter.
std::vector<Check> verify(CalibrationBench &b)
{
    Technician t{b};
    std::vector<Check> checks;
    auto add = [&](std::string what, double measured, double truth, double tolerance) {
        checks.push_back({std::move(what), std::fabs(measured - truth), tolerance});
    };

    b.page("VM Zero");
    b.meter.fixture().voltmeter_inputs_shorted = true;
    {
        const auto m = b.form.meter().measure_with_load();
        add("VM Zero V1", m.v1, 0, 1e-3);
        add("VM Zero V2", m.v2, 0, 1e-3);
    }
    b.meter.fixture().voltmeter_inputs_shorted = false;

    b.page("VM FS");
    b.type("ed_voltmeter_fs_test", QStringLiteral("4.5"));
    b.click("bt_test_voltmeter_fs");
    {
        const double dvm = t.instruments.dvm(Probe::voltmeter_inputs);
        const auto m = b.form.meter().measure_with_load();
        add("VM FS V1", m.v1, dvm, 1e-3 + 5e-4 * dvm);
        add("VM FS V2", m.v2, dvm, 1e-3 + 5e-4 * dvm);
    }

    struct Output {
        const char *page, *field, *button;
        double volts;
        Probe probe;
    } outputs[] = {{"Regulator", "ed_regulator_value", "bt_set_regulator", 2.5, Probe::regulator},
                   {"PWM", "ed_test_pwm", "bt_test_pwm", 3.3, Probe::pwm_level},
                   {"V1", "ed_voltage1_test_value", "bt_voltage1_test", 2.5, Probe::vout1},
                   {"V2", "ed_voltage2_test_value", "bt_test_voltage2", 2.5, Probe::vout2}};
    for (const Output &o : outputs) {
        b.page(o.page);
        b.type(o.field, QString::number(o.volts));
        b.click(o.button);
        add(o.page, t.instruments.dvm(o.probe), o.volts, 2e-3 + 5e-4 * o.volts);
    }

    auto current_checks = [&](const std::string &page, int range, const char *test_button) {
        b.click(test_button);
        const double full_scale = mp::range_full_scale(range);
        const double nominal = b.form.nominal_current();
        const double amps = t.instruments.current_meter();
        add(page + " load, range " + std::to_string(range), amps, nominal, 1e-3 * (nominal + full_scale));
        const auto m = b.form.meter().measure_with_load();
        add(page + " I1, range " + std::to_string(range), m.i1, amps, 1e-3 * (amps + full_scale));
        add(page + " I2, range " + std::to_string(range), m.i2, amps, 1e-3 * (amps + full_scale));
    };
    b.page("Low I");
    for (int index = 0; index < 6; ++index) {
        b.choose("cb_current_range", index);
        b.choose("cb_current_digit", 9);
        current_checks("Low I", 7 - index, "bt_test_low_current");
    }
    b.page("High I");
    b.choose("cb_high_current_range", 0);
    b.choose("cb_high_current_digit", 9);
    current_checks("High I", 1, "Button9");
    b.choose("cb_high_current_range", 1);
    b.choose("cb_high_current_digit", 2);
    current_checks("High I", 0, "Button9");

    b.page("HS1");
    b.click("bt_hs1_test");
    add("HS1", b.find<TNumEdit>("ne_HS1_test")->Value(), t.instruments.thermometer(0), 0.5);
    b.page("HS2");
    b.click("bt_hs2_test");
    add("HS2", b.find<TNumEdit>("ne_hs2_test")->Value(), t.instruments.thermometer(1), 0.5);
    b.page("VM Zero");
    return checks;
}

} // namespace

TEST(CalibrationEndToEnd, ASeededMeterCalibratedThroughTheWindowMeetsItsTolerancesOnEveryPage)
{
    for (std::uint64_t seed : {7u, 1234u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CalibrationBench b(true, seed);
        b.connect_meter();
        Technician{b}.calibrate_everything();
        EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();

        // The calibration was saved: it is still there after the meter has been unplugged.
        b.bench.unplug(b.meter);
        b.form.Timer1Timer();
        b.bench.replug(b.meter);
        b.form.Timer1Timer();
        ASSERT_TRUE(b.form.connected());

        const auto checks = verify(b);
        EXPECT_EQ(checks.size(), 34u);
        for (const Check &c : checks)
            EXPECT_LE(c.error, c.tolerance) << c.what;
    }
}

TEST(CalibrationEndToEnd, TheSameMeterUncalibratedMissesEveryTolerance)
{
    CalibrationBench b(true, 7);
    b.connect_meter();
    // Heatsinks at their working temperature, as after the calibration above.
    const auto checks = verify(b);
    EXPECT_EQ(checks.size(), 34u);
    for (const Check &c : checks)
        EXPECT_GT(c.error, c.tolerance) << c.what;
}

TEST(CalibrationEndToEnd, AnUnsavedCalibrationIsGoneAfterAReplug)
{
    CalibrationBench b(true, 7);
    b.connect_meter();
    Technician t{b};
    t.two_point("V1", Probe::vout1, "bt_set_voltage1_low", "ed_voltage1_low", "bt_set_voltage1_high",
                "ed_voltage1_high", "bt_calibrate_voltage1"); // saved
    b.page("Low I");
    b.choose("cb_current_range", 5);  // "1A"
    b.choose("cb_current_digit", 9);
    b.click("bt_current_plus_10");    // stored, not saved
    const auto saved_v1 = b.meter.state().calibration.vout[0];
    const auto stepped = b.meter.state().calibration.load_codes[2][9];

    b.bench.unplug(b.meter);
    b.bench.replug(b.meter);
    EXPECT_EQ(b.meter.state().calibration.vout[0].high_code, saved_v1.high_code);
    EXPECT_EQ(b.meter.state().calibration.vout[0].high_reading, saved_v1.high_reading);
    EXPECT_EQ(b.meter.state().calibration.load_codes[2][9], stepped - 10);
}
