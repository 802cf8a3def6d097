/*
 * Provides the script language's built-in routines, its named constants and its number and date
 * formatting. Each entry in the routine table pairs a declaration written as text with a native
 * function. standardRoutines parses every declaration once through parseRoutineDeclaration into
 * NativeRoutine records and stops the program if any declaration is malformed. Dates and times are
 * doubles that count days from baseDate, with the time of day as the fraction; the encode, decode,
 * parse and format helpers all share this scale. Errors are thrown as RuntimeError carrying a
 * class name such as "EConvertError".
 */
#include "script/basic/builtins.h"

#include "script/basic/lexer.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <random>

namespace px::basic {

// --- declarations ---------------------------------------------------------------------------

bool parseRoutineDeclaration(const QString &declaration, NativeRoutine &out, QString *error)
{
    // Stores the message only when the caller passed somewhere to put it, and returns false so
    // that each check can end with `return fail(...)`.
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    // Captures the keyword, the name and everything after the name. DotMatchesEverything lets that
    // rest span several lines, and the static object compiles the pattern only once.
    static const QRegularExpression head(QStringLiteral(R"(^\s*(procedure|function)\s+([A-Za-z_]\w*)\s*(.*)$)"),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch m = head.match(declaration);
    if (!m.hasMatch())
        return fail(QStringLiteral("Declaration must start with procedure or function and a name"));
    // Resets `out` so that a reused record does not keep parameters from an earlier parse.
    out = NativeRoutine{};
    out.is_function = m.captured(1).compare(QLatin1String("function"), Qt::CaseInsensitive) == 0;
    out.name = m.captured(2);
    QString rest = m.captured(3).trimmed();
    // A trailing semicolon is optional and is dropped before the parameter list and the result
    // type are looked for.
    if (rest.endsWith(QLatin1Char(';')))
        rest.chop(1);
    QString params;
    // The parameter text runs to the first ')'. For "function Copy(s: String; from, count:
    // Integer): String", `params` becomes "s: String; from, count: Integer" and `rest` becomes ":
    // String".
    if (rest.startsWith(QLatin1Char('('))) {
        int close = rest.indexOf(QLatin1Char(')'));
        if (close < 0)
            return fail(QStringLiteral("')' expected"));
        params = rest.mid(1, close - 1);
        rest = rest.mid(close + 1).trimmed();
    }
    // A function must be followed by ": Type". A procedure must have nothing left over; for
    // example, "procedure Randomize" leaves `rest` empty.
    if (out.is_function) {
        if (!rest.startsWith(QLatin1Char(':')))
            return fail(QStringLiteral("Result type expected"));
        if (!staticTypeFromName(rest.mid(1).trimmed(), out.result_type))
            return fail(QStringLiteral("Unknown type: '%1'").arg(rest.mid(1).trimmed()));
    } else {
        if (!rest.isEmpty())
            return fail(QStringLiteral("Unexpected text after the parameters"));
        out.result_type = SType::None;
    }
    // With no parameters, the routine keeps its four parameter vectors empty.
    if (params.trimmed().isEmpty())
        return true;
    // Groups are separated by ';' and each has the form "[var|const] names: Type [= default]".
    // "var" marks every name in the group as by-reference; "const" is accepted and removed, so
    // those names are passed by value.
    for (QString group : params.split(QLatin1Char(';'))) {
        group = group.trimmed();
        bool by_ref = false;
        if (group.startsWith(QLatin1String("var "), Qt::CaseInsensitive)) {
            by_ref = true;
            group = group.mid(4).trimmed();
        } else if (group.startsWith(QLatin1String("const "), Qt::CaseInsensitive)) {
            group = group.mid(6).trimmed();
        }
        int colon = group.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(QStringLiteral("':' expected in '%1'").arg(group));
        QString type_text = group.mid(colon + 1).trimmed();
        Value default_value;
        bool has_default = false;
        // The default after '=' is tried as an integer, then a real, then true/false, then a
        // quoted string with its outer characters removed. For example, "by: Integer = 1" leaves
        // type_text "Integer" and the default Value(1).
        int equal = type_text.indexOf(QLatin1Char('='));
        if (equal >= 0) {
            QString literal = type_text.mid(equal + 1).trimmed();
            type_text = type_text.left(equal).trimmed();
            std::int64_t i = 0;
            double d = 0;
            if (parseInteger(literal, i))
                default_value = Value(i);
            else if (parseReal(literal, d))
                default_value = Value(d);
            else if (literal.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                default_value = Value(true);
            else if (literal.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                default_value = Value(false);
            else if (literal.size() >= 2 && (literal.startsWith(QLatin1Char('\'')) || literal.startsWith(QLatin1Char('"'))))
                default_value = Value(literal.mid(1, literal.size() - 2));
            else
                return fail(QStringLiteral("Invalid default value '%1'").arg(literal));
            has_default = true;
        }
        SType type;
        if (!staticTypeFromName(type_text, type))
            return fail(QStringLiteral("Unknown type: '%1'").arg(type_text));
        // Pushes one entry per name into the four parallel vectors, which therefore always stay
        // the same length. "var year, month, day: Word" adds three Word parameters that share the
        // group's by_ref flag and default.
        for (QString name : group.left(colon).split(QLatin1Char(','))) {
            name = name.trimmed();
            if (name.isEmpty())
                return fail(QStringLiteral("Parameter name expected"));
            out.param_types.push_back(type);
            out.by_ref.push_back(by_ref);
            out.has_default.push_back(has_default);
            out.defaults.push_back(default_value);
        }
    }
    return true;
}

namespace {

// --- helpers --------------------------------------------------------------------------------

QDate baseDate() { return QDate(1899, 12, 30); }

// Counts whole days from baseDate; dates before it give negative counts.
double daysOf(const QDate &d) { return double(baseDate().daysTo(d)); }

// floor sends a negative fractional count to the day before, so -0.5 maps to day -1 rather than to
// day 0.
QDate dateOf(double days) { return baseDate().addDays(std::int64_t(std::floor(days))); }

// Turns the fractional part into milliseconds. For example, 1.75 gives frac 0.75, which is
// 64,800,000 ms or 18:00:00.000. A fraction just under 1 can round to 86,400,000 ms, and the clamp
// keeps that at 23:59:59.999 instead of showing hour 24.
void timeOf(double days, int &h, int &m, int &s, int &ms)
{
    double frac = days - std::floor(days);
    std::int64_t total = std::llround(frac * 86400000.0);
    if (total >= 86400000)
        total = 86399999;
    h = int(total / 3600000);
    m = int(total / 60000 % 60);
    s = int(total / 1000 % 60);
    ms = int(total % 1000);
}

// Uses the local date and time, expressed as a day count plus the fraction of the day.
double nowDays()
{
    QDateTime now = QDateTime::currentDateTime();
    QTime t = now.time();
    return daysOf(now.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

// Shared by Trunc, Sqrt, Ln and powerOf for arguments that are outside their domain.
[[noreturn]] void invalidFloat()
{
    throw RuntimeError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
}

// The fixed seed makes Random return the same sequence in every program run until Randomize
// reseeds it. The generator is a function-local static, so every caller in the process shares it.
std::mt19937_64 &randomGenerator()
{
    static std::mt19937_64 generator(0x5eed);
    return generator;
}

// Accepts "yyyy-m-d", "yyyy-m-d h:m[:s]" or a time "h:m[:s]" on its own. A time alone yields only
// the fraction, so "12:00" gives 0.5. StrToDate, StrToTime, StrToDateTime and ValidDate all use
// it, so each of them accepts all three forms.
bool parseDateText(const QString &text, double &out)
{
    QString t = text.trimmed();
    QDate date;
    QTime time(0, 0);
    static const QRegularExpression date_re(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:\s+(.*))?$)"));
    static const QRegularExpression time_re(QStringLiteral(R"(^(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?$)"));
    QRegularExpressionMatch dm = date_re.match(t);
    // When no date matched, the whole trimmed text must be a time; otherwise only the text after
    // the date is read as the time.
    QString time_text = t;
    if (dm.hasMatch()) {
        date = QDate(dm.captured(1).toInt(), dm.captured(2).toInt(), dm.captured(3).toInt());
        if (!date.isValid())
            return false;
        time_text = dm.captured(4);
    }
    if (!time_text.isEmpty()) {
        QRegularExpressionMatch tm = time_re.match(time_text);
        if (!tm.hasMatch())
            return false;
        time = QTime(tm.captured(1).toInt(), tm.captured(2).toInt(), tm.captured(3).isEmpty() ? 0 : tm.captured(3).toInt());
        if (!time.isValid())
            return false;
    } else if (!date.isValid()) {
        return false;
    }
    out = (date.isValid() ? daysOf(date) : 0) + time.msecsSinceStartOfDay() / 86400000.0;
    return true;
}

// Inserts a comma before every group of three digits counted from the right. For "1234567", a
// comma follows i=0 (6 digits left) and i=3 (3 left), giving "1,234,567". The input must be digits
// only, with no sign.
QString withThousands(const QString &digits)
{
    QString out;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[i];
        int left = n - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += QLatin1Char(',');
    }
    return out;
}

// The sign is removed before grouping so that '-' is not counted as a digit. -1234.5 with 1
// decimal and thousands gives "-1,234.5".
QString fixed(double v, int decimals, bool thousands)
{
    QString s = QString::number(v, 'f', decimals);
    if (!thousands)
        return s;
    bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);
    int dot = s.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? s : s.left(dot);
    QString fraction = dot < 0 ? QString() : s.mid(dot);
    return (negative ? QStringLiteral("-") : QString()) + withThousands(whole) + fraction;
}

// For example, 1234.5 with 3 digits: QString::number gives "1.23E+03", the exponent reads as 3,
// and the result is "1.23E+003". A digit count below 1 is treated as 1.
QString scientific(double v, int digits)
{
    // Delphi %e: mantissa with `digits` significant digits, exponent with sign and 3 digits
    QString s = QString::number(v, 'E', std::max(digits, 1) - 1);
    int e = s.indexOf(QLatin1Char('E'));
    QString mantissa = s.left(e);
    int exponent = s.mid(e + 1).toInt();
    return mantissa + QStringLiteral("E") + (exponent < 0 ? QStringLiteral("-") : QStringLiteral("+"))
           + QStringLiteral("%1").arg(std::abs(exponent), 3, 10, QLatin1Char('0'));
}

// Delphi Format with %[index:][-][width][.prec]type.
QString formatText(const QString &fmt, const Value &args_value)
{
    // An array supplies its items as the arguments. Any other value that is neither null nor empty
    // is a single argument; null or empty means no arguments at all.
    std::vector<Value> args;
    if (args_value.isArray())
        args = args_value.rawArray().items;
    else if (!args_value.isNull() && !args_value.isEmpty())
        args.push_back(args_value);
    QString out;
    // Index of the next argument to use. An "N:" prefix moves it, and the specifiers that follow
    // continue from there.
    std::size_t next = 0;
    auto invalid = [] { return RuntimeError(QStringLiteral("Format string invalid or incompatible with argument"), QStringLiteral("EConvertError")); };
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        QChar c = fmt[i];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A '%' at the very end of the format is an error; "%%" produces a single '%'.
        if (++i >= fmt.size())
            throw invalid();
        if (fmt[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        // Reads decimal digits at i. The value is capped at 1000, so a huge width or precision
        // cannot overflow an int or ask for an enormous padding string.
        auto readNumber = [&](int &value) {
            bool any = false;
            value = 0;
            while (i < fmt.size() && fmt[i].isDigit()) {
                value = std::min(value * 10 + fmt[i].digitValue(), 1000);
                ++i;
                any = true;
            }
            return any;
        };
        int number = 0;
        // Digits count as an argument index only when a ':' follows them; otherwise i is rewound
        // so that the same digits are read again as the width. "%5d" reads 5, finds 'd' instead of
        // ':', rewinds, and uses 5 as the width.
        qsizetype start = i;
        if (readNumber(number) && i < fmt.size() && fmt[i] == QLatin1Char(':'))
            next = std::size_t(number), ++i;
        else
            i = start;
        bool left = false;
        if (i < fmt.size() && fmt[i] == QLatin1Char('-'))
            left = true, ++i;
        int width = 0, precision = -1;
        readNumber(width);
        if (i < fmt.size() && fmt[i] == QLatin1Char('.')) {
            ++i;
            readNumber(precision);
        }
        // A specifier with no type character, or one that finds no argument left, raises
        // EConvertError.
        if (i >= fmt.size() || next >= args.size())
            throw invalid();
        const Value &arg = args[next++];
        QChar type = fmt[i].toLower();
        QString piece;
        switch (type.unicode()) {
        // Accepts only integers and booleans. The precision is the minimum digit count, padded
        // with zeros after the sign, so -42 with "%.4d" gives "-0042".
        case 'd': {
            if (arg.kind() != ValueKind::Integer && arg.kind() != ValueKind::Boolean)
                throw invalid();
            const std::int64_t v = arg.toInt64();
            // the magnitude in unsigned arithmetic: the lowest 64-bit integer has no positive twin
            const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
            QString digits = QString::number(magnitude);
            if (precision > digits.size())
                digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
            piece = (v < 0 ? QStringLiteral("-") : QString()) + digits;
            break;
        }
        // Keeps only the low 32 bits of the value.
        case 'u': piece = QString::number(quint64(arg.toInt64()) & 0xffffffffu); break;
        // Uppercase hexadecimal of the 64-bit pattern, so a negative integer prints 16 digits. The
        // precision pads with zeros: 255 with "%.4x" gives "00FF".
        case 'x': {
            if (arg.kind() != ValueKind::Integer)
                throw invalid();
            piece = QString::number(quint64(arg.rawInt()) & (arg.rawInt() < 0 ? ~0ull : ~0ull), 16).toUpper();
            if (precision > piece.size())
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            break;
        }
        // Default precisions: 'e' uses 15 significant digits, while 'f', 'n' and 'm' use 2
        // decimals. 'n' and 'm' group thousands, so 1234.5 with "%m" gives "$1,234.50".
        case 'e': piece = scientific(arg.toDouble(), precision < 0 ? 15 : precision); break;
        case 'f': piece = fixed(arg.toDouble(), precision < 0 ? 2 : precision, false); break;
        case 'n': piece = fixed(arg.toDouble(), precision < 0 ? 2 : precision, true); break;
        case 'm': piece = QStringLiteral("$") + fixed(arg.toDouble(), precision < 0 ? 2 : precision, true); break;
        // Without a precision, this uses formatReal. With one, it uses %g with that many
        // significant digits, in uppercase.
        case 'g': {
            double v = arg.toDouble();
            piece = precision < 0 ? formatReal(v) : QString::number(v, 'g', precision).toUpper();
            break;
        }
        // For strings, the precision is a maximum length, and longer text is cut.
        case 's': {
            piece = arg.toText();
            if (precision >= 0 && piece.size() > precision)
                piece.truncate(precision);
            break;
        }
        // Uppercase hexadecimal, padded on the left to at least 8 digits.
        case 'p': piece = QString::number(quint64(arg.toInt64()), 16).toUpper().rightJustified(8, QLatin1Char('0')); break;
        default: throw invalid();
        }
        // The width pads with spaces, on the right when '-' was given and on the left otherwise. A
        // piece longer than the width is never cut.
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

// Rejects years outside 1..9999 and any month or day that QDate considers invalid, so month 13
// raises EConvertError.
Value encodeDate(std::int64_t y, std::int64_t m, std::int64_t d)
{
    QDate date{int(y), int(m), int(d)};
    if (y < 1 || y > 9999 || !date.isValid())
        throw RuntimeError(QStringLiteral("Invalid argument to date encode"), QStringLiteral("EConvertError"));
    return Value::date(daysOf(date));
}

// Lowercases everything, then uppercases the first character and each character that follows a
// space. "aNNE mARIE" becomes "Anne Marie"; only spaces count as separators.
QString nameCase(const QString &s)
{
    QString out = s.toLower();
    bool start = true;
    for (QChar &c : out) {
        if (start)
            c = c.toUpper();
        start = c == QLatin1Char(' ');
    }
    return out;
}

// Placeholder characters take characters of the value in order, and missing ones become the blank
// character (the third field's first character, or a space). With literals saved, a value
// character equal to the current literal is consumed, so "(000)000" with "(555)123" gives
// "(555)123". With ";0", the value "555123" gives the same result. '>', '<' and '!' are dropped,
// and '\' makes the next mask character a literal.
QString maskText(const QString &mask_text, const QString &value)
{
    // mask[;save-literals[;blank]]: placeholders take characters of the value in order
    QStringList parts = mask_text.split(QLatin1Char(';'));
    QString mask = parts.value(0);
    bool save_literals = parts.size() < 2 || parts[1] != QLatin1String("0");
    QChar blank = parts.size() >= 3 && !parts[2].isEmpty() ? parts[2][0] : QLatin1Char(' ');
    QString out;
    qsizetype v = 0;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        QChar m = mask[i];
        if (m == QLatin1Char('\\') && i + 1 < mask.size()) {
            out += mask[++i];
            if (save_literals && v < value.size() && value[v] == mask[i])
                ++v;
            continue;
        }
        if (QStringLiteral("09#LlAaCc").contains(m)) {
            out += v < value.size() ? value[v++] : blank;
            continue;
        }
        if (m == QLatin1Char('>') || m == QLatin1Char('<') || m == QLatin1Char('!'))
            continue;
        out += m;
        if (save_literals && v < value.size() && value[v] == m)
            ++v;
    }
    return out;
}

// --- the routine table ------------------------------------------------------------------------

struct Entry {
    // Declaration text in the form that parseRoutineDeclaration reads; standardRoutines parses it
    // on first use.
    const char *declaration;
    // Receives the argument values and their count. A routine with var parameters assigns into
    // those slots; DecodeDate, for example, sets a[1] to a[3].
    Value (*call)(Value *a, int n);
};

// The first argument as text, used by every routine whose first parameter is a string.
QString s0(Value *a) { return a[0].toText(); }

// StrToInt text: blanks may lead the number but not follow it (StrToFloat allows both).
bool parseIntegerText(const QString &text, std::int64_t &out)
{
    if (!text.isEmpty() && text.back().isSpace())
        return false;
    return parseInteger(text, out);
}

// Lambdas without captures convert to the plain function pointer in Entry. The table's order
// becomes the order of standardRoutines.
const Entry entries[] = {
    // conversion
    {"function IntToStr(i: Integer): String", [](Value *a, int) { return Value(QString::number(a[0].toInt64())); }},
    {"function FloatToStr(e: Extended): String", [](Value *a, int) { return Value(formatReal(a[0].toDouble())); }},
    {"function DateToStr(e: Extended): String", [](Value *a, int) { return Value(formatDate(a[0].toDouble(), true, false)); }},
    {"function TimeToStr(e: Extended): String", [](Value *a, int) { return Value(formatDate(a[0].toDouble(), false, true)); }},
    {"function DateTimeToStr(e: Extended): String", [](Value *a, int) { return Value(formatDate(a[0].toDouble(), true, true)); }},
    {"function BoolToStr(b: Boolean): String", [](Value *a, int) { return Value(a[0].toBool() ? QStringLiteral("-1") : QStringLiteral("0")); }},
    {"function VarToStr(v: Variant): String", [](Value *a, int) { return Value(a[0].toText()); }},
    {"function StrToInt(s: String): Integer", [](Value *a, int) {
         std::int64_t i = 0;
         // StrToInt and StrToInt64 share this parsing, and both keep the full 64-bit value.
         if (!parseIntegerText(s0(a), i))
             throw RuntimeError(QStringLiteral("'%1' is not a valid integer value").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value(i);
     }},
    {"function StrToInt64(s: String): Int64", [](Value *a, int) {
         std::int64_t i = 0;
         if (!parseIntegerText(s0(a), i))
             throw RuntimeError(QStringLiteral("'%1' is not a valid integer value").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value(i);
     }},
    {"function StrToFloat(s: String): Extended", [](Value *a, int) {
         double d = 0;
         if (!parseReal(s0(a), d))
             throw RuntimeError(QStringLiteral("'%1' is not a valid floating point value").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value(d);
     }},
    {"function StrToDate(s: String): TDateTime", [](Value *a, int) {
         double d = 0;
         // StrToDate, StrToTime and StrToDateTime differ only in their error messages; each
         // accepts a date, a time or both.
         if (!parseDateText(s0(a), d))
             throw RuntimeError(QStringLiteral("'%1' is not a valid date").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value::date(d);
     }},
    {"function StrToTime(s: String): TDateTime", [](Value *a, int) {
         double d = 0;
         if (!parseDateText(s0(a), d))
             throw RuntimeError(QStringLiteral("'%1' is not a valid time").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value::date(d);
     }},
    {"function StrToDateTime(s: String): TDateTime", [](Value *a, int) {
         double d = 0;
         if (!parseDateText(s0(a), d))
             throw RuntimeError(QStringLiteral("'%1' is not a valid date and time").arg(s0(a)), QStringLiteral("EConvertError"));
         return Value::date(d);
     }},
    {"function StrToBool(s: String): Boolean", [](Value *a, int) { return Value(a[0].toBool() ? QStringLiteral("-1") : QStringLiteral("0")); }},
    // formatting
    {"function Format(fmt: String; args: Array): String", [](Value *a, int) { return Value(formatText(s0(a), a[1])); }},
    {"function FormatFloat(fmt: String; v: Extended): String", [](Value *a, int) { return Value(formatFloatPattern(s0(a), a[1].toDouble())); }},
    {"function FormatDateTime(fmt: String; dt: TDateTime): String", [](Value *a, int) { return Value(formatDateTimePattern(s0(a), a[1].toDouble())); }},
    {"function FormatMaskText(mask: String; value: String): String", [](Value *a, int) { return Value(maskText(s0(a), a[1].toText())); }},
    // date and time
    {"function EncodeDate(year, month, day: Word): TDateTime", [](Value *a, int) { return encodeDate(a[0].toInt64(), a[1].toInt64(), a[2].toInt64()); }},
    {"procedure DecodeDate(d: TDateTime; var year, month, day: Word)", [](Value *a, int) {
         // floor drops the time of day. The year, month and day go back through the three var
         // slots.
         QDate date = dateOf(a[0].toDouble());
         a[1] = Value(date.year());
         a[2] = Value(date.month());
         a[3] = Value(date.day());
         return Value();
     }},
    {"function EncodeTime(hour, min, sec, msec: Word): TDateTime", [](Value *a, int) {
         // Each field is checked against its range, then the time is converted to a fraction of a
         // day. 6:30:00.000 is 23,400,000 ms, which gives 23,400,000 / 86,400,000 ≈ 0.2708333.
         std::int64_t h = a[0].toInt64(), m = a[1].toInt64(), s = a[2].toInt64(), ms = a[3].toInt64();
         if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
             throw RuntimeError(QStringLiteral("Invalid argument to time encode"), QStringLiteral("EConvertError"));
         return Value::date((((h * 60 + m) * 60 + s) * 1000 + ms) / 86400000.0);
     }},
    {"procedure DecodeTime(t: TDateTime; var hour, min, sec, msec: Word)", [](Value *a, int) {
         int h, m, s, ms;
         // Writes the time parts to the four var slots, using the same millisecond rounding and
         // clamp as FormatDateTime.
         timeOf(a[0].toDouble(), h, m, s, ms);
         a[1] = Value(h);
         a[2] = Value(m);
         a[3] = Value(s);
         a[4] = Value(ms);
         return Value();
     }},
    {"function Date: TDateTime", [](Value *, int) { return Value::date(std::floor(nowDays())); }},
    {"function Time: TDateTime", [](Value *, int) { double n = nowDays(); return Value::date(n - std::floor(n)); }},
    {"function Now: TDateTime", [](Value *, int) { return Value::date(nowDays()); }},
    {"function DayOfWeek(d: TDateTime): Integer", [](Value *a, int) { return Value(dateOf(a[0].toDouble()).dayOfWeek() % 7 + 1); }},
    {"function IsLeapYear(year: Word): Boolean", [](Value *a, int) { return Value(QDate::isLeapYear(int(a[0].toInt64()))); }},
    {"function DaysInMonth(year, month: Integer): Integer", [](Value *a, int) {
         // Uses the first of the month so that an invalid year or month raises EConvertError
         // instead of returning a count for an invalid date.
         QDate d(int(a[0].toInt64()), int(a[1].toInt64()), 1);
         if (!d.isValid())
             throw RuntimeError(QStringLiteral("Invalid argument to date encode"), QStringLiteral("EConvertError"));
         return Value(d.daysInMonth());
     }},
    // strings
    {"function Length(s: Variant): Integer", [](Value *a, int) {
         // For an array, this is the count of its first dimension. For anything else, it is the
         // text length in UTF-16 code units.
         if (a[0].isArray())
             return Value(a[0].rawArray().counts.empty() ? 0 : a[0].rawArray().counts[0]);
         return Value(int(a[0].toText().size()));
     }},
    {"function Copy(s: String; from, count: Integer): String", [](Value *a, int) {
         QString s = s0(a);
         // Positions are 1-based, and `from` is raised to at least 1. A start past the end, or a
         // count of zero or less, yields "". Copy("Hello", 2, 3) takes mid(1, 3), which is "ell".
         std::int64_t from = std::max<std::int64_t>(a[1].toInt64(), 1), count = a[2].toInt64();
         if (from > s.size() || count <= 0)
             return Value(QString(QLatin1String("")));
         return Value(s.mid(qsizetype(from - 1), qsizetype(std::min<std::int64_t>(count, s.size()))));
     }},
    {"function Pos(sub, s: String): Integer", [](Value *a, int) {
         QString sub = s0(a);
         // Returns the 1-based position of the first match. indexOf's -1 becomes 0 for "not
         // found", and an empty `sub` also gives 0.
         return Value(sub.isEmpty() ? 0 : int(a[1].toText().indexOf(sub)) + 1);
     }},
    {"procedure DeleteStr(var s: String; from, count: Integer)", [](Value *a, int) {
         QString s = s0(a);
         std::int64_t from = a[1].toInt64(), count = a[2].toInt64();
         // A start outside 1..length, or a count of zero or less, leaves the string unchanged. The
         // result is always written back to the var slot.
         if (from >= 1 && from <= s.size() && count > 0)
             s.remove(qsizetype(from - 1), qsizetype(std::min<std::int64_t>(count, s.size())));
         a[0] = Value(s);
         return Value();
     }},
    {"procedure Delete(var s: String; from, count: Integer)", [](Value *a, int) {
         QString s = s0(a);
         std::int64_t from = a[1].toInt64(), count = a[2].toInt64();
         if (from >= 1 && from <= s.size() && count > 0)
             s.remove(qsizetype(from - 1), qsizetype(std::min<std::int64_t>(count, s.size())));
         a[0] = Value(s);
         return Value();
     }},
    {"procedure Insert(sub: String; var s: String; pos: Integer)", [](Value *a, int) {
         QString s = a[1].toText();
         // The position is clamped to 1..length+1, so 0 inserts at the front and any larger value
         // appends. The combined length is checked before the string is built.
         std::int64_t p = std::clamp<std::int64_t>(a[2].toInt64(), 1, s.size() + 1);
         checkStringLength(s.size() + s0(a).size());
         s.insert(qsizetype(p - 1), s0(a));
         a[1] = Value(s);
         return Value();
     }},
    {"function Uppercase(s: String): String", [](Value *a, int) { return Value(s0(a).toUpper()); }},
    {"function Lowercase(s: String): String", [](Value *a, int) { return Value(s0(a).toLower()); }},
    {"function Trim(s: String): String", [](Value *a, int) {
         QString s = s0(a);
         qsizetype b = 0, e = s.size();
         // Removes every character with a code of 32 or below from both ends, so control
         // characters go along with spaces.
         while (b < e && s[b].unicode() <= 32)
             ++b;
         while (e > b && s[e - 1].unicode() <= 32)
             --e;
         return Value(s.mid(b, e - b));
     }},
    {"function NameCase(s: String): String", [](Value *a, int) { return Value(nameCase(s0(a))); }},
    {"function CompareText(s1, s2: String): Integer", [](Value *a, int) {
         // The comparison result is reduced to -1, 0 or 1.
         int c = QString::compare(s0(a), a[1].toText(), Qt::CaseInsensitive);
         return Value(c < 0 ? -1 : c > 0 ? 1 : 0);
     }},
    {"function Chr(i: Integer): Char", [](Value *a, int) {
         std::int64_t code = a[0].toInt64();
         // Accepts code points 0..0x10FFFF; anything else is an ERangeError. fromUcs4 turns a code
         // point above the BMP into a surrogate pair.
         if (code < 0 || code > 0x10FFFF)
             throw RuntimeError(QStringLiteral("Range check error"), QStringLiteral("ERangeError"));
         char32_t c = char32_t(code);
         return Value(QString::fromUcs4(&c, 1));
     }},
    {"function Ord(ch: Char): Integer", [](Value *a, int) {
         QString s = s0(a);
         if (s.isEmpty())
             return Value(0);
         // Returns the first code point, decoding a surrogate pair into one value. Empty text
         // gives 0.
         return Value(int(s.toUcs4().value(0)));
     }},
    {"procedure SetLength(var s: Variant; n: Integer)", [](Value *a, int) {
         std::int64_t n = a[1].toInt64();
         // Strings and arrays are limited to 1 << 22 (4,194,304) characters or elements. Only
         // one-dimensional arrays can be resized, and a string grows with NUL characters.
         if (n < 0 || n > (1 << 22))
             throw RuntimeError(QStringLiteral("Range check error"), QStringLiteral("ERangeError"));
         if (a[0].isArray()) {
             ArrayBox &box = a[0].mutableArray();
             if (box.counts.size() != 1)
                 throw RuntimeError(QStringLiteral("Invalid variant operation"), QStringLiteral("EVariantInvalidOpError"));
             box.counts[0] = int(n);
             box.items.resize(std::size_t(n));
         } else {
             QString s = a[0].toText();
             s.resize(qsizetype(n), QChar(0));
             a[0] = Value(s);
         }
         return Value();
     }},
    // mathematics
    {"function Round(e: Extended): Integer", [](Value *a, int) { return Value(a[0].toInt64()); }},
    {"function Trunc(e: Extended): Integer", [](Value *a, int) {
         double d = a[0].toDouble();
         // Rejects NaN, the infinities and magnitudes above 9.2e18, which keeps the value just
         // inside the int64 range (about 9.22e18) so the cast is defined.
         if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
             invalidFloat();
         return Value(std::int64_t(std::trunc(d)));
     }},
    {"function Int(e: Extended): Integer", [](Value *a, int) { return Value(std::trunc(a[0].toDouble())); }},
    {"function Frac(x: Extended): Extended", [](Value *a, int) { double d = a[0].toDouble(); return Value(d - std::trunc(d)); }},
    {"function Abs(e: Extended): Extended", [](Value *a, int) { return Value(std::fabs(a[0].toDouble())); }},
    {"function Sqrt(x: Extended): Extended", [](Value *a, int) {
         double d = a[0].toDouble();
         // A negative argument to Sqrt, and an argument of zero or below to Ln, raise EInvalidOp
         // instead of returning NaN or -inf.
         if (d < 0)
             invalidFloat();
         return Value(std::sqrt(d));
     }},
    {"function Sin(x: Extended): Extended", [](Value *a, int) { return Value(std::sin(a[0].toDouble())); }},
    {"function Cos(x: Extended): Extended", [](Value *a, int) { return Value(std::cos(a[0].toDouble())); }},
    {"function ArcTan(x: Extended): Extended", [](Value *a, int) { return Value(std::atan(a[0].toDouble())); }},
    {"function Tan(x: Extended): Extended", [](Value *a, int) { return Value(std::tan(a[0].toDouble())); }},
    {"function Exp(x: Extended): Extended", [](Value *a, int) { return Value(std::exp(a[0].toDouble())); }},
    {"function Ln(x: Extended): Extended", [](Value *a, int) {
         double d = a[0].toDouble();
         if (d <= 0)
             invalidFloat();
         return Value(std::log(d));
     }},
    {"function Pi: Extended", [](Value *, int) { return Value(M_PI); }},
    {"function Random: Extended", [](Value *, int) { return Value(std::uniform_real_distribution<double>(0.0, 1.0)(randomGenerator())); }},
    {"procedure Randomize", [](Value *, int) { randomGenerator().seed(std::random_device{}()); return Value(); }},
    // other
    {"procedure Inc(var i: Integer; by: Integer = 1)", [](Value *a, int) { a[0] = ops::add(a[0], a[1]); return Value(); }},
    {"procedure Dec(var i: Integer; by: Integer = 1)", [](Value *a, int) { a[0] = ops::subtract(a[0], a[1]); return Value(); }},
    {"procedure RaiseException(msg: String)", [](Value *a, int) -> Value { throw RuntimeError(a[0].toText()); }},
    {"procedure ShowMessage(msg: Variant)", [](Value *, int) { return Value(); }},
    {"function ValidInt(s: String): Boolean", [](Value *a, int) { std::int64_t i; return Value(parseIntegerText(s0(a), i)); }},
    {"function ValidFloat(s: String): Boolean", [](Value *a, int) { double d; return Value(parseReal(s0(a), d)); }},
    {"function ValidDate(s: String): Boolean", [](Value *a, int) { double d; return Value(parseDateText(s0(a), d)); }},
    {"function ExtractFilePath(f: String): String", [](Value *a, int) {
         // Keeps everything up to and including the last '/' or '\'. "dir/sub/file.txt" gives
         // "dir/sub/", and a name with no separator gives "" because the cut is -1.
         QString f = s0(a);
         qsizetype cut = std::max(f.lastIndexOf(QLatin1Char('/')), f.lastIndexOf(QLatin1Char('\\')));
         return Value(f.left(cut + 1));
     }},
    {"function VarArrayCreate(bounds: Array; typ: Integer): Variant", [](Value *a, int) {
         // The bounds are flat low/high pairs for 1 to 3 dimensions; `typ` is not read. Every low
         // bound must be 0, and a high of -1 makes an empty dimension. [0, 9, 0, 4] gives counts
         // {10, 5}, 50 elements. The running product is checked after each dimension, so it stops
         // at 1 << 22 before it can grow further.
         if (!a[0].isArray())
             throw RuntimeError(QStringLiteral("Invalid variant operation"), QStringLiteral("EVariantInvalidOpError"));
         const std::vector<Value> &b = a[0].rawArray().items;
         if (b.empty() || b.size() % 2 != 0 || b.size() > 6)
             throw RuntimeError(QStringLiteral("Invalid variant operation"), QStringLiteral("EVariantInvalidOpError"));
         std::vector<int> counts;
         std::int64_t total = 1;
         for (std::size_t i = 0; i < b.size(); i += 2) {
             std::int64_t low = b[i].toInt64(), high = b[i + 1].toInt64();
             if (low != 0 || high < -1 || high >= (1 << 22))
                 throw RuntimeError(QStringLiteral("Variant or safe array index out of bounds"), QStringLiteral("EVariantBadIndexError"));
             total *= high + 1;
             if (total > (1 << 22))
                 throw RuntimeError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"));
             counts.push_back(int(high + 1));
         }
         return Value::array(counts);
     }},
    {"function VarType(v: Variant): Integer", [](Value *a, int) {
         // The codes match the varXxx constants. An integer that fits in 32 bits is varInteger
         // (3), otherwise varInt64 (20), and arrays report varArray + varVariant.
         switch (a[0].kind()) {
         case ValueKind::Empty: return Value(0);
         case ValueKind::Null: return Value(1);
         case ValueKind::Boolean: return Value(11);
         case ValueKind::Integer: return Value(a[0].rawInt() == std::int32_t(a[0].rawInt()) ? 3 : 20);
         case ValueKind::Double: return Value(5);
         case ValueKind::Date: return Value(7);
         case ValueKind::String: return Value(256);
         case ValueKind::Array: return Value(8192 + 12);
         }
         return Value(0);
     }},
};

} // namespace

// A zero exponent gives 1 for any base. A negative base with a fractional exponent raises
// EInvalidOp, so (-8) to the power 1/3 raises an error. Zero raised to a negative power raises
// EZeroDivide.
double powerOf(double base, double exponent)
{
    if (exponent == 0)
        return 1;
    if (base < 0 && exponent != std::trunc(exponent))
        invalidFloat();
    if (base == 0 && exponent < 0)
        throw RuntimeError(QStringLiteral("Floating point division by zero"), QStringLiteral("EZeroDivide"));
    return std::pow(base, exponent);
}

const std::vector<NativeRoutine> &standardRoutines()
{
    // Built once, on the first call; initialization of a function-local static is thread-safe. A
    // malformed declaration in the table aborts the program here through qFatal instead of leaving
    // a routine out.
    static const std::vector<NativeRoutine> routines = [] {
        std::vector<NativeRoutine> list;
        for (const Entry &e : entries) {
            NativeRoutine r;
            QString error;
            if (!parseRoutineDeclaration(QString::fromLatin1(e.declaration), r, &error))
                qFatal("bad standard declaration %s: %s", e.declaration, qPrintable(error));
            r.call = e.call;
            list.push_back(std::move(r));
        }
        return list;
    }();
    return routines;
}

const std::vector<NamedConstant> &standardConstants()
{
    // The varXxx codes are the values VarType returns. nil is the integer 0 typed as Variant, and
    // varTypeMask (4095) covers the low 12 bits.
    static const std::vector<NamedConstant> constants = {
        {QStringLiteral("True"), Value(true), SType::Boolean},
        {QStringLiteral("False"), Value(false), SType::Boolean},
        {QStringLiteral("Null"), Value::null(), SType::Variant},
        {QStringLiteral("nil"), Value(0), SType::Variant},
        {QStringLiteral("varEmpty"), Value(0), SType::Integer},
        {QStringLiteral("varNull"), Value(1), SType::Integer},
        {QStringLiteral("varSmallint"), Value(2), SType::Integer},
        {QStringLiteral("varInteger"), Value(3), SType::Integer},
        {QStringLiteral("varSingle"), Value(4), SType::Integer},
        {QStringLiteral("varDouble"), Value(5), SType::Integer},
        {QStringLiteral("varCurrency"), Value(6), SType::Integer},
        {QStringLiteral("varDate"), Value(7), SType::Integer},
        {QStringLiteral("varOleStr"), Value(8), SType::Integer},
        {QStringLiteral("varBoolean"), Value(11), SType::Integer},
        {QStringLiteral("varVariant"), Value(12), SType::Integer},
        {QStringLiteral("varShortInt"), Value(16), SType::Integer},
        {QStringLiteral("varByte"), Value(17), SType::Integer},
        {QStringLiteral("varWord"), Value(18), SType::Integer},
        {QStringLiteral("varLongWord"), Value(19), SType::Integer},
        {QStringLiteral("varInt64"), Value(20), SType::Integer},
        {QStringLiteral("varString"), Value(256), SType::Integer},
        {QStringLiteral("varArray"), Value(8192), SType::Integer},
        {QStringLiteral("varTypeMask"), Value(4095), SType::Integer},
        {QStringLiteral("varByRef"), Value(16384), SType::Integer},
    };
    return constants;
}

// --- FormatFloat and FormatDateTime -------------------------------------------------------------

// The digits of a non-negative finite value with `decimals` places. Beyond 15 significant
// digits a double's exact binary expansion is noise: those print as zeros.
static QString fixedDigits(double magnitude, int decimals)
{
    // Below 1e15, the normal fixed-point conversion is used. Above it, the value is rebuilt from
    // 15 significant digits plus zeros. 1.2345678901234567e20 gives "1.23456789012346e+20" with
    // power 20, so the result is "123456789012346" followed by 6 zeros: 21 digits.
    if (magnitude < 1e15)
        return QString::number(magnitude, 'f', decimals);
    const QString e = QString::number(magnitude, 'e', 14); // d.ddddddddddddddde+XXX
    const qsizetype at = e.indexOf(QLatin1Char('e'));
    const int power = e.mid(at + 1).toInt();
    QString digits = e.left(1) + e.mid(2, at - 2) + QString(std::max(power - 14, 0), QLatin1Char('0'));
    if (decimals > 0)
        digits += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
    return digits;
}

// The pattern has up to three sections separated by ';': positive, negative and zero. Infinite
// values and NaN skip the pattern and go to formatReal.
QString formatFloatPattern(const QString &pattern, double value)
{
    if (!std::isfinite(value))
        return formatReal(value);
    QStringList sections = pattern.split(QLatin1Char(';'));
    QString section = sections.value(0);
    double v = value;
    // The negative section formats the magnitude, so it supplies its own sign text. The '-' is
    // added later only when the first section is used.
    if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty()) {
        section = sections[1];
        v = -value;
    } else if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty()) {
        section = sections[2];
    }
    // An empty chosen section, such as an empty pattern, falls back to formatReal.
    if (section.isEmpty())
        return formatReal(value);
    // analyse the digit placeholders
    int int_zeros = 0, frac_zeros = 0, frac_hashes = 0;
    bool seen_point = false, thousands = false, in_quote = false;
    QChar quote;
    int exp_at = -1, exp_digits = 0;
    bool exp_plus = false;
    // The first pass only counts. '0' before the point adds to int_zeros, '0' after it to
    // frac_zeros, '#' after it to frac_hashes, and ',' anywhere turns on grouping. Quoted text is
    // skipped. Only the first "E+" or "e-" is taken as the exponent, and its run of zeros is
    // counted and stepped over.
    for (int i = 0; i < section.size(); ++i) {
        QChar c = section[i];
        if (in_quote) {
            if (c == quote)
                in_quote = false;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            in_quote = true;
            quote = c;
        } else if (exp_at < 0 && (c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < section.size()
                   && (section[i + 1] == QLatin1Char('+') || section[i + 1] == QLatin1Char('-'))) {
            exp_at = i;
            exp_plus = section[i + 1] == QLatin1Char('+');
            int j = i + 2;
            while (j < section.size() && section[j] == QLatin1Char('0'))
                ++exp_digits, ++j;
            i = j - 1;
        } else if (c == QLatin1Char('.')) {
            seen_point = true;
        } else if (c == QLatin1Char(',')) {
            thousands = true;
        } else if (c == QLatin1Char('0')) {
            (seen_point ? frac_zeros : int_zeros)++;
        } else if (c == QLatin1Char('#')) {
            if (seen_point)
                ++frac_hashes;
        }
    }
    // Rounding uses every fractional place, then trailing zeros beyond frac_zeros are trimmed.
    // With "0.0#", 1.5 becomes "1.50", which is cut to "1.5".
    int decimals = frac_zeros + frac_hashes;
    int exponent = 0;
    double magnitude = std::fabs(v);
    // In scientific form, the value is scaled so that int_places digits come before the point. For
    // "0.00E+00" with 12345: floor(log10) is 4, so the exponent is 4 and the magnitude becomes
    // 1.2345. That rounds to 1.23, and the output is "1.23E+04".
    if (exp_at >= 0 && magnitude != 0) {
        // more integer places than a double has digits would only scale into overflow
        int int_places = std::clamp(int_zeros, 1, 18);
        exponent = int(std::floor(std::log10(magnitude))) - (int_places - 1);
        // two steps, so the scale of the smallest subnormals stays finite
        magnitude = magnitude * std::pow(10.0, -exponent / 2) * std::pow(10.0, -exponent + exponent / 2);
    }
    // round half away from zero, where the decimals are finer than the double's own step
    double scale = std::pow(10.0, decimals);
    double scaled = magnitude * scale;
    // The 1e-9 nudge lets a product such as 2.675 × 100 = 267.49999999999997 round up to 268. At
    // 2^53 and above, scaled is already a whole number, so the magnitude is kept unrounded.
    double rounded = std::isfinite(scaled) && scaled < 9007199254740992.0 ? std::floor(scaled + 0.5 + 1e-9) / scale : magnitude;
    QString digits = fixedDigits(rounded, decimals);
    QString whole = digits.section(QLatin1Char('.'), 0, 0);
    QString fraction = decimals > 0 ? digits.section(QLatin1Char('.'), 1, 1) : QString();
    while (fraction.size() > frac_zeros && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    // With no integer zeros, a lone "0" is dropped, so "#.##" with 0.5 gives ".5".
    if (whole == QLatin1String("0") && int_zeros == 0)
        whole.clear();
    // Pads with leading zeros up to the count of '0' placeholders, so "000" with 7 gives "007".
    while (whole.size() < int_zeros)
        whole.prepend(QLatin1Char('0'));
    if (thousands)
        whole = withThousands(whole);
    // A value that rounds to zero loses its sign, so -0.001 with "0.00" gives "0.00".
    bool negative = v < 0 && rounded != 0;
    // rebuild: literals before the first placeholder, the number, literals after
    QString prefix, suffix, number = whole;
    if (!fraction.isEmpty())
        number += QLatin1Char('.') + fraction;
    if (exp_at >= 0) {
        QString e = QString::number(std::abs(exponent)).rightJustified(std::max(exp_digits, 1), QLatin1Char('0'));
        number += section[exp_at] + QString(exponent < 0 ? QStringLiteral("-") : exp_plus ? QStringLiteral("+") : QString()) + e;
    }
    // The second pass places literal text. Literals before the first placeholder form the prefix,
    // and any later ones form the suffix. "$#,##0.00 USD" with 1234.5 gives "$1,234.50 USD".
    bool number_done = false;
    in_quote = false;
    for (int i = 0; i < section.size(); ++i) {
        QChar c = section[i];
        if (in_quote) {
            if (c == quote)
                in_quote = false;
            else
                (number_done ? suffix : prefix) += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            in_quote = true;
            quote = c;
            continue;
        }
        // Steps over the exponent letter, its sign and its zeros, which together count as
        // placeholders.
        if (i == exp_at) {
            i += 1 + exp_digits;
            number_done = true;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('.') || c == QLatin1Char(',')) {
            number_done = true;
            continue;
        }
        (number_done ? suffix : prefix) += c;
    }
    // The sign goes before the prefix, so -1234.5 with "$#,##0.00" gives "-$1,234.50".
    return (negative ? QStringLiteral("-") : QString()) + prefix + number + suffix;
}

// Reads the pattern as runs of one letter, compared case-insensitively. Quoted text is copied
// without its quotes; a quote with no closing quote runs to the end. Each '/' becomes '-', and
// unknown characters are copied as they are.
QString formatDateTimePattern(const QString &pattern, double days)
{
    static const char *months[] = {"January", "February", "March", "April", "May", "June", "July",
                                   "August", "September", "October", "November", "December"};
    static const char *weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    QDate date = dateOf(days);
    int h, mi, s, ms;
    timeOf(days, h, mi, s, ms);
    // "am/pm" anywhere in the pattern switches every hour field to 1..12.
    bool twelve = pattern.contains(QLatin1String("am/pm"), Qt::CaseInsensitive);
    QString out;
    bool after_hour = false;
    for (int i = 0; i < pattern.size();) {
        QChar c = pattern[i];
        // Length of the run of the same letter: "yyyy" gives 4 and "d" gives 1.
        int run = 1;
        while (i + run < pattern.size() && pattern[i + run].toLower() == c.toLower())
            ++run;
        QChar l = c.toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = pattern.indexOf(c, i + 1);
            if (end < 0)
                end = int(pattern.size());
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (pattern.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += h < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            i += 5;
            continue;
        }
        auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        if (l == QLatin1Char('y')) {
            // One or two letters give a two-digit year; three or more give a four-digit year
            // padded with zeros.
            out += run <= 2 ? two(date.year() % 100) : QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
        } else if (l == QLatin1Char('m')) {
            // 'm' or 'mm' means minutes when it follows an hour field, with only ':' or ' ' in
            // between, so "hh:mm" shows minutes. "mmm" and "mmmm" always give the month name.
            if (after_hour && run <= 2)
                out += run == 1 ? QString::number(mi) : two(mi);
            else
                out += run == 1 ? QString::number(date.month()) : run == 2 ? two(date.month())
                       : run == 3 ? QString::fromLatin1(months[date.month() - 1]).left(3) : QString::fromLatin1(months[date.month() - 1]);
        } else if (l == QLatin1Char('d')) {
            // Qt numbers days Monday 1 to Sunday 7, and % 7 turns Sunday into index 0 of
            // `weekdays`. DayOfWeek adds 1 to the same value, giving Sunday 1 through Saturday 7.
            int wd = date.dayOfWeek() % 7;
            out += run == 1 ? QString::number(date.day()) : run == 2 ? two(date.day())
                   : run == 3 ? QString::fromLatin1(weekdays[wd]).left(3) : QString::fromLatin1(weekdays[wd]);
        } else if (l == QLatin1Char('h')) {
            int hh = twelve ? (h % 12 == 0 ? 12 : h % 12) : h;
            out += run == 1 ? QString::number(hh) : two(hh);
        } else if (l == QLatin1Char('n')) {
            out += run == 1 ? QString::number(mi) : two(mi);
        } else if (l == QLatin1Char('s')) {
            out += run == 1 ? QString::number(s) : two(s);
        } else if (l == QLatin1Char('z')) {
            // Three or more 'z' pad the milliseconds to 3 digits; fewer print them without
            // padding.
            out += run >= 3 ? QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0')) : QString::number(ms);
        } else if (c == QLatin1Char('/')) {
            out += QString(run, QLatin1Char('-'));
        } else {
            out += pattern.mid(i, run);
        }
        // The hour context lasts through ':' and ' ' runs and ends at any other field or literal,
        // so in "h nn m", the final 'm' is still minutes.
        if (l == QLatin1Char('h'))
            after_hour = true;
        else if (l != QLatin1Char(':') && l != QLatin1Char(' '))
            after_hour = false;
        i += run;
    }
    return out;
}

} // namespace px::basic
