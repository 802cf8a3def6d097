/*
 * Gives the engine's variants their behaviour: conversions between kinds, the text form of numbers
 * and dates, the parsing of number text, and the operators of the ops namespace. Strings and
 * arrays live in boxes shared by reference count. Copying a Value only retains the box, and
 * mutableString or mutableArray give the value a private copy before any change, so other holders
 * keep what they saw. Arithmetic first brings each operand to Integer, Double or Date through
 * numeric(), keeps Integer results exact or raises on overflow, and lets Null pass through. Every
 * string that can grow is measured first by checkStringLength, which also reports the bytes to the
 * run's memory limit before they are allocated.
 */
#include "script/basic/value.h"

#include "script/basic/run_memory.h"

#include <QDate>

#include <cmath>
#include <cstdio>
#include <limits>

namespace px::basic {

namespace {

// Never returns. kindName names the source, so an Integer beyond 32 bits is reported as Int64, and
// the caller's target name is inserted as given: a String "abc" used as a number gives (String)
// into (Double).
[[noreturn]] void conversionError(const Value &v, const char *target)
{
    throw RuntimeError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                           .arg(v.kindName(), QLatin1String(target)),
                       QStringLiteral("EVariantTypeCastError"));
}

// Raised where no rule applies to the operand kinds, such as comparing an array with anything.
[[noreturn]] void invalidOperation()
{
    throw RuntimeError(QStringLiteral("Invalid variant operation"), QStringLiteral("EVariantInvalidOpError"));
}

// A string used as a number: integer text stays an Integer, other numeric text is a Double.
Value numberFromText(const Value &v)
{
    // Integer text is tried first, so "12" and hex text such as "$FF" stay Integer. "1.5" and
    // "1e3", which the integer parser rejects, become Double 1.5 and 1000.0, and any other text
    // raises with Double as the target.
    std::int64_t i = 0;
    if (parseInteger(v.rawString(), i))
        return Value(i);
    double d = 0;
    if (parseReal(v.rawString(), d))
        return Value(d);
    conversionError(v, "Double");
}

// Brings an operand of arithmetic to Integer, Double or Date (Empty 0, Boolean -1/0, text parsed).
Value numeric(const Value &v)
{
    // Null is not handled here: each caller returns Null before calling, and a Null that did
    // arrive would reach the default case and raise, as an Array does. Boolean True becomes -1, so
    // True + 1 gives 0.
    switch (v.kind()) {
    case ValueKind::Integer:
    case ValueKind::Double:
    case ValueKind::Date: return v;
    case ValueKind::Empty: return Value(0);
    case ValueKind::Boolean: return Value(v.rawBool() ? -1 : 0);
    case ValueKind::String: return numberFromText(v);
    default: conversionError(v, "Double");
    }
}

// Only for results of numeric(): an Integer is widened, and a Double or Date gives its stored
// value.
double asDouble(const Value &n) { return n.kind() == ValueKind::Integer ? double(n.rawInt()) : n.rawDouble(); }

// Division is not among these: ops::divide always gives a Double, and the integer operators round
// their operands first.
enum class Arith { Add, Subtract, Multiply };

// Two Integers give an exact Integer or raise EIntOverflow; they never fall back to Double. Any
// other pair is computed as doubles, and the Date kind survives only where it keeps a meaning:
// Date + n and n + Date are Dates, Date - n is a Date, Date - Date is a plain Double count of
// days, and a product is always Double. Example: Date 45000.5 + Integer 1 gives Date 45001.5,
// Integer 2 + "1.5" gives Double 3.5, and Empty + 3 gives Integer 3.
Value arithmetic(const Value &a, const Value &b, Arith how)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    Value x = numeric(a), y = numeric(b);
    if (x.kind() == ValueKind::Integer && y.kind() == ValueKind::Integer) {
        std::int64_t r = 0;
        // The builtins store the wrapped result in r and return true when the exact result does
        // not fit in 64 bits.
        bool overflow = how == Arith::Add        ? __builtin_add_overflow(x.rawInt(), y.rawInt(), &r)
                        : how == Arith::Subtract ? __builtin_sub_overflow(x.rawInt(), y.rawInt(), &r)
                                                 : __builtin_mul_overflow(x.rawInt(), y.rawInt(), &r);
        if (overflow)
            throw RuntimeError(QStringLiteral("Integer overflow"), QStringLiteral("EIntOverflow"));
        return Value(r);
    }
    double p = asDouble(x), q = asDouble(y);
    double r = how == Arith::Add ? p + q : how == Arith::Subtract ? p - q : p * q;
    bool x_date = x.kind() == ValueKind::Date, y_date = y.kind() == ValueKind::Date;
    if (how == Arith::Add && (x_date || y_date))
        return Value::date(r);
    if (how == Arith::Subtract && x_date && !y_date)
        return Value::date(r);
    return Value(r);
}

// Boolean counts as integral so that comparisons between Booleans and Integers use their bit
// values, with True as -1, rather than doubles.
bool isIntegral(const Value &v) { return v.kind() == ValueKind::Integer || v.kind() == ValueKind::Boolean; }

// True maps to -1, all bits set, so And, Or, Xor and Not act bitwise on mixed Boolean and Integer
// operands. Doubles are rounded half to even and text is parsed by toInt64.
std::int64_t bitOperand(const Value &v)
{
    if (v.kind() == ValueKind::Boolean)
        return v.rawBool() ? -1 : 0;
    return v.toInt64();
}

// A NaN operand is neither less nor greater, so it orders as equal to anything.
int orderOf(double p, double q) { return p < q ? -1 : p > q ? 1 : 0; }

} // namespace

// --- value lifetime -------------------------------------------------------------------------

Value::Value(const QString &s) : kind_(ValueKind::String)
{
    // The new box starts with one reference, owned by this value.
    payload_.string = new StringBox{1, s};
}

// The element count is the product of the dimensions, with a negative count taken as zero and no
// dimensions giving zero elements: counts {3, 4} give 12 Empty elements. The byte size is reported
// before anything is allocated, so a refused array raises without leaving a half-built value.
Value Value::array(const std::vector<int> &counts)
{
    std::size_t total = 1;
    for (int c : counts)
        total *= std::size_t(c < 0 ? 0 : c);
    if (counts.empty())
        total = 0;
    noteRunAllocation(total * sizeof(Value)); // before the allocation it may refuse
    Value v;
    auto *box = new ArrayBox;
    box->counts = counts;
    box->items.resize(total);
    v.kind_ = ValueKind::Array;
    v.payload_.array = box;
    return v;
}

Value Value::fromList(std::vector<Value> items)
{
    // array() reports and allocates count Empty elements first, and the list then replaces them,
    // so counts stays in step with the item count.
    Value v = array({int(items.size())});
    v.payload_.array->items = std::move(items);
    return v;
}

// Valid only for String values; other kinds would read an unrelated union member.
const QString &Value::rawString() const { return payload_.string->text; }

// Only called through retain(), which has already checked that the kind owns a box. The counts are
// plain ints, so a value and its copies must stay on one thread.
void Value::retainBox() noexcept
{
    if (kind_ == ValueKind::String)
        ++payload_.string->refs;
    else if (kind_ == ValueKind::Array)
        ++payload_.array->refs;
}

// The last release deletes the box. Deleting an ArrayBox destroys its items, which release their
// own boxes in turn, so nested arrays and strings are freed down the tree.
void Value::releaseBox() noexcept
{
    if (kind_ == ValueKind::String) {
        if (--payload_.string->refs == 0)
            delete payload_.string;
    } else if (kind_ == ValueKind::Array) {
        if (--payload_.array->refs == 0)
            delete payload_.array;
    }
}

// Copy-on-write: a box shared with other values is copied into a new box holding one reference,
// and this value drops its share of the old one, so the others keep the old text. When the box is
// already unique the text changes in place, which lets a chain of appends grow one string without
// copying it each time. Valid only for String values.
QString &Value::mutableString()
{
    if (payload_.string->refs > 1) {
        auto *copy = new StringBox{1, payload_.string->text};
        --payload_.string->refs;
        payload_.string = copy;
    }
    return payload_.string->text;
}

// Works like mutableString, for arrays. The copy duplicates the item vector, so nested strings and
// arrays become shared, with their counts raised, rather than copied; each is detached only when
// it is itself changed.
ArrayBox &Value::mutableArray()
{
    if (payload_.array->refs > 1) {
        auto *copy = new ArrayBox{1, payload_.array->counts, payload_.array->items};
        --payload_.array->refs;
        payload_.array = copy;
    }
    return *payload_.array;
}

// Row-major: for counts {3, 4}, indexes (2, 1) give (0 * 3 + 2) * 4 + 1 = 9. The number of indexes
// must equal the number of dimensions, and each index passes through toInt64, so 1.5 rounds to 2
// and "3" parses to 3 before the bounds check.
std::size_t ArrayBox::flatIndex(const Value *indexes, int index_count) const
{
    if (index_count != int(counts.size()))
        throw RuntimeError(QStringLiteral("Variant or safe array index out of bounds"),
                           QStringLiteral("EVariantBadIndexError"));
    std::size_t flat = 0;
    for (int d = 0; d < index_count; ++d) {
        std::int64_t i = indexes[d].toInt64();
        if (i < 0 || i >= counts[d])
            throw RuntimeError(QStringLiteral("Variant or safe array index out of bounds"),
                               QStringLiteral("EVariantBadIndexError"));
        flat = flat * std::size_t(counts[d]) + std::size_t(i);
    }
    return flat;
}

// --- conversions ----------------------------------------------------------------------------

QString Value::kindName() const
{
    // There is one internal Integer kind, named by its value: 5 reports Integer and 3000000000
    // reports Int64.
    switch (kind_) {
    case ValueKind::Empty: return QStringLiteral("Empty");
    case ValueKind::Null: return QStringLiteral("Null");
    case ValueKind::Boolean: return QStringLiteral("Boolean");
    case ValueKind::Integer:
        return payload_.integer == std::int32_t(payload_.integer) ? QStringLiteral("Integer") : QStringLiteral("Int64");
    case ValueKind::Double: return QStringLiteral("Double");
    case ValueKind::Date: return QStringLiteral("Date");
    case ValueKind::String: return QStringLiteral("String");
    case ValueKind::Array: return QStringLiteral("Array");
    }
    return {};
}

std::int64_t Value::toInt64() const
{
    switch (kind_) {
    case ValueKind::Integer: return payload_.integer;
    case ValueKind::Empty: return 0;
    case ValueKind::Boolean: return payload_.boolean ? -1 : 0;
    case ValueKind::Double:
    case ValueKind::Date:
        if (!std::isfinite(payload_.real) || std::fabs(payload_.real) > 9.2e18)
            throw RuntimeError(QStringLiteral("Overflow while converting variant of type (%1) into type (Integer)")
                                   .arg(kindName()),
                               QStringLiteral("EVariantOverflowError"));
        return roundHalfEven(payload_.real);
    case ValueKind::String: {
        std::int64_t i = 0;
        if (parseInteger(rawString(), i))
            return i;
        double d = 0;
        if (parseReal(rawString(), d) && std::fabs(d) < 9.2e18)
            return roundHalfEven(d);
        conversionError(*this, "Integer");
    }
    default: conversionError(*this, "Integer");
    }
}

// Values that round into range pass, so 2.5 gives 2; 2147483648 raises Overflow.
std::int32_t Value::toInt32() const
{
    std::int64_t i = toInt64();
    if (i != std::int32_t(i))
        throw RuntimeError(QStringLiteral("Overflow"), QStringLiteral("EIntOverflow"));
    return std::int32_t(i);
}

// Text is read as a real first and then as an integer, so hex text such as "$10", which parseReal
// rejects, still gives 16.0.
double Value::toDouble() const
{
    switch (kind_) {
    case ValueKind::Double:
    case ValueKind::Date: return payload_.real;
    case ValueKind::Integer: return double(payload_.integer);
    case ValueKind::Empty: return 0;
    case ValueKind::Boolean: return payload_.boolean ? -1 : 0;
    case ValueKind::String: {
        double d = 0;
        if (parseReal(rawString(), d))
            return d;
        std::int64_t i = 0;
        if (parseInteger(rawString(), i))
            return double(i);
        conversionError(*this, "Double");
    }
    default: conversionError(*this, "Double");
    }
}

// Text accepts true or false in any case and with surrounding blanks, or decimal number text where
// non-zero is true. "yes" and hex text raise, as do Null and arrays.
bool Value::toBool() const
{
    switch (kind_) {
    case ValueKind::Boolean: return payload_.boolean;
    case ValueKind::Integer: return payload_.integer != 0;
    case ValueKind::Double:
    case ValueKind::Date: return payload_.real != 0;
    case ValueKind::Empty: return false;
    case ValueKind::String: {
        QString t = rawString().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        double d = 0;
        if (parseReal(t, d))
            return d != 0;
        conversionError(*this, "Boolean");
    }
    default: conversionError(*this, "Boolean");
    }
}

// Dates print both their date and time parts, and formatDate leaves out a part that is zero. Null
// and Empty both give an empty string.
QString Value::toText() const
{
    switch (kind_) {
    case ValueKind::Empty:
    case ValueKind::Null: return {};
    case ValueKind::Boolean: return payload_.boolean ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Integer: return QString::number(payload_.integer);
    case ValueKind::Double: return formatReal(payload_.real);
    case ValueKind::Date: return formatDate(payload_.real, true, true);
    case ValueKind::String: return rawString();
    case ValueKind::Array: conversionError(*this, "String");
    }
    return {};
}

// For places where a Null must not silently become "", such as storing a character into a string.
QString Value::toStrictText() const
{
    if (kind_ == ValueKind::Null)
        conversionError(*this, "String");
    return toText();
}

// --- number text ----------------------------------------------------------------------------

std::int64_t roundHalfEven(double value)
{
    return std::int64_t(std::nearbyint(value)); // the default rounding mode rounds ties to even
}

// Prints through %.14e to get 15 rounded significant digits, strips trailing zeros, then chooses
// plain or exponent form from the decimal exponent: plain for -5 to 14, otherwise d.dddE followed
// by the exponent. Example: 0.1 gives digits "1" and exponent -1, so "0.1"; 123.456 gives "123456"
// and exponent 2, so "123.456"; 1e15 gives "1E15", and 1e-6 gives "1E-6".
QString formatReal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");
    // Room for a sign, 15 digits, the point, the 'e', the exponent sign and a three-digit
    // exponent.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value); // 15 significant digits, rounded
    // buf: [-]d.ddddddddddddddde[+-]xx
    const char *p = buf;
    bool negative = *p == '-';
    if (negative)
        ++p;
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    // p rests on the 'e', and atoi reads the signed exponent that follows it.
    int exponent = std::atoi(p + 1);
    // At least one digit stays; zero itself has already returned.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    // Zeros go to the left, a point goes inside the digits, or zeros go to the right: 1e-5 gives
    // "0.00001", 12.5 gives "12.5" and 1200 gives "1200".
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(std::size_t(-exponent - 1), '0');
            out += digits;
        } else if (int(digits.size()) <= exponent + 1) {
            out += digits;
            out.append(std::size_t(exponent + 1 - int(digits.size())), '0');
        } else {
            out += digits.substr(0, std::size_t(exponent + 1));
            out += '.';
            out += digits.substr(std::size_t(exponent + 1));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return QString::fromLatin1(out.c_str());
}

// days counts from 1899-12-30, and the fraction is the time of day. The fraction is rounded to
// milliseconds, a round-up to a full day carries into the date, and the seconds then drop the
// milliseconds. Example: 1.5 gives 1899-12-31 12:00:00, and -0.25 floors to -1 with fraction 0.75,
// giving 1899-12-29 18:00:00. With both parts asked for, a zero time prints the date alone and day
// 0 prints the time alone.
QString formatDate(double days, bool with_date, bool with_time)
{
    double whole = std::floor(days);
    std::int64_t ms = std::llround((days - whole) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += 1;
    }
    QDate date = QDate(1899, 12, 30).addDays(std::int64_t(whole));
    QString date_text = QStringLiteral("%1-%2-%3")
                            .arg(date.year(), 4, 10, QLatin1Char('0'))
                            .arg(date.month(), 2, 10, QLatin1Char('0'))
                            .arg(date.day(), 2, 10, QLatin1Char('0'));
    std::int64_t secs = ms / 1000;
    QString time_text = QStringLiteral("%1:%2:%3")
                            .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                            .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(secs % 60, 2, 10, QLatin1Char('0'));
    if (with_date && with_time) {
        if (ms == 0)
            return date_text;
        if (whole == 0)
            return time_text;
        return date_text + QLatin1Char(' ') + time_text;
    }
    return with_date ? date_text : time_text;
}

// The grammar is checked by hand, and strtod runs only on text that passes: an optional sign,
// digits with an optional point ("1." and ".5" pass), and an exponent that must have digits. "e5",
// ".", "1e", "1.5x", inf and nan are all rejected, since the whole trimmed text must be consumed.
bool parseReal(const QString &text, double &out)
{
    QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty())
        return false;
    const char *s = bytes.constData();
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    bool digits = false;
    while (s[i] >= '0' && s[i] <= '9') {
        ++i;
        digits = true;
    }
    if (s[i] == '.') {
        ++i;
        while (s[i] >= '0' && s[i] <= '9') {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (s[i] == 'e' || s[i] == 'E') {
        ++i;
        if (s[i] == '+' || s[i] == '-')
            ++i;
        if (!(s[i] >= '0' && s[i] <= '9'))
            return false;
        while (s[i] >= '0' && s[i] <= '9')
            ++i;
    }
    if (i != std::size_t(bytes.size()))
        return false;
    out = std::strtod(s, nullptr);
    return true;
}

// An optional sign comes first, then `$` or `0x` in any case selects hex: "-$FF" gives -255 and
// "0x10" gives 16. A second sign after the prefix is refused. Negative values may reach 2^63, so
// the smallest Int64 parses, while positive ones stop at 2^63 - 1. Larger values and non-digit
// text, including "1.5", return false, and callers then try parseReal.
bool parseInteger(const QString &text, std::int64_t &out)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool negative = false;
    int i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    int base = 10;
    if (t.mid(i, 1) == QLatin1String("$")) {
        base = 16;
        i += 1;
    } else if (t.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    QStringView digits = QStringView(t).mid(i);
    if (digits.isEmpty() || digits[0] == QLatin1Char('+') || digits[0] == QLatin1Char('-'))
        return false;
    bool ok = false;
    qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return false;
    if (negative) {
        if (magnitude > qulonglong(std::numeric_limits<std::int64_t>::max()) + 1)
            return false;
        // The unsigned negation followed by the conversion turns a magnitude of 2^63 into the
        // smallest Int64.
        out = std::int64_t(0 - magnitude);
    } else {
        if (magnitude > qulonglong(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = std::int64_t(magnitude);
    }
    return true;
}

// Lengths over kMaxStringLength (2^26 characters) raise at once. Shorter ones report their byte
// size, two bytes per QChar, to the run's memory limit, which may raise in turn. Callers pass the
// combined length before they build the new string.
void checkStringLength(qsizetype length)
{
    if (length > kMaxStringLength)
        throw RuntimeError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"));
    noteRunAllocation(std::size_t(length) * sizeof(QChar));
}

// --- operators ------------------------------------------------------------------------------

namespace ops {

// String with String concatenates, and String with Empty on either side returns the string itself,
// sharing its box. Every other pair, a String with a number included, is arithmetic: "2" + 3 gives
// Integer 5 and "a" + 1 raises a conversion error.
Value add(const Value &a, const Value &b)
{
    if (a.isString() && (b.isString() || b.isEmpty())) {
        if (b.isEmpty())
            return a;
        checkStringLength(a.rawString().size() + b.rawString().size());
        return Value(a.rawString() + b.rawString());
    }
    if (a.isEmpty() && b.isString())
        return b;
    return arithmetic(a, b, Arith::Add);
}

Value subtract(const Value &a, const Value &b) { return arithmetic(a, b, Arith::Subtract); }
Value multiply(const Value &a, const Value &b) { return arithmetic(a, b, Arith::Multiply); }

// Always gives a Double, even for 6 / 3 (2.0), and Dates divide as their day counts. A zero
// divisor raises EInvalidOp when the dividend is 0 or NaN, and EZeroDivide otherwise.
Value divide(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    double p = numeric(a).toDouble(), q = numeric(b).toDouble();
    if (q == 0) {
        if (p == 0 || std::isnan(p))
            throw RuntimeError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
        throw RuntimeError(QStringLiteral("Floating point division by zero"), QStringLiteral("EZeroDivide"));
    }
    return Value(p / q);
}

Value intDivide(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    std::int64_t p = a.toInt64(), q = b.toInt64();
    if (q == 0)
        throw RuntimeError(QStringLiteral("Division by zero"), QStringLiteral("EDivByZero"));
    if (q == -1) {
        // the smallest integer has no positive counterpart, as with unary minus
        if (p == std::numeric_limits<std::int64_t>::min())
            throw RuntimeError(QStringLiteral("Integer overflow"), QStringLiteral("EIntOverflow"));
        return Value(-p);
    }
    return Value(p / q);
}

// The remainder takes the dividend's sign: -7 Mod 2 gives -1. A divisor of -1 always leaves 0,
// which keeps the smallest integer % -1 out of C++ arithmetic, where it is undefined.
Value modulo(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    std::int64_t p = a.toInt64(), q = b.toInt64();
    if (q == 0)
        throw RuntimeError(QStringLiteral("Division by zero"), QStringLiteral("EDivByZero"));
    if (q == -1)
        return Value(0);
    return Value(p % q);
}

// A String on the left takes the right side's text, with Null as "" and arrays raising. Otherwise
// this is add, so 1 & 2 gives Integer 3 and Empty & "x" gives "x".
Value concat(const Value &a, const Value &b)
{
    if (a.isString()) {
        QString right = b.toText();
        checkStringLength(a.rawString().size() + right.size());
        return Value(a.rawString() + right);
    }
    return add(a, b);
}

// Null stays Null. Empty gives 0, True gives 1 (the negation of -1), and text is parsed. Negating
// the smallest Int64 raises, and a Date keeps its kind.
Value negate(const Value &a)
{
    if (a.isNull())
        return a;
    Value x = numeric(a);
    if (x.kind() == ValueKind::Integer) {
        if (x.rawInt() == std::numeric_limits<std::int64_t>::min())
            throw RuntimeError(QStringLiteral("Integer overflow"), QStringLiteral("EIntOverflow"));
        return Value(-x.rawInt());
    }
    if (x.kind() == ValueKind::Date)
        return Value::date(-x.rawDouble());
    return Value(-x.rawDouble());
}

// Two Booleans give a Boolean. Any other pair works bitwise on 64-bit integers with True as -1, so
// True And 6 gives 6 and 12 And 10 gives 8.
Value logicalAnd(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    if (a.kind() == ValueKind::Boolean && b.kind() == ValueKind::Boolean)
        return Value(a.rawBool() && b.rawBool());
    return Value(bitOperand(a) & bitOperand(b));
}

// Follows the rules of logicalAnd: 12 Or 3 gives 15.
Value logicalOr(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    if (a.kind() == ValueKind::Boolean && b.kind() == ValueKind::Boolean)
        return Value(a.rawBool() || b.rawBool());
    return Value(bitOperand(a) | bitOperand(b));
}

// Follows the rules of logicalAnd: 12 Xor 10 gives 6.
Value logicalXor(const Value &a, const Value &b)
{
    if (a.isNull() || b.isNull())
        return Value::null();
    if (a.kind() == ValueKind::Boolean && b.kind() == ValueKind::Boolean)
        return Value(a.rawBool() != b.rawBool());
    return Value(bitOperand(a) ^ bitOperand(b));
}

// Not on a number flips every bit: Not 0 gives -1 and Not 5 gives -6.
Value logicalNot(const Value &a)
{
    if (a.isNull())
        return a;
    if (a.kind() == ValueKind::Boolean)
        return Value(!a.rawBool());
    return Value(~bitOperand(a));
}

// Null answers only Equal and NotEqual, and Null = Null is true; every ordering with a Null is
// false. Two strings compare case-sensitively by UTF-16 code unit, and Empty against a String acts
// as "". Booleans and Integers compare as integers with True as -1, so True < 0, except that two
// Booleans order False < True. Everything else is numeric: "10" = 10 is true, Dates order by day
// count, and text that does not parse raises.
bool compare(const Value &a, const Value &b, Compare how)
{
    int order = 0;
    if (a.isNull() || b.isNull()) {
        bool both = a.isNull() && b.isNull();
        if (how == Compare::Equal)
            return both;
        if (how == Compare::NotEqual)
            return !both;
        return false;
    }
    if (a.isArray() || b.isArray())
        invalidOperation();
    bool a_text = a.isString(), b_text = b.isString();
    if (a_text && b_text) {
        order = QString::compare(a.rawString(), b.rawString(), Qt::CaseSensitive);
    } else if ((a_text && b.isEmpty()) || (a.isEmpty() && b_text)) {
        order = QString::compare(a.toText(), b.toText(), Qt::CaseSensitive);
    } else if (isIntegral(a) && isIntegral(b)) {
        std::int64_t p = bitOperand(a), q = bitOperand(b);
        if (a.kind() == ValueKind::Boolean && b.kind() == ValueKind::Boolean) {
            p = a.rawBool() ? 1 : 0; // False < True
            q = b.rawBool() ? 1 : 0;
        }
        order = p < q ? -1 : p > q ? 1 : 0;
    } else {
        Value x = numeric(a), y = numeric(b);
        if (x.kind() == ValueKind::Integer && y.kind() == ValueKind::Integer)
            order = x.rawInt() < y.rawInt() ? -1 : x.rawInt() > y.rawInt() ? 1 : 0;
        else
            order = orderOf(x.toDouble(), y.toDouble());
    }
    switch (how) {
    case Compare::Equal: return order == 0;
    case Compare::NotEqual: return order != 0;
    case Compare::Less: return order < 0;
    case Compare::Greater: return order > 0;
    case Compare::LessEqual: return order <= 0;
    case Compare::GreaterEqual: return order >= 0;
    }
    return false;
}

// Looks one level deep: elements that are arrays are skipped rather than raising, and a container
// that is not an array is simply compared with the item.
bool contains(const Value &container, const Value &item)
{
    if (!container.isArray())
        return compare(item, container, Compare::Equal);
    for (const Value &v : container.rawArray().items)
        if (!v.isArray() && compare(item, v, Compare::Equal))
            return true;
    return false;
}

} // namespace ops
} // namespace px::basic
