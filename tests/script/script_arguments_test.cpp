// Reading a host function's arguments by their declared types.
#include "script/script_arguments.h"
#include "script/script_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using px::basic::Value;

namespace {
// Builds the arguments of a function named set_pwm with three declared parameter names, so index
// 0, 1 and 2 are reported in messages as meter_number, frequency and duty_cycle; args is taken by
// non-const reference.
ScriptArguments make(std::vector<Value> &args)
{
    return ScriptArguments(QStringLiteral("set_pwm"),
                           {QStringLiteral("meter_number"), QStringLiteral("frequency"), QStringLiteral("duty_cycle")}, args);
}
} // namespace

TEST(ScriptArguments, NullTakesTheDefaultAndValuesAreConverted)
{
    // Index 0 is null, so its default comes back; index 1 is text with a leading space that still
    // reads as 2.5; index 2 holds 300, wider than one byte.
    std::vector<Value> args{Value::null(), Value(QStringLiteral(" 2.5")), Value(int(300))};
    ScriptArguments a = make(args);
    EXPECT_EQ(a.integer(0, 7), 7);
    EXPECT_DOUBLE_EQ(a.real(1, 0), 2.5);
    // 300 is 0x12C, so a byte read gives 0x2C, which is 44.
    EXPECT_EQ(a.byte(2, 0), 300 & 0xFF); // bytes keep their low 8 bits
    EXPECT_EQ(a.word(2, 0), 300);
    // 2.5 lies halfway between 2 and 3 and goes to the even neighbour, 2.
    EXPECT_EQ(a.integer(1, 0), 2);       // half to even
    EXPECT_EQ(a.text(1, QString()), QStringLiteral(" 2.5"));
    EXPECT_FALSE(a.failed());
}

TEST(ScriptArguments, TheFirstBadArgumentIsNamed)
{
    struct Case {
        Value value;
        const char *message;
    };
    const Case cases[] = {
        {Value(QStringLiteral("abc")), "set_pwm: frequency \"abc\" is not a number"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "set_pwm: frequency is not a finite number"},
        {Value(std::numeric_limits<double>::infinity()), "set_pwm: frequency is not a finite number"},
    };
    for (const Case &c : cases) {
        std::vector<Value> args{Value(1), c.value, Value(QStringLiteral("x"))};
        ScriptArguments a = make(args);
        const double got = a.real(1, 100);
        a.real(2, 0); // a later failure does not replace the first
        EXPECT_TRUE(a.failed());
        EXPECT_EQ(got, 100);
        EXPECT_EQ(a.message(), QString::fromUtf8(c.message));
    }
    // 5e10 is far above 2147483647, the largest 32-bit int, so the read fails and returns its
    // default 1; the message prints the value as whole digits.
    std::vector<Value> args{Value(5e10)};
    ScriptArguments a = make(args);
    a.integer(0, 1);
    EXPECT_EQ(a.message(), QStringLiteral("set_pwm: meter_number 50000000000 does not fit an integer"));
}

TEST(ScriptArguments, TheRegistryKeepsTheDeclaredParameterNames)
{
    ScriptFunctionRegistry registry;
    ASSERT_TRUE(registry.add(QStringLiteral("procedure measure(meter_number:integer; var voltage1:extended; var voltage2:extended)"),
                             nullptr));
    // The lookup ignores case, since "MEASURE" finds the entry declared as measure, and the var
    // markers are not part of the stored names.
    EXPECT_EQ(registry.find(QStringLiteral("MEASURE"))->parameter_names,
              QStringList({QStringLiteral("meter_number"), QStringLiteral("voltage1"), QStringLiteral("voltage2")}));
}
