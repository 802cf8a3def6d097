#include "controls/engineering_edit.h"
#include "controls/num_edit.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{

QStringList items(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// uA, mA, A: the load-current entry of the meter panels.
struct CurrentEdit : ::testing::Test {
    void SetUp() override
    {
        edit.set_FirstBase(-2);
        edit.set_LastBase(0);
        edit.set_Units("A");
    }
    QComboBox *prefix_list() { return edit.findChild<QComboBox *>("prefix_list"); }
    TNumEdit *number_field() { return edit.findChild<TNumEdit *>("number_field"); }
    TEngineeringEdit edit;
};

TEST_F(CurrentEdit, ValueWriteChoosesThePrefix)
{
    ASSERT_NE(prefix_list(), nullptr);
    EXPECT_EQ(items(prefix_list()), (QStringList{"uA", "mA", "A"}));

    struct {
        double value;
        const char *prefix;
        const char *text;
        double reads;
    } const cases[] = {
        {0.0153, "mA", "15.30", 0.0153}, {2.5, "A", "2.500", 2.5}, {0.000042, "uA", "42.00", 0.000042},
        {0.001, "mA", "1.000", 0.001}, // an exact decade stays in its own prefix
        {0.1, "mA", "100.0", 0.1},
    };
    for (const auto &c : cases) {
        edit.set_Value(c.value);
        EXPECT_EQ(prefix_list()->currentText(), c.prefix) << c.value;
        EXPECT_EQ(edit.Text(), c.text) << c.value;
        EXPECT_DOUBLE_EQ(edit.Value(), c.reads) << c.value;
    }
}

TEST_F(CurrentEdit, AMantissaRoundingTo1000TakesTheNextPrefix)
{
    // Sweeps, tracking and programs write these fields: the field must read back what it shows.
    struct {
        double value;
        const char *prefix;
        const char *text;
        double reads;
    } const cases[] = {
        {0.99996, "A", "1.000", 1.0},
        {0.00099996, "mA", "1.000", 0.001},
        {-0.99996, "A", "-1.000", -1.0},
        {0.9999, "mA", "999.9", 0.9999}, // shows at its own prefix: nothing moves
    };
    for (const auto &c : cases) {
        edit.set_AllowNegative(true);
        edit.set_Value(2.0); // the field shows 2.000 A first
        edit.set_Value(c.value);
        EXPECT_EQ(prefix_list()->currentText(), c.prefix) << c.value;
        EXPECT_EQ(edit.Text(), c.text) << c.value;
        EXPECT_DOUBLE_EQ(edit.Value(), c.reads) << c.value;
    }
}

TEST_F(CurrentEdit, ValueBelowTheFirstPrefixChangesNothing)
{
    edit.set_FirstBase(0);
    edit.set_Value(2);
    edit.set_Value(0.005);
    EXPECT_EQ(edit.Text(), "2.000");
    EXPECT_EQ(edit.Exponent(), 0);
}

TEST_F(CurrentEdit, ValueBeyondTheLastPrefixStaysExact)
{
    edit.set_Value(5000); // needs "kA", which the list does not hold
    EXPECT_EQ(edit.Exponent(), 3);
    EXPECT_EQ(prefix_list()->currentIndex(), -1) << "no item stands for it";
    EXPECT_EQ(edit.Text(), "5.000");
    EXPECT_DOUBLE_EQ(edit.Value(), 5000);
}

TEST_F(CurrentEdit, MaximumLimitsTheMantissaForThePrefix)
{
    edit.set_Exponent(1); // mA
    edit.set_MaxValue(30);
    EXPECT_DOUBLE_EQ(number_field()->MaxValue(), 999.99999999);
    edit.set_Exponent(2); // A: writing Exponent runs no limit rule
    edit.set_MaxValue(30);
    EXPECT_DOUBLE_EQ(number_field()->MaxValue(), 30);

    edit.set_Value(50);
    EXPECT_DOUBLE_EQ(edit.Value(), 30);
    EXPECT_EQ(edit.Text(), "30.00");

    // The user can type no more than the limit either.
    number_field()->setText("3");
    number_field()->setCursorPosition(1);
    QTest::keyClick(number_field(), '5');
    EXPECT_EQ(edit.Text(), "3");
}

TEST_F(CurrentEdit, PickingAPrefixConvertsTheShownValueAndKeepsTheLimit)
{
    edit.set_MaxValue(30);
    edit.set_Value(0.1); // 100.0 mA
    QSignalSpy value_change(&edit, &TEngineeringEdit::valueChange);
    prefix_list()->activated(2); // the user picks "A": the value stays 0.1 A
    EXPECT_DOUBLE_EQ(edit.Value(), 0.1);
    EXPECT_EQ(prefix_list()->currentText(), "A");
    EXPECT_EQ(edit.Text(), "0.100");
    EXPECT_EQ(value_change.count(), 1);

    // The limit holds in every unit: 30 A is the most the field takes, typed in A.
    EXPECT_DOUBLE_EQ(number_field()->MaxValue(), 30);

    // 0.1 A cannot be shown in uA with four digits: the pick is refused, nothing changes.
    prefix_list()->activated(0);
    EXPECT_EQ(prefix_list()->currentText(), "A");
    EXPECT_DOUBLE_EQ(edit.Value(), 0.1);
    EXPECT_EQ(value_change.count(), 1);

    edit.set_Value(0.3); // a write never signals
    edit.set_Exponent(2);
    EXPECT_EQ(value_change.count(), 1);
    QTest::keyClick(number_field(), Qt::Key_Return);
    EXPECT_EQ(value_change.count(), 2);
}

TEST(EngineeringEdit, CaptionAndPrefixesShowWholeAtTheFont)
{
    // Captions and unit lists that were cut: "Regulator Volta", "Clock Frequenc", "Mh".
    for (const char *caption : {"Regulator Voltage", "Input Capacitance", "PWM Duty Cycle", "Clock Frequency"}) {
        TEngineeringEdit edit;
        edit.set_FirstBase(1);
        edit.set_LastBase(2);
        edit.set_Units("hz");
        edit.set_Caption(caption);
        auto *label = edit.findChild<QLabel *>("caption");
        const QFontMetrics fm = label->fontMetrics();
        EXPECT_GE(label->width(), fm.horizontalAdvance(caption)) << caption;
        EXPECT_GE(label->height(), fm.height()) << caption;
        EXPECT_GE(edit.number_field()->y(), label->geometry().bottom()) << "the field sits under the caption";
        EXPECT_GT(edit.prefix_list()->x(), edit.number_field()->geometry().right()) << "side by side, not overlapping";
        EXPECT_GE(edit.prefix_list()->width(), edit.prefix_list()->sizeHint().width()) << "\"Mhz\" shows whole";
        EXPECT_GE(edit.number_field()->width(), edit.number_field()->fontMetrics().horizontalAdvance("-000.0"));
        const QRect all = label->geometry().united(edit.prefix_list()->geometry()).united(edit.number_field()->geometry());
        EXPECT_TRUE(QRect(QPoint(0, 0), edit.sizeHint()).contains(all)) << "the size hint holds every child";
    }
}

TEST(EngineeringEdit, CaptionAndEnabledForwardToTheChildren)
{
    TEngineeringEdit edit;
    auto *caption = edit.findChild<QLabel *>("caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Caption");
    EXPECT_FALSE(caption->isEnabled()) << "CaptionEnabled is false by default";

    edit.set_Caption("Regulator Voltage");
    edit.set_CaptionEnabled(true);
    EXPECT_EQ(caption->text(), "Regulator Voltage");
    EXPECT_TRUE(caption->isEnabled());
    edit.set_Enabled(false);
    EXPECT_FALSE(caption->isEnabled());
    EXPECT_FALSE(edit.number_field()->isEnabled());
    EXPECT_FALSE(edit.prefix_list()->isEnabled());
    edit.set_ShowCaption(false);
    EXPECT_TRUE(caption->isHidden());

    edit.set_AllowNegative(false);
    EXPECT_FALSE(edit.number_field()->AllowNegative());
}

} // namespace
