// The formula engine: results against hand-computed values, the column headers as variable
// names, values that were not computed, and formulas that must be refused.
#include "formulas/t_math.h"

#include <gtest/gtest.h>

namespace
{

const QStringList one_meter{"V1", "I1", "V2", "I2"};
const QStringList two_meters{"V1", "I1", "V2", "I2", "V1", "I1", "V2", "I2"};

// Fills formula records 0 and 1, labelled F1 and F2. The second formula defaults to empty and
// disabled, so a call with only one formula gives a set whose only column can come from record 0.
t_math formulas(const QString &f1, bool on1, const QString &f2 = {}, bool on2 = false)
{
    t_math m;
    m[0] = {"F1", f1, on1};
    m[1] = {"F2", f2, on2};
    return m;
}

// One formula over one row of cells: the text the spreadsheet shows.
QString one_result(const QStringList &headers, const QString &formula, const QStringList &cells)
{
    // The evaluator takes the headers and the formula set together, so each formula's names are
    // bound to header columns here. evaluate_texts then gives one text per formula column for the
    // row it is passed.
    FormulaEvaluator e(headers, formulas(formula, true));
    const QStringList t = e.evaluate_texts(cells);
    // When there is no first column, "<no column>" is returned. A missing column then fails the
    // comparison visibly instead of matching an expected empty text.
    return t.value(0, "<no column>");
}

} // namespace

TEST(FormulaValues, HandComputedResultsOnASmallTable)
{
    struct Case {
        const char *why;
        QStringList headers;
        QString formula;
        QStringList cells;
        QString expected;
    };
    // With two meters, V1 heads columns 0 and 4, which hold 1 and 7; the result 7 shows the later
    // column is bound. The "V in" header is no name and is skipped, yet V2*I2 = 5*2 = 10 still
    // computes.
    const Case cases[] = {
        {"efficiency of one stage: 5*1.8/(10*1)", one_meter, "V2*I2/(V1*I1)", {"10", "1", "5", "1.8"}, "9.000E-1"},
        {"loss of the stage, W: 12*0.5 - 5*1.1 = 0.5", one_meter, "V1*I1-V2*I2", {"12", "0.5", "5", "1.1"}, "5.000E-1"},
        {"rounded to 4 digits: 10/3", one_meter, "V1/V2", {"10", "0", "3", "0"}, "3.333E+0"},
        {"exponent texts in cells: 2E-3 * 1E3", one_meter, "V1*I1", {"2E-3", "1E3", "0", "0"}, "2.000E+0"},
        {"a negative result keeps its sign", one_meter, "V2-V1", {"12", "0", "5", "0"}, "-7.000E+0"},
        {"functions of the parser: sqrt(16)+log10(100)", one_meter, "sqrt(V1)+log10(V2)", {"16", "0", "100", "0"}, "6.000E+0"},
        {"later column of a name wins: meter 2's V1", two_meters, "V1", {"1", "0", "0", "0", "7", "0", "0", "0"}, "7.000E+0"},
        {"renamed labels are the names", {"Vin", "Iin", "Vout", "Iout"}, "Vout*Iout/(Vin*Iin)", {"12", "1", "5", "2"}, "8.333E-1"},
        {"a header that is no name leaves the rest usable", {"V in", "I1", "V2", "I2"}, "V2*I2", {"12", "1", "5", "2"}, "1.000E+1"},
        {"an unused unreadable cell does not matter", one_meter, "V2*I2", {"x", "", "5", "2"}, "1.000E+1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(one_result(c.headers, c.formula, c.cells), c.expected) << c.why;
}

// Every case gives an empty text, never a number or a marker: infinite results, not-a-number
// results, and used cells that are unreadable, empty or past the end of the row.
TEST(FormulaValues, NothingComputedGivesAnEmptyCell)
{
    struct Case {
        const char *why;
        QString formula;
        QStringList cells;
    };
    const Case cases[] = {
        {"division by zero", "V2/I1", {"1", "0", "5", "1"}},
        {"zero by zero", "V2/I1", {"1", "0", "0", "1"}},
        {"log of a negative number", "ln(V2)", {"1", "1", "-5", "1"}},
        {"square root of a negative number", "sqrt(V2)", {"1", "1", "-5", "1"}},
        {"a used cell that is not a number", "V1*I1", {"abc", "1", "5", "1"}},
        {"a used cell that is empty", "V1*I1", {"", "1", "5", "1"}},
        {"a used cell cut off (row shorter than the header)", "I2", {"1", "1", "5"}},
        {"overflow to infinity", "V1*V1", {"1E200", "1", "1", "1"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(one_result(one_meter, c.formula, c.cells), QString()) << c.why;
}

// A formula that fails its check still keeps its column, so column_count stays 2. column_error
// holds the reason, which quotes an unknown name, and every row gives empty texts for these
// columns.
TEST(FormulaValues, UnknownVariableOrBadFormulaGivesEmptyColumnsWithTheReason)
{
    // Two meters at default labels: no column is headed V3.
    FormulaEvaluator e(two_meters, formulas("V3*2", true, "V1*", true));
    ASSERT_EQ(e.column_count(), 2);
    EXPECT_TRUE(e.column_error(0).contains("\"V3\"")) << e.column_error(0).toStdString();
    EXPECT_FALSE(e.column_error(1).isEmpty());
    EXPECT_EQ(e.evaluate_texts({"1", "1", "1", "1", "1", "1", "1", "1"}), QStringList({"", ""}));
}

// Columns follow the enabled formulas in record order, and record_of_column maps each column back
// to its record. With only formula 2 on, column 0 maps to record 1. With V1 = 1, the formulas V1*2
// and V1*3 give 2.000E+0 and 3.000E+0.
TEST(FormulaColumns, EnabledFormulasTakeTheColumnsInOrder)
{
    struct Case {
        const char *why;
        bool on1, on2;
        std::vector<int> records; // record behind each formula column
        QStringList texts;
    };
    const Case cases[] = {
        {"both", true, true, {0, 1}, {"2.000E+0", "3.000E+0"}},
        {"only formula 2 takes the first formula column", false, true, {1}, {"3.000E+0"}},
        {"only formula 1", true, false, {0}, {"2.000E+0"}},
        {"none", false, false, {}, {}},
    };
    for (const Case &c : cases) {
        FormulaEvaluator e(one_meter, formulas("V1*2", c.on1, "V1*3", c.on2));
        ASSERT_EQ(e.column_count(), int(c.records.size())) << c.why;
        for (int i = 0; i < e.column_count(); ++i)
            EXPECT_EQ(e.record_of_column(i), c.records[std::size_t(i)]) << c.why;
        EXPECT_EQ(e.evaluate_texts({"1", "0", "0", "0"}), c.texts) << c.why;
    }
    // Enabled without an expression (a first start): no column.
    FormulaEvaluator e(one_meter, formulas("  ", true, "V1*3", true));
    // An expression of only blanks gives no column even when enabled, so V1*3 takes column 0 but
    // still reports record 1.
    ASSERT_EQ(e.column_count(), 1);
    EXPECT_EQ(e.record_of_column(0), 1);
    // formula_column_count counts only enabled formulas that have text, giving 1.
    // enabled_formula_count counts the enabled flags alone, giving 2.
    EXPECT_EQ(formula_column_count(formulas("", true, "V1", true)), 1);
    EXPECT_EQ(enabled_formula_count(formulas("", true, "V1", true)), 2);
}

TEST(FormulaColumns, ValuesAreBoundAgainForEveryRow)
{
    // The formula is parsed once; each row's cells must reach it, including after a row
    // whose cell was not a number.
    FormulaEvaluator e(one_meter, formulas("V2*I2", true));
    const std::vector<std::pair<QStringList, QString>> rows = {
        {{"0", "0", "5", "1"}, "5.000E+0"},
        {{"0", "0", "5", "?"}, ""},
        {{"0", "0", "4", "0.5"}, "2.000E+0"},
        {{"0", "0", "-3", "2"}, "-6.000E+0"},
    };
    // Row two's "?" empties that row only; row three must still give 4*0.5 = 2.
    for (const auto &[cells, expected] : rows)
        EXPECT_EQ(e.evaluate_texts(cells).value(0), expected) << cells.join(',').toStdString();
}

// Positions are 1-based character indexes. In "V2*I2/V3", V3 starts at 7; in "V1+*I1" the second
// operator is at 4; in "V1=3" and "V1,I1" the sign is at 3.
TEST(FormulaCheck, RefusedFormulasCarryMessagePositionAndName)
{
    struct Case {
        const char *why;
        QString formula;
        int position;        // 1-based, 0: any
        const char *in_text; // part of the message
        const char *unknown; // the name refused, or ""
    };
    const Case cases[] = {
        {"unfinished expression", "V1*", 0, "", ""},
        {"missing closing bracket", "(V1+I1", 0, "", ""},
        {"two operators", "V1+*I1", 4, "", ""},
        {"a variable that does not exist", "V2*I2/V3", 7, "\"V3\"", "V3"},
        {"a lower-case spelling is another name", "v1*2", 1, "\"v1\"", "v1"},
        {"an assignment would change a cell for the next formula", "V1=3", 3, "Assignment", ""},
        {"two values in one formula", "V1,I1", 3, "one value", ""},
        {"an unknown function", "foo(V1)", 0, "", ""},
    };
    // Names are case-sensitive, so "v1" is refused as an unknown name at position 1.
    const t_variable_list vars{"V1", "I1", "V2", "I2"};
    for (const Case &c : cases) {
        const FormulaCheck r = check_formula(c.formula, vars);
        EXPECT_FALSE(r.ok) << c.why;
        EXPECT_FALSE(r.message.isEmpty()) << c.why;
        if (c.position) {
            EXPECT_EQ(r.position, c.position) << c.why << ": " << r.text().toStdString();
        }
        EXPECT_TRUE(r.message.contains(c.in_text)) << c.why << ": " << r.message.toStdString();
        EXPECT_EQ(r.unknown_name, QString(c.unknown)) << c.why;
        // Whenever a position is set, text() appends " at position N" to the message.
        if (r.position) {
            EXPECT_TRUE(r.text().endsWith(QString(" at position %1").arg(r.position))) << c.why;
        }
    }
}

// Empty and blank formulas pass, as do comparisons and the parser's constant _pi.
TEST(FormulaCheck, AcceptedFormulas)
{
    const t_variable_list vars{"V1", "I1", "V2", "I2", "Vout"};
    for (const char *f : {"", "  ", "V2*I2/(V1*I1)", "Vout*I2", "abs(V1-V2) < 0.5", "V1 >= 2", "V1 == V2",
                          "100*(1 - V2*I2/(V1*I1))", "_pi*V1"}) {
        const FormulaCheck r = check_formula(f, vars);
        EXPECT_TRUE(r.ok) << f << ": " << r.text().toStdString();
    }
    // Syntax only: any name passes, a broken expression does not.
    EXPECT_TRUE(check_formula_syntax("Vx*Iy").ok);
    EXPECT_FALSE(check_formula_syntax("Vx*").ok);
    EXPECT_FALSE(check_formula_syntax("Vx=1").ok);
}

TEST(FormulaNames, FixedNamesAndNamesFromHeaders)
{
    const t_variable_list &n = formula_variable_names();
    ASSERT_EQ(n.size(), 20);
    EXPECT_EQ(n.mid(0, 8), QStringList({"V1", "I1", "V2", "I2", "V3", "I3", "V4", "I4"}));
    EXPECT_EQ(n.mid(16), QStringList({"V9", "I9", "V10", "I10"}));

    // Only the first occurrence of each name is kept, in header order. Headers that are no names
    // ("V out", "2x") are dropped.
    EXPECT_EQ(variable_list_from_headers(two_meters), QStringList({"V1", "I1", "V2", "I2"}));
    EXPECT_EQ(variable_list_from_headers({"Vin", "Iin", "V out", "2x", "Vin", "I_2"}), QStringList({"Vin", "Iin", "I_2"}));

    struct Case {
        const char *name;
        bool ok;
    };
    // A name needs a letter or underscore first, then letters, digits or underscores; "Vä" shows
    // that a non-ASCII letter is refused.
    for (const Case &c : {Case{"V1", true}, Case{"_x", true}, Case{"Iout_2", true}, Case{"1V", false},
                          Case{"", false}, Case{"V 1", false}, Case{"V-1", false}, Case{"Vä", false}})
        EXPECT_EQ(is_variable_name(QString::fromUtf8(c.name)), c.ok) << c.name;
}

TEST(FormulaText, ExponentNotationWithFourDigits)
{
    struct Case {
        double value;
        const char *text;
    };
    // 9.9996 rounds up to 10.00 and is written 1.000E+1. The exponent takes as many digits as it
    // needs (E-12, E+300), and zero is 0.000E+0.
    const Case cases[] = {
        {0.9512, "9.512E-1"}, {0.9, "9.000E-1"},      {5, "5.000E+0"},      {0, "0.000E+0"},
        {-1234567, "-1.235E+6"}, {1e-12, "1.000E-12"}, {9.9996, "1.000E+1"}, {2.5e-3, "2.500E-3"},
        {1.5e300, "1.500E+300"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_formula_value(c.value), QString(c.text)) << c.value;
}
