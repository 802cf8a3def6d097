/*
 * Drives TNumEdit through keys, writes and reads to pin down its entry rules. Typing is judged one
 * key at a time against the text it would produce, using the field's type, digit count, decimal
 * position, sign and maximum. set_Value writes text by type-specific rules, and Value parses the
 * text back. Enter raises valueChange, and paste and selection replacement pass through the same
 * checks as typing. Every case builds a fresh field, so no text or setting carries over between
 * rows.
 */
#include "controls/num_edit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// The settings one field gets from configure, so each table row can name a preset.
struct FieldSetup {
    TNumEditType type;
    int digits;
    // One-based limit on where the point may stand: with 4, "999.9" is accepted and "1500." is
    // refused; with 3, at most two digits come before the point.
    int max_decimal_pos;
    // Without this, no leading zero is allowed at all, so "0.5" typed becomes "5" and "-0.5"
    // becomes "-5".
    bool less_than_one;
    bool negative;
    double max_value;
};

// Applies every setting of the preset to a field, with the data type first and the maximum last.
void configure(TNumEdit &field, const FieldSetup &setup)
{
    field.set_DataType(setup.type);
    field.set_DigitCount(setup.digits);
    field.set_MaxDecimalPos(setup.max_decimal_pos);
    field.set_AllowLessThanOne(setup.less_than_one);
    field.set_AllowNegative(setup.negative);
    field.set_MaxValue(setup.max_value);
}

// Real field of the entry examples: 4 digits, point at most at position 3, maximum 100.
constexpr FieldSetup real_signed{tReal, 4, 3, true, true, 100};
// Same as real_signed but without AllowLessThanOne.
constexpr FieldSetup real_whole{tReal, 4, 3, false, true, 100};
constexpr FieldSetup real_unsigned{tReal, 4, 3, true, false, 100};
constexpr FieldSetup real_max50{tReal, 4, 3, true, true, 50};
// 9999 is the largest four-digit integer, so only the digit count stops longer entries.
constexpr FieldSetup integer4{tInteger, 4, 0, false, true, 9999};
constexpr FieldSetup integer_max300{tInteger, 4, 0, false, false, 300};
// 65535 fills four hex digits, so only the digit count limits entry.
constexpr FieldSetup hex4{tHex, 4, 0, false, false, 65535};
// The limit 255 refuses a third hex digit such as "1FF" while "1F" stays.
constexpr FieldSetup hex_max255{tHex, 4, 0, false, false, 255};
// A general field allows one point anywhere, limited by its digit count and maximum.
constexpr FieldSetup general1000{tGeneral, 6, 0, false, true, 1000};

struct TypingCase {
    const char *why;
    FieldSetup setup;
    const char *keys;     // typed one by one into an empty field
    const char *expected; // the field's text afterwards
};

// Each key is kept only if the whole text it would produce is still valid. A refused key is
// dropped and later keys still apply: "123.4" keeps "12", drops "3", then takes ".4".
const TypingCase typing_cases[] = {
    {"point within MaxDecimalPos", real_signed, "12.34", "12.34"},
    {"-0. then digits", real_signed, "-0.5", "-0.5"},
    {"third digit before the point refused", real_signed, "123.4", "12.4"},
    {"no leading point", real_signed, ".5", "5"},
    {"a leading zero needs the point", real_signed, "05", "0"},
    {"second point refused", real_signed, "1.2.3", "1.23"},
    {"second minus refused", real_signed, "--1", "-1"},
    {"at most two digits without a point", real_signed, "123", "12"},
    {"at most DigitCount digits", real_signed, "1.2345", "1.234"},
    {"letters are swallowed", real_signed, "1a2", "12"},
    {"no zero at all without AllowLessThanOne", real_whole, "0.5", "5"},
    {"no -0 without AllowLessThanOne", real_whole, "-0.5", "-5"},
    {"minus refused without AllowNegative", real_unsigned, "-5", "5"},
    {"minus only at the front", real_signed, "5-", "5"},
    {"first '-' skips the value check, the digit is checked", real_max50, "-7", "-7"},
    {"value above MaxValue refused", real_max50, "65", "6"},
    {"fifth digit refused", integer4, "12345", "1234"},
    {"sign does not count as a digit", integer4, "-1234", "-1234"},
    {"minus inside refused", integer4, "1-2", "12"},
    {"point is not an integer character", integer4, "1.5", "15"},
    {"integer above MaxValue refused", integer_max300, "456", "45"},
    {"hex letters of both cases, four at most", hex4, "fF1a9", "fF1a"},
    {"non-hex letter swallowed", hex4, "G1", "1"},
    {"hex above MaxValue refused", hex_max255, "1FF", "1F"},
    {"general: one point", general1000, "1.5.2", "1.52"},
    {"general above MaxValue refused", general1000, "2000", "200"},
    {"a comma is the decimal point", real_signed, "12,34", "12.34"},
    {"a comma after a point is a second point", real_signed, "1.2,3", "1.23"},
    {"a comma is the point of a general number too", general1000, "2,5", "2.5"},
};

// The field is rebuilt for every row, so each key sequence starts from an empty text.
TEST(NumEditTyping, KeysAreJudgedOneByOne)
{
    for (const TypingCase &c : typing_cases) {
        TNumEdit field;
        configure(field, c.setup);
        // keyClicks sends each character as its own key event, which is what puts every key
        // through the check.
        QTest::keyClicks(&field, c.keys);
        EXPECT_EQ(field.text(), QString(c.expected)) << c.why << " (typed " << c.keys << ")";
    }
}

// Return and Enter each raise valueChange once, so two presses give a count of 2. The typed digits
// themselves raise nothing.
TEST(NumEditTyping, EnterRaisesValueChangeAndInsertsNothing)
{
    for (const FieldSetup &setup : {real_signed, integer4, hex4, general1000}) {
        TNumEdit field;
        configure(field, setup);
        QSignalSpy value_change(&field, &TNumEdit::valueChange);
        QTest::keyClicks(&field, "12");
        QTest::keyClick(&field, Qt::Key_Return);
        QTest::keyClick(&field, Qt::Key_Enter);
        EXPECT_EQ(field.text(), "12");
        EXPECT_EQ(value_change.count(), 2);
    }
}

TEST(NumEditTyping, SelectionIsReplacedOnlyByAnAcceptedText)
{
    TNumEdit field;
    configure(field, real_signed);
    field.setText("12.34");
    // The selection starts at index 3 and covers two characters, "34". The typed '9' replaces it,
    // leaving the caret after the inserted digit.
    field.setSelection(3, 2); // "34"
    QTest::keyClick(&field, '9');
    EXPECT_EQ(field.text(), "12.9");
    EXPECT_EQ(field.cursorPosition(), 4);

    field.setSelection(0, 1); // "1" -> "-2.9" would be fine, "." -> ".2.9" is not
    QTest::keyClick(&field, '.');
    EXPECT_EQ(field.text(), "12.9");
    QTest::keyClick(&field, '-');
    EXPECT_EQ(field.text(), "-2.9");

    // The selection covers "2.", so deleting it leaves "-9" and puts the caret at index 1.
    field.setSelection(1, 2); // backspace removes a selection whatever it leaves
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "-9");
    EXPECT_EQ(field.cursorPosition(), 1);
}

TEST(NumEditTyping, BackspaceAndCaretKeysAlwaysWork)
{
    TNumEdit field;
    configure(field, real_signed);
    QTest::keyClicks(&field, "0.5");
    QTest::keyClick(&field, Qt::Key_Left);
    // The caret stands before '5', so backspace deletes the point.
    QTest::keyClick(&field, Qt::Key_Backspace); // leaves "05", which typing could never make
    EXPECT_EQ(field.text(), "05");
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.text(), "5");
}

struct WriteCase {
    const char *why;
    FieldSetup setup;
    double value;
    const char *expected;
};

// Point allowed at the fourth character, so mantissas up to "999.9" fit.
constexpr FieldSetup mantissa_field{tReal, 4, 4, true, true, 1000}; // the TEngineeringEdit field
// The large maximum keeps clamping out of the way, so these rows show only the text form.
constexpr FieldSetup general6{tGeneral, 6, 0, false, true, 1e12};

// Writes follow per-type rules. Integers round ties to even (-3.5 to -4, 2.5 to 2) and clamp to
// ±MaxValue. Hex pads to DigitCount, so 255 gives "00FF". Reals fill DigitCount significant
// digits, with a sign as an extra character. General values take the shortest text, up to six
// significant digits in exponent form.
const WriteCase write_cases[] = {
    {"clamped to MaxValue", integer4, 12345, "9999"},
    {"clamped keeping the sign", integer4, -12345, "-9999"},
    {"ties to even (down)", integer4, -3.5, "-4"},
    {"ties to even (2.5 -> 2)", integer4, 2.5, "2"},
    {"hex padded to DigitCount", hex4, 255, "00FF"},
    {"hex clamped", hex_max255, 4000, "00FF"},
    {"real: DigitCount significant digits, cut", mantissa_field, 15.3, "15.30"},
    {"real rounded", mantissa_field, 1.23456, "1.235"},
    {"real below one", mantissa_field, 0.5, "0.500"},
    {"real negative keeps one more character", mantissa_field, -2.5, "-2.500"},
    {"real 999.9", mantissa_field, 999.9, "999.9"},
    {"general: shortest text", general6, 0.5, "0.5"},
    {"general: integer", general6, 42, "42"},
    {"general: exponent form keeps its exponent", general6, 123456789, "1.23457E8"},
    {"general: small values in exponent form", general6, 0.000001234, "1.234E-6"},
};

TEST(NumEditValue, WritesFollowTheTypeRules)
{
    for (const WriteCase &c : write_cases) {
        TNumEdit field;
        configure(field, c.setup);
        field.set_Value(c.value);
        EXPECT_EQ(field.text(), QString(c.expected)) << c.why;
    }
}

// A write is checked like typed text; a refused one leaves the previous text untouched. The spy
// shows that set_Value raises no valueChange, even when it is accepted.
TEST(NumEditValue, RefusedWriteKeepsTheOldTextAndNeverSignals)
{
    TNumEdit field;
    configure(field, mantissa_field);
    // Lowered after configure, so 500 fails the maximum while 50.00 still fits.
    field.set_MaxValue(100);
    QSignalSpy value_change(&field, &TNumEdit::valueChange);
    field.set_Value(50);
    EXPECT_EQ(field.text(), "50.00");
    field.set_Value(500); // above MaxValue: the validator refuses it
    EXPECT_EQ(field.text(), "50.00");
    field.set_Value(1500); // "1500." puts the point beyond MaxDecimalPos
    EXPECT_EQ(field.text(), "50.00");
    EXPECT_EQ(value_change.count(), 0);
}

// Value parses by type: hex text as base 16. An empty text or a lone sign reads 0, so a half-typed
// entry never fails to parse.
TEST(NumEditValue, ReadsTheTextByType)
{
    TNumEdit hex;
    configure(hex, hex4);
    hex.setText("FF");
    EXPECT_EQ(hex.Value(), 255);

    TNumEdit real;
    configure(real, real_signed);
    EXPECT_EQ(real.Value(), 0) << "empty";
    real.setText("-");
    EXPECT_EQ(real.Value(), 0) << "a sign alone during entry";
    real.setText("-12.5");
    EXPECT_EQ(real.Value(), -12.5);

    TNumEdit integer;
    configure(integer, integer4);
    integer.setText("-42");
    EXPECT_EQ(integer.Value(), -42);
}

} // namespace

TEST(NumEditTyping, EditingShortcutsWorkAndPasteGoesThroughTheValidator)
{
    TNumEdit field;
    configure(field, real_signed); // at most 100
    // This is the real system clipboard, so the test overwrites whatever it held.
    QClipboard *clipboard = QGuiApplication::clipboard();
    field.setText("12.5");

    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field.selectedText(), "12.5");
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "12.5");
    EXPECT_EQ(field.text(), "12.5");
    QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "");
    // Undo after the cut brings the whole text back.
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "12.5");

    struct {
        const char *clipboard;
        const char *before;
        const char *after;
    } const pastes[] = {
        {"7.25", "", "7.25"},
        {" 42 ", "", "42"},      // blanks around a copied number are dropped
        {"abc", "1", "1"},       // not a number: refused
        {"500", "", ""},         // above the field's maximum: refused
        {"5", "1", "15"},        // inserted at the caret
        {"1.2.3", "", ""},
        {"-3", "", "-3"},
        {"7,25", "", "7.25"},    // a decimal comma is read as the point
    };
    for (const auto &p : pastes) {
        field.setText(p.before);
        // Every paste starts with the caret at the end of its starting text, so "5" into "1" gives
        // "15".
        field.setCursorPosition(field.text().size());
        clipboard->setText(p.clipboard);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field.text(), QString(p.after)) << "pasted " << p.clipboard << " into " << p.before;
    }

    // Pasting over a selection is judged on the text it would leave.
    field.setText("12.5");
    // The selection "12" is replaced by "99", giving "99.5", which is under the maximum of 100.
    field.setSelection(0, 2);
    clipboard->setText("99");
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "99.5");
    field.setSelection(0, 2);
    // "999" would leave "999.5", over the maximum, so the paste is refused and "99.5" stays.
    clipboard->setText("999");
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "99.5");
}
