// What keeps wrong constants out of the meter and no current or voltage on after the program:
// decimal commas, failed or lost steps, load codes without a digit, steps of another
// connection, implausible heatsink slopes, unsaved calibrations, the close path, controls
// during a step's wait, and a window without a meter.
#include "calibration_bench.h"

#include "meter/protocol.h"
#include "sim/sim_calibration.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cmath>

namespace mp = meter_protocol;

namespace {

// Four zero bytes, used as the value after each SET_VOUT and after SET_REGULATOR in the neutral
// sequence below.
const Bytes zero_float{0, 0, 0, 0};
// The exact bytes the window writes on close: both current meters back to autorange, load off,
// outputs 0 and 1 and the regulator set to the zero bytes, PWM clock disabled. The tests compare
// whole byte vectors, so both order and count matter.
const Bytes neutral = cat({{mp::CURRENT_METER1_AUTORANGE_ON, mp::CURRENT_METER2_AUTORANGE_ON, mp::LOAD_OFF},
                           {mp::SET_VOUT, 0}, zero_float, {mp::SET_VOUT, 1}, zero_float,
                           {mp::DISABLE_PWM_CLOCK, mp::SET_REGULATOR}, zero_float});

} // namespace

TEST(CalibrationSafety, ADecimalCommaTypedIntoAReadingIsItsPoint)
{
    CalibrationBench b;
    b.connect_meter();
    // Every editable reading field, key by key.
    for (TNumEdit *e : b.form.findChildren<TNumEdit *>()) {
        // A read-only field ignores the key clicks, would keep its old text, and would fail the
        // checks below.
        if (e->isReadOnly())
            continue;
        e->clear();
        // Key clicks rather than setText, so the field's own key handling is what turns the comma
        // into a point.
        QTest::keyClicks(e, QStringLiteral("1,5"));
        EXPECT_EQ(e->text(), QStringLiteral("1.5")) << e->objectName().toStdString();
        EXPECT_EQ(e->Value(), 1.5) << e->objectName().toStdString();
    }
    // The constant sent is the one typed.
    b.page("VM FS");
    b.type("ed_voltmeter_fs_cal", QStringLiteral("5,0013"));
    b.mark();
    b.click("bt_calibrate_voltmeter_fs");
    // Both voltmeter full-scale constants carry the same typed value, followed by one save. A
    // comma dropped or taken as a separator would change the wire bytes.
    EXPECT_EQ(b.written(), cat({{mp::CALIBRATE_V1_FULLSCALE}, wire(5.0013), {mp::CALIBRATE_V2_FULLSCALE},
                                wire(5.0013), {mp::SAVE_CALIBRATION}}));
}

TEST(CalibrationSafety, CalibrateUsesOnlySetStepsThatSucceededOnTheMeterConnectedNow)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("V1");
    b.click("bt_set_voltage1_low");
    // Set High is written but gets no reply, so the step fails and the window reports it as
    // failed.
    b.meter.drop_next_reply(); // Set High is never acknowledged
    b.click("bt_set_voltage1_high");
    EXPECT_TRUE(b.form.message_text().contains(QLatin1String("failed"))) << b.form.message_text().toStdString();
    // The failed step lost the connection; this tick finds the meter again before Calibrate is
    // tried.
    b.form.Timer1Timer(); // the meter is found again
    ASSERT_TRUE(b.form.connected());
    b.type("ed_voltage1_low", QStringLiteral("0.11"));
    b.type("ed_voltage1_high", QStringLiteral("5.4"));
    b.mark();
    b.click("bt_calibrate_voltage1");
    // Low succeeded and High failed, so the pair is incomplete and Calibrate writes nothing.
    EXPECT_TRUE(b.written().empty()) << "calibrated with a Set step that failed";
    EXPECT_FALSE(b.form.message_text().isEmpty());

    // Both steps done, then the meter replaced: they were done on another meter.
    b.click("bt_set_voltage1_low");
    b.click("bt_set_voltage1_high");
    // Unplug, a tick that sees the meter gone, replug and a tick that finds it again together make
    // a new connection. The Set steps done before it no longer count.
    b.bench.unplug(b.meter);
    b.form.Timer1Timer();
    b.bench.replug(b.meter);
    b.form.Timer1Timer();
    ASSERT_TRUE(b.form.connected());
    b.mark();
    b.click("bt_calibrate_voltage1");
    EXPECT_TRUE(b.written().empty()) << "calibrated with Set steps of an earlier connection";

    // Repeating both Set steps on the current connection is what lets Calibrate go through,
    // beginning with CALIBRATE_VOUT.
    b.click("bt_set_voltage1_low");
    b.click("bt_set_voltage1_high");
    b.mark();
    b.click("bt_calibrate_voltage1");
    EXPECT_EQ(b.written().front(), mp::CALIBRATE_VOUT);
    EXPECT_TRUE(b.form.message_text().isEmpty()) << b.form.message_text().toStdString();
}

TEST(CalibrationSafety, ALostLoadCodeReplyKeepsThePreviousCodeAndStoresNothing)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");
    // Selector index 5 addresses row 2 of the meter's load-code table, as the assertion below
    // checks.
    b.choose("cb_current_range", 5); // "1A": range 2
    b.choose("cb_current_digit", 9);
    const std::uint16_t code9 = b.form.load_code();
    ASSERT_EQ(code9, b.meter.state().calibration.load_codes[2][9]);

    b.meter.drop_next_reply(); // GET_LOAD_CODE of digit 8 is lost
    b.mark();
    b.choose("cb_current_digit", 8);
    // The request carries the digit and then the range. Nothing follows it once its reply is lost.
    EXPECT_EQ(b.written(), (Bytes{mp::GET_LOAD_CODE, 8, 2})) << "the step stops at the lost reply";
    EXPECT_EQ(b.form.load_code(), code9);
    EXPECT_FALSE(b.form.message_text().isEmpty());

    const auto codes_before = b.meter.state().calibration.load_codes;
    // After reconnecting, digit 8 is selected but its code was never read on this connection. Each
    // step button therefore refuses, and the meter's whole table stays as it was.
    b.form.Timer1Timer(); // reconnected; digit 8 was never read from this meter
    for (const char *button : {"bt_current_plus_1", "bt_current_plus_10", "bt_current_minus_1"}) {
        b.mark();
        b.click(button);
        EXPECT_TRUE(b.written().empty()) << button;
    }
    EXPECT_EQ(b.meter.state().calibration.load_codes, codes_before);
}

TEST(CalibrationSafety, LoadCodeButtonsNeverStoreACodeForDigit0)
{
    struct Case {
        const char *page, *range_selector;
        std::array<const char *, 4> buttons;
    } const cases[] = {
        {"Low I", "cb_current_range", {"bt_current_minus_10", "bt_current_minus_1", "bt_current_plus_1", "bt_current_plus_10"}},
        {"High I", "cb_high_current_range",
         {"bt_high_current_decrease_10", "Button1", "Button3", "bt_high_current_increase_10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        CalibrationBench b;
        b.connect_meter();
        b.page(c.page);
        // Changing the range leaves the digit selector at 0. Each step button must then refuse
        // with a message naming Digit 0 and leave the load unpowered.
        b.choose(c.range_selector, 1); // digit 0 of another range
        for (const char *button : c.buttons) {
            b.mark();
            b.click(button);
            EXPECT_TRUE(b.written().empty()) << button;
            EXPECT_TRUE(b.form.message_text().contains(QLatin1String("Digit 0"))) << button;
        }
        EXPECT_EQ(b.meter.state().load_current, 0.0);
    }
}

TEST(CalibrationSafety, OffInTheCurrentCalibrationSelectorTurnsTheLoadOff)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");
    b.choose("cb_calibrate_current_meter", 6); // "1A": 0.9 A in the load
    ASSERT_GT(b.meter.state().load_current, 0.5);
    b.mark();
    // Index 0 of the selector writes only LOAD_OFF, and the current readout goes back to its
    // dashes.
    b.choose("cb_calibrate_current_meter", 0); // "off"
    EXPECT_EQ(b.written(), (Bytes{mp::LOAD_OFF}));
    EXPECT_EQ(b.meter.state().load_current, 0.0);
    EXPECT_EQ(b.find<QLineEdit>("ed_current_low_value")->text(), QStringLiteral("     ----"));
}

TEST(CalibrationSafety, AHeatsinkSlopeTheMeterCannotHoldIsRefusedWithItsValueAndRange)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("HS1");
    SimCalibrationInstruments instruments(b.meter);
    // T1 is the simulated thermometer's true reading, typed with one decimal.
    const double t1 = instruments.thermometer(0);
    b.type("ne_hs1_t1", QString::number(t1, 'f', 1));
    b.click("bt_HS1_Set_t1");
    // With the current off the sensor does not warm, so T2 typed 10 C higher gives a slope far
    // below the 0.8 limit.
    b.click("bt_hs1_current_off");
    // No time to warm up: the thermometer is read wrong by 10 C, the sensor has not moved.
    b.type("ne_hs1_t2", QString::number(t1 + 10, 'f', 1));
    b.mark();
    b.click("bt_HS1_set_t2");
    // Only the heatsink-0 temperature is read. The slope check refuses before any calibration
    // command or save is written.
    EXPECT_EQ(b.written(), (Bytes{mp::GET_HEATSINK_TEMPERATURE, 0})) << "nothing calibrated, nothing saved";
    EXPECT_TRUE(b.form.message_text().contains(QLatin1String("0.8 to 1.2"))) << b.form.message_text().toStdString();
}

TEST(CalibrationSafety, ClosingWithUnsavedCalibrationsAsksFirst)
{
    struct Case {
        QMessageBox::StandardButton answer;
        bool closes;
        Bytes written;
    } const cases[] = {
        {QMessageBox::Cancel, false, {}},
        {QMessageBox::Discard, true, neutral},
        {QMessageBox::Save, true, cat({{mp::SAVE_CALIBRATION}, neutral})},
    };
    for (const Case &c : cases) {
        CalibrationBench b;
        b.connect_meter();
        b.form.show();
        b.page("Low I");
        b.choose("cb_current_range", 5);
        b.choose("cb_current_digit", 9);
        b.click("bt_current_plus_1"); // stored in the meter, not saved
        // The question callback returns this answer whenever it is among the offered buttons, and
        // Ok otherwise.
        b.answer = c.answer;
        b.mark();
        EXPECT_EQ(b.form.close(), c.closes) << c.answer;
        EXPECT_EQ(b.questions.size(), 1) << c.answer;
        EXPECT_EQ(b.written(), c.written) << c.answer;
    }
    // Saved: nothing to ask.
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");
    b.choose("cb_current_range", 5);
    b.choose("cb_current_digit", 9);
    b.click("bt_current_plus_1");
    // Once the stored step is saved, close has nothing unsaved to ask about.
    b.click("bt_save_current_load_calibration");
    b.form.close();
    EXPECT_TRUE(b.questions.isEmpty());
}

TEST(CalibrationSafety, ClosingAfterAFailedStepStillLeavesTheMeterSafe)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("HS2");
    b.type("ne_hs2_t1", QStringLiteral("25"));
    b.click("bt_hs2_set_t1"); // 4 V on the regulator, 5 A in the load
    b.meter.drop_next_reply();
    // The dropped reply stops HS2 off at its first command and disconnects the window, so the 5 A
    // load stays on.
    b.click("bt_hs2_off"); // fails at its first command: the load stays on
    ASSERT_FALSE(b.form.connected());
    ASSERT_GT(b.meter.state().load_current, 4.0);

    b.answer = QMessageBox::Discard;
    b.mark();
    // Even disconnected, close writes the full neutral sequence and the meter ends with no load
    // and about 0 V on the regulator.
    b.form.close();
    EXPECT_EQ(b.written(), neutral);
    EXPECT_EQ(b.meter.state().load_current, 0.0);
    EXPECT_LT(std::fabs(b.meter.state().regulator_voltage), 0.05) << "was 4 V; 0 V with the part's offset";

    // A meter that does not acknowledge: every command is still tried, and the window says so.
    CalibrationBench quiet;
    quiet.connect_meter();
    quiet.page("HS1");
    quiet.type("ne_hs1_t1", QStringLiteral("25"));
    quiet.click("bt_HS1_Set_t1");
    // One reply during close is lost. Every neutral command is still written, and both the message
    // and the last question report the missing acknowledgement.
    quiet.meter.drop_next_reply();
    quiet.answer = QMessageBox::Discard;
    quiet.mark();
    quiet.form.close();
    EXPECT_EQ(quiet.written(), neutral);
    EXPECT_EQ(quiet.meter.state().load_current, 0.0);
    EXPECT_TRUE(quiet.form.message_text().contains(QLatin1String("did not acknowledge")));
    ASSERT_FALSE(quiet.questions.isEmpty());
    EXPECT_TRUE(quiet.questions.last().contains(QLatin1String("did not acknowledge")));
}

TEST(CalibrationSafety, ThePageIsDisabledWhileAStepWaits)
{
    CalibrationBench b;
    b.connect_meter();
    b.page("Low I");
    auto *range = b.find<QComboBox>("cb_current_range");
    bool enabled_during_wait = true;
    int index_after_key = -1;
    // The zero timer fires inside the step's 1000 ms wait, because the wait keeps processing
    // events. It samples the controls and tries a Down key on the range selector.
    QTimer::singleShot(0, &b.form, [&] {
        enabled_during_wait = range->isEnabled() || b.find<QPushButton>("bt_current_plus_1")->isEnabled();
        QTest::keyClick(range, Qt::Key_Down); // a user's try at another range
        index_after_key = range->currentIndex();
    });
    b.mark();
    b.click("bt_calibrate_current_meter_offset"); // waits 1000 ms before the ranges
    EXPECT_FALSE(enabled_during_wait);
    // The selector was disabled, so the key left it at index 0.
    EXPECT_EQ(index_after_key, 0);
    // 2 + 8 * 6 + 1 = 51 bytes, the step's own writes. Any byte caused by the key or another
    // control would change the count.
    EXPECT_EQ(b.written().size(), 2u + 8u * 6u + 1u) << "the step alone";
    // The controls are enabled again once the step ends.
    EXPECT_TRUE(range->isEnabled());
}

TEST(CalibrationSafety, WithoutAMeterButtonsSayNoMeterConnectedAndSendNothing)
{
    CalibrationBench b;
    b.bench.unplug(b.meter);
    b.form.Timer1Timer();
    ASSERT_FALSE(b.form.connected());
    // The meter is back on the bench but no tick has found it, so the window still counts itself
    // unconnected.
    b.bench.replug(b.meter); // plugged in, not yet found by the timer
    // Valid entries in these fields mean the refusal below cannot come from an empty reading.
    b.type("ed_voltmeter_fs_cal", QStringLiteral("5"));
    b.type("ne_hs1_t1", QStringLiteral("25"));
    for (const char *button : {"bt_calibrate_voltmeter_offset", "bt_test_voltmeter_offset", "bt_calibrate_voltmeter_fs",
                               "bt_regulator_low", "bt_set_voltage1_low", "bt_calibrate_current_meter_offset",
                               "bt_current_plus_1", "bt_save_current_load_calibration", "bt_HS1_Set_t1"}) {
        b.mark();
        b.click(button);
        EXPECT_TRUE(b.written().empty()) << button;
        EXPECT_EQ(b.form.message_text(), QStringLiteral("No meter connected")) << button;
    }
}

TEST(CalibrationWindow, EveryValueFieldShowsItsUnit)
{
    CalibrationBench b;
    for (TNumEdit *e : b.form.findChildren<TNumEdit *>()) {
        // Each numeric field's unit label is found by the field's name plus "_unit".
        auto *unit = b.form.findChild<QLabel *>(e->objectName() + QLatin1String("_unit"));
        ASSERT_NE(unit, nullptr) << e->objectName().toStdString();
        EXPECT_FALSE(unit->text().isEmpty());
        EXPECT_EQ(unit->parentWidget(), e->parentWidget()) << "the unit stands beside its field";
    }
}

TEST(CalibrationWindow, FitsTheScreenAndALongMessageDoesNotWidenIt)
{
    CalibrationBench b;
    b.form.show();
    QApplication::processEvents();
    const QSize minimum = b.form.minimumSizeHint();
    const int width = b.form.width();
    EXPECT_LE(minimum.width(), 1366);
    // The minimum size must fit a 1366 by 768 screen, less 60 pixels of height.
    EXPECT_LE(minimum.height(), 768 - 60) << "room for the title bar and a panel";
    EXPECT_LE(width, 1366);

    b.page("VM FS");
    b.type("ed_voltmeter_fs_cal", QStringLiteral("5.9"));
    b.connect_meter();
    // A full scale of 5.9 is beyond the 10 % gain, so the refusal's long message must neither
    // raise the minimum width nor resize the window.
    b.click("bt_calibrate_voltmeter_fs"); // refused with a long message
    QApplication::processEvents();
    ASSERT_GT(b.form.message_text().size(), 100);
    EXPECT_LE(b.form.minimumSizeHint().width(), minimum.width());
    EXPECT_EQ(b.form.width(), width);

    // At its size every page shows its texts whole.
    for (const char *title : TForm1::page_names) {
        b.page(title);
        QApplication::processEvents();
        auto *tabs = b.find<QTabWidget>("pc_main");
        for (QWidget *w : tabs->currentWidget()->findChildren<QWidget *>()) {
            // Only visible labels and buttons are measured. Word-wrapped labels are skipped
            // because they can break their text over lines.
            if (!w->isVisible() || !(qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)))
                continue;
            if (auto *l = qobject_cast<QLabel *>(w); l && l->wordWrap())
                continue;
            // A label needs its whole text; a button its caption and a little margin.
            const auto *button = qobject_cast<QAbstractButton *>(w);
            // A button needs its caption's advance plus 6 pixels of margin; a label needs its own
            // minimum size hint width.
            const int needed = button ? button->fontMetrics().horizontalAdvance(button->text()) + 6
                                      : w->minimumSizeHint().width();
            EXPECT_GE(w->width(), needed) << title << " " << w->objectName().toStdString();
        }
    }
}
