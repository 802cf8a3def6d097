// The formula dialog: OK refuses formulas that do not parse (the "Formula Error" text), Cancel
// always closes, the check boxes enable their rows, and a dropped variable is appended.
#include "formulas/formula_edit_unit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

struct DialogFixture {
    DialogFixture()
    {
        dialog.show_message = [this](const QString &caption, const QString &text) { shown << caption << text; };
        dialog.set_variable_list({"V1", "I1", "V2", "I2"});
    }
    TMathDlg dialog;
    QStringList shown; // caption, text
};

} // namespace

TEST(TMathDlg, OkRefusesFormulasThatDoNotParse)
{
    struct Case {
        const char *why;
        QString f1, f2;
        bool closes;
        const char *text_start; // of the "Formula Error" box
    };
    const Case cases[] = {
        {"both valid", "V2*I2/(V1*I1)", "V1-V2", true, ""},
        {"both empty", "", "", true, ""},
        {"formula 2 unfinished: the line break comes first", "V2*I2", "V1*", false, "\n\rFormula 2: "},
        {"formula 1 names a variable that is not there", "V3*2", "", false, "Formula 1: Unknown variable \"V3\""},
        {"both wrong", "(V1", "I1+", false, "Formula 1: "},
        {"a disabled formula is checked too", "V1", "V1*", false, "\n\rFormula 2: "},
    };
    for (const Case &c : cases) {
        DialogFixture f;
        t_math m;
        m[0] = {"A", c.f1, true};
        m[1] = {"B", c.f2, false};
        f.dialog.set_records(m);
        f.dialog.open();
        f.dialog.OKBtn->click();
        EXPECT_EQ(f.dialog.isVisible(), !c.closes) << c.why;
        if (c.closes) {
            EXPECT_EQ(f.dialog.result(), QDialog::Accepted) << c.why;
            EXPECT_TRUE(f.shown.isEmpty()) << c.why;
        } else {
            ASSERT_EQ(f.shown.size(), 2) << c.why;
            EXPECT_EQ(f.shown[0], "Formula Error") << c.why;
            EXPECT_TRUE(f.shown[1].startsWith(c.text_start)) << c.why << ": " << f.shown[1].toStdString();
        }
        f.dialog.close();
    }
}

TEST(TMathDlg, CancelClosesAndKeepsTheEditedTexts)
{
    DialogFixture f;
    t_math m;
    m[0] = {"Old", "V1*", true}; // does not parse: Cancel still closes
    f.dialog.set_records(m);
    f.dialog.open();
    f.dialog.ed_title_1->setText("New");
    f.dialog.bt_cancel->click();
    EXPECT_FALSE(f.dialog.isVisible());
    EXPECT_TRUE(f.shown.isEmpty());
    EXPECT_EQ(f.dialog.records()[0].title, "New");
}

TEST(TMathDlg, CheckBoxesEnableTheirRowsAndDropsAppend)
{
    DialogFixture f;
    t_math m;
    m[0] = {"A", "V2*I2/", true};
    m[1] = {"B", "", false};
    f.dialog.set_records(m);
    EXPECT_EQ(f.dialog.windowTitle(), "PX2400 Equation Editor");
    EXPECT_TRUE(f.dialog.ed_formula_1->isEnabled());
    EXPECT_FALSE(f.dialog.ed_formula_2->isEnabled());
    EXPECT_FALSE(f.dialog.lb_title2->isEnabled());
    f.dialog.cb_enabled_1->click();
    EXPECT_FALSE(f.dialog.ed_title_1->isEnabled());
    EXPECT_FALSE(f.dialog.lb_formula1->isEnabled());
    EXPECT_EQ(f.dialog.enabled_count(), 0);
    f.dialog.cb_enabled_2->click();
    EXPECT_TRUE(f.dialog.ed_formula_2->isEnabled());
    EXPECT_EQ(f.dialog.enabled_count(), 1);

    ASSERT_EQ(f.dialog.lb_variables->count(), 4);
    // The list's drag carries the name; a drop on a formula appends it at the end.
    QListWidgetItem *item = f.dialog.lb_variables->item(2);
    std::unique_ptr<QMimeData> data(f.dialog.lb_variables->model()->mimeData(
        {f.dialog.lb_variables->model()->index(2, 0)}));
    ASSERT_TRUE(data->hasText());
    EXPECT_EQ(data->text(), item->text());
    f.dialog.show();
    f.dialog.cb_enabled_1->click(); // a disabled edit takes no drop
    f.dialog.ed_formula_1->setCursorPosition(0);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Straight to the edit: the application delivers drops only while a real drag runs.
    static_cast<QObject *>(f.dialog.ed_formula_1)->event(&drop);
    EXPECT_EQ(f.dialog.ed_formula_1->text(), "V2*I2/V2");
}
