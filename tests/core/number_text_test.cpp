#include "core/number_text.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

// Switches the process to a comma locale for one test, where one is installed; the texts
// must not change.
class CommaLocale {
public:
    CommaLocale() : saved_(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name))
                break;
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(saved_);
    }

private:
    QLocale saved_;
};

} // namespace

TEST(NumberText, StandardConversionTable)
{
    CommaLocale comma;
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {100000, "100000"},
        {0.5, "0.5"},
        {-3.3, "-3.3"},
        {0.1 + 0.2, "0.3"},                             // 15 significant digits
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345, "123456789012345"},           // 15 integer digits stay plain
        {1e15, "1E15"},                                 // 16 do not
        {1.5e20, "1.5E20"},
        {1e-5, "0.00001"},                              // the smallest plain magnitude
        {1e-6, "1E-6"},
        {-2.5e-7, "-2.5E-7"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(real_to_text(c.value).toStdString(), c.text) << c.value;
    EXPECT_EQ(general_text(1234.5678, 4).toStdString(), "1235");
    EXPECT_EQ(general_text(12345.678, 4).toStdString(), "1.235E4");
}

TEST(NumberText, FixedTable)
{
    CommaLocale comma;
    const struct {
        double value;
        int decimals;
        const char *text;
    } cases[] = {
        {1234.5678, 3, "1234.568"},
        {-1.5, 1, "-1.5"},
        {0.5, 0, "0"},       // exact tie: to even
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {1.005, 2, "1.00"},  // 1.005 is stored a little below 1.005
        {-0.001, 2, "0.00"}, // no sign on a value that shows as zero
        {5, 3, "5.000"},
        {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed_text(c.value, c.decimals).toStdString(), c.text) << c.value << " with " << c.decimals;

    char small[4];
    EXPECT_EQ(write_fixed(small, sizeof small, 12345.0, 0), 0u); // too small a buffer writes nothing
}

TEST(NumberText, ParseReal)
{
    CommaLocale comma;
    const struct {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},      {" -2.5e3 ", true, -2500}, {"+7", true, 7},       {".5", true, 0.5},
        {"5.", true, 5},         {"1E-6", true, 1e-6},      {"0.00001", true, 1e-5},
        {"", false, 0},          {"   ", false, 0},         {"abc", false, 0},     {"1,5", false, 0},
        {"1.5x", false, 0},      {"1e", false, 0},          {"inf", false, 0},     {"-inf", false, 0},
        {"nan", false, 0},       {"+-5", false, 0},         {"--1", false, 0},     {"1e999", false, 0},
        {"0x10", false, 0},      {"1 2", false, 0},
    };
    for (const auto &c : cases) {
        double value = -123;
        EXPECT_EQ(parse_real(QString::fromLatin1(c.text), value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -123) << '"' << c.text << '"';
    }
    double value = 0;
    EXPECT_FALSE(parse_real(QStringLiteral("\uff11"), value)); // a full-width digit is no digit here

    // Every text of the standard conversion reads back to the value it was written from,
    // to its 15 digits.
    for (double x : {0.0, 100.0, 0.5, -3.3, 1e-5, 1e-6, 1.5e20, 123456789012345.0, 27326.0, -0.000123456789012345}) {
        value = -123;
        ASSERT_TRUE(parse_real(real_to_text(x), value)) << x;
        EXPECT_EQ(value, x) << real_to_text(x).toStdString();
    }
    // A value that needs 17 digits comes back to 15: 0.1 + 0.2 is 0.30000000000000004.
    value = -123;
    ASSERT_TRUE(parse_real(real_to_text(0.1 + 0.2), value));
    EXPECT_EQ(value, 0.3);
}

TEST(NumberText, ParseInteger)
{
    const struct {
        const char *text;
        bool ok;
        long long value;
    } cases[] = {
        {"42", true, 42},   {" -7 ", true, -7}, {"+3", true, 3},   {"0", true, 0},
        {"", false, 0},     {"4.2", false, 0},  {"abc", false, 0}, {"0x10", false, 0},
        {"--1", false, 0},  {"+-1", false, 0},  {"99999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        long long value = -123;
        EXPECT_EQ(parse_integer(QString::fromLatin1(c.text), value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -123) << '"' << c.text << '"';
    }
}
