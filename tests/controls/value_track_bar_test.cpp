/*
 * Tests TValueTrackBar and TDisplayTrackBar. TValueTrackBar maps a double value in [value_min,
 * value_max] onto integer slider positions 0..increments. TDisplayTrackBar puts a caption label
 * showing the formatted value above such a slider. A write snaps to the nearest position and reads
 * back the snapped value, and valueChange fires once per change, whether it comes from set_value,
 * a key or a slider move. The last test runs format_engineering_signed over a table of signs,
 * rounding, overflow and NaN.
 */
#include "controls/display_track_bar.h"
#include "controls/value_track_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

namespace
{

TEST(ValueTrackBar, WriteQuantisesTheValueAndSignalsOnce)
{
    TValueTrackBar bar;
    bar.set_value_max(4);
    bar.set_increments(4000);
    QSignalSpy value_change(&bar, &TValueTrackBar::valueChange);
    // 4 over 4000 positions is 0.001 a step: 1.23456 / 0.001 = 1234.56, which rounds to 1235 and
    // reads back as 1.235.
    bar.set_value(1.23456);
    EXPECT_EQ(bar.sliderPosition(), 1235);
    EXPECT_DOUBLE_EQ(bar.value(), 1.235);
    EXPECT_EQ(value_change.count(), 1);

    // Each thumb step is 0.001.
    bar.setFocus();
    // One Right key moves one position, to 1236, and signals again.
    QTest::keyClick(&bar, Qt::Key_Right);
    EXPECT_EQ(bar.sliderPosition(), 1236);
    EXPECT_DOUBLE_EQ(bar.value(), 1.236);
    EXPECT_EQ(value_change.count(), 2);
}

TEST(ValueTrackBar, TheWheelMovesTheThumbOnlyWithTheFocus)
{
    QWidget window;
    auto *bar = new TValueTrackBar(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    bar->set_value_max(30);
    bar->set_increments(30);
    bar->set_value(13);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The bar starts without focus; the wheel event is then sent straight to it, as when the
    // pointer crosses it.
    other->setFocus();

    auto notch = [&] {
        const QPointF at(5, 5);
        // An angle delta of 120 is one wheel notch.
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar, &wheel);
    };
    notch(); // the pointer passes over the load slider
    EXPECT_DOUBLE_EQ(bar->value(), 13);
    EXPECT_FALSE(bar->hasFocus()) << "the wheel does not take the focus";

    bar->setFocus();
    notch();
    EXPECT_NE(bar->value(), 13) << "a focused slider takes the wheel";
}

TEST(ValueTrackBar, PositionRules)
{
    // Each case writes a value into a bar with the given range and step count, then checks the
    // slider position and the value read back.
    struct {
        const char *why;
        double min, max;
        int increments;
        double write;
        int position;
        double reads;
    } const cases[] = {
        {"both ends 0: position is the value rounded", 0, 0, 10, 3.6, 4, 4},
        {"ties go to the even position", 0, 10, 10, 2.5, 2, 2},
        {"offset range", -5, 5, 100, 1.23, 62, 1.2},
        {"beyond the end: the thumb stops there", 0, 4, 40, 9, 40, 4},
    };
    // Offset case: 100 steps over -5..5 are 0.1 each, so 1.23 gives (1.23 + 5) / 0.1 = 62.3, which
    // is position 62 and reads back as -5 + 6.2 = 1.2. In the tie case, 2.5 over steps of 1 goes
    // to 2.
    for (const auto &c : cases) {
        TValueTrackBar bar;
        bar.set_value_min(c.min);
        bar.set_value_max(c.max);
        bar.set_increments(c.increments);
        bar.set_value(c.write);
        EXPECT_EQ(bar.sliderPosition(), c.position) << c.why;
        EXPECT_NEAR(bar.value(), c.reads, 1e-12) << c.why;
    }
}

TEST(ValueTrackBar, UserMoveSetsTheValueAndTheSelectionBand)
{
    TValueTrackBar bar;
    bar.set_SelectionTrack(true);
    bar.set_increments(10); // both ends 0: value = position
    QSignalSpy value_change(&bar, &TValueTrackBar::valueChange);
    // Moving the slider directly, as a user drag would, sets the value to 7, moves the selection
    // band's end to 7 and signals once.
    bar.setSliderPosition(7);
    EXPECT_EQ(bar.value(), 7);
    EXPECT_EQ(bar.selection_end(), 7);
    EXPECT_EQ(value_change.count(), 1);
}

TEST(ValueTrackBar, EqualNonzeroEndsLeaveTheThumbAlone)
{
    TValueTrackBar bar;
    bar.set_increments(100);
    bar.set_value_max(2);
    // 1 in 0..2 over 100 steps is position 50.
    bar.set_value(1); // position 50
    // Raising the minimum to meet the maximum leaves the slider at 50, while the value reads as 2.
    bar.set_value_min(2);
    EXPECT_EQ(bar.sliderPosition(), 50);
    EXPECT_EQ(bar.value(), 2) << "the only value the range holds";
}

TEST(DisplayTrackBar, CaptionLineShowsTheValue)
{
    TDisplayTrackBar bar;
    bar.resize(200, 40);
    bar.set_Caption("Output Voltage :");
    bar.set_units("V");
    bar.set_digit_count(4);
    bar.set_value_max(10);
    bar.set_increments(1000);
    EXPECT_EQ(bar.caption_line(), "Output Voltage :") << "without ShowValue";
    bar.set_ShowValue(true);
    QSignalSpy value_change(&bar, &TDisplayTrackBar::valueChange);
    bar.set_value(1.2);
    // digit_count 4 gives four significant digits, so 1.2 shows as "1.200".
    EXPECT_EQ(bar.caption_line(), "Output Voltage : 1.200 V");
    EXPECT_EQ(bar.findChild<QLabel *>("caption")->text(), "Output Voltage : 1.200 V");
    EXPECT_EQ(value_change.count(), 1);

    bar.show();
    auto *slider = bar.findChild<TValueTrackBar *>("track_bar");
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->SelectionTrack());
    auto *caption = bar.findChild<QLabel *>("caption");
    EXPECT_GE(caption->height(), caption->fontMetrics().height()) << "the caption line shows whole";
    // The caption's bottom() is its last pixel row, so +1 is the first row below it.
    EXPECT_EQ(slider->y(), caption->geometry().bottom() + 1) << "the slider sits under the caption";
    EXPECT_EQ(slider->width(), bar.width());
    EXPECT_GE(bar.sizeHint().height(), caption->height() + slider->sizeHint().height());

    // set_Enabled(false) disables both the slider and the caption.
    bar.set_Enabled(false);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(bar.findChild<QLabel *>("caption")->isEnabled());
}

TEST(DisplayTrackBar, TicksStayFewEnoughToRead)
{
    // One tick per position drew the 5000 steps of the voltage outputs as a solid bar.
    const std::pair<int, int> cases[] = {{5000, 500}, {4000, 200}, {1000, 50}, {370, 20}, {20, 1}, {3, 1}};
    // Each interval keeps the count at 20 or fewer: 5000/500 = 10, 4000/200 = 20, 370/20 = 18 by
    // integer division, and 3/1 = 3.
    for (auto [increments, interval] : cases) {
        TDisplayTrackBar bar;
        bar.set_Caption("Voltage 1 Adjust");
        bar.set_increments(increments);
        auto *slider = bar.findChild<TValueTrackBar *>("track_bar");
        EXPECT_EQ(slider->tickInterval(), interval) << increments;
        EXPECT_LE(increments / slider->tickInterval(), 20) << increments;
    }
}

TEST(DisplayTrackBar, CaptionLineShowsTheSignOfANegativeValue)
{
    TDisplayTrackBar bar;
    bar.set_Caption("Offset :");
    bar.set_units("V");
    bar.set_digit_count(4);
    bar.set_value_max(10);
    bar.set_value_min(-10);
    bar.set_increments(2000);
    bar.set_ShowValue(true);
    bar.set_value(-1.2);
    // The minus sign comes before the magnitude.
    EXPECT_EQ(bar.caption_line(), "Offset : -1.200 V");
}

// After the value, the fields are passed to format_engineering_signed in this order, with "V" as
// the unit: maximum, then "V", digits, min_power and round_digit.
struct SignedCase {
    const char *why;
    double value;
    double maximum;
    int digits;
    int min_power;
    int round_digit;
    const char *expected;
};

TEST(FormatEngineeringSigned, SignOnlyOnANonzeroReading)
{
    const SignedCase cases[] = {
        {"negative: the sign in front of the magnitude", -0.0123, 1000, 4, -6, -6, "-12.30 mV"},
        {"positive: no sign", 1.2, 1000, 4, -6, -6, "1.200 V"},
        {"zero: no sign (an exact zero has no prefix)", 0, 1000, 4, -6, -6, "0 V"},
        {"negative that rounds to zero: no \"-0\"", -4e-7, 1000, 4, -6, -6, "0 uV"},
        {"negative below min_power reads as zero", -1e-12, 1000, 4, -6, -6, "0 uV"},
        {"negative above the maximum: dashes without a sign", -2500, 1000, 4, -6, -6, "---- kV"},
        {"NaN: dashes without a sign", -std::numeric_limits<double>::quiet_NaN(), 1000, 4, -6, -6, "---- V"},
        {"negative rolled over to the next prefix", -999.9996, 1000, 4, -6, -6, "-1.000 kV"},
    };
    // Worked cases: -0.0123 is -12.3 mV, which four digits show as "-12.30". -999.9996 rounds at
    // four digits to 1000, which moves up a prefix to "-1.000 kV". -2500 is beyond the maximum of
    // 1000 and so gives four dashes.
    for (const SignedCase &c : cases)
        EXPECT_EQ(format_engineering_signed(c.value, c.maximum, QStringLiteral("V"), c.digits, c.min_power,
                                            c.round_digit)
                      .toStdString(),
                  c.expected)
            << c.why;
}

} // namespace
