/*
 * Tests TProgressDlg directly: a new dialog has the caption "Progress", a bar named ProgressBar1
 * at 0 and a horizontally centred Label1. set_position never goes past the bar's maximum, and
 * show_progress sets the label text and the bar position together.
 */
#include "core/progress_dlg.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

TEST(ProgressDlg, StartsEmptyWithItsCaptionAndNamedChildren)
{
    TProgressDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Progress");
    auto *bar = dlg.findChild<QProgressBar *>("ProgressBar1");
    auto *label = dlg.findChild<QLabel *>("Label1");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
}

TEST(ProgressDlg, PositionNeverPassesTheBarsMaximum)
{
    TProgressDlg dlg;
    dlg.progress_bar()->setMaximum(50);
    dlg.set_position(30);
    EXPECT_EQ(dlg.position(), 30);
    dlg.set_position(80); // beyond the end: the bar stops at its maximum
    EXPECT_EQ(dlg.position(), 50);
}

TEST(ProgressDlg, ShowProgressSetsTextAndPositionWhileShown)
{
    TProgressDlg dlg;
    dlg.show();
    dlg.show_progress("Saving setup", 40);
    EXPECT_EQ(dlg.findChild<QLabel *>("Label1")->text(), "Saving setup");
    EXPECT_EQ(dlg.findChild<QProgressBar *>("ProgressBar1")->value(), 40);
    // QProgressBar's range ends at 100 unless changed, so 1000 reads back as 100, the same clamp
    // as the test above.
    dlg.show_progress("Done", 1000);
    EXPECT_EQ(dlg.text(), "Done");
    EXPECT_EQ(dlg.position(), 100);
}
