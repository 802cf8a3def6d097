// The command sequences of every page, byte for byte as they leave through the calibration
// link, against a virtual meter; every reply is read one by one, so nothing is left queued.
#include "calibration_bench.h"

#include "meter/protocol.h"
#include "sim/sim_calibration.h"

#include <QLineEdit>
#include <QLabel>

namespace mp = meter_protocol;

namespace {

// Splits a 16-bit code into two bytes, most significant first, as the code words appear in the
// expected streams: word(63950) gives {0xF9, 0xCE}, the pair in the Regulator case's low bytes.
Bytes word(std::uint16_t w) { return {std::uint8_t(w >> 8), std::uint8_t(w & 0xFF)}; }
const Bytes zero_float{0, 0, 0, 0};
// Load-current digit strings hold eight digits, where position 0 is tens of amperes and each later
// position is a tenth of the one before. So a 1 in position 3 is 0.01 A, a 5 in position 1 is 5 A,
// and a 9 in position 5 (used in the low-current test) is 0.0009 A.
const Bytes digits_10mA{0, 0, 0, 1, 0, 0, 0, 0}; // 0.01 A
const Bytes digits_5A{0, 5, 0, 0, 0, 0, 0, 0};
const Bytes digits_0{0, 0, 0, 0, 0, 0, 0, 0};

// Closes each test by checking that the virtual meter holds no queued reply, so every answer the
// meter gave was consumed by the form, and that the form's meter link reports no error.
void expect_all_replies_read(CalibrationBench &b)
{
    EXPECT_EQ(b.meter.queued(), 0u) << "a reply was left unread";
    EXPECT_FALSE(b.form.meter().error());
}

} // namespace

// With the meter unplugged, a tick shows the not-found text and leaves the form disconnected.
// After replugging, the first tick sends CONNECT, RESUME and the firmware query, and the next tick
// repeats only the query, so the handshake is not sent again while connected.
TEST(CalibrationSequences, ConnectsOnceThenAsksTheFirmwareVersionEveryTick)
{
    CalibrationBench b;
    b.bench.unplug(b.meter);
    b.form.Timer1Timer();
    EXPECT_EQ(b.form.panel_text(0), QStringLiteral(" No Meter Found"));
    EXPECT_EQ(b.form.panel_text(1), QString());
    EXPECT_FALSE(b.form.connected());

    b.bench.replug(b.meter);
    // mark() starts a fresh capture, and written() then holds only the bytes sent by the actions
    // that follow. This is how every expectation below isolates one step.
    b.mark();
    b.form.Timer1Timer();
    EXPECT_EQ(b.written(), (Bytes{mp::CONNECT, mp::RESUME, mp::GET_FIRMWARE_VERSION}));
    EXPECT_EQ(b.form.panel_text(0), QStringLiteral(" PX2400:") + QString::fromStdString(b.meter.serial_number()));
    EXPECT_EQ(b.form.panel_text(1), QStringLiteral(" Firmware Version 2.4.1"));
    EXPECT_TRUE(b.form.connected());

    b.mark();
    b.form.Timer1Timer();
    EXPECT_EQ(b.written(), (Bytes{mp::GET_FIRMWARE_VERSION}));
    expect_all_replies_read(b);
}

TEST(CalibrationSequences, PageChangeSendsTheNeutralStateAndVmFsDrivesBothOutputsTo5V)
{
    CalibrationBench b;
    // This neutral state is sent on each page change checked here: both current-meter autoranges
    // on, the load off, both voltage outputs at a zero float, the PWM clock off and the regulator
    // at zero.
    const Bytes neutral = cat({{mp::CURRENT_METER1_AUTORANGE_ON, mp::CURRENT_METER2_AUTORANGE_ON, mp::LOAD_OFF},
                               {mp::SET_VOUT, 0}, zero_float, {mp::SET_VOUT, 1}, zero_float,
                               {mp::DISABLE_PWM_CLOCK, mp::SET_REGULATOR}, zero_float});
    b.mark();
    b.page("VM FS");
    EXPECT_TRUE(b.written().empty()) << "no meter connected yet: nothing is sent";

    // This moves to another page first, so that returning to VM FS after connecting is a real page
    // change that sends bytes.
    b.page("VM Zero");
    b.connect_meter();
    b.mark();
    b.page("VM FS");
    // After the neutral state, VM FS sends the same four-byte value to output 1 and then to output
    // 0.
    EXPECT_EQ(b.written(), cat({neutral, {mp::SET_VOUT, 1, 0x81, 0x20, 0, 0}, {mp::SET_VOUT, 0, 0x81, 0x20, 0, 0}}));
    b.mark();
    // Regulator sends only the neutral state, which shows the extra output commands above belong
    // to VM FS alone.
    b.page("Regulator");
    EXPECT_EQ(b.written(), neutral);
    expect_all_replies_read(b);
}

TEST(CalibrationSequences, VoltmeterOffsetAndFullScale)
{
    CalibrationBench b;
    b.connect_meter();
    b.mark();
    // One click calibrates the offset of both voltmeters and saves at once. The test button only
    // measures, and its result lands in the voltmeter 1 offset label.
    b.click("bt_calibrate_voltmeter_offset");
    EXPECT_EQ(b.written(), (Bytes{mp::CALIBRATE_V1_OFFSET, mp::CALIBRATE_V2_OFFSET, mp::SAVE_CALIBRATION}));
    b.mark();
    b.click("bt_test_voltmeter_offset");
    EXPECT_EQ(b.written(), (Bytes{mp::MEASURE_WITH_LOAD}));
    EXPECT_FALSE(b.find<QLabel>("lb_voltmeter1_offset")->text().isEmpty());

    b.page("VM FS");
    b.type("ed_voltmeter_fs_cal", QStringLiteral("5.0012"));
    b.mark();
    b.click("bt_calibrate_voltmeter_fs");
    // The typed full-scale value goes to both voltmeters as the same wire float, followed by a
    // single save.
    EXPECT_EQ(b.written(), cat({{mp::CALIBRATE_V1_FULLSCALE}, wire(5.0012), {mp::CALIBRATE_V2_FULLSCALE}, wire(5.0012),
                                {mp::SAVE_CALIBRATION}}));
    b.type("ed_voltmeter_fs_test", QStringLiteral("2.5"));
    b.mark();
    b.click("bt_test_voltmeter_fs");
    // The test sets output 1 to the typed 2.5 and then measures; the label's reading ends in the
    // volts unit.
    EXPECT_EQ(b.written(), (Bytes{mp::SET_VOUT, 1, 0x80, 0x20, 0, 0, mp::MEASURE_WITH_LOAD}));
    EXPECT_TRUE(b.find<QLabel>("lb_voltmeter1_fs")->text().endsWith(QLatin1String(" V")));
    expect_all_replies_read(b);
}

TEST(CalibrationSequences, TwoPointPagesSetLowSetHighCalibrateAndTest)
{
    // Each row names one two-point page's widgets and the bytes each button must send. set_low and
    // set_high drive raw codes, calibrate sends the two typed readings and then the two codes, and
    // test drives the output to the typed value.
    struct Case {
        const char *page, *set_low, *set_high, *low_entry, *high_entry, *calibrate, *test, *test_entry;
        const char *low_text, *high_text;
        Bytes low, high, calibrate_head, test_bytes;
        std::uint16_t low_code, high_code;
    };
    // The code fields equal the byte pairs in the low and high streams read most significant
    // first, e.g. 0x06, 0xB8 is 1720 and 0xFC, 0xBC is 64700. Regulator prefixes every step with a
    // 10 mA load, and V1 and V2 differ only in the output index, 0 or 1.
    const Case cases[] = {
        {"Regulator", "bt_regulator_low", "Button2", "ed_regulator_low", "ed_regulator_high", "bt_calibrate_regulator",
         "bt_set_regulator", "ed_regulator_value", "0.1101", "4.3702",
         cat({{mp::SET_LOAD_CURRENT}, digits_10mA, {mp::SET_REGULATOR_CODE, 0xF9, 0xCE}}),
         cat({{mp::SET_LOAD_CURRENT}, digits_10mA, {mp::SET_REGULATOR_CODE, 0x06, 0xB8}}), {mp::CALIBRATE_REGULATOR},
         cat({{mp::SET_LOAD_CURRENT}, digits_10mA, {mp::SET_REGULATOR, 0x80, 0x20, 0, 0}}), 63950, 1720},
        {"PWM", "bt_set_pwm_low", "bt_set_pwm_high", "ed_pwm_low", "ed_pwm_high", "bt_calibrate_pwm", "bt_test_pwm",
         "ed_test_pwm", "1.1902", "5.3512",
         {mp::ENABLE_PWM, mp::PREPARE_PWM_VOLTAGE, mp::SET_PWM_VOLTAGE_CODE, 0xF5, 0xE6},
         {mp::ENABLE_PWM, mp::PREPARE_PWM_VOLTAGE, mp::SET_PWM_VOLTAGE_CODE, 0x0B, 0xC8}, {mp::CALIBRATE_PWM_VOLTAGE},
         {mp::ENABLE_PWM, mp::PREPARE_PWM_VOLTAGE, mp::SET_PWM_VOLTAGE, 0x80, 0x20, 0, 0}, 62950, 3016},
        {"V1", "bt_set_voltage1_low", "bt_set_voltage1_high", "ed_voltage1_low", "ed_voltage1_high",
         "bt_calibrate_voltage1", "bt_voltage1_test", "ed_voltage1_test_value", "0.1093", "5.4101",
         {mp::SET_VOUT_CODE, 0, 0x05, 0x0A}, {mp::SET_VOUT_CODE, 0, 0xFC, 0xBC}, {mp::CALIBRATE_VOUT, 0},
         {mp::SET_VOUT, 0, 0x80, 0x20, 0, 0}, 1290, 64700},
        {"V2", "bt_set_voltage2_low", "bt_set_voltage2_high", "ed_voltage2_low", "ed_voltage2_high",
         "bt_calibrate_voltage2", "bt_test_voltage2", "ed_voltage2_test_value", "0.1093", "5.4101",
         {mp::SET_VOUT_CODE, 1, 0x05, 0x0A}, {mp::SET_VOUT_CODE, 1, 0xFC, 0xBC}, {mp::CALIBRATE_VOUT, 1},
         {mp::SET_VOUT, 1, 0x80, 0x20, 0, 0}, 1290, 64700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        // Each row gets a new bench, so no state from an earlier page carries into the next.
        CalibrationBench b;
        b.connect_meter();
        b.page(c.page);
        b.mark();
        b.click(c.set_low);
        EXPECT_EQ(b.written(), c.low);
        b.mark();
        b.click(c.set_high);
        EXPECT_EQ(b.written(), c.high);

        b.type(c.low_entry, QLatin1String(c.low_text));
        b.type(c.high_entry, QLatin1String(c.high_text));
        b.mark();
        b.click(c.calibrate);
        // The expected readings are parsed from the same texts that were typed into the edits, so
        // the doubles given to wire() are the entered values rather than separate literals.
        const double low = QString::fromLatin1(c.low_text).toDouble(), high = QString::fromLatin1(c.high_text).toDouble();
        // The order on the wire is: page head, low reading, high reading, low code, high code,
        // then save.
        EXPECT_EQ(b.written(), cat({c.calibrate_head, wire(low), wire(high), word(c.low_code), word(c.high_code),
                                    {mp::SAVE_CALIBRATION}}));

        b.type(c.test_entry, QStringLiteral("2.5"));
        b.mark();
        b.click(c.test);
        EXPECT_EQ(b.written(), c.test_bytes);
        expect_all_replies_read(b);
    }
}

TEST(CalibrationSequences, LowCurrentPage)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");

    // Digit 0 switches the load off and shows no value.
    b.mark();
    // Index 2 of the range list selects range 5, the byte seen below after GET_LOAD_CODE and
    // SET_LOAD_CODE. With the digit still at 0, the only effect is switching the load off.
    b.choose("cb_current_range", 2); // "1mA": range 5
    EXPECT_EQ(b.written(), (Bytes{mp::LOAD_OFF}));
    EXPECT_EQ(b.find<QLineEdit>("ed_current_low_value")->text(), QStringLiteral("     ----"));

    // "1mA" with digit 3: the meter's code for digit 3 of range 5 (a word, low byte first)
    // drives the load; the nominal current is 0.3 of the range's full scale.
    const std::uint16_t code = b.meter.state().calibration.load_codes[5][3];
    b.mark();
    b.choose("cb_current_digit", 3);
    // Changing the digit reads the stored code with GET_LOAD_CODE digit, range, switches the load
    // off, then applies that code with SET_LOAD_CODE, range, code. The shown value is digit tenths
    // of full scale: 3 x 0.1 mA = 300.0 uA.
    EXPECT_EQ(b.written(), cat({{mp::GET_LOAD_CODE, 3, 5, mp::LOAD_OFF, mp::SET_LOAD_CODE, 5}, word(code)}));
    EXPECT_EQ(b.form.load_code(), code);
    EXPECT_EQ(b.find<QLineEdit>("ed_current_low_value")->text(), QStringLiteral("300.0 uA"));

    // Offset calibration of every range of both meters, suspended.
    b.mark();
    b.click("bt_calibrate_current_meter_offset");
    Bytes offset{mp::SUSPEND, mp::LOAD_OFF};
    // Ranges 0 to 7 are each set on both current meters before that range's offset is calibrated,
    // all between SUSPEND and RESUME with the load off.
    for (std::uint8_t r = 0; r < 8; ++r)
        offset.insert(offset.end(), {mp::SET_CURRENT_METER1_RANGE, r, mp::CALIBRATE_CURRENT_METER1_OFFSET,
                                     mp::SET_CURRENT_METER2_RANGE, r, mp::CALIBRATE_CURRENT_METER2_OFFSET});
    offset.push_back(mp::RESUME);
    EXPECT_EQ(b.written(), offset);

    // The four adjust buttons store the changed code for the selected digit and range.
    struct Step {
        const char *button;
        int delta;
    } steps[] = {{"bt_current_plus_1", 1}, {"bt_current_plus_10", 10}, {"bt_current_minus_1", -1},
                 {"bt_current_minus_10", -10}};
    // The four steps net to zero: code+1, code+11, code+10, then code again, so the meter's stored
    // word ends equal to the original. The uint16_t cast wraps the same way a 16-bit code would.
    std::uint16_t expected = code;
    for (const Step &s : steps) {
        expected = std::uint16_t(expected + s.delta);
        b.mark();
        b.click(s.button);
        EXPECT_EQ(b.written(), cat({{mp::STORE_LOAD_CODE, 3, 5}, word(expected)})) << s.button;
    }
    EXPECT_EQ(b.meter.state().calibration.load_codes[5][3], expected);

    // "+" at 65535 keeps the code and still stores it; "--" below 10 does nothing to it.
    b.form.meter().store_load_code(4, 5, 65535);
    b.choose("cb_current_digit", 4);
    b.mark();
    b.click("bt_current_plus_1");
    EXPECT_EQ(b.written(), cat({{mp::STORE_LOAD_CODE, 4, 5}, word(65535)}));
    b.form.meter().store_load_code(4, 5, 7);
    // Passing through digit 0 makes the return to digit 4 a real change, so the form picks up the
    // 7 just stored.
    b.choose("cb_current_digit", 0);
    b.choose("cb_current_digit", 4);
    b.mark();
    b.click("bt_current_minus_10");
    EXPECT_EQ(b.written(), cat({{mp::STORE_LOAD_CODE, 4, 5}, word(7)}));

    // Choosing "1mA" to calibrate: digit 9, range 5, load applied; then the reading.
    const std::uint16_t code9 = b.meter.state().calibration.load_codes[5][9];
    b.mark();
    // Index 3 of the calibrate selector loads digit 9 of range 5 and moves the digit box to 9, so
    // the applied load is 0.9 of full scale.
    b.choose("cb_calibrate_current_meter", 3);
    EXPECT_EQ(b.written(), cat({{mp::GET_LOAD_CODE, 9, 5, mp::LOAD_OFF, mp::SET_LOAD_CODE, 5}, word(code9)}));
    EXPECT_EQ(b.find<QComboBox>("cb_current_digit")->currentIndex(), 9);
    b.type("ed_current_meter", QStringLiteral("0.0009012"));
    b.mark();
    b.click("bt_calibrate_current_meter");
    // Full-scale calibration sets range 5 on each meter in turn and sends the typed reading to
    // both.
    EXPECT_EQ(b.written(), cat({{mp::SET_CURRENT_METER1_RANGE, 5, mp::CALIBRATE_CURRENT_METER1_FULLSCALE},
                                wire(0.0009012),
                                {mp::SET_CURRENT_METER2_RANGE, 5, mp::CALIBRATE_CURRENT_METER2_FULLSCALE},
                                wire(0.0009012)}));
    b.mark();
    b.click("bt_save_current_load_calibration");
    EXPECT_EQ(b.written(), (Bytes{mp::SAVE_CALIBRATION}));

    // Test: the load again, the nominal current as a digit string, then a measurement.
    b.mark();
    b.click("bt_test_low_current");
    // The test reapplies the digit 9 code, then sets the nominal 0.0009 A as a digit string (a 9
    // in position 5), and then measures.
    EXPECT_EQ(b.written(), cat({{mp::GET_LOAD_CODE, 9, 5, mp::LOAD_OFF, mp::SET_LOAD_CODE, 5}, word(code9),
                                {mp::SET_LOAD_CURRENT, 0, 0, 0, 0, 0, 9, 0, 0, mp::MEASURE_WITH_LOAD}}));
    EXPECT_TRUE(b.find<QLabel>("lb_low_current_1")->text().endsWith(QLatin1String("A")));
    expect_all_replies_read(b);
}

TEST(CalibrationSequences, HighCurrentPage)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("High I");
    b.type("ed_sense_resistor", QStringLiteral("0.05"));

    // Range "30A" (range 0): autoranges off, both ranges set, the digit list rebuilt to 0-2.
    b.mark();
    // Index 1 of the range list is range 0. It turns both autoranges off, sets both meters to
    // range 0 and switches the load off, and this range offers only three digits.
    b.choose("cb_high_current_range", 1);
    EXPECT_EQ(b.written(), (Bytes{mp::CURRENT_METER1_AUTORANGE_OFF, mp::CURRENT_METER2_AUTORANGE_OFF,
                                  mp::SET_CURRENT_METER1_RANGE, 0, mp::SET_CURRENT_METER2_RANGE, 0, mp::LOAD_OFF}));
    EXPECT_EQ(b.find<QComboBox>("cb_high_current_digit")->count(), 3);

    // Choosing "10A" to calibrate: range 1, digit 9, the selector back at "off".
    const std::uint16_t code = b.meter.state().calibration.load_codes[1][9];
    b.mark();
    // Index 1 of the calibrate selector picks range 1 at digit 9 and applies its code. The
    // selector then returns to index 0 and the digit list grows back to ten entries.
    b.choose("cb_high_current_calibrate", 1);
    EXPECT_EQ(b.written(), cat({{mp::CURRENT_METER1_AUTORANGE_OFF, mp::CURRENT_METER2_AUTORANGE_OFF,
                                 mp::SET_CURRENT_METER1_RANGE, 1, mp::SET_CURRENT_METER2_RANGE, 1, mp::GET_LOAD_CODE, 9,
                                 1, mp::LOAD_OFF, mp::SET_LOAD_CODE, 1},
                                word(code)}));
    EXPECT_EQ(b.find<QComboBox>("cb_high_current_calibrate")->currentIndex(), 0);
    EXPECT_EQ(b.find<QComboBox>("cb_high_current_digit")->count(), 10);
    EXPECT_EQ(b.find<QLineEdit>("ed_high_current_value")->text(), QStringLiteral("450.0 mV")) << "9 A x 0.05 ohm";

    // "++" adds 10 only below 65525 here.
    b.mark();
    b.click("bt_high_current_increase_10");
    // Increase-10 stores code + 10 for digit 9 of range 1; the cast keeps the expectation in 16
    // bits.
    EXPECT_EQ(b.written(), cat({{mp::STORE_LOAD_CODE, 9, 1}, word(std::uint16_t(code + 10))}));

    // "30A" to calibrate: digit 1 (10 A); 0.5 V across 0.05 ohm calibrates both meters with 10 A.
    b.choose("cb_high_current_calibrate", 2);
    EXPECT_EQ(b.find<QComboBox>("cb_high_current_digit")->currentIndex(), 1);
    b.type("ed_high_current_calibrate_value", QStringLiteral("0.5"));
    b.mark();
    b.click("bt_high_current_calibrate");
    // Both meters get range 0 and the same four-byte full-scale value, which is derived from the
    // typed voltage and the sense resistor rather than being the typed 0.5 itself.
    EXPECT_EQ(b.written(), (Bytes{mp::SET_CURRENT_METER1_RANGE, 0, mp::CALIBRATE_CURRENT_METER1_FULLSCALE, 0x82, 0x20,
                                  0, 0, mp::SET_CURRENT_METER2_RANGE, 0, mp::CALIBRATE_CURRENT_METER2_FULLSCALE, 0x82,
                                  0x20, 0, 0}));
    b.mark();
    b.click("bt_high_current_save_calibration");
    EXPECT_EQ(b.written(), (Bytes{mp::SAVE_CALIBRATION}));
    b.mark();
    b.click("Button9");
    // Button9 sets a 1 in the tens position, 10 A, and measures. Unlike the low-current test, it
    // sends no load code first.
    EXPECT_EQ(b.written(), (Bytes{mp::SET_LOAD_CURRENT, 1, 0, 0, 0, 0, 0, 0, 0, mp::MEASURE_WITH_LOAD}));
    expect_all_replies_read(b);
}

TEST(CalibrationSequences, HeatsinkPages)
{
    // Each row describes one heatsink page: its widgets, the sensor index sent with every
    // temperature command, the bytes that start heating after Set T1, and the bytes that stop it.
    struct Case {
        const char *page, *t1_entry, *set_t1, *off, *t2_entry, *calibrate, *test;
        std::uint8_t sensor;
        Bytes after_t1, off_bytes;
    };
    // HS1 heats with a 5 A load alone. HS2 first sets the regulator to a nonzero value and sends
    // it back to a zero float at switch-off.
    const Case cases[] = {
        {"HS1", "ne_hs1_t1", "bt_HS1_Set_t1", "bt_hs1_current_off", "ne_hs1_t2", "bt_HS1_set_t2", "bt_hs1_test", 0,
         cat({{mp::SET_LOAD_CURRENT}, digits_5A}), cat({{mp::SET_LOAD_CURRENT}, digits_0})},
        {"HS2", "ne_hs2_t1", "bt_hs2_set_t1", "bt_hs2_off", "ne_hs2_t2", "bt_hs2_calibrate", "bt_hs2_test", 1,
         cat({{mp::SET_REGULATOR, 0x81, 0, 0, 0, mp::SET_LOAD_CURRENT}, digits_5A}),
         cat({{mp::SET_REGULATOR}, zero_float, {mp::SET_LOAD_CURRENT}, digits_0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        CalibrationBench b;
        b.connect_meter();
        b.page(c.page);
        // The thermometer's readings: at the start, and after the 5 A have warmed the heatsink.
        SimCalibrationInstruments thermometer(b.meter);
        const double t1 = thermometer.thermometer(c.sensor);
        // The reading is written with one decimal, as a user would read the thermometer. The
        // expected wire value is parsed back from this text, so it carries the rounding rather
        // than the raw reading.
        const QString t1_text = QString::number(t1, 'f', 1);
        b.type(c.t1_entry, t1_text);
        b.mark();
        b.click(c.set_t1);
        // Set T1 also reads the meter's own sensor, to check the slope at T2.
        EXPECT_EQ(b.written(), cat({{mp::CALIBRATE_HEATSINK_1, c.sensor}, wire(t1_text.toDouble()), c.after_t1,
                                    {mp::GET_HEATSINK_TEMPERATURE, c.sensor}}));
        // This advances the simulated clock one second at a time until the heatsink is 10 degrees
        // warmer. It is capped at 900 steps, 15 simulated minutes, so a heatsink that never warms
        // cannot stall the test.
        for (int s = 0; s < 900 && thermometer.thermometer(c.sensor) < t1 + 10; ++s)
            b.clock.advance_ms(1000);
        b.mark();
        b.click(c.off);
        EXPECT_EQ(b.written(), c.off_bytes);
        const QString t2_text = QString::number(thermometer.thermometer(c.sensor), 'f', 1);
        b.type(c.t2_entry, t2_text);
        b.mark();
        b.click(c.calibrate);
        // Calibrate reads the meter's own sensor again before sending the T2 point and saving. The
        // empty message text then shows the form raised no complaint.
        EXPECT_EQ(b.written(), cat({{mp::GET_HEATSINK_TEMPERATURE, c.sensor, mp::CALIBRATE_HEATSINK_2, c.sensor},
                                    wire(t2_text.toDouble()), {mp::SAVE_CALIBRATION}}));
        EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();
        b.mark();
        b.click(c.test);
        EXPECT_EQ(b.written(), (Bytes{mp::GET_HEATSINK_TEMPERATURE, c.sensor}));
        expect_all_replies_read(b);
    }
}
