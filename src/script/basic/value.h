// Run-time values of the BASIC engine: a 16-byte variant. Numbers and booleans live inline;
// strings and arrays are reference-counted boxes (single-threaded counts), so copying a value
// never allocates and a uniquely owned string can grow in place.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace px::basic {

enum class ValueKind : std::uint8_t { Empty, Null, Boolean, Integer, Double, Date, String, Array };

// A run-time error raised while a program runs. The VM adds the statement position.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const QString &message, QString class_name = QStringLiteral("Exception"))
        : std::runtime_error(message.toStdString()), message_(message), class_name_(std::move(class_name)) {}
    const QString &message() const { return message_; }
    const QString &className() const { return class_name_; }

private:
    QString message_;
    QString class_name_;
};

struct StringBox;
struct ArrayBox;

class Value {
public:
    Value() noexcept { payload_.integer = 0; }
    Value(bool b) noexcept : kind_(ValueKind::Boolean) { payload_.integer = 0; payload_.boolean = b; }
    Value(int i) noexcept : kind_(ValueKind::Integer) { payload_.integer = i; }
    Value(std::int64_t i) noexcept : kind_(ValueKind::Integer) { payload_.integer = i; }
    Value(double d) noexcept : kind_(ValueKind::Double) { payload_.real = d; }
    Value(const QString &s);
    Value(const char *s) : Value(QString::fromUtf8(s)) {}
    static Value null() noexcept { Value v; v.kind_ = ValueKind::Null; return v; }
    static Value date(double days) noexcept { Value v(days); v.kind_ = ValueKind::Date; return v; }
    // A zero-based array of `count` Empty elements; several dimensions give row-major storage.
    static Value array(const std::vector<int> &counts);
    static Value fromList(std::vector<Value> items);

    Value(const Value &other) noexcept : kind_(other.kind_), payload_(other.payload_) { retain(); }
    Value(Value &&other) noexcept : kind_(other.kind_), payload_(other.payload_) { other.kind_ = ValueKind::Empty; }
    Value &operator=(const Value &other) noexcept
    {
        if (this != &other) {
            Value copy(other);
            swap(copy);
        }
        return *this;
    }
    Value &operator=(Value &&other) noexcept
    {
        if (this != &other) {
            release();
            kind_ = other.kind_;
            payload_ = other.payload_;
            other.kind_ = ValueKind::Empty;
        }
        return *this;
    }
    ~Value() { release(); }
    void swap(Value &other) noexcept
    {
        std::swap(kind_, other.kind_);
        std::swap(payload_, other.payload_);
    }

    // In-place numeric stores for the VM's fast paths.
    void setDouble(double d) noexcept
    {
        if (kind_ >= ValueKind::String)
            release();
        kind_ = ValueKind::Double;
        payload_.real = d;
    }
    void setInt(std::int64_t i) noexcept
    {
        if (kind_ >= ValueKind::String)
            release();
        kind_ = ValueKind::Integer;
        payload_.integer = i;
    }
    void setBool(bool b) noexcept
    {
        if (kind_ >= ValueKind::String)
            release();
        kind_ = ValueKind::Boolean;
        payload_.integer = 0;
        payload_.boolean = b;
    }

    ValueKind kind() const { return kind_; }
    bool isEmpty() const { return kind_ == ValueKind::Empty; }
    bool isNull() const { return kind_ == ValueKind::Null; }
    bool isString() const { return kind_ == ValueKind::String; }
    bool isArray() const { return kind_ == ValueKind::Array; }
    bool isNumber() const { return kind_ == ValueKind::Integer || kind_ == ValueKind::Double || kind_ == ValueKind::Date; }

    // Raw access; valid only for the matching kind.
    bool rawBool() const { return payload_.boolean; }
    std::int64_t rawInt() const { return payload_.integer; }
    double rawDouble() const { return payload_.real; }
    const QString &rawString() const;
    const ArrayBox &rawArray() const { return *payload_.array; }
    // Detaches a shared string or array so that it can be changed in place.
    QString &mutableString();
    ArrayBox &mutableArray();

    // Conversions with the engine's variant rules; failures raise RuntimeError.
    std::int64_t toInt64() const;   // rounds half to even
    std::int32_t toInt32() const;   // as toInt64, "Overflow" outside 32 bits
    double toDouble() const;
    bool toBool() const;
    QString toText() const;          // Null and Empty give ""; arrays are an error
    QString toStrictText() const;    // as toText, but Null is an error
    QString kindName() const;        // the type name used in conversion messages

private:
    void retain() noexcept
    {
        if (kind_ >= ValueKind::String)
            retainBox();
    }
    void release() noexcept
    {
        if (kind_ >= ValueKind::String)
            releaseBox();
        kind_ = ValueKind::Empty;
    }
    void retainBox() noexcept;
    void releaseBox() noexcept;

    ValueKind kind_ = ValueKind::Empty;
    union Payload {
        bool boolean;
        std::int64_t integer;
        double real;
        StringBox *string;
        ArrayBox *array;
    } payload_;
};

struct StringBox {
    int refs = 1;
    QString text;
};

struct ArrayBox {
    int refs = 1;
    std::vector<int> counts; // element count per dimension, index 0 .. count-1
    std::vector<Value> items;
    // Flat position of the given indexes; raises the out-of-bounds error.
    std::size_t flatIndex(const Value *indexes, int index_count) const;
};

// Operators with variant semantics (Null propagation, string/number conversions).
namespace ops {
Value add(const Value &a, const Value &b);
Value subtract(const Value &a, const Value &b);
Value multiply(const Value &a, const Value &b);
Value divide(const Value &a, const Value &b);
Value intDivide(const Value &a, const Value &b);
Value modulo(const Value &a, const Value &b);
Value concat(const Value &a, const Value &b);
Value negate(const Value &a);
Value logicalAnd(const Value &a, const Value &b);
Value logicalOr(const Value &a, const Value &b);
Value logicalXor(const Value &a, const Value &b);
Value logicalNot(const Value &a);
enum class Compare { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };
bool compare(const Value &a, const Value &b, Compare how);
bool contains(const Value &container, const Value &item); // `x In arr`
} // namespace ops

// Strings longer than this raise "Out of memory" instead of exhausting the process.
inline constexpr qsizetype kMaxStringLength = qsizetype(1) << 26;
void checkStringLength(qsizetype length);

// Text of a real number: 15 significant digits, general format, '.' separator.
QString formatReal(double value);
QString formatDate(double days, bool with_date, bool with_time);
std::int64_t roundHalfEven(double value);
// Parses decimal text with '.' as separator (optional sign, exponent, surrounding blanks).
bool parseReal(const QString &text, double &out);
// Parses integer text (optional sign, `$` or `0x` hex, surrounding blanks).
bool parseInteger(const QString &text, std::int64_t &out);

} // namespace px::basic
