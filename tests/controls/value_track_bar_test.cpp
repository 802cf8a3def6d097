#include "controls/display_track_bar.h"
#include "controls/value_track_bar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

TEST(ValueTrackBar, WriteQuantisesTheValueAndSignalsOnce)
{
    TValueTrackBar bar;
    bar.set_value_max(4);
    bar.set_increments(4000);
    QSignalSpy value_change(&bar, &TValueTrackBar::valueChange);
    bar.set_value(1.23456);
    EXPECT_EQ(bar.sliderPosition(), 1235);
    EXPECT_DOUBLE_EQ(bar.value(), 1.235);
    EXPECT_EQ(value_change.count(), 1);

    // Each thumb step is 0.001.
    bar.setFocus();
    QTest::keyClick(&bar, Qt::Key_Right);
    EXPECT_EQ(bar.sliderPosition(), 1236);
    EXPECT_DOUBLE_EQ(bar.value(), 1.236);
    EXPECT_EQ(value_change.count(), 2);
}

TEST(ValueTrackBar, PositionRules)
{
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
    bar.set_value(1); // position 50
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
    EXPECT_EQ(bar.caption_line(), "Output Voltage : 1.200 V");
    EXPECT_EQ(bar.findChild<QLabel *>("caption")->text(), "Output Voltage : 1.200 V");
    EXPECT_EQ(value_change.count(), 1);

    bar.show();
    auto *slider = bar.findChild<TValueTrackBar *>("track_bar");
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->SelectionTrack());
    EXPECT_EQ(slider->geometry(), QRect(0, 15, 200, 25));
    EXPECT_EQ(bar.findChild<QLabel *>("caption")->geometry(), QRect(10, 0, 200, 15));

    bar.set_Enabled(false);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(bar.findChild<QLabel *>("caption")->isEnabled());
}

} // namespace
