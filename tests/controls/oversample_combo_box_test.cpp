/*
 * Checks that TOversampleComboBox offers ten rate items, maps the selected item to a rate code and
 * back, ignores codes it lacks, and reads 0 with no selection.
 */
#include "controls/oversample_combo_box.h"

#include <gtest/gtest.h>

TEST(OversampleComboBox, MapsItemsToRateCodes)
{
    TOversampleComboBox box;
    ASSERT_EQ(box.count(), 10);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.value(), 240);
    EXPECT_EQ(box.itemText(9), "3.52khz");

    box.setCurrentIndex(box.findText("880hz"));
    EXPECT_EQ(box.value(), 48);
    box.set_value(100); // not a rate code: the selection stays
    EXPECT_EQ(box.currentText(), "880hz");
    box.set_value(16);
    EXPECT_EQ(box.currentText(), "3.52khz");
    box.setCurrentIndex(-1);
    EXPECT_EQ(box.value(), 0);
}
