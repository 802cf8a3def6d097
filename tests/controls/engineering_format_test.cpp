/*
 * Checks the engineering read-out formatter against tables of values and the texts they must give.
 * format_engineering writes mantissa, space, prefix and units in one string. engineering_text
 * hands back the mantissa text, its power-of-ten exponent and an over-maximum flag separately, and
 * engineering_prefix turns that exponent into its letter. format_significant writes a number in a
 * fixed count of significant digits and switches to exponent form when the digits run out. Every
 * table row carries its own reason, which is printed if that row fails.
 */
#include "controls/engineering_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// One format_engineering call and its expected text; the rows below mirror the read-out settings
// listed above the table.
struct EngineeringCase {
    const char *why;
    double value;
    // Magnitudes above this, NaN included, come out as one dash per digit instead of a number.
    double maximum;
    const char *units;
    // Mantissa digit budget: with 4, 0.123456 V gives "123.5 mV" and 1.5 V is padded with zeros to
    // "1.500 V".
    int digits;
    // Smallest power of ten still shown: with -6, 1e-7 V reads "0 uV".
    int min_power;
    // Power of ten the value is rounded to before formatting: with -4, 0.0012345 V rounds to
    // 0.0012 V and shows as "1.2 mV", which is fewer digits than the budget allows.
    int round_digit;
    const char *expected;
};

// Read-out settings: main window (4, -6, -6), meter voltage display (4, MinRange -3, MinPower -4,
// max 200), current (4, -6, -6, 200), efficiency (3, -1, -2, 101), track bar caption (4, -9, -9).
const EngineeringCase engineering_cases[] = {
    {"worked: mV prefix, 4 digits", 0.123456, 1000, "V", 4, -6, -6, "123.5 mV"},
    {"worked: zeros fill the budget", 1.5, 1000, "V", 4, -6, -6, "1.500 V"},
    {"worked: 1000 rolls over to the next prefix", 999.9996, 1000, "V", 4, -6, -6, "1.000 kV"},
    {"worked: above the maximum gives dashes", 2000, 1000, "V", 4, -6, -6, "---- kV"},
    {"worked: zero has no prefix", 0, 1000, "V", 4, -6, -6, "0 V"},
    {"worked: below min_power reads as zero with its prefix", 1e-7, 1000, "V", 4, -6, -6, "0 uV"},
    {"magnitude only: the sign is not written", -1.5, 1000, "V", 4, -6, -6, "1.500 V"},
    {"roll-over from m to no prefix", 0.99996, 1000, "V", 4, -6, -6, "1.000 V"},
    {"exact decade below one", 0.001, 1000, "W", 4, -6, -6, "1.000 mW"},
    {"exact decade above one", 100, 1000, "W", 4, -6, -6, "100.0 W"},
    {"frequency read-out", 100000, 5e7, "Hz", 4, -6, -6, "100.0 kHz"},
    {"frequency roll-over k to M", 999999.97, 5e7, "Hz", 4, -6, -6, "1.000 MHz"},
    {"frequency at the top", 5e7, 5.1e7, "Hz", 4, -6, -6, "50.00 MHz"},
    {"voltage display: round_digit limits the decimals", 12.3456, 200, "V", 4, -3, -4, "12.35 V"},
    {"voltage display: 1e-4 steps in mV", 0.0012345, 200, "V", 4, -3, -4, "1.2 mV"},
    {"voltage display: zero keeps one decimal", 0, 200, "V", 4, -3, -4, "0.0 V"},
    {"voltage display: over 200 V", 250, 200, "V", 4, -3, -4, "---- V"},
    {"current display: mA", 0.0153, 200, "A", 4, -6, -6, "15.30 mA"},
    {"current display: one microampere", 1e-6, 200, "A", 4, -6, -6, "1 uA"},
    {"current display: below a microampere", 5.5e-7, 200, "A", 4, -6, -6, "0 uA"},
    {"efficiency display", 90, 101, "%", 3, -1, -2, "90.0 %"},
    {"efficiency display: 100 has no decimals left", 100, 101, "%", 3, -1, -2, "100 %"},
    {"efficiency display: below 0.1 reads as zero", 0.04, 101, "%", 3, -1, -2, "0.0 %"},
    {"efficiency display: above 101", 101.5, 101, "%", 3, -1, -2, "--- %"},
    {"rounding up a digit: the text is cut to digits + 1", 99.96, 101, "%", 3, -1, -2, "100. %"},
    {"track bar caption", 1.2, 6, "V", 4, -9, -9, "1.200 V"},
    {"track bar caption in nA: no decimals below 1e-9", 350e-9, 1, "A", 4, -9, -9, "350 nA"},
    {"ties to even at the rounding step: 2.5 -> 2", 2.5, 1000, "V", 4, 0, 0, "2 V"},
    {"ties to even at the rounding step: 3.5 -> 4", 3.5, 1000, "V", 4, 0, 0, "4 V"},
    {"the 1e-15 nudge rounds a decimal half up", 0.12345, 1000, "V", 4, -6, -6, "123.5 mV"},
    {"a half at the last digit shown goes up at any magnitude", 75.755, 1000, "V", 4, -6, -6, "75.76 V"},
    {"a half in kHz goes up too", 6827.5, 5e7, "Hz", 4, -6, -6, "6.828 kHz"},
    {"the first rounding keeps a value above a half above it", 110.5500015, 200, "V", 4, -3, -4, "110.6 V"},
    {"ties to even at the rounding step judge the decimal: 125.5 uV -> 126", 0.0001255, 1000, "V", 4, -6, -6,
     "126 uV"},
    {"ties to even at the rounding step judge the decimal: 126.5 uV -> 126", 0.0001265, 1000, "V", 4, -6, -6,
     "126 uV"},
    {"ties to even at the rounding step in uA: 2.5 -> 2", 2.5e-6, 1000, "A", 4, -6, -6, "2 uA"},
    {"the maximum itself is shown", 2, 2, "V", 4, -9, -9, "2.000 V"},
    {"just above the maximum gives dashes", 2.0000000001, 2, "V", 4, -9, -9, "---- V"},
    {"rounding up past the maximum gives dashes", 999.9999996, 999.9999999, "V", 4, -6, -6, "---- kV"},
    {"voltage display: 1.23456", 1.23456, 200, "V", 4, -3, -4, "1.235 V"},
    {"voltage display: -0.0123 (the display draws the sign)", -0.0123, 200, "V", 4, -3, -4, "12.3 mV"},
    {"efficiency display: 85.27", 85.27, 101, "%", 3, -1, -2, "85.3 %"},
    {"efficiency display: 0.05 reads as zero", 0.05, 101, "%", 3, -1, -2, "0.0 %"},
    {"giga prefix", 2.5e9, 1e12, "Hz", 4, -6, -6, "2.500 GHz"},
    {"beyond giga: no prefix", 2.5e12, 1e15, "Hz", 4, -6, -6, "2.500 Hz"},
    {"NaN gives dashes", std::numeric_limits<double>::quiet_NaN(), 1000, "V", 4, -6, -6, "---- V"},
    {"infinity is above any finite maximum", std::numeric_limits<double>::infinity(), 1000, "V", 4, -6, -6,
     "---- kV"},
    {"infinity against an infinite maximum", -std::numeric_limits<double>::infinity(),
     std::numeric_limits<double>::infinity(), "V", 4, -6, -6, "---- V"},
};

} // namespace

// Each row is a separate EXPECT rather than an ASSERT, so one wrong row does not hide the rows
// after it.
TEST(FormatEngineering, TableOfReadOuts)
{
    for (const EngineeringCase &c : engineering_cases) {
        // Units are converted from Latin-1 and the result is compared as std::string, so a failure
        // prints both texts.
        EXPECT_EQ(format_engineering(c.value, c.maximum, QString::fromLatin1(c.units), c.digits, c.min_power,
                                     c.round_digit)
                      .toStdString(),
                  c.expected)
            << c.why << " (value " << c.value << ")";
    }
}

// The parts are compared one by one, because the caption and read-out code use the number and the
// prefix separately.
TEST(FormatEngineering, PartsGiveNumberAndPrefixApart)
{
    // Zero on the voltage display: the read-out shows the prefix of min_power too.
    EngineeringText zero = engineering_text(0, 200, 4, -3, -4);
    EXPECT_EQ(std::string(zero.text, zero.length), "0.0");
    EXPECT_EQ(zero.exponent, -3);
    EXPECT_STREQ(engineering_prefix(zero.exponent), "m");
    EXPECT_FALSE(zero.over_maximum);

    // 999.9996 rounds to 1000.0 with 4 digits. That is one digit too many, so the mantissa
    // restarts at "1.000" and the exponent moves from 0 to 3.
    EngineeringText rolled = engineering_text(999.9996, 1000, 4, -6, -6);
    EXPECT_EQ(std::string(rolled.text, rolled.length), "1.000");
    EXPECT_EQ(rolled.exponent, 3);

    // The sign is dropped before comparing with the maximum, so 250 in magnitude is over 200. The
    // dashes match the 4-digit budget.
    EngineeringText over = engineering_text(-250, 200, 4, -3, -4);
    EXPECT_EQ(std::string(over.text, over.length), "----");
    EXPECT_TRUE(over.over_maximum);
}

// A decade start changes the count of integer digits. If the prefix were picked from a value just
// under the decade, "1.000 mV" could show as a 4-digit "1000 uV".
TEST(FormatEngineering, DecadeBoundariesNeverLoseADigit)
{
    // Every exact decade from 1 uV to 100 V starts a fresh mantissa "1", "10" or "100"
    // (microvolts have no decimals left with round_digit -6).
    const char *expected[] = {"1 uV", "10 uV", "100 uV", "1.000 mV", "10.00 mV", "100.0 mV",
                              "1.000 V",  "10.00 V",  "100.0 V"};
    // The value is built by repeated multiplication by 10, so each step may sit slightly off the
    // decimal decade, and the formatter must still land on the fresh mantissa.
    double value = 1e-6;
    for (const char *text : expected) {
        EXPECT_EQ(format_engineering(value, 1000, QStringLiteral("V"), 4, -6, -6).toStdString(), text);
        value *= 10;
    }
}

namespace {

// One format_significant call: the digit count, the value and the text it must produce.
struct SignificantCase {
    const char *why;
    int digits;
    double value;
    const char *expected;
};

// Rows show exponent form starting where the integer part no longer fits: 999 fits 3 digits, while
// 1000 gives "1.00E3". Small exponent forms keep one decimal fewer. Ties are judged on the decimal
// written in the source, not on its binary double, so 1.015 gives "1.02".
const SignificantCase significant_cases[] = {
    {"worked: plain", 3, 12.345, "12.3"},
    {"worked: below one", 3, 0.05, "0.05"},
    {"worked: exponent form for large", 3, 123456, "1.23E5"},
    {"worked: exponent form for small, one decimal", 3, 0.000123, "1.2E-4"},
    {"worked: zero", 3, 0, "0.00"},
    {"digits 0 behaves as 2", 0, 12.345, "12"},
    {"digits 2", 2, 12.345, "12"},
    {"negative plain", 3, -12.345, "-12.3"},
    {"negative exponent form", 3, -123456, "-1.23E5"},
    {"negative small", 3, -0.000123, "-1.2E-4"},
    {"fits exactly", 3, 999, "999"},
    {"one digit too many", 3, 1000, "1.00E3"},
    {"exact power below one", 3, 0.001, "1.0E-3"},
    {"between 0.1 and 1", 3, 0.5, "0.50"},
    {"ties to even: 2.5 -> 2", 1, 2.5, "2"},
    {"ties to even: 3.5 -> 4", 1, 3.5, "4"},
    {"ties to even in exponent form: 12.5 -> 12", 2, 125000, "1.2E5"},
    {"ties to even in exponent form: 13.5 -> 14", 2, 135000, "1.4E5"},
    {"ties to even judge the decimal, not its double: 1.015 -> 1.02", 3, 1.015, "1.02"},
    {"ties to even judge the decimal, not its double: 0.545 -> 0.54", 3, 0.545, "0.54"},
    {"below 0.1 the digit dropped from the text rounds to even: 0.015 -> 0.02", 3, 0.015, "0.02"},
    {"below 0.1 the digit dropped from the text rounds to even: 0.025 -> 0.02", 3, 0.025, "0.02"},
    {"below 0.1 the digit dropped from the text rounds to even: 0.035 -> 0.04", 3, 0.035, "0.04"},
    {"below 0.1 the value is rounded once: 0.0252 -> 0.03", 3, 0.0252, "0.03"},
    {"below 0.1 the value is rounded once: 0.013465 -> 0.013", 4, 0.013465, "0.013"},
    {"below 0.1 the value is rounded once: 0.0149 -> 0.01", 3, 0.0149, "0.01"},
    {"axis with 4 decimals", 4, 3.14159, "3.142"},
    {"large digit count", 10, 1.0 / 3, "0.333333333"},
    {"NaN gives dashes", 3, std::numeric_limits<double>::quiet_NaN(), "---"},
    {"infinity gives dashes", 4, -std::numeric_limits<double>::infinity(), "----"},
};

} // namespace

TEST(FormatSignificant, TableOfCases)
{
    // Digits and value go into the failure message, because several rows share the same reason
    // text apart from the value.
    for (const SignificantCase &c : significant_cases) {
        EXPECT_EQ(format_significant(c.digits, c.value).toStdString(), c.expected)
            << c.why << " (digits " << c.digits << ", value " << c.value << ")";
    }
}
