/*
 * Calibrates and verifies a simulated meter through the calibration form the way a technician
 * would. It finds controls by object name, clicks buttons, picks combo entries and types readings
 * key by key. The readings that an external instrument would supply come from
 * SimCalibrationInstruments. run calls calibrate, which visits every page in a fixed order, then
 * unplugs and replugs the meter and calls verify, which compares each page's test readings with
 * the simulator's true values. Missing controls or pages, fields that do not hold what was typed,
 * and messages the form shows are collected as problems alongside the checks.
 */
#include "calibration/calibration_self_test.h"

#include "calibration/calibration_form.h"
#include "controls/num_edit.h"
#include "core/clock.h"
#include "meter/protocol.h"
#include "sim/sim_bench.h"
#include "sim/sim_meter.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>

namespace mp = meter_protocol;
using Probe = SimCalibrationInstruments::Probe;

bool SelfTestResult::passed() const
{
    // A result with no checks fails, so a run that never reached verify cannot report a pass.
    if (!problems.isEmpty() || checks.empty())
        return false;
    for (const SelfTestCheck &c : checks)
        if (!c.passed())
            return false;
    return true;
}

QString SelfTestResult::table() const
{
    // A negative field width pads on the right, so the first two columns are left-aligned and the
    // next two right-aligned.
    QString out = QStringLiteral("%1 %2 %3 %4 %5\n")
                      .arg(QStringLiteral("Page"), -8)
                      .arg(QStringLiteral("Check"), -16)
                      .arg(QStringLiteral("Error"), 14)
                      .arg(QStringLiteral("Accuracy"), 14)
                      .arg(QStringLiteral("Result"));
    int passed = 0;
    for (const SelfTestCheck &c : checks) {
        // The bool adds 0 or 1 to the count.
        passed += c.passed();
        out += QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(c.page, -8)
                   .arg(c.what, -16)
                   .arg(QString::number(c.error, 'e', 2) + QLatin1Char(' ') + c.unit, 14)
                   .arg(QString::number(c.tolerance, 'e', 2) + QLatin1Char(' ') + c.unit, 14)
                   .arg(c.passed() ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    }
    for (const QString &p : problems)
        out += QStringLiteral("problem: ") + p + QLatin1Char('\n');
    out += QStringLiteral("%1 of %2 checks within the meter's accuracy: %3\n")
               .arg(passed)
               .arg(checks.size())
               .arg(this->passed() ? QStringLiteral("PASSED") : QStringLiteral("FAILED"));
    return out;
}

CalibrationSelfTest::CalibrationSelfTest(TForm1 &form, SimBench &bench, SimMeter &meter, ManualClock &clock)
    : form_(form), bench_(bench), meter_(meter), clock_(clock)
{
}

template <class T> T *CalibrationSelfTest::find(const char *name)
{
    // The lookup is by object name; a missing control is recorded as a problem and null is
    // returned, so click, choose and type then do nothing.
    T *w = form_.findChild<T *>(QLatin1String(name));
    if (!w)
        problems_ << QStringLiteral("no control %1").arg(QLatin1String(name));
    return w;
}

void CalibrationSelfTest::click(const char *name)
{
    if (auto *b = find<QPushButton>(name))
        b->click();
}

void CalibrationSelfTest::choose(const char *name, int index)
{
    if (auto *c = find<QComboBox>(name))
        c->setCurrentIndex(index);
}

void CalibrationSelfTest::page(const char *title)
{
    // A page that cannot be shown is recorded as a problem. The steps that follow still run and
    // will record their own failures.
    if (!form_.show_page(QLatin1String(title)))
        problems_ << QStringLiteral("no page %1").arg(QLatin1String(title));
}

// Key by key, as typed on a keyboard, so the field's own rules apply.
void CalibrationSelfTest::type(const char *field, const QString &text)
{
    auto *e = find<TNumEdit>(field);
    if (!e)
        return;
    // The field is cleared first so the keys replace its text instead of adding to it.
    e->clear();
    for (QChar ch : text) {
        // The period and the comma get their own key codes. Any other character is sent as its
        // Unicode value, which for '0' to '9' equals Qt::Key_0 to Qt::Key_9.
        const int key = ch == u'.' ? Qt::Key_Period : ch == u',' ? Qt::Key_Comma : int(ch.unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(e, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(e, &release);
    }
}

// The instrument's reading with as many decimals as the field takes, typed with the chosen
// decimal mark; the field must then read that value.
void CalibrationSelfTest::type_reading(const char *field, double value)
{
    auto *e = find<TNumEdit>(field);
    if (!e)
        return;
    QString text;
    // Tries 8 decimals down to 0 and keeps the first text that fits both the field's length and
    // its digit count. For 4.98765432, a field of length 6 taking 5 digits gets "4.9877". If
    // nothing fits, the 0-decimal text is used as it is.
    for (int decimals = 8; decimals >= 0; --decimals) {
        text = QString::number(value, 'f', decimals);
        int digits = 0;
        for (QChar ch : text)
            digits += ch.isDigit();
        if (text.size() <= e->maxLength() && digits <= e->DigitCount())
            break;
    }
    QString typed = text;
    if (comma_)
        typed.replace(u'.', u',');
    type(field, typed);
    // The comparison is with the period form, so with comma_ set the field must hold a period
    // after a comma was typed, and its value must equal the reading as rounded.
    if (e->text() != text || e->Value() != text.toDouble())
        problems_ << QStringLiteral("%1: typed \"%2\", the field holds \"%3\"")
                         .arg(QLatin1String(field), typed, e->text());
}

void CalibrationSelfTest::expect_no_message(const QString &where)
{
    if (!form_.message_text().isEmpty())
        problems_ << where + QStringLiteral(": ") + form_.message_text();
}

void CalibrationSelfTest::voltmeters()
{
    SimCalibrationInstruments instruments(meter_);
    page("VM Zero");
    // The inputs are shorted only while the offset is calibrated; they are released before the
    // full-scale page so that its reading sees a real input.
    meter_.fixture().voltmeter_inputs_shorted = true;
    click("bt_calibrate_voltmeter_offset");
    meter_.fixture().voltmeter_inputs_shorted = false;
    expect_no_message(QStringLiteral("VM Zero"));
    page("VM FS");
    // The reading is taken after the page is shown.
    type_reading("ed_voltmeter_fs_cal", instruments.dvm(Probe::voltmeter_inputs));
    click("bt_calibrate_voltmeter_fs");
    expect_no_message(QStringLiteral("VM FS"));
}

void CalibrationSelfTest::two_point(const char *page_title, Probe probe, const char *set_low, const char *low,
                                   const char *set_high, const char *high, const char *calibrate)
{
    SimCalibrationInstruments instruments(meter_);
    page(page_title);
    // Each DVM reading is taken after its own button click, so the low and high readings belong to
    // the low and high codes respectively.
    click(set_low);
    type_reading(low, instruments.dvm(probe));
    click(set_high);
    type_reading(high, instruments.dvm(probe));
    click(calibrate);
    expect_no_message(QLatin1String(page_title));
}

// Steps the load code with the page's buttons until the measured current is within half a
// code step of the target.
void CalibrationSelfTest::adjust_load(bool high, double target, const std::function<double()> &read_current,
                                      int range)
{
    const char *plus10 = high ? "bt_high_current_increase_10" : "bt_current_plus_10";
    const char *minus10 = high ? "bt_high_current_decrease_10" : "bt_current_minus_10";
    const char *plus1 = high ? "Button3" : "bt_current_plus_1";
    const char *minus1 = high ? "Button1" : "bt_current_minus_1";
    // A code step is full scale divided by 60000; for a full scale of 1 A that is about 16.7 µA,
    // so a shortfall of 0.1 mA rounds to 6 codes.
    const double code_step = mp::range_full_scale(range) / 60000.0;
    // The current is measured again after each round. After six rounds the loop stops without
    // recording a problem, even if the target was not reached.
    for (int round = 0; round < 6; ++round) {
        const long codes = std::lround((target - read_current()) / code_step);
        if (codes == 0)
            return;
        // Tens are clicked first, then units: 23 codes give two +10 clicks and three +1 clicks,
        // and -23 the same with the minus buttons.
        for (long k = 0; k < std::labs(codes) / 10; ++k)
            click(codes > 0 ? plus10 : minus10);
        for (long k = 0; k < std::labs(codes) % 10; ++k)
            click(codes > 0 ? plus1 : minus1);
    }
}

void CalibrationSelfTest::low_currents()
{
    SimCalibrationInstruments instruments(meter_);
    page("Low I");
    click("bt_calibrate_current_meter_offset");
    // Combo index 0 to 5 maps to range 7 to 2. The target is digit × 10^(1 − range): range 7,
    // digit 3 gives 3 µA, and range 2, digit 9 gives 0.9 A.
    for (int index = 0; index < 6; ++index) { // "10uA" (range 7) to "1A" (range 2)
        const int range = 7 - index;
        choose("cb_current_range", index);
        for (int digit = 1; digit <= 9; ++digit) {
            choose("cb_current_digit", digit);
            adjust_load(false, digit * std::pow(10.0, 1 - range), [&] { return instruments.current_meter(); }, range);
        }
        // The calibration combo's entry for a range is one further along than the range combo's
        // entry.
        choose("cb_calibrate_current_meter", index + 1);
        type_reading("ed_current_meter", instruments.current_meter());
        click("bt_calibrate_current_meter");
        expect_no_message(QStringLiteral("Low I range %1").arg(range));
    }
    click("bt_save_current_load_calibration");
    expect_no_message(QStringLiteral("Low I save"));
}

void CalibrationSelfTest::high_currents()
{
    SimCalibrationInstruments instruments(meter_);
    page("High I");
    // The same resistance is typed into the form and used here, so the load current is measured as
    // the DVM voltage across the resistor divided by that value.
    const double ohms = meter_.fixture().sense_resistance; // its certified value
    type_reading("ed_sense_resistor", ohms);
    const auto sense_amps = [&] { return instruments.dvm(Probe::sense_resistor) / ohms; };
    for (int index = 0; index < 2; ++index) { // "10A" (range 1), "30A" (range 0)
        const int range = 1 - index;
        choose("cb_high_current_range", index);
        // Range 1 is stepped through 1 A to 9 A; range 0 only through digits 1 and 2, that is 10 A
        // and 20 A.
        for (int digit = 1; digit <= (range == 1 ? 9 : 2); ++digit) {
            choose("cb_high_current_digit", digit);
            adjust_load(true, digit * std::pow(10.0, 1 - range), sense_amps, range);
        }
    }
    for (int choice = 1; choice <= 2; ++choice) {
        choose("cb_high_current_calibrate", choice);
        // The value typed is the DVM voltage across the sense resistor, not a current.
        type_reading("ed_high_current_calibrate_value", instruments.dvm(Probe::sense_resistor));
        click("bt_high_current_calibrate");
        expect_no_message(QStringLiteral("High I %1").arg(choice == 1 ? "10A" : "30A"));
    }
    click("bt_high_current_save_calibration");
    expect_no_message(QStringLiteral("High I save"));
}

void CalibrationSelfTest::heatsink(int sensor)
{
    SimCalibrationInstruments instruments(meter_);
    const bool load = sensor == 0;
    page(load ? "HS1" : "HS2");
    const double t1 = instruments.thermometer(std::uint8_t(sensor));
    type_reading(load ? "ne_hs1_t1" : "ne_hs2_t1", t1);
    click(load ? "bt_HS1_Set_t1" : "bt_hs2_set_t1");
    // 5 A in the load: wait (on the bench's clock) until the heatsink is 10 C warmer.
    for (int s = 0; s < 900 && instruments.thermometer(std::uint8_t(sensor)) < t1 + 10; ++s)
        clock_.advance_ms(1000);
    click(load ? "bt_hs1_current_off" : "bt_hs2_off");
    type_reading(load ? "ne_hs1_t2" : "ne_hs2_t2", instruments.thermometer(std::uint8_t(sensor)));
    click(load ? "bt_HS1_set_t2" : "bt_hs2_calibrate");
    expect_no_message(QLatin1String(load ? "HS1" : "HS2"));
}

void CalibrationSelfTest::calibrate()
{
    // The form's timer handler is run once by hand, and the pages are only worked through if the
    // form then reports a connection.
    form_.Timer1Timer();
    if (!form_.connected()) {
        problems_ << QStringLiteral("no meter found");
        return;
    }
    voltmeters();
    // The pages are calibrated in this order: voltmeters, regulator, PWM level, the two outputs,
    // low currents, high currents, then the two heatsinks.
    two_point("Regulator", Probe::regulator, "bt_regulator_low", "ed_regulator_low", "Button2", "ed_regulator_high",
              "bt_calibrate_regulator");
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

// Every page's test step, the way a technician verifies a meter.
std::vector<SelfTestCheck> CalibrationSelfTest::verify()
{
    SimCalibrationInstruments instruments(meter_);
    std::vector<SelfTestCheck> checks;
    const auto add = [&](const QString &page_title, const QString &what, const QString &unit, double measured,
                         double truth, double tolerance) {
        // Only the absolute error is kept; its sign is lost.
        checks.push_back({page_title, what, unit, std::fabs(measured - truth), tolerance});
    };
    const QString V = QStringLiteral("V"), A = QStringLiteral("A"), C = QStringLiteral("C");

    page("VM Zero");
    meter_.fixture().voltmeter_inputs_shorted = true;
    click("bt_test_voltmeter_offset");
    {
        const auto m = form_.meter().measure_with_load();
        add(QStringLiteral("VM Zero"), QStringLiteral("V1 at 0 V"), V, m.v1, 0, 1e-3);
        add(QStringLiteral("VM Zero"), QStringLiteral("V2 at 0 V"), V, m.v2, 0, 1e-3);
    }
    meter_.fixture().voltmeter_inputs_shorted = false;

    page("VM FS");
    // 4.5 V is typed with the same decimal mark as every other entry.
    type("ed_voltmeter_fs_test", comma_ ? QStringLiteral("4,5") : QStringLiteral("4.5"));
    click("bt_test_voltmeter_fs");
    {
        const double dvm = instruments.dvm(Probe::voltmeter_inputs);
        const auto m = form_.meter().measure_with_load();
        // The tolerance is 1 mV plus 0.05 % of the true value: at 4.5 V that is 3.25 mV.
        add(QStringLiteral("VM FS"), QStringLiteral("V1 at 4.5 V"), V, m.v1, dvm, 1e-3 + 5e-4 * dvm);
        add(QStringLiteral("VM FS"), QStringLiteral("V2 at 4.5 V"), V, m.v2, dvm, 1e-3 + 5e-4 * dvm);
    }

    struct Output {
        const char *page, *field, *button;
        double volts;
        Probe probe;
    } const outputs[] = {{"Regulator", "ed_regulator_value", "bt_set_regulator", 2.5, Probe::regulator},
                         {"PWM", "ed_test_pwm", "bt_test_pwm", 3.3, Probe::pwm_level},
                         {"V1", "ed_voltage1_test_value", "bt_voltage1_test", 2.5, Probe::vout1},
                         {"V2", "ed_voltage2_test_value", "bt_test_voltage2", 2.5, Probe::vout2}};
    for (const Output &o : outputs) {
        page(o.page);
        QString text = QString::number(o.volts);
        if (comma_)
            text.replace(u'.', u',');
        type(o.field, text);
        click(o.button);
        // The output tolerance is 2 mV plus 0.05 % of the set value: at 3.3 V that is 3.65 mV.
        add(QLatin1String(o.page), QStringLiteral("output %1 V").arg(o.volts), V, instruments.dvm(o.probe), o.volts,
            2e-3 + 5e-4 * o.volts);
    }

    const auto current_checks = [&](const QString &page_title, int range, const char *test_button) {
        click(test_button);
        const double full_scale = mp::range_full_scale(range);
        const double nominal = form_.nominal_current();
        const double amps = instruments.current_meter();
        const QString r = QStringLiteral(" r%1").arg(range);
        // The load is checked against its nominal current. Both current meters are checked against
        // the current that is actually flowing, each allowed 0.1 % of that current plus 0.1 % of
        // the range's full scale.
        add(page_title, QStringLiteral("load") + r, A, amps, nominal, 1e-3 * (nominal + full_scale));
        const auto m = form_.meter().measure_with_load();
        add(page_title, QStringLiteral("I1") + r, A, m.i1, amps, 1e-3 * (amps + full_scale));
        add(page_title, QStringLiteral("I2") + r, A, m.i2, amps, 1e-3 * (amps + full_scale));
    };
    page("Low I");
    for (int index = 0; index < 6; ++index) {
        choose("cb_current_range", index);
        // Each low range is tested at digit 9, its largest setting.
        choose("cb_current_digit", 9);
        current_checks(QStringLiteral("Low I"), 7 - index, "bt_test_low_current");
    }
    page("High I");
    // Range combo index 0 is range 1, tested at 9 A; index 1 is range 0, tested at 20 A.
    choose("cb_high_current_range", 0);
    choose("cb_high_current_digit", 9);
    current_checks(QStringLiteral("High I"), 1, "Button9");
    choose("cb_high_current_range", 1);
    choose("cb_high_current_digit", 2);
    current_checks(QStringLiteral("High I"), 0, "Button9");

    page("HS1");
    click("bt_hs1_test");
    if (auto *e = find<TNumEdit>("ne_HS1_test"))
        add(QStringLiteral("HS1"), QStringLiteral("temperature"), C, e->Value(), instruments.thermometer(0), 0.5);
    page("HS2");
    click("bt_hs2_test");
    if (auto *e = find<TNumEdit>("ne_hs2_test"))
        add(QStringLiteral("HS2"), QStringLiteral("temperature"), C, e->Value(), instruments.thermometer(1), 0.5);
    page("VM Zero");
    return checks;
}

SelfTestResult CalibrationSelfTest::run()
{
    calibrate();
    // The calibration must have been saved: it is still there after the meter was unplugged.
    bench_.unplug(meter_);
    // One timer step runs while the meter is absent and another after it returns; connected() is
    // judged after the second.
    form_.Timer1Timer();
    bench_.replug(meter_);
    form_.Timer1Timer();
    SelfTestResult result;
    if (!form_.connected())
        problems_ << QStringLiteral("the meter was not found again after a replug");
    else
        result.checks = verify();
    // The problems are copied after verify, so control lookups that failed while verifying are
    // included.
    result.problems = problems_;
    return result;
}
