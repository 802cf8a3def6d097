// The BASIC engine through its host interface: tables of small programs with the output of
// emit(...) or the error position and message each must produce.
#include "script/basic/engine.h"

#include <gtest/gtest.h>

#include <QStringList>

using px::basic::BasicEngine;
using px::basic::LinePosition;
using px::basic::Value;
using px::basic::ValueKind;

namespace {

struct Outcome {
    bool compiled = false;
    bool ran = false;
    QString output; // emit lines joined with '\n'
    QString error;  // "row:col: message"
    QStringList warnings;
};

void addEmit(BasicEngine &engine, QStringList &out)
{
    engine.addMethod(QStringLiteral("procedure emit(value: variant)"), [&out](const QString &, std::vector<Value> &args) {
        out << args.at(0).toText();
        return Value();
    });
}

Outcome run(BasicEngine &engine, const char *source)
{
    QStringList out;
    engine.clear();
    addEmit(engine, out);
    engine.setLines(QString::fromUtf8(source).split(QLatin1Char('\n')));
    Outcome o;
    o.compiled = engine.compile();
    if (o.compiled) {
        o.warnings = engine.warnings();
        o.ran = engine.execute();
    }
    if (!o.compiled || !o.ran)
        o.error = engine.errorPosition() + QStringLiteral(": ") + engine.errorMessage();
    o.output = out.join(QLatin1Char('\n'));
    return o;
}

struct OutputCase {
    const char *why;
    const char *source;
    const char *expected;
};

void checkOutputs(const std::vector<OutputCase> &cases)
{
    BasicEngine engine; // one engine for the whole table: each run must start clean
    for (const OutputCase &c : cases) {
        Outcome o = run(engine, c.source);
        EXPECT_TRUE(o.compiled && o.ran) << c.why << ": " << o.error.toStdString();
        EXPECT_EQ(o.output.toStdString(), c.expected) << c.why;
    }
}

struct ErrorCase {
    const char *why;
    const char *source;
    const char *expected; // "row:col: message"
    bool at_compile;
};

void checkErrors(const std::vector<ErrorCase> &cases)
{
    BasicEngine engine;
    for (const ErrorCase &c : cases) {
        Outcome o = run(engine, c.source);
        EXPECT_EQ(o.compiled, !c.at_compile) << c.why;
        EXPECT_EQ(o.error.toStdString(), c.expected) << c.why;
    }
}

} // namespace

TEST(BasicStatements, EveryStatementForm)
{
    checkOutputs({
        {"Dim: the As applies to the last name only; untyped starts Null", "Dim p, q As Integer\nemit(VarType(p))\nemit(q)", "1\n0"},
        {"Dim with initializers and arrays", "Dim i, j = 3, s As String = \"x\"\nDim t[2]\nt[1] = j\nemit(s & t[1])\nemit(VarType(t[0]))", "x3\n0"},
        {"block If with ElseIf and Else", "x = 5\nIf x < 3 Then\n  emit(\"small\")\nElseIf x < 10 Then\n  emit(\"mid\")\nElse\n  emit(\"big\")\nEnd If", "mid"},
        {"single-line If runs every statement after Then", "If 1 < 2 Then emit(\"a\") : emit(\"b\")\nIf 1 > 2 Then emit(\"c\") : emit(\"d\")", "a\nb"},
        {"Select Case: lists, ranges, same-line bodies, Else, no fall-through",
         "For i = 1 To 4\n  Select Case i * 5\n    Case 5, 7: emit(\"five\")\n    Case 10..15:\n      emit(\"teen\")\n    Case Else:\n      emit(\"other\")\n  End Select\nNext",
         "five\nteen\nteen\nother"},
        {"Select Case compares strings too", "Select Case \"b\"\n  Case \"a\": emit(1)\n  Case \"b\", \"c\": emit(2)\nEnd Select", "2"},
        {"For: the variable keeps the last value used, not limit + step", "For i = 1 To 5\nNext\nemit(i)", "5"},
        {"For downward with a step, and a fractional step", "For i = 10 To 1 Step -4\n  emit(i)\nNext\nFor x = 0 To 0.5 Step 0.25\n  emit(x)\nNext", "10\n6\n2\n0\n0.25\n0.5"},
        {"For: changing the variable or limit does not change the rounds", "n = 3\nc = 0\nFor i = 1 To n\n  n = 10\n  i = i + 5\n  c = c + 1\nNext\nemit(c)", "3"},
        {"For whose body never runs leaves the variable alone", "i = 7\nFor i = 5 To 1\n  emit(\"no\")\nNext\nemit(i)", "7"},
        {"While tests first; Do tests after", "n = 0\nWhile n < 3\n  n = n + 1\nWend\nemit(n)\nDo\n  n = n + 1\nLoop Until n > 0\nemit(n)\nDo\n  n = n - 1\nLoop While n > 0\nemit(n)", "3\n4\n0"},
        {"Break and Continue act on the innermost loop",
         "For i = 1 To 3\n  For j = 1 To 3\n    If j = 2 Then Continue\n    If j = 3 Then Break\n    emit(i * 10 + j)\n  Next\n  If i = 2 Then Break\nNext",
         "11\n21"},
        {"Continue in Do goes to the Loop test", "n = 0\nDo\n  n = n + 1\n  If n < 3 Then Continue\n  emit(n)\nLoop Until n >= 4", "3\n4"},
        {"Exit leaves a Sub; in the main program it ends the run", "Sub s\n  emit(1)\n  Exit\n  emit(2)\nEnd Sub\ns\nemit(3)\nExit\nemit(4)", "1\n3"},
        {"Return and Result in functions; untyped result starts Empty",
         "Function a(x)\n  Result = x * 2\nEnd Function\nFunction b(x) As Integer\n  Return x + 1\n  Result = 99\nEnd Function\nFunction c\nEnd Function\nemit(a(2))\nemit(b(2))\nemit(VarType(c))",
         "4\n3\n0"},
        {"Sub used as a statement with and without parentheses", "Sub hi(Optional = 1)\n  emit(\"hi\" & Optional)\nEnd Sub\nhi\nhi()\nhi(2)", "hi1\nhi1\nhi2"},
        {"compound assignment and ++ / --", "x = 5\nx += 2\nx -= 1\nx *= 3\nx /= 2\nemit(x)\nn = 1\nn++\nn++\nn--\nemit(n)", "9\n2"},
        {"Set is optional and changes nothing", "Set x = 4\nemit(x)", "4"},
        {"With runs its body", "t = 1\nWith t\n  emit(\"in\")\nEnd With", "in"},
        {"comments: apostrophe, lower-case rem, REM at the start, line continuation",
         "x = 1 ' note\ny = 2 rem note\nREM whole line\nRem another\nz = x + _\n    y\nemit(z)\nremaining = 4\nemit(remaining)",
         "3\n4"},
        {"#language line and character codes", "#language BasicScript\nemit(\"a\"#65\"b\")\nemit(Length(#13#10))", "aAb\n2"},
        {"string with doubled quotes; hex literal", "emit(\"He said \"\"hi\"\"\")\nemit(0xFF + 0x1f)", "He said \"hi\"\n286"},
        {"definitions may come after their calls; nested Ifs in loops", "emit(twice(4))\nFunction twice(v)\n  Return v * 2\nEnd Function", "8"},
        {"undeclared names are globals, also when first used in a Sub", "Sub setg\n  g = 5\nEnd Sub\nsetg\nemit(g)", "5"},
        {"locals are kept between calls", "Sub count\n  Dim n As Integer\n  n = n + 1\n  emit(n)\nEnd Sub\ncount\ncount", "1\n2"},
        {"Dim with an initializer runs each time it is reached", "Sub count\n  Dim n = 0\n  n = n + 1\n  emit(n)\nEnd Sub\ncount\ncount", "1\n1"},
    });
}

TEST(BasicStatements, ExceptionsTryCatchFinally)
{
    checkOutputs({
        {"Catch sets ExceptionMessage and ExceptionClassName",
         "Try\n  x = 1 \\ 0\n  emit(\"not here\")\nCatch\n  emit(ExceptionMessage & \"|\" & ExceptionClassName)\nEnd Try\nemit(\"after\")",
         "Division by zero|EDivByZero\nafter"},
        {"RaiseException text reaches Catch, also from a called procedure",
         "Sub bad\n  RaiseException(\"boom\")\nEnd Sub\nTry\n  bad\nCatch\n  emit(ExceptionMessage)\nEnd Try", "boom"},
        {"Finally runs after a normal body", "Try\n  emit(1)\nFinally\n  emit(2)\nEnd Try", "1\n2"},
        {"Finally runs when Exit leaves the procedure", "Sub s\n  Try\n    Exit\n  Finally\n    emit(\"fin\")\n  End Try\nEnd Sub\ns\nemit(\"after\")", "fin\nafter"},
        {"Finally runs when Break leaves the loop", "For i = 1 To 3\n  Try\n    If i = 2 Then Break\n    emit(i)\n  Finally\n    emit(\"f\" & i)\n  End Try\nNext", "1\nf1\nf2"},
        {"an error passes through Finally to the outer Catch",
         "Try\n  Try\n    RaiseException(\"inner\")\n  Finally\n    emit(\"cleanup\")\n  End Try\n  emit(\"skipped\")\nCatch\n  emit(\"caught \" & ExceptionMessage)\nEnd Try",
         "cleanup\ncaught inner"},
        {"RaiseException inside Catch raises a new error for the outer Try",
         "Try\n  Try\n    x = 1 / 0\n  Catch\n    RaiseException(\"again\")\n  End Try\nCatch\n  emit(ExceptionMessage)\nEnd Try", "again"},
        {"a Catch inside a recursive call unwinds only its own frames",
         "Function f(n)\n  If n = 0 Then RaiseException(\"bottom\")\n  Return f(n - 1)\nEnd Function\nTry\n  f(5)\nCatch\n  emit(ExceptionMessage)\nEnd Try\nemit(f2(3))\nFunction f2(n)\n  Return n * 2\nEnd Function",
         "bottom\n6"},
    });
}

TEST(BasicProcedures, ParametersAndRecursion)
{
    checkOutputs({
        {"parameters are by value unless ByRef", "Sub s(a, ByRef b)\n  a = 10 : b = 20\nEnd Sub\nx = 1 : y = 2\ns(x, y)\nemit(\"\" & x & y)", "120"},
        {"ByRef swap", "Sub swap(ByRef a, ByRef b)\n  Dim t\n  t = a : a = b : b = t\nEnd Sub\np = \"l\" : q = \"r\"\nswap(p, q)\nemit(p & q)", "rl"},
        {"ByRef with an expression argument drops the write-back", "Sub inc(ByRef a)\n  a = a + 1\nEnd Sub\nx = 1\ninc(x + 1)\ninc(x)\nemit(x)", "2"},
        {"default parameter values", "Function add(a, b = 10)\n  Return a + b\nEnd Function\nemit(add(1))\nemit(add(1, 2))", "11\n3"},
        {"recursion keeps each call's locals", "Function fib(n As Integer) As Integer\n  If n < 2 Then Return n\n  Return fib(n - 1) + fib(n - 2)\nEnd Function\nemit(fib(20))", "6765"},
        {"mutual recursion", "Function ev(n)\n  If n = 0 Then Return True\n  Return od(n - 1)\nEnd Function\nFunction od(n)\n  If n = 0 Then Return False\n  Return ev(n - 1)\nEnd Function\nemit(\"\" & ev(10) & od(7))", "TrueTrue"},
        {"arrays are values: assignment and arguments copy", "Dim a[2]\na[0] = 1\nb = a\nb[0] = 2\nSub ch(x)\n  x[0] = 3\nEnd Sub\nch(a)\nemit(\"\" & a[0] & b[0])", "12"},
        {"library var parameters write back", "x = 5\nInc(x)\nInc(x, 10)\nDec(x)\ns = \"abcdef\"\nDeleteStr(s, 2, 3)\nInsert(\"XY\", s, 2)\nemit(\"\" & x & \" \" & s)", "15 aXYef"},
    });
}

TEST(BasicExpressions, PrecedenceAndVariantConversions)
{
    checkOutputs({
        {"And binds tighter than comparisons", "emit(2 > 1 And 3)", "True"},
        {"Not binds tightest: (Not x) = 0", "x = 0\nemit(Not x = 0)", "False"},
        {"left associativity", "emit(10 - 4 - 3)\nemit(2 * 3 \\ 4)", "3\n1"},
        {"integer division and Mod truncate; Mod has the left sign", "emit(-7 \\ 2)\nemit(-7 Mod 3)\nemit(7 Mod (-3))", "-3\n-1\n1"},
        {"bitwise And Or Xor Not on integers", "emit(6 And 3)\nemit(6 Or 3)\nemit(6 Xor 3)\nemit(Not 0)\nemit(Not 5)", "2\n7\n5\n-1\n-6"},
        {"/ always gives a real", "emit(7 / 2)\nemit(6 / 3)\nemit(VarType(6 / 3))", "3.5\n2\n5"},
        {"reals print with 15 significant digits",
         "emit(0.1 + 0.2)\nemit(1 / 3)\nemit(2 / 3)\nemit(Sqrt(2))\nemit(Pi)\nemit(1e15)\nemit(1.5E-7)\nemit(-2.5e16)\nemit(123456789012345 * 1.0)\nemit(0.00001)",
         "0.3\n0.333333333333333\n0.666666666666667\n1.4142135623731\n3.14159265358979\n1E15\n1.5E-7\n-2.5E16\n123456789012345\n0.00001"},
        {"+ converts numeric text; & looks at its left operand", "a = \"1\"\nb = 2\nemit(a + 2)\nemit(b & a)\nemit(a & b)\nemit(\"x\" & Null & \"y\")", "3\n3\n12\nxy"},
        {"Null propagates through arithmetic; Null comparisons", "u = Null\nemit(VarType(u + 1))\nemit(u = Null)\nemit(u <> 1)\nemit(u < 1)", "1\nTrue\nTrue\nFalse"},
        {"typed stores convert: text to integer, reals half to even", "Dim n As Integer\nv = \"41\"\nn = v\nemit(n)\nv = 2.5\nn = v\nemit(n)\nv = \"3.7\"\nn = v\nemit(n)", "41\n2\n4"},
        {"typed store of Boolean and String", "Dim b As Boolean\nDim s As String\nv = 1\nb = v\ns = v + 1\nemit(b)\nemit(s)", "True\n2"},
        {"strings compare case-sensitively by code", "emit(\"abc\" = \"ABC\")\nemit(\"a\" < \"b\")\nemit(\"B\" < \"a\")", "False\nTrue\nTrue"},
        {"string against number compares numerically", "v = \"10\"\nemit(v > 9)", "True"},
        {"short-circuit And when both sides are Boolean", "d = 0\nIf (d <> 0) And (10 \\ d > 1) Then\n  emit(\"yes\")\nElse\n  emit(\"safe\")\nEnd If", "safe"},
        {"In with a set of values and ranges", "x = 7\nemit(x In [1, 3, 5..9])\nemit(2 In [1, 3, 5..9])", "True\nFalse"},
        {"integer overflow widens to 64 bits", "x = 2147483647\nemit(x + 1)", "2147483648"},
        {"string indexing reads and writes characters", "Dim s As String\ns = \"abc\"\ns[2] = \"X\"\nemit(s & s[3])", "aXcc"},
        {"two-dimensional arrays", "Dim m[2, 3]\nFor r = 0 To 1\n  For c = 0 To 2\n    m[r, c] = r * 10 + c\n  Next\nNext\nemit(m[1, 2])\nemit(Length(m))", "12\n2"},
        {"a set assigned to a variable is an array", "v = [4, 5, 6]\nemit(v[2] + Length(v))", "9"},
        {"string append in a loop", "Dim s As String\nFor i = 1 To 5\n  s = s & i\nNext\ns += \"!\"\nemit(s)", "12345!"},
    });
}

TEST(BasicLibrary, StandardRoutines)
{
    checkOutputs({
        {"Copy, Pos, Length", "emit(Copy(\"hello\", 2, 3) & Copy(\"hi\", 5, 1) & Copy(\"hey\", 0, 2))\nemit(Pos(\"ll\", \"hello\"))\nemit(Pos(\"\", \"a\") + Pos(\"z\", \"a\"))\nemit(Length(\"\"))", "ellhe\n3\n0\n0"},
        {"case, Trim, NameCase, CompareText", "emit(Uppercase(\"aB\") & Lowercase(\"aB\") & \"[\" & Trim(\"  x \") & \"]\")\nemit(NameCase(\"ada LOVELACE\"))\nemit(CompareText(\"abc\", \"ABD\"))", "ABab[x]\nAda Lovelace\n-1"},
        {"Chr, Ord, SetLength", "emit(Chr(65) & IntToStr(Ord(\"a\")))\ns = \"abcdef\"\nSetLength(s, 2)\nemit(s)\nDim a[3]\nSetLength(a, 5)\nemit(Length(a))", "A97\nab\n5"},
        {"Round is banker's; Trunc, Int, Frac, Abs", "emit(IntToStr(Round(2.5)) & \" \" & IntToStr(Round(3.5)) & \" \" & IntToStr(Round(-2.5)))\nemit(Trunc(-2.7))\nemit(Int(-2.7))\nemit(Frac(2.25))\nemit(Abs(-3))", "2 4 -2\n-2\n-2\n0.25\n3"},
        {"conversions", "emit(IntToStr(42) & FloatToStr(2.5) & BoolToStr(True) & IntToStr(StrToInt(\" 12\")) & FloatToStr(StrToFloat(\"1.5e1\")))\nemit(StrToInt(\"0x10\") + StrToInt(\"$10\"))\nemit(ValidInt(\"12a\"))\nemit(ValidFloat(\"1.5\"))", "422.5-11215\n32\nFalse\nTrue"},
        {"Format", "emit(Format(\"%d of %s\", [3, \"ten\"]))\nemit(Format(\"[%5.2f] [%-4d] [%x] [%.3d] %%\", [3.14159, 7, 255, 5]))\nemit(Format(\"%e\", [1234.5]))\nemit(Format(\"%n\", [1234567.891]))", "3 of ten\n[ 3.14] [7   ] [FF] [005] %\n1.23450000000000E+003\n1,234,567.89"},
        {"FormatFloat", "emit(FormatFloat(\"0.000\", 2.5))\nemit(FormatFloat(\"000\", 7))\nemit(FormatFloat(\"#,##0.00\", 1234567.456))\nemit(FormatFloat(\"0.0;(0.0)\", -1.25))\nemit(FormatFloat(\"0.00E+00\", 12345))", "2.500\n007\n1,234,567.46\n(1.3)\n1.23E+04"},
        {"dates", "d = EncodeDate(2024, 3, 15)\nemit(d * 1)\nemit(DateToStr(d))\nemit(DayOfWeek(d))\nDecodeDate(d, y, m, dd)\nemit(\"\" & y & \"-\" & m & \"-\" & dd)\nemit(FormatDateTime(\"dd mmm yyyy hh:nn\", d + EncodeTime(13, 5, 0, 0)))\nemit(IsLeapYear(2024))\nemit(DaysInMonth(2023, 2))", "45366\n2024-03-15\n6\n2024-3-15\n15 Mar 2024 13:05\nTrue\n28"},
        {"VarType and constants", "emit(VarType(1) + VarType(\"s\") * 10)\nemit(VarType(True) * 10 + VarType(1.5))\nemit(varString + nil)", "2563\n115\n256"},
        {"VarArrayCreate", "a = VarArrayCreate([0, 4], varVariant)\nemit(Length(a))", "5"},
    });
}

TEST(BasicErrors, CompileErrorsCarryRowColumnAndMessage)
{
    checkErrors({
        {"missing expression", "x =", "1:4: Expression expected", true},
        {"block not closed", "If x Then\n  y = 1\n", "3:1: 'END' expected", true},
        {"Next takes no variable", "For i = 1 To 2\nNext i", "2:6: End of line expected", true},
        {"real into Integer", "Dim n As Integer\nn = 7 / 2", "2:7: Incompatible types: 'Integer', 'Extended'", true},
        {"VB type name", "Dim s As Long", "1:10: Unknown type: 'Long'", true},
        {"redeclared", "Dim x\nDim x", "2:5: Identifier redeclared: 'x'", true},
        {"implicit use before a global Dim", "Sub f\n  x = 1\nEnd Sub\nDim x", "4:5: Identifier redeclared: 'x'", true},
        {"Break outside loops", "x = 1\nBreak", "2:1: Break or Continue outside a loop", true},
        {"too few arguments", "Sub f(a)\nEnd Sub\nf()", "3:1: Not enough actual parameters", true},
        {"arguments to an unknown routine name it", "x = 1\nnosuch(1, 2)", "2:1: Too many actual parameters: 'nosuch'", true},
        {"VB Case range", "Select Case 3\n  Case 1 To 5:\nEnd Select", "2:10: ':' expected", true},
        {"For without =", "For i 1 To 5\nNext", "1:7: '=' expected", true},
        {"string times number", "emit(\"a\" * 2)", "1:10: Incompatible types", true},
        {"dangling operator", "x = 1 +", "1:7: End of line expected", true},
        {"unterminated string", "x = \"abc", "1:5: Unterminated string", true},
        {"a syntax error anywhere wins over an earlier semantic one", "Dim n As Integer\nn = 1.5\nx = (", "3:6: Expression expected", true},
        {"single-line If has no Else", "If 1 Then a = 1 Else a = 2", "1:17: End of line expected", true},
        {"bare Loop", "Do\nLoop", "2:5: 'WHILE' expected", true},
        {"Try without Catch or Finally", "Try\n  x = 1\nEnd Try", "3:1: 'FINALLY' or 'CATCH' expected", true},
        {"a stray End If cannot start a statement", "x = 1\nEnd If", "2:1: Statement expected", true},
        {"assigning to a function name", "Function g\nEnd Function\ng = 2", "3:1: Left side cannot be assigned to", true},
        {"unary minus after an operator", "x = 1\ny = x * -2", "2:7: End of line expected", true},
        {"deep nesting is refused, not a crash", "x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1", "1:204: Program too deeply nested", true},
    });
}

TEST(BasicErrors, RunTimeErrorsEndTheRunWithPosition)
{
    checkErrors({
        {"integer division by zero", "x = 0\ny = 1 \\ x", "2:1: Division by zero", false},
        {"real division by zero", "x = 1\n  y = x / 0", "2:3: Floating point division by zero", false},
        {"text that cannot convert", "Dim n As Integer\nv = \"abc\"\nn = v", "3:1: Could not convert variant of type (String) into type (Integer)", false},
        {"array index out of bounds", "Dim a[3]\na[3] = 1", "2:1: Variant or safe array index out of bounds", false},
        {"string index out of bounds", "s = \"ab\"\nemit(s[3])", "2:1: String index out of bounds", false},
        {"recursion deeper than the limit", "Function f(n)\n  Return f(n + 1)\nEnd Function\nf(1)", "2:3: Stack overflow", false},
        {"RaiseException keeps its text", "x = 1\nRaiseException(\"boom\")", "2:1: boom", false},
        {"Null as a condition", "If Null Then\n  x = 1\nEnd If", "1:1: Could not convert variant of type (Null) into type (Boolean)", false},
        {"a number on the left of & adds", "n = 5\nemit(n & \" items\")", "2:1: Could not convert variant of type (String) into type (Double)", false},
        {"StrToInt of bad text", "x = StrToInt(\"12a\")", "1:1: '12a' is not a valid integer value", false},
        {"Sqrt of a negative", "x = Sqrt(-1)", "1:1: Invalid floating point operation", false},
        {"an array cannot be printed", "Dim a[1]\nemit(a)", "2:1: Could not convert variant of type (Array) into type (String)", false},
        {"a string doubling without end is refused, not a crash", "s = \"ab\"\nFor i = 1 To 40\n  s = s & s\nNext", "3:3: Out of memory", false},
        {"an array too large is refused", "n = 100000000\nDim a[n]", "2:5: Out of memory", false},
        {"a negative array size", "Dim a[-1]", "1:5: Invalid array size", false},
        {"error inside a procedure points into it", "Sub s\n  x = 1 \\ 0\nEnd Sub\ns", "2:3: Division by zero", false},
    });
}

TEST(BasicErrors, WholeRunMemoryLimitEndsTheRunAtTheLineThatPassesIt)
{
    // A hundred 1 MB strings: each far below the per-object limits, together beyond 32 MB.
    const char *source = "Dim keep[100]\ns = \"x\"\nFor i = 1 To 19\n  s = s & s\nNext\n"
                         "For i = 0 To 99\n  keep[i] = s & i\nNext\nemit(\"done\")";
    BasicEngine engine;
    engine.setMemoryLimit(std::size_t(32) << 20);
    const Outcome refused = run(engine, source);
    EXPECT_FALSE(refused.ran);
    EXPECT_EQ(refused.error.toStdString(), "7:3: Out of memory: the program needs more than its limit of 32 MB");
    EXPECT_TRUE(refused.output.isEmpty());
    // The default limit leaves the same program room to end.
    BasicEngine roomy;
    const Outcome ended = run(roomy, source);
    EXPECT_TRUE(ended.ran) << ended.error.toStdString();
    EXPECT_EQ(ended.output.toStdString(), "done");
}

TEST(BasicErrors, EngineIsCleanForTheNextCompile)
{
    BasicEngine engine;
    Outcome bad = run(engine, "Function f(n)\n  Return f(n + 1)\nEnd Function\nf(1)");
    EXPECT_EQ(bad.error.toStdString(), "2:3: Stack overflow");
    Outcome good = run(engine, "s = \"a\"\nFor i = 1 To 3\n  s = s & i\nNext\nemit(s)");
    EXPECT_TRUE(good.ran);
    EXPECT_EQ(good.output.toStdString(), "a123");
    EXPECT_TRUE(engine.errorMessage().isEmpty());
    EXPECT_TRUE(engine.errorPosition().isEmpty());
}

TEST(BasicHost, MethodsWithVarParametersAndNullArguments)
{
    BasicEngine engine;
    QStringList seen;
    ASSERT_TRUE(engine.addMethod(QStringLiteral("procedure measure(meter: integer; var volts: extended; var label: string)"),
                                 [&seen](const QString &name, std::vector<Value> &args) {
                                     seen << name << QString::number(args.size()) << args[0].kindName();
                                     args[1] = Value(12.5);
                                     args[2] = Value(QStringLiteral("V1"));
                                     return Value();
                                 }));
    ASSERT_TRUE(engine.addMethod(QStringLiteral("function power(base, exponent: extended): extended"),
                                 [](const QString &, std::vector<Value> &args) {
                                     return Value(std::pow(args[0].toDouble(), args[1].toDouble()));
                                 }));
    QStringList out;
    addEmit(engine, out);
    engine.setLines({QStringLiteral("Dim v As Double, t"), QStringLiteral("measure(Null, v, t)"),
                     QStringLiteral("emit(VarToStr(v))"), QStringLiteral("emit(t & power(2, 10))"), QStringLiteral("measure(1, 2.0, t)")});
    ASSERT_TRUE(engine.compile()) << engine.errorMessage().toStdString();
    ASSERT_TRUE(engine.execute()) << engine.errorMessage().toStdString();
    EXPECT_EQ(seen.mid(0, 3), (QStringList{QStringLiteral("MEASURE"), QStringLiteral("3"), QStringLiteral("Null")}));
    EXPECT_EQ(out, (QStringList{QStringLiteral("12.5"), QStringLiteral("V11024")}));
    EXPECT_EQ(engine.variable(QStringLiteral("V")).toDouble(), 12.5);

    // wrong argument count and type are compile errors, as for script procedures
    engine.setLines({QStringLiteral("x = 1"), QStringLiteral("measure(1, x)")});
    EXPECT_FALSE(engine.compile());
    EXPECT_EQ(engine.errorPosition(), QStringLiteral("2:1"));
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Not enough actual parameters"));
    engine.setLines({QStringLiteral("x = power(\"a\", 2)")});
    EXPECT_FALSE(engine.compile());
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Incompatible types: 'Extended', 'String'"));

    QString error;
    EXPECT_FALSE(engine.addMethod(QStringLiteral("procedure bad(a: long)"), {}, &error));
    EXPECT_EQ(error, QStringLiteral("Unknown type: 'long'"));
}

TEST(BasicHost, HostErrorsBecomeRunTimeErrors)
{
    BasicEngine engine;
    engine.addMethod(QStringLiteral("procedure poke(n: integer)"), [](const QString &name, std::vector<Value> &) -> Value {
        throw px::basic::RuntimeError(QStringLiteral("Unknown method ") + name);
    });
    engine.setLines({QStringLiteral("x = 1"), QStringLiteral("  poke(2)"), QStringLiteral("x = 2")});
    ASSERT_TRUE(engine.compile());
    EXPECT_FALSE(engine.execute());
    EXPECT_EQ(engine.errorPosition(), QStringLiteral("2:3"));
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Unknown method POKE"));
    EXPECT_EQ(engine.variable(QStringLiteral("x")).toInt64(), 1);
}

TEST(BasicHost, LineCallbackOncePerStatement)
{
    BasicEngine engine;
    QStringList positions;
    engine.setLineCallback([&positions](const LinePosition &p) {
        EXPECT_TRUE(p.unit.isEmpty());
        positions << p.text();
    });
    engine.setLines({QStringLiteral("x = 1"), QString(), QStringLiteral("' only a comment"),
                     QStringLiteral("For i = 1 To 2"), QStringLiteral("  y = i : z = 2"), QStringLiteral("Next"),
                     QStringLiteral("Sub s"), QStringLiteral("  w = 3"), QStringLiteral("End Sub"), QStringLiteral("s")});
    ASSERT_TRUE(engine.compile());
    ASSERT_TRUE(engine.execute());
    EXPECT_EQ(positions, (QStringList{QStringLiteral("1:1"), QStringLiteral("4:1"), QStringLiteral("5:3"), QStringLiteral("5:11"),
                                      QStringLiteral("5:3"), QStringLiteral("5:11"), QStringLiteral("10:1"), QStringLiteral("8:3")}));

    // a While passes its own statement before every test of its condition, the last one too
    positions.clear();
    engine.setLines({QStringLiteral("i = 0"), QStringLiteral("While i < 2"), QStringLiteral("  i = i + 1"), QStringLiteral("Wend")});
    ASSERT_TRUE(engine.compile());
    ASSERT_TRUE(engine.execute());
    EXPECT_EQ(positions, (QStringList{QStringLiteral("1:1"), QStringLiteral("2:1"), QStringLiteral("3:3"), QStringLiteral("2:1"),
                                      QStringLiteral("3:3"), QStringLiteral("2:1")}));
}

TEST(BasicHost, TerminateFromTheCallbackStopsBeforeTheNextStatement)
{
    BasicEngine engine;
    int calls = 0;
    engine.setLineCallback([&](const LinePosition &p) {
        ++calls;
        if (p.row == 3)
            engine.terminate();
    });
    engine.setLines({QStringLiteral("a = 1"), QStringLiteral("b = 2"), QStringLiteral("c = 3"), QStringLiteral("d = 4")});
    ASSERT_TRUE(engine.compile());
    EXPECT_TRUE(engine.execute());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(engine.variable(QStringLiteral("b")).toInt64(), 2);
    EXPECT_TRUE(engine.variable(QStringLiteral("c")).isNull());

    // an endless loop ends too, and the next run starts afresh
    engine.setLines({QStringLiteral("n = 0"), QStringLiteral("While True"), QStringLiteral("  n = n + 1"), QStringLiteral("Wend")});
    calls = 0;
    engine.setLineCallback([&](const LinePosition &) {
        if (++calls == 1000)
            engine.terminate();
    });
    ASSERT_TRUE(engine.compile());
    EXPECT_TRUE(engine.execute());
    EXPECT_EQ(engine.variable(QStringLiteral("n")).toInt64(), 499);

    // loops with an empty body still pass the callback each round, so they can be stopped
    for (const char *endless : {"x = 0\nDo\n\nLoop Until x > 5", "For i = 1 To 2 Step 0\nNext"}) {
        engine.setLines(QString::fromLatin1(endless).split(QLatin1Char('\n')));
        calls = 0;
        ASSERT_TRUE(engine.compile());
        EXPECT_TRUE(engine.execute());
        EXPECT_EQ(calls, 1000) << endless;
    }
}

TEST(BasicHost, VariablesAfterARunAndHostVariables)
{
    BasicEngine engine;
    engine.addMethod(QStringLiteral("procedure define_variable(name: string)"), [&engine](const QString &, std::vector<Value> &args) {
        engine.addVariable(args[0].toText());
        return Value();
    });
    engine.addVariable(QStringLiteral("preset"), Value(5));
    engine.setLines({QStringLiteral("Dim total As Double"), QStringLiteral("total = preset * 1.5"), QStringLiteral("define_variable(\"vin\")"),
                     QStringLiteral("define_variable(\"total\")"), QStringLiteral("Sub s"), QStringLiteral("  Dim local = 3"), QStringLiteral("End Sub"), QStringLiteral("s")});
    ASSERT_TRUE(engine.compile()) << engine.errorMessage().toStdString();
    ASSERT_TRUE(engine.execute()) << engine.errorMessage().toStdString();
    EXPECT_EQ(engine.variable(QStringLiteral("TOTAL")).toDouble(), 7.5);
    EXPECT_EQ(engine.variable(QStringLiteral("vin")).kind(), ValueKind::String);
    EXPECT_TRUE(engine.variable(QStringLiteral("local")).isNull()); // procedure locals are not globals
    EXPECT_TRUE(engine.variable(QStringLiteral("nothing")).isNull());

    engine.clear();
    EXPECT_TRUE(engine.variable(QStringLiteral("total")).isNull());
    engine.setLines({QStringLiteral("define_variable(\"x\")")});
    EXPECT_FALSE(engine.compile()); // clear removed the host method
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Too many actual parameters: 'define_variable'"));
}

TEST(BasicHost, ImportsReportTheirUnit)
{
    BasicEngine engine;
    engine.setImportResolver([](const QString &file) -> std::optional<QString> {
        if (file == QLatin1String("lib.vbs"))
            return QStringLiteral("Function twice(v)\n  Return v * 2\nEnd Function\nloaded = 1");
        if (file == QLatin1String("bad.vbs"))
            return QStringLiteral("x = 1\ny = (");
        return std::nullopt;
    });
    QStringList units;
    engine.setLineCallback([&units](const LinePosition &p) { units << p.unit + QLatin1Char('@') + p.text(); });
    engine.setLines({QStringLiteral("Imports \"lib.vbs\""), QStringLiteral("x = twice(loaded)")});
    ASSERT_TRUE(engine.compile()) << engine.errorMessage().toStdString();
    ASSERT_TRUE(engine.execute());
    EXPECT_EQ(engine.variable(QStringLiteral("x")).toInt64(), 2);
    EXPECT_EQ(units, (QStringList{QStringLiteral("lib.vbs@4:1"), QStringLiteral("@2:1"), QStringLiteral("lib.vbs@2:3")}));

    engine.setLines({QStringLiteral("Imports \"bad.vbs\"")});
    EXPECT_FALSE(engine.compile());
    EXPECT_EQ(engine.errorUnit(), QStringLiteral("bad.vbs"));
    EXPECT_EQ(engine.errorPosition(), QStringLiteral("2:6"));
}

TEST(BasicErrors, ExpressionTooWideForTheValueStackIsRefused)
{
    // 300 000 list elements would all sit on the value stack at once
    QStringList ones;
    for (int i = 0; i < 300000; ++i)
        ones << QStringLiteral("1");
    BasicEngine engine;
    engine.setLines({QStringLiteral("x = [") + ones.join(QLatin1Char(',')) + QStringLiteral("]")});
    ASSERT_TRUE(engine.compile());
    EXPECT_FALSE(engine.execute());
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Stack overflow"));
}

TEST(BasicErrors, RunTimeErrorAfterACallPointsAtTheCallingStatement)
{
    checkErrors({
        {"division by a function's result", "Function zero()\n  Return 0\nEnd Function\nemit(1)\nemit(10 / zero())",
         "5:1: Floating point division by zero", false},
        {"inside a procedure, after calling another one", "Function one()\n  Return 1\nEnd Function\nSub s\n  x = one() \\ 0\nEnd Sub\ns",
         "5:3: Division by zero", false},
        {"after a function that caught its own error", "Function f()\n  Try\n    RaiseException(\"inner\")\n  Catch\n  End Try\n  Return 0\nEnd Function\ny = 1 \\ f()",
         "8:1: Division by zero", false},
        {"after a recursive call", "Function down(n)\n  If n > 0 Then Return down(n - 1)\n  Return 0\nEnd Function\n\n  y = 5 Mod down(3)",
         "6:3: Division by zero", false},
        {"the error still points into the called function when it fails there", "Function bad()\n  Return 1 \\ 0\nEnd Function\ny = bad() + 1",
         "2:3: Division by zero", false},
    });
}

TEST(BasicErrors, UndeclaredNamesAreNamed)
{
    // A name only ever read is an implicit global holding Null: the program runs, and each
    // such name is warned about once, at its first use, in source order.
    const struct {
        const char *why;
        const char *source;
        const char *output;
        QStringList warnings;
    } read_only[] = {
        {"a variable read but assigned nowhere", "x = 1\nemit(x)\nemit(VarType(y))", "1\n1",
         {QStringLiteral("3:14: Undeclared identifier: 'y' is never assigned and holds Null")}},
        {"vbCrLf is no constant of the dialect", "emit(VarType(vbCrLf))", "1",
         {QStringLiteral("1:14: Undeclared identifier: 'vbCrLf' is never assigned and holds Null")}},
        {"a misspelled routine without arguments does nothing", "emit(1)\nHellp\nemit(2)", "1\n2",
         {QStringLiteral("2:1: Undeclared identifier: 'Hellp' is never assigned and holds Null")}},
        {"read only inside a procedure, and the first use counts", "Sub s\n  emit(VarType(Cnt))\nEnd Sub\ns\nemit(VarType(cnt))", "1\n1",
         {QStringLiteral("2:16: Undeclared identifier: 'Cnt' is never assigned and holds Null")}},
        {"two names, in the order of the text", "a = d\nc = b\nemit(VarType(a) + VarType(c))", "2",
         {QStringLiteral("1:5: Undeclared identifier: 'd' is never assigned and holds Null"),
          QStringLiteral("2:5: Undeclared identifier: 'b' is never assigned and holds Null")}},
        {"an assigned implicit variable gives no warning", "n = 1\nemit(n)", "1", {}},
    };
    BasicEngine engine;
    for (const auto &c : read_only) {
        Outcome o = run(engine, c.source);
        EXPECT_TRUE(o.compiled && o.ran) << c.why << ": " << o.error.toStdString();
        EXPECT_EQ(o.output.toStdString(), c.output) << c.why;
        EXPECT_EQ(o.warnings, c.warnings) << c.why;
    }
    checkErrors({
        {"an implicit variable called with arguments", "v = 1\nv(2)", "2:2: Too many actual parameters: 'v'", true},
        {"a Dim-declared variable called with arguments keeps the plain text", "Dim v\nemit(v(2))", "2:7: Too many actual parameters", true},
    });
    checkOutputs({
        {"assigned after the read, even in a later procedure", "Sub show\n  emit(VarType(g))\nEnd Sub\nshow\nset_g\nshow\nSub set_g\n  g = 1\nEnd Sub", "1\n3"},
        {"written as a For variable, by ++ or through a var parameter",
         "emit(VarType(i))\nFor i = 1 To 2\nNext\nemit(n)\nn++\nemit(VarType(y))\nDecodeDate(EncodeDate(2024, 1, 2), y, m, d)\nemit(y)",
         "1\n\n1\n2024"},
        {"written through a ByRef parameter of a script routine", "Sub put(ByRef t)\n  t = 7\nEnd Sub\nemit(VarType(r))\nput(r)\nemit(r)", "1\n7"},
    });
}

TEST(BasicProcedures, ArrayElementsPassByReference)
{
    checkOutputs({
        {"var parameters of a library routine: Inc and DecodeDate",
         "Dim a[3]\na[1] = 5\nInc(a[1])\nemit(a[1])\nDim d[3]\nDecodeDate(EncodeDate(2024, 2, 3), d[0], d[1], d[2])\nemit(\"\" & d[0] & \"-\" & d[1] & \"-\" & d[2])",
         "6\n2024-2-3"},
        {"a ByRef parameter of a script routine, two dimensions, a local array",
         "Sub put(ByRef t, v)\n  t = v\nEnd Sub\nSub local_use\n  Dim m[2, 2]\n  put(m[1, 0], \"x\")\n  emit(m[1, 0])\nEnd Sub\nDim g[2, 3]\nput(g[1, 2], 9)\nemit(g[1, 2])\nlocal_use",
         "9\nx"},
        {"the index is evaluated once, before the call",
         "Function next_i()\n  n = n + 1\n  Return n\nEnd Function\nSub put(ByRef t)\n  t = 7\nEnd Sub\nn = 0\nDim a[4]\nput(a[next_i()])\nemit(n)\nemit(a[1])\nemit(VarType(a[2]))",
         "1\n7\n0"},
        {"ByVal parameters leave the element alone", "Sub put(ByVal t)\n  t = 7\nEnd Sub\nDim a[2]\na[0] = 1\nput(a[0])\nemit(a[0])", "1"},
    });
}

TEST(BasicProcedures, DefaultValuesAreConstantExpressions)
{
    checkOutputs({
        {"arithmetic, a negated literal and a parenthesised one",
         "Function D(a, b = 2 * 5 + 1, c = -1, e = (4))\n  Return \"\" & a & \" \" & b & \" \" & c & \" \" & e\nEnd Function\nemit(D(0))\nemit(D(0, 2))",
         "0 11 -1 4\n0 2 -1 4"},
        {"operator precedence and division as at run time", "Sub s(a = 1 + 2 * 3, b = (1 + 2) * 3, c = 7 / 2, d = -7 \\ 2, e = 7 Mod 3)\n  emit(\"\" & a & \" \" & b & \" \" & c & \" \" & d & \" \" & e)\nEnd Sub\ns",
         "7 9 3.5 -3 1"},
        {"strings, comparisons, Not and standard constants",
         "Sub s(t = \"a\" & \"b\" + \"c\", u = 2 > 1, v = Not False, w = varString + 1, x = True And (1 < 2))\n  emit(t & \" \" & u & \" \" & v & \" \" & w & \" \" & x)\nEnd Sub\ns",
         "abc True True 257 True"},
    });
    checkErrors({
        {"a variable is not constant", "x = 1\nSub s(a = x + 1)\nEnd Sub", "2:11: Constant expression expected", true},
        {"a function call is not constant", "Sub s(a = Sqrt(4))\nEnd Sub", "1:11: Constant expression expected", true},
        {"a failing constant expression is a compile error where it stands", "Sub s(a = 1, b = 2 \\ 0)\nEnd Sub\ns", "1:20: Division by zero", true},
    });
}

TEST(BasicErrors, ArrayCalledWithParenthesesAsATarget)
{
    checkErrors({
        {"read form", "Dim a[3]\nx = a(1)", "2:6: Too many actual parameters", true},
        {"assignment", "Dim a[3]\na(1) = 2", "2:2: Too many actual parameters", true},
        {"compound assignment", "Dim a[3]\n  a(1) += 2", "2:4: Too many actual parameters", true},
        {"an increment", "Dim a[3]\na(0)++", "2:2: Too many actual parameters", true},
        {"a function name stays not assignable", "Function g(n)\nEnd Function\ng(1) = 2", "3:1: Left side cannot be assigned to", true},
    });
}

TEST(BasicLibrary, IntegerTextAllowsLeadingBlanksOnly)
{
    checkOutputs({
        {"ValidInt", "emit(ValidInt(\" 7\"))\nemit(ValidInt(\"7 \"))\nemit(ValidInt(\" 7\t\"))\nemit(ValidInt(\"\t-7\"))", "True\nFalse\nFalse\nTrue"},
        {"StrToFloat allows blanks on both sides", "emit(StrToFloat(\" 1.5 \"))\nemit(ValidFloat(\" 2 \"))", "1.5\nTrue"},
        {"Variant arithmetic on numeric text is unchanged", "v = \" 12 \"\nemit(v + 1)", "13"},
    });
    checkErrors({
        {"StrToInt", "x = StrToInt(\" 12 \")", "1:1: ' 12 ' is not a valid integer value", false},
        {"StrToInt64", "x = StrToInt64(\"5 \")", "1:1: '5 ' is not a valid integer value", false},
    });
}

TEST(BasicLibrary, NumberTextAtTheEndsOfTheRanges)
{
    // 1e308 with thousands separators: fifteen significant digits, then zeros
    std::string huge = "100";
    for (int group = 0; group < 102; ++group)
        huge += ",000";
    huge += ".00";
    const char *m = "m = -9223372036854775807 - 1\n";
    checkOutputs({
        {"Format %d and %.3d of the lowest integer", (std::string(m) + "emit(Format(\"%d|%.3d|%.22d\", [m, m, m]))").c_str(),
         "-9223372036854775808|-9223372036854775808|-0009223372036854775808"},
        {"FormatFloat of the largest doubles", "emit(FormatFloat(\"#,##0.00\", 1e308))\nemit(FormatFloat(\"0.00E+00\", 5e-324))\nemit(FormatFloat(\"0\", 123456789012345678))",
         (huge + "\n4.94E-324\n123456789012346000").c_str()},
        {"StrToInt and ValidInt take every 64-bit integer", "emit(StrToInt(\"-9223372036854775808\"))\nemit(StrToInt(\"9223372036854775807\"))\nemit(ValidInt(\"-9223372036854775808\"))\nemit(ValidInt(\"9223372036854775808\"))",
         "-9223372036854775808\n9223372036854775807\nTrue\nFalse"},
    });
}

TEST(BasicExpressions, SmallestIntegerDividedByMinusOneOverflows)
{
    const char *m = "m = -9223372036854775807 - 1\n";
    checkErrors({
        {"negation", (std::string(m) + "x = -m").c_str(), "2:1: Integer overflow", false},
        {"integer division", (std::string(m) + "x = m \\ (-1)").c_str(), "2:1: Integer overflow", false},
        {"in a constant default value", "Sub s(a = (-9223372036854775807 - 1) \\ (-1))\nEnd Sub", "1:38: Integer overflow", true},
    });
    checkOutputs({
        {"Mod by -1 is 0; other divisions by -1 are exact", (std::string(m) + "emit(m Mod (-1))\nemit((m + 1) \\ (-1))\nemit(7 \\ (-1))").c_str(),
         "0\n9223372036854775807\n-7"},
    });
}

TEST(BasicErrors, VeryLongFlatExpressionIsRefusedNotACrash)
{
    // a left-deep chain as deep as it is long: building and freeing it must not recurse
    QString chain = QStringLiteral("x = 0");
    chain.reserve(5 + 200000 * 4);
    for (int i = 0; i < 200000; ++i)
        chain += QStringLiteral(" + 1");
    BasicEngine engine;
    engine.setLines({chain});
    EXPECT_FALSE(engine.compile());
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Expression too complex"));

    // the same in a default value, which is folded before anything is compiled
    engine.setLines({QStringLiteral("Sub s(a = 0") + chain.mid(5) + QStringLiteral(")"), QStringLiteral("End Sub")});
    EXPECT_FALSE(engine.compile());
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("Expression too complex"));
}

// The VM's inline paths for numbers, array elements and text must give what the general
// variant rules give, at the edges too: overflow into the variable's type, mixed Integer and
// Double, the divisors 0 and -1, shared strings and arrays, indexes out of range.
TEST(BasicExpressions, InlinePathsKeepTheGeneralRules)
{
    checkOutputs({
        {"Integer, Int64 and Variant += stay integers up to their limits",
         "Dim n As Integer, w As Int64, v\nn = 2147483646\nn = n + 1\nw = 9223372036854775806\nw = w + 1\n"
         "v = 2147483647\nv = v + 1\nemit(n)\nemit(w)\nemit(v)\nv = v & 1\nemit(v)",
         "2147483647\n9223372036854775807\n2147483648\n2147483649"},
        {"Double += Integer", "Dim x As Double, k As Integer\nx = 0.5\nk = 2\nx = x + k\nemit(x)\nx = x + 1\nemit(x)", "2.5\n3.5"},
        {"mixed Integer and Double arithmetic and comparisons",
         "Dim i As Integer, x As Double\ni = 3\nx = 1.5\nemit(i * x)\nemit(x * i)\nemit(i - x)\nemit(i / 2)\n"
         "emit(i < x)\nemit(x < i)\nemit(i = 3.0)\nemit(i * 2)",
         "4.5\n4.5\n1.5\n1.5\nFalse\nTrue\nTrue\n6"},
        {"integer division and Mod with negative operands and -1",
         "emit(7 \\ 2)\nemit((-7) Mod 3)\nemit(7 \\ (-1))\nemit(7 Mod (-1))", "3\n-1\n-7\n0"},
        {"a chain of & leaves the strings it started from alone",
         "Dim a As String, b As String, v, n, t, arr[2]\na = \"x\"\nn = 1\nt = True\nb = a & \"y\" & n & t\n"
         "arr[0] = \"p\"\narr[1] = arr[0] & \"q\"\nemit(a)\nemit(b)\nemit(arr[0] & arr[1])\nemit(arr[0])\n"
         "v = 5\nemit(v & \"1\")\nemit(a & Null & \"z\")",
         "x\nxy1True\nppq\np\n6\nxz"},
        {"arrays: copies are separate, 2-D, Double index rounds, string characters",
         "Dim a[3], b, g[2, 2], s As String, i As Integer\nFor i = 0 To 2\n  a[i] = i * 10\nNext\nb = a\nb[0] = 5\n"
         "g[1, 1] = 7\ns = \"abc\"\ni = 2\nemit(a[0])\nemit(b[0])\nemit(g[1, 1])\nemit(s[i])\nemit(a[1.5])",
         "0\n5\n7\nb\n20"},
        {"stores of constants and variables convert to the variable's type; Select and While on constants",
         "Dim n As Integer, x As Double, v, s As String, b As Boolean\nv = 2.5\nn = v\nemit(n)\nv = 3.5\nn = v\nemit(n)\n"
         "x = 7\nemit(x)\nv = x\nemit(v)\ns = \"12\"\nv = s\nemit(v + 1)\nb = v\nemit(b)\nv = Null\n"
         "If v = 1 Then\n  emit(\"null is 1\")\nElse\n  emit(\"null is not 1\")\nEnd If\nv = \"abc\"\n"
         "Select Case v\n  Case \"x\": emit(\"x\")\n  Case \"abc\": emit(\"text\")\nEnd Select\nv = 2.0\n"
         "Select Case v\n  Case 1: emit(\"one\")\n  Case 2: emit(\"two\")\nEnd Select\n"
         "v = 0\nWhile v < 2.5\n  v = v + 1\nWend\nemit(v)",
         "2\n4\n7\n7\n13\nTrue\nnull is not 1\ntext\ntwo\n3"},
        {"While with Continue, Break, a short-circuit condition and a body never run",
         "Dim i, n, b As Boolean\ni = 0\nn = 0\nb = True\nWhile b\n  i = i + 1\n  If i = 3 Then Continue\n  n = n + i\n"
         "  If i >= 5 Then b = False\nWend\nemit(n)\ni = 0\nWhile (i < 10) And (i <> 7)\n  i = i + 1\n  If i = 4 Then Break\n"
         "Wend\nemit(i)\ni = 10\nWhile i < 3\n  emit(\"never\")\nWend\ni = 0\nWhile i < 4\n  i = i + 1\n"
         "  If i = 2 Then Continue\n  emit(i)\nWend",
         "12\n4\n1\n3\n4"},
        {"element stores from variables and constants: shared arrays, string characters, Double index, locals",
         "Dim a[3], b, g[2], s As String, i As Integer, v, k, x\nFor i = 0 To 2\n  a[i] = i\nNext\nv = 1\nk = \"z\"\n"
         "g[v] = k\na[2] = 7\nb = a\na[0] = a\nemit(a[1] + a[2])\nemit(b[0])\ns = \"abc\"\ni = 2\ns[i] = k\nemit(s)\n"
         "emit(g[1])\nx = 1.5\na[x] = 9\nemit(a[2])\nemit(b[2])\n"
         "Sub fill()\n  Dim t[2], j\n  j = 1\n  t[j] = j\n  emit(t[1])\nEnd Sub\nfill()",
         "8\n0\nazc\nz\n9\n7\n1"},
        {"deep recursion grows the value stack",
         "Function depth(n As Integer) As Integer\n  If n = 0 Then Return 0\n  Return depth(n - 1) + 1\nEnd Function\n"
         "emit(depth(1990))",
         "1990"},
    });
    checkErrors({
        {"Integer += past 32 bits", "Dim n As Integer\nn = 2147483647\nn = n + 1", "3:1: Overflow", false},
        {"Int64 += past 64 bits", "Dim n As Int64\nn = 9223372036854775807\nn = n + 1", "3:1: Integer overflow", false},
        {"by-reference parameter past 32 bits",
         "Sub bump(ByRef total As Integer, ByVal amount As Integer)\n  total = total + amount\nEnd Sub\n"
         "Dim t As Integer\nt = 2147483640\nbump(t, 10)",
         "2:3: Overflow", false},
        {"text += number", "Dim v\nv = \"a\"\nv = v + 1", "3:1: Could not convert variant of type (String) into type (Double)", false},
        {"product past 64 bits", "Dim a\na = 3037000500\nemit(a * 3037000500)", "3:1: Integer overflow", false},
        {"Mod 0", "Dim a, b\na = 7\nb = 0\nemit(a Mod b)", "4:1: Division by zero", false},
        {"/ 0", "Dim a, b\na = 7\nb = 0\nemit(a / b)", "4:1: Floating point division by zero", false},
        {"smallest integer \\ -1", "Dim a, b\na = -9223372036854775807 - 1\nb = -1\nemit(a \\ b)", "4:1: Integer overflow", false},
        {"index past the end", "Dim a[3], i As Integer\ni = 3\nemit(a[i])", "3:1: Variant or safe array index out of bounds", false},
        {"negative index stored", "Dim a[3]\na[-1] = 1", "2:1: Variant or safe array index out of bounds", false},
        {"index variable past the end stored", "Dim a[3], i\ni = 3\na[i] = 1", "3:1: Variant or safe array index out of bounds", false},
        {"array as its own index", "Dim a[3]\na[a] = 1", "2:1: Could not convert variant of type (Array) into type (Integer)", false},
        {"number variable stored into", "Dim v, i\nv = 5\ni = 0\nv[i] = 1", "4:1: Variant of type (Integer) cannot be indexed", false},
        {"character stored past the end", "Dim s As String, i, k\ns = \"abc\"\ni = 4\nk = \"x\"\ns[i] = k",
         "5:1: String index out of bounds", false},
        {"number indexed", "Dim v, i\nv = 5\ni = 0\nemit(v[i])", "4:1: Variant of type (Integer) cannot be indexed", false},
        {"character past the end", "Dim s As String, i\ns = \"abc\"\ni = 4\nemit(s[i])", "4:1: String index out of bounds", false},
        {"text variable into an Integer", "Dim n As Integer, v\nv = \"x\"\nn = v",
         "3:1: Could not convert variant of type (String) into type (Integer)", false},
        {"Double variable past 32 bits into an Integer", "Dim n As Integer, x\nx = 3000000000.0\nn = x", "3:1: Overflow", false},
        {"text compared with a number in If", "Dim v\nv = \"a\"\nIf v < 3 Then emit(1)",
         "3:1: Could not convert variant of type (String) into type (Double)", false},
        {"text selector against a number Case", "Dim v\nv = \"abc\"\nSelect Case v\n  Case 1: emit(1)\nEnd Select",
         "3:1: Could not convert variant of type (String) into type (Double)", false},
        {"recursion past the call depth",
         "Function depth(n As Integer) As Integer\n  If n = 0 Then Return 0\n  Return depth(n - 1) + 1\nEnd Function\n"
         "emit(depth(2500))",
         "3:3: Stack overflow", false},
    });
}

// The host's statement filter: with a countdown of 1 it sees every statement, in the order
// and at the positions the unfiltered callback sees, also in code the compiler fuses (array
// reads, += on variables, calls as statements).
TEST(BasicHost, FilteredCallbackSeesTheSameStatements)
{
    const QStringList lines = {QStringLiteral("Sub add(ByRef t As Integer, ByVal k As Integer)"), QStringLiteral("  t = t + k"),
                               QStringLiteral("End Sub"), QStringLiteral("Dim a[3], i As Integer, t As Integer"),
                               QStringLiteral("For i = 0 To 2"), QStringLiteral("  a[i] = i"), QStringLiteral("  add(t, a[i])"),
                               QStringLiteral("Next")};
    BasicEngine engine;
    engine.setLines(lines);
    QStringList every;
    engine.setLineCallback([&every](const LinePosition &p) { every << p.text(); });
    ASSERT_TRUE(engine.compile());
    ASSERT_TRUE(engine.execute());

    QStringList filtered;
    std::vector<int> indexes;
    int countdown = 1, position = -1;
    std::vector<char> armed(engine.statementPositions().size(), 0);
    engine.setLineFilter(&countdown, &position, &armed);
    engine.setLineCallback([&](const LinePosition &p) {
        filtered << p.text();
        indexes.push_back(position);
        countdown = 1;
    });
    ASSERT_TRUE(engine.execute());
    EXPECT_EQ(filtered, every);
    ASSERT_EQ(indexes.size(), std::size_t(every.size()));
    for (std::size_t n = 0; n < indexes.size(); ++n) {
        const px::basic::SourcePos &pos = engine.statementPositions().at(std::size_t(indexes[n]));
        EXPECT_EQ(QStringLiteral("%1:%2").arg(pos.row).arg(pos.column), every[qsizetype(n)]);
    }
    EXPECT_EQ(engine.variable(QStringLiteral("t")).toInt64(), 3);
    const QStringList round = {QStringLiteral("6:3"), QStringLiteral("7:3"), QStringLiteral("2:3")};
    const QStringList expected = QStringList({QStringLiteral("4:5"), QStringLiteral("5:1")}) + round + round + round;
    EXPECT_EQ(every, expected);

    // an armed statement calls back although the countdown is far from 0: one in a called
    // Sub, and the first statement of a For body (reached from the loop's step)
    for (const auto &[row, text] : {std::pair{2, QStringLiteral("2:3")}, std::pair{6, QStringLiteral("6:3")}}) {
        filtered.clear();
        int armed_index = -1;
        for (std::size_t n = 0; n < engine.statementPositions().size(); ++n)
            if (engine.statementPositions()[n].row == row)
                armed_index = int(n);
        ASSERT_GE(armed_index, 0);
        std::fill(armed.begin(), armed.end(), 0);
        armed[std::size_t(armed_index)] = 1;
        countdown = 1000000;
        engine.setLineCallback([&](const LinePosition &p) { filtered << p.text(); });
        ASSERT_TRUE(engine.execute());
        EXPECT_EQ(filtered, QStringList(3, text)) << row;
    }
}
