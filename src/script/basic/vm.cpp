/*
 * Executes a compiled program on one value stack with threaded dispatch. Vm::run keeps the current
 * function, frame base, stack top and program counter in locals. A Call saves them in frames_ and
 * a Return restores them, while handlers_ records open Try blocks and pending_ the outcome each
 * Finally block must pass on. An exception raised by any instruction is caught around the dispatch
 * and turned into a RunError at the current statement. The run then either resumes at the
 * innermost handler, after unwinding frames and stack, or returns that error. The arithmetic,
 * comparison and indexing handlers settle common Integer, Double and plain-array cases inline and
 * leave the rest to the ops functions.
 */
#include "script/basic/vm.h"

#include "script/basic/compiler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace px::basic {

namespace {

// 262,144 values, allocated once per Vm and constructed only as far as the deepest frame has
// needed.
constexpr std::size_t kStackSize = 1 << 18;
// 4,194,304 elements, the largest array makeArray allows, counted over all dimensions together.
constexpr std::size_t kMaxArrayElements = 1 << 22;

// An error already carrying its position (re-raised from a Finally block).
struct Reraise {
    // Thrown by EndFinally. Its catch keeps this error's message, class and position instead of
    // taking the Finally block's statement.
    RunError error;
};

// Raised for indexing anything but an array, or a string with one index.
[[noreturn]] void notIndexable(const Value &v)
{
    throw RuntimeError(QStringLiteral("Variant of type (%1) cannot be indexed").arg(v.kindName()),
                       QStringLiteral("EVariantInvalidArgError"));
}

// Strings index from 1, so index 0 and any index past the length raise this.
[[noreturn]] void stringIndexError()
{
    throw RuntimeError(QStringLiteral("String index out of bounds"), QStringLiteral("ERangeError"));
}

// The element of a one-dimensional array at an in-range Integer index, else null: the
// common case of a[i], checked inline before the general indexing.
inline Value *plainElement(const Value &container, const Value &index)
{
    // Only an Integer index qualifies; a Double index takes the general path, where toInt64 rounds
    // it. The pointer goes into the box without detaching it, so a caller that writes through it
    // must first make sure the box is not shared.
    if (!container.isArray() || index.kind() != ValueKind::Integer)
        return nullptr;
    const ArrayBox &box = container.rawArray();
    if (box.counts.size() != 1 || index.rawInt() < 0 || index.rawInt() >= box.counts[0])
        return nullptr;
    return const_cast<Value *>(&box.items[std::size_t(index.rawInt())]);
}

// Arrays index from 0 over any number of dimensions. A string takes one index counted from 1 and
// yields a one-character string, so "abc" at 2 gives "b". The result is a copy that shares any box
// of the element.
Value indexValue(const Value &container, const Value *indexes, int count)
{
    if (container.isArray()) {
        const ArrayBox &box = container.rawArray();
        return box.items[box.flatIndex(indexes, count)];
    }
    if (container.isString() && count == 1) {
        std::int64_t i = indexes[0].toInt64();
        const QString &s = container.rawString();
        if (i < 1 || i > s.size())
            stringIndexError();
        return Value(QString(s[qsizetype(i - 1)]));
    }
    notIndexable(container);
}

// Writes detach first: mutableArray or mutableString gives this variable a private box, so other
// values sharing the old one are not changed. A string takes the first character of the value's
// text, so "xy" stores 'x'. An empty text raises Invalid character, and Null raises through
// toStrictText.
void storeIndexed(Value &target, const Value *indexes, int count, Value value)
{
    if (target.isArray()) {
        ArrayBox &box = target.mutableArray();
        if (count == 1) {
            if (Value *element = plainElement(target, indexes[0])) {
                *element = std::move(value);
                return;
            }
        }
        box.items[box.flatIndex(indexes, count)] = std::move(value);
        return;
    }
    if (target.isString() && count == 1) {
        std::int64_t i = indexes[0].toInt64();
        QString &s = target.mutableString();
        if (i < 1 || i > s.size())
            stringIndexError();
        QString c = value.toStrictText();
        if (c.isEmpty())
            throw RuntimeError(QStringLiteral("Invalid character"), QStringLiteral("EConvertError"));
        s[qsizetype(i - 1)] = c[0];
        return;
    }
    notIndexable(target);
}

// Each dimension passes through toInt64, so 2.5 rounds to 2, and a negative one raises
// ERangeError. The running product is checked against the element cap after each multiplication,
// before the next factor joins it. Example: Dim (1000, 5000) passes the first step and raises Out
// of memory at 5,000,000. A zero dimension gives an empty array.
Value makeArray(const Value *dims, int count)
{
    std::vector<int> counts;
    std::size_t total = 1;
    for (int d = 0; d < count; ++d) {
        std::int64_t n = dims[d].toInt64();
        if (n < 0)
            throw RuntimeError(QStringLiteral("Invalid array size"), QStringLiteral("ERangeError"));
        if (n > std::int64_t(kMaxArrayElements))
            throw RuntimeError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"));
        total *= std::size_t(n);
        if (total > kMaxArrayElements)
            throw RuntimeError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"));
        counts.push_back(int(n));
    }
    return Value::array(counts);
}

// True while the loop counter has not passed the limit in the step's direction.
bool forContinues(const Value &counter, const Value &limit, const Value &step)
{
    // The step's sign sets the direction, and a zero step counts as upward, so the loop goes on
    // while counter <= limit. Three Integers compare exactly; any other mix compares as doubles,
    // which raises for a value that cannot convert.
    if (counter.kind() == ValueKind::Integer && limit.kind() == ValueKind::Integer && step.kind() == ValueKind::Integer)
        return step.rawInt() < 0 ? counter.rawInt() >= limit.rawInt() : counter.rawInt() <= limit.rawInt();
    bool down = step.toDouble() < 0;
    return down ? counter.toDouble() >= limit.toDouble() : counter.toDouble() <= limit.toDouble();
}

// Integer steps stay in place while the sum fits; on overflow the general add raises EIntOverflow.
// Double steps add in place, and any other mix, such as a Date counter, goes through ops::add with
// its kind rules.
void forAdvance(Value &counter, const Value &step)
{
    if (counter.kind() == ValueKind::Integer && step.kind() == ValueKind::Integer) {
        std::int64_t r;
        if (!__builtin_add_overflow(counter.rawInt(), step.rawInt(), &r)) {
            counter.setInt(r);
            return;
        }
    }
    if (counter.kind() == ValueKind::Double && step.kind() == ValueKind::Double) {
        counter.setDouble(counter.rawDouble() + step.rawDouble());
        return;
    }
    counter = ops::add(counter, step);
}

// Whether an integer result stored with conversion `conv` stays that same integer.
inline bool integerKeeps(std::int64_t r, Conv conv)
{
    // Int64 and no conversion keep any integer, Int32 keeps only one in 32-bit range (3000000000
    // fails), and Real, Boolean and Text always need the conversion.
    return conv == Conv::None || conv == Conv::Int64 || (conv == Conv::Int32 && r == std::int32_t(r));
}

// Both operands Integer or Double (not Date, Null, text...): the cases arithmetic handles
// without conversions.
inline bool plainNumbers(const Value &a, const Value &b)
{
    return (a.kind() == ValueKind::Integer || a.kind() == ValueKind::Double)
           && (b.kind() == ValueKind::Integer || b.kind() == ValueKind::Double);
}

// Only for operands that pass plainNumbers.
inline double plainDouble(const Value &n) { return n.kind() == ValueKind::Integer ? double(n.rawInt()) : n.rawDouble(); }

// a += b and a -= b in place, with the common number cases inline and everything else (and
// integer overflow, which raises) left to the general operators.
inline void addInPlace(Value &a, const Value &b)
{
    // Mixes of Integer and Double become Double in place. "a" + "b", Date + 1 and Null operands
    // take ops::add with its full rules.
    std::int64_t r;
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer) {
        if (!__builtin_add_overflow(a.rawInt(), b.rawInt(), &r))
            a.setInt(r);
        else
            a = ops::add(a, b); // raises the overflow
    } else if (plainNumbers(a, b)) {
        a.setDouble(plainDouble(a) + plainDouble(b));
    } else {
        a = ops::add(a, b);
    }
}

// The Double branch requires one Double operand, so that an overflowing Integer subtraction
// reaches ops::subtract and raises instead of turning into a Double.
inline void subtractInPlace(Value &a, const Value &b)
{
    std::int64_t r;
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer && !__builtin_sub_overflow(a.rawInt(), b.rawInt(), &r))
        a.setInt(r);
    else if (plainNumbers(a, b) && (a.kind() == ValueKind::Double || b.kind() == ValueKind::Double))
        a.setDouble(plainDouble(a) - plainDouble(b));
    else
        a = ops::subtract(a, b);
}

// Follows subtractInPlace: an Integer product that overflows raises through ops::multiply.
inline void multiplyInPlace(Value &a, const Value &b)
{
    std::int64_t r;
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer && !__builtin_mul_overflow(a.rawInt(), b.rawInt(), &r))
        a.setInt(r);
    else if (plainNumbers(a, b) && (a.kind() == ValueKind::Double || b.kind() == ValueKind::Double))
        a.setDouble(plainDouble(a) * plainDouble(b));
    else
        a = ops::multiply(a, b);
}

// Always leaves a Double, so 6 / 3 gives 2.0, as ops::divide does.
inline void divideInPlace(Value &a, const Value &b)
{
    if (plainNumbers(a, b) && plainDouble(b) != 0)
        a.setDouble(plainDouble(a) / plainDouble(b));
    else
        a = ops::divide(a, b); // zero divisors raise there
}

// `\` and `Mod` on two integers; a zero divisor and -1 (overflow, sign) go the general way.
inline void intDivideInPlace(Value &a, const Value &b)
{
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer && b.rawInt() != 0 && b.rawInt() != -1)
        a.setInt(a.rawInt() / b.rawInt());
    else
        a = ops::intDivide(a, b);
}

inline void moduloInPlace(Value &a, const Value &b)
{
    // -7 Mod 2 gives -1 here, as in ops::modulo.
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer && b.rawInt() != 0 && b.rawInt() != -1)
        a.setInt(a.rawInt() % b.rawInt());
    else
        a = ops::modulo(a, b);
}

// a & b: a String on the left takes the right side's text; a uniquely owned string (the
// temporary of a chain such as "a" & b & c) grows in place instead of being copied.
inline void concatInPlace(Value &a, const Value &b)
{
    // A number on the left goes through ops::concat, which adds, so 1 & 2 gives 3. The length is
    // checked before the string is touched, so a refusal leaves a unchanged. A string pushed from
    // a variable shares that variable's box, so the first append in a chain copies it and later
    // appends grow the copy.
    if (!a.isString()) {
        a = ops::concat(a, b);
        return;
    }
    if (b.isString()) {
        checkStringLength(a.rawString().size() + b.rawString().size());
        a.mutableString().append(b.rawString());
    } else {
        QString right = b.toText();
        checkStringLength(a.rawString().size() + right.size());
        a.mutableString().append(right);
    }
}

// The same mapping as at the end of ops::compare, for fused instructions that carry the comparison
// as a number.
inline bool orderMeets(int order, ops::Compare how)
{
    switch (how) {
    case ops::Compare::Equal: return order == 0;
    case ops::Compare::NotEqual: return order != 0;
    case ops::Compare::Less: return order < 0;
    case ops::Compare::Greater: return order > 0;
    case ops::Compare::LessEqual: return order <= 0;
    case ops::Compare::GreaterEqual: return order >= 0;
    }
    return false;
}

// The order of two plain numbers as the general comparison finds it (NaN compares equal).
inline int plainOrder(const Value &a, const Value &b)
{
    // Gives the same order ops::compare finds for Integer and Double operands, without its
    // conversions.
    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer)
        return a.rawInt() < b.rawInt() ? -1 : a.rawInt() > b.rawInt() ? 1 : 0;
    double p = plainDouble(a), q = plainDouble(b);
    return p < q ? -1 : p > q ? 1 : 0;
}

// Stores into a typed variable; values already of the variable's kind skip the conversion.
inline void storeInto(Value &slot, Value &&value, std::uint8_t conv)
{
    // conv comes from the instruction byte. Conv::None moves the value in as it is, and a String
    // moves into a Text variable keeping its box. Every other mismatch, such as a Double into an
    // Int32 variable or an Integer beyond 32 bits, is handed to convertForStore.
    switch (Conv(conv)) {
    case Conv::None: slot = std::move(value); return;
    case Conv::Int32:
        if (value.kind() == ValueKind::Integer && value.rawInt() == std::int32_t(value.rawInt())) {
            slot.setInt(value.rawInt());
            return;
        }
        break;
    case Conv::Int64:
        if (value.kind() == ValueKind::Integer) {
            slot.setInt(value.rawInt());
            return;
        }
        break;
    case Conv::Real:
        if (value.kind() == ValueKind::Double) {
            slot.setDouble(value.rawDouble());
            return;
        }
        break;
    case Conv::Boolean:
        if (value.kind() == ValueKind::Boolean) {
            slot.setBool(value.rawBool());
            return;
        }
        break;
    case Conv::Text:
        if (value.isString()) {
            slot = std::move(value);
            return;
        }
        break;
    }
    slot = convertForStore(std::move(value), Conv(conv));
}

// Booleans are tested directly; any other value follows toBool, so 0 is false, "True" is true, and
// Null or an array raise.
bool condition(const Value &v)
{
    if (v.kind() == ValueKind::Boolean)
        return v.rawBool();
    return v.toBool();
}

// target = target + value (or `&`), growing a uniquely owned string in place.
inline void appendTo(Value &target, const Value &value, bool concat, Conv conv)
{
    // Handles x = x + v and x = x & v on the variable itself. Double + Double, and Double +
    // Integer for a Real or untyped variable, add in place. A String variable appends in place for
    // &, or for + with a String or Empty, and this string path applies no conversion. Everything
    // else, such as s = s + 5 where + parses s as a number, goes through the general operator and
    // then convertForStore.
    if (target.kind() == ValueKind::Double && value.kind() == ValueKind::Double) {
        target.setDouble(target.rawDouble() + value.rawDouble());
        return;
    }
    // Integer + Integer (`&` adds when the left side is a number): kept when the sum neither
    // overflows nor needs the variable's conversion; otherwise the general path raises or converts.
    if (target.kind() == ValueKind::Integer && value.kind() == ValueKind::Integer) {
        std::int64_t r;
        if (!__builtin_add_overflow(target.rawInt(), value.rawInt(), &r) && integerKeeps(r, conv)) {
            target.setInt(r);
            return;
        }
    }
    if (target.kind() == ValueKind::Double && value.kind() == ValueKind::Integer && (conv == Conv::None || conv == Conv::Real)) {
        target.setDouble(target.rawDouble() + double(value.rawInt()));
        return;
    }
    // For s & 5 the text "5" is appended. The length is checked first, so a refusal leaves the
    // variable unchanged.
    if (target.isString() && (concat || value.isString() || value.isEmpty())) {
        if (value.isString()) {
            checkStringLength(target.rawString().size() + value.rawString().size());
            target.mutableString().append(value.rawString());
        } else {
            QString text = value.toText();
            checkStringLength(target.rawString().size() + text.size());
            target.mutableString().append(text);
        }
        return;
    }
    target = convertForStore(concat ? ops::concat(target, value) : ops::add(target, value), conv);
}

} // namespace

Vm::Vm() = default;

// Only the prefix up to stack_built_ was ever constructed, so only it is destroyed; the storage is
// then freed with the alignment it was allocated with.
Vm::~Vm()
{
    if (!stack_)
        return;
    std::destroy(stack_, stack_built_);
    ::operator delete(stack_, std::align_val_t(alignof(Value)));
}

// Constructs Empty values from stack_built_ up to at least end, in steps of at least 1024 and
// never beyond kStackSize, so the handlers may assign to any slot below stack_built_. Example:
// with nothing built and end 40 slots in, slots 0 to 1023 are built.
void Vm::buildStackTo(Value *end)
{
    constexpr std::size_t kChunk = 1024; // values constructed at a time (16 KiB)
    Value *const limit = stack_ + kStackSize;
    Value *target = std::min(limit, std::max(end, stack_built_ + kChunk));
    if (target > stack_built_) {
        std::uninitialized_value_construct(stack_built_, target);
        stack_built_ = target;
    }
}

std::optional<RunError> Vm::run(CompiledProgram &program, const std::vector<NativeRoutine> &natives,
                                std::vector<Value> &globals, const LineHook &hook, const std::atomic<bool> &terminate)
{
    // The raw storage is taken on the first run and kept for later runs of this Vm; the end of
    // each run resets its values to Empty.
    if (!stack_) {
        stack_ = static_cast<Value *>(::operator new(kStackSize * sizeof(Value), std::align_val_t(alignof(Value))));
        stack_built_ = stack_;
    }
    frames_.clear();
    handlers_.clear();
    pending_.clear();
    Value *const stack_begin = stack_;
    Value *const stack_end = stack_begin + kStackSize;

    // Function 0 is the main program. Its frame must fit with 16 slots to spare, or the run fails
    // at once at position 1:1.
    Function *fn = &program.functions[0];
    if (std::size_t(fn->slot_count + fn->max_stack) + 16 >= kStackSize)
        return RunError{QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"), SourcePos{1, 1, 0}};
    buildStackTo(stack_begin + fn->slot_count + fn->max_stack + 16);
    // Slot 0 stays below the main frame, so base[-1], where Return leaves a result, lies inside
    // the stack for the outermost frame too.
    Value *base = stack_begin + 1;
    // Main's slots start from the function's initial values.
    for (int i = 0; i < fn->slot_count; ++i)
        base[i] = fn->initial[std::size_t(i)];
    Value *sp = base + fn->slot_count;
    const Instr *pc = fn->code.data();
    // Index into program.positions of the current statement. Each Line sets it and calls save and
    // restore it, and errors report the position it names.
    int position = 0;
    const Value *constants = program.constants.data();
    // the hook's fields in locals: the statement handler reads them at every statement
    void (*const hook_function)(void *, const SourcePos &) = hook.function;
    int *const hook_countdown = hook.countdown;
    int *const hook_position = hook.position;
    const char *const hook_armed = hook.armed;
    // Globals are read and written through this pointer, taken from the vector once.
    Value *global = globals.data();

    // Runs at the end: resets every built slot up to the stack top, releasing strings and arrays,
    // and clears each function's count of active calls. It relies on every pop leaving an Empty
    // behind, so nothing above sp needs a reset.
    auto clearStack = [&] {
        for (Value *p = stack_begin; p < stack_built_ && p < sp + 1; ++p)
            *p = Value();
        for (Function &f : program.functions)
            f.active = 0;
    };

    std::optional<RunError> outcome;
    // Each pass dispatches from pc until Halt or termination jumps to finished or an exception
    // ends the pass; after a handled error the next pass resumes at the handler's target.
    for (;;) {
        try {
            // The order must match the Op enumeration; the static_assert checks only the count.
            static void *const dispatch[] = {
                &&L_Line, &&L_PushConst, &&L_PushNull, &&L_PushEmpty, &&L_LoadLocal, &&L_LoadGlobal,
                &&L_StoreLocal, &&L_StoreGlobal, &&L_AppendLocal, &&L_AppendGlobal, &&L_AppendConstLocal,
                &&L_AppendConstGlobal, &&L_LoadStack, &&L_Pop,
                &&L_Drop, &&L_AddK, &&L_SubtractK, &&L_EqualK, &&L_NotEqualK, &&L_LessK, &&L_GreaterK,
                &&L_LessEqualK, &&L_GreaterEqualK, &&L_Add, &&L_Subtract, &&L_Multiply, &&L_Divide, &&L_IntDivide, &&L_Modulo,
                &&L_Concat, &&L_And, &&L_Or, &&L_Xor, &&L_Negate, &&L_Not, &&L_Equal, &&L_NotEqual, &&L_Less,
                &&L_Greater, &&L_LessEqual, &&L_GreaterEqual, &&L_In, &&L_Jump, &&L_JumpIfFalse, &&L_JumpIfTrue,
                &&L_AndShort, &&L_OrShort, &&L_Call, &&L_CallNative, &&L_Return, &&L_Halt, &&L_IndexGet,
                &&L_IndexSetLocal, &&L_IndexSetGlobal, &&L_MakeList, &&L_DimLocal, &&L_DimGlobal, &&L_ForTest,
                &&L_ForNext, &&L_ForVar, &&L_TryCatch, &&L_TryFinally, &&L_PopHandler, &&L_MarkNormal, &&L_EndFinally,
                &&L_Nop, &&L_JumpUnlessEqualK, &&L_JumpUnlessNotEqualK, &&L_JumpUnlessLessK,
                &&L_JumpUnlessGreaterK, &&L_JumpUnlessLessEqualK, &&L_JumpUnlessGreaterEqualK, &&L_IndexGetVar,
                &&L_StoreConst, &&L_CopyVar, &&L_JumpVarK, &&L_MultiplyK, &&L_DivideK, &&L_IntDivideK,
                &&L_ModuloK, &&L_ConcatK, &&L_LoadArithK, &&L_IndexStoreVar,
            };
            static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == std::size_t(Op::Count));
            // The instruction being run; pc already points at the next one.
            const Instr *ins;
// Threaded dispatch: every handler jumps straight to the next one, which predicts well.
#define NEXT()                                                                                     \
    do {                                                                                           \
        ins = pc++;                                                                                \
        goto *dispatch[std::size_t(ins->op)];                                                      \
    } while (0)
// The result replaces the left operand and the right one is popped; plain numbers skip
// ops::compare.
#define COMPARE(name, test)                                                                        \
    L_##name: {                                                                                    \
        Value &a = sp[-2];                                                                         \
        const Value &b = sp[-1];                                                                   \
        bool r = plainNumbers(a, b) ? plainOrder(a, b) test 0 : ops::compare(a, b, ops::Compare::name);  \
        a.setBool(r);                                                                              \
        *--sp = Value();                                                                           \
        NEXT();                                                                                    \
    }
// Compares the top with constant a, and the result replaces the top.
#define COMPARE_K(name, test)                                                                      \
    L_##name##K: {                                                                                 \
        Value &a = sp[-1];                                                                         \
        const Value &b = constants[ins->a];                                                        \
        bool r = plainNumbers(a, b) ? plainOrder(a, b) test 0 : ops::compare(a, b, ops::Compare::name);  \
        a.setBool(r);                                                                              \
        NEXT();                                                                                    \
    }
// Pops the top, compares it with constant b, and jumps to a when the test fails.
#define JUMP_UNLESS_K(name, test)                                                                  \
    L_JumpUnless##name##K: {                                                                       \
        const Value &a = sp[-1];                                                                   \
        const Value &b = constants[ins->b];                                                        \
        bool r = plainNumbers(a, b) ? plainOrder(a, b) test 0 : ops::compare(a, b, ops::Compare::name);  \
        *--sp = Value();                                                                           \
        if (!r)                                                                                    \
            pc = fn->code.data() + ins->a;                                                         \
        NEXT();                                                                                    \
    }
// Operators with no in-place path: the result replaces the left operand.
#define BINARY(name, function)                                                                     \
    L_##name:                                                                                      \
        sp[-2] = function(sp[-2], sp[-1]);                                                         \
        *--sp = Value();                                                                           \
        NEXT();
            // Starts execution at pc; the handlers below are reached only through the dispatch
            // table.
            NEXT();
// The statement hook and terminate check of the Line instruction `line`.
#define STATEMENT(line)                                                                            \
    do {                                                                                           \
        position = (line)->a;                                                                      \
        if (hook_function) {                                                                       \
            if (!hook_countdown) {                                                                 \
                hook_function(hook.context, program.positions[std::size_t(position)]);             \
            } else {                                                                               \
                *hook_position = position;                                                         \
                if (--*hook_countdown <= 0 || hook_armed[position])                                \
                    hook_function(hook.context, program.positions[std::size_t(position)]);         \
            }                                                                                      \
        }                                                                                          \
        if (terminate.load(std::memory_order_relaxed))                                             \
            goto finished;                                                                         \
    } while (0)
        // Records the statement position for error reports. A hook with no countdown runs at every
        // statement; otherwise the position is stored, and the hook runs when the countdown
        // reaches zero or when the statement is armed. The terminate flag is read here, once per
        // statement, and ends the run with no error.
        L_Line:
            STATEMENT(ins);
            NEXT();
        L_Nop:
            NEXT();
        // Copies the constant; a string or array constant shares its box.
        L_PushConst:
            *sp++ = constants[ins->a];
            NEXT();
        L_PushNull:
            *sp++ = Value::null();
            NEXT();
        L_PushEmpty:
            *sp++ = Value();
            NEXT();
        // The copy shares the variable's box, so a later in-place change to the stack copy
        // detaches it first.
        L_LoadLocal:
            *sp++ = base[ins->a];
            NEXT();
        L_LoadGlobal:
            *sp++ = global[ins->a];
            NEXT();
        // Moving leaves the popped slot Empty, which keeps the slots at and above sp Empty.
        L_StoreLocal:
            --sp;
            storeInto(base[ins->a], std::move(*sp), ins->c);
            NEXT();
        L_StoreGlobal:
            --sp;
            storeInto(global[ins->a], std::move(*sp), ins->c);
            NEXT();
        // b set means &, and c is the variable's conversion. appendTo only reads the operand, so
        // its slot is cleared afterwards.
        L_AppendLocal:
            --sp;
            appendTo(base[ins->a], *sp, ins->b != 0, Conv(ins->c));
            *sp = Value();
            NEXT();
        L_AppendGlobal:
            --sp;
            appendTo(global[ins->a], *sp, ins->b != 0, Conv(ins->c));
            *sp = Value();
            NEXT();
        // c packs the & flag with the conversion, which sits in its low four bits; the operand is
        // constant b.
        L_AppendConstLocal:
            appendTo(base[ins->a], constants[ins->b], (ins->c & kAppendConcat) != 0, Conv(ins->c & 0x0f));
            NEXT();
        L_AppendConstGlobal:
            appendTo(global[ins->a], constants[ins->b], (ins->c & kAppendConcat) != 0, Conv(ins->c & 0x0f));
            NEXT();
        // Pushes a copy of the value a places below the top, so a = 0 duplicates the top.
        L_LoadStack:
            *sp = sp[-1 - ins->a];
            ++sp;
            NEXT();
        // Every pop writes Empty into the slot it leaves, so a push can assign without releasing
        // anything.
        L_Pop:
            *--sp = Value();
            NEXT();
        L_Drop:
            for (int i = 0; i < ins->a; ++i)
                *--sp = Value();
            NEXT();
        L_Add:
            addInPlace(sp[-2], sp[-1]);
            *--sp = Value();
            NEXT();
        // The top += constant a, in place.
        L_AddK:
            addInPlace(sp[-1], constants[ins->a]);
            NEXT();
        L_SubtractK:
            subtractInPlace(sp[-1], constants[ins->a]);
            NEXT();
        COMPARE_K(Equal, ==)
        COMPARE_K(NotEqual, !=)
        COMPARE_K(Less, <)
        COMPARE_K(Greater, >)
        COMPARE_K(LessEqual, <=)
        COMPARE_K(GreaterEqual, >=)
        JUMP_UNLESS_K(Equal, ==)
        JUMP_UNLESS_K(NotEqual, !=)
        JUMP_UNLESS_K(Less, <)
        JUMP_UNLESS_K(Greater, >)
        JUMP_UNLESS_K(LessEqual, <=)
        JUMP_UNLESS_K(GreaterEqual, >=)
        L_Subtract:
            subtractInPlace(sp[-2], sp[-1]);
            *--sp = Value();
            NEXT();
// In-place handlers for the top two values: the left operand takes the result and the right one is
// popped.
#define IN_PLACE(name, function)                                                                   \
    L_##name:                                                                                      \
        function(sp[-2], sp[-1]);                                                                  \
        *--sp = Value();                                                                           \
        NEXT();
        IN_PLACE(Multiply, multiplyInPlace)
        IN_PLACE(Divide, divideInPlace)
        IN_PLACE(IntDivide, intDivideInPlace)
        IN_PLACE(Modulo, moduloInPlace)
        IN_PLACE(Concat, concatInPlace)
        BINARY(And, ops::logicalAnd)
        BINARY(Or, ops::logicalOr)
        BINARY(Xor, ops::logicalXor)
        L_Negate:
            sp[-1] = ops::negate(sp[-1]);
            NEXT();
        L_Not:
            sp[-1] = ops::logicalNot(sp[-1]);
            NEXT();
        COMPARE(Equal, ==)
        COMPARE(NotEqual, !=)
        COMPARE(Less, <)
        COMPARE(Greater, >)
        COMPARE(LessEqual, <=)
        COMPARE(GreaterEqual, >=)
        L_In: {
            // The item sits below the container; the result replaces the item and the container is
            // popped.
            bool r = ops::contains(sp[-1], sp[-2]);
            sp[-2].setBool(r);
            *--sp = Value();
            NEXT();
        }
        L_Jump:
            // Jump targets are indexes into the current function's code.
            pc = fn->code.data() + ins->a;
            NEXT();
        L_JumpIfFalse:
            // Pops the condition; Null, or text that is neither a truth value nor a number, raises
            // in condition.
            --sp;
            if (!condition(*sp))
                pc = fn->code.data() + ins->a;
            *sp = Value();
            NEXT();
        L_JumpIfTrue:
            --sp;
            if (condition(*sp))
                pc = fn->code.data() + ins->a;
            *sp = Value();
            NEXT();
        // Short-circuit: a false left side stays on the stack as the whole result and control
        // jumps past the right side; otherwise it is popped and the right side follows.
        L_AndShort:
            if (!condition(sp[-1]))
                pc = fn->code.data() + ins->a;
            else
                *--sp = Value();
            NEXT();
        // Works like AndShort, except that a true left side is kept as the result.
        L_OrShort:
            if (condition(sp[-1]))
                pc = fn->code.data() + ins->a;
            else
                *--sp = Value();
            NEXT();
        // The b arguments already on the stack become the callee's first slots. Its other slots
        // come from kept, where this function's last Return saved them, so they keep their values
        // from one call to the next; only the result slot is reset to its initial value. The room
        // check counts the callee's slots, its stack depth and 8 spare.
        L_Call: {
            Function *callee = &program.functions[std::size_t(ins->a)];
            Value *new_base = sp - ins->b;
            if (frames_.size() >= std::size_t(kMaxCallDepth)
                || new_base + callee->slot_count + callee->max_stack + 8 >= stack_end)
                throw RuntimeError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
            if (new_base + callee->slot_count + callee->max_stack + 8 > stack_built_)
                buildStackTo(new_base + callee->slot_count + callee->max_stack + 8);
            for (int i = ins->b; i < callee->slot_count; ++i)
                new_base[i] = callee->kept[std::size_t(i)];
            if (callee->result_slot >= 0)
                new_base[callee->result_slot] = callee->initial[std::size_t(callee->result_slot)];
            // pc already points past the Call, and c records whether Return drops the arguments.
            frames_.push_back(Frame{fn, pc, base, position, ins->c != 0});
            // active counts the function's unfinished calls; clearStack and the error unwinding
            // bring it back down.
            ++callee->active;
            fn = callee;
            base = new_base;
            sp = base + callee->slot_count;
            pc = callee->code.data();
            NEXT();
        }
        // The result moves to base[-1], the slot just below the arguments. Non-parameter slots are
        // saved into kept for the next call. The stack is then cleared down to base, or down to
        // the end of the parameters when the frame keeps its arguments, and sp stays there for the
        // caller.
        L_Return: {
            if (fn->result_slot >= 0)
                base[-1] = std::move(base[fn->result_slot]);
            for (int i = fn->param_count; i < fn->slot_count; ++i)
                fn->kept[std::size_t(i)] = std::move(base[i]);
            // Copied, because pop_back destroys the entry.
            Frame frame = frames_.back();
            Value *params_end = frame.drop_arguments ? base : base + fn->param_count;
            while (sp > params_end)
                *--sp = Value();
            --fn->active;
            frames_.pop_back();
            fn = frame.function;
            pc = frame.return_pc;
            base = frame.base;
            position = frame.position;
            NEXT();
        }
        // Natives see their b arguments in place on the stack, and the result goes into the slot
        // below the first. When c is set the arguments are popped afterwards; otherwise they stay
        // for the instructions that follow.
        L_CallNative: {
            const NativeRoutine &routine = natives[std::size_t(ins->a)];
            Value *args = sp - ins->b;
            args[-1] = routine.call(args, ins->b);
            if (ins->c)
                while (sp > args)
                    *--sp = Value();
            NEXT();
        }
        // Ends the run without an error.
        L_Halt:
            goto finished;
        // The container sits below its b indexes and the result replaces it. The fast path serves
        // a one-dimensional array with an in-range Integer index. There the element is copied
        // before the assignment, because overwriting the container's slot may release the last
        // reference to the box that holds the element.
        L_IndexGet: {
            Value *indexes = sp - ins->b;
            if (ins->b == 1) {
                if (const Value *element = plainElement(indexes[-1], indexes[0])) {
                    indexes[-1] = Value(*element); // a copy first: the element belongs to the container
                    *--sp = Value();
                    NEXT();
                }
            }
            {
                // The result is taken before the indexes and the container are cleared, since its
                // source lives in the container's box.
                Value result = indexValue(indexes[-1], indexes, ins->b);
                while (sp > indexes)
                    *--sp = Value();
                sp[-1] = std::move(result);
            }
            NEXT();
        }
        // The container is read in place from a local (c set) or a global variable, never copied
        // onto the stack; the element replaces the index on top.
        L_IndexGetVar: {
            const Value &container = ins->c ? base[ins->a] : global[ins->a];
            if (const Value *element = plainElement(container, sp[-1])) {
                sp[-1] = *element;
            } else {
                Value result = indexValue(container, sp - 1, 1);
                sp[-1] = std::move(result);
            }
            NEXT();
        }
// The variable of a fused instruction: local when `c` has kVarLocal.
#define VARIABLE(index) ((ins->c & kVarLocal) ? base[index] : global[index])
        // An Integer constant that keeps its value under the variable's conversion is stored
        // directly; anything else goes through storeInto with a copy of the constant.
        L_StoreConst: {
            Value &target = VARIABLE(ins->a);
            const Value &k = constants[ins->b];
            if (k.kind() == ValueKind::Integer && integerKeeps(k.rawInt(), Conv(ins->c & 0x0f)))
                target.setInt(k.rawInt());
            else
                storeInto(target, Value(k), ins->c & 0x0f);
            NEXT();
        }
        // The source is chosen by flags in c: a stack value d places below the top, a local or a
        // global. It is copied, not popped, and stored with the conversion in the low four bits of
        // c.
        L_CopyVar: {
            Value value = (ins->c & kSourceStack)   ? sp[-1 - ins->d]
                          : (ins->c & kSourceLocal) ? base[ins->d]
                                                    : global[ins->d];
            storeInto(VARIABLE(ins->a), std::move(value), ins->c & 0x0f);
            NEXT();
        }
        // Compares variable d with constant b without touching the stack. The low three bits of c
        // choose the comparison, and the jump to a is taken when the result matches the kJumpWhen
        // flag.
        L_JumpVarK: {
            const Value &a = VARIABLE(ins->d);
            const Value &b = constants[ins->b];
            auto how = ops::Compare(ins->c & 0x07);
            bool r = plainNumbers(a, b) ? orderMeets(plainOrder(a, b), how) : ops::compare(a, b, how);
            if (r == ((ins->c & kJumpWhen) != 0))
                pc = fn->code.data() + ins->a;
            NEXT();
        }
        // Pushes a copy of variable d and adds or subtracts constant a on the copy; the variable
        // keeps its value.
        L_LoadArithK:
            *sp++ = VARIABLE(ins->d);
            if (ins->c & kSubtract)
                subtractInPlace(sp[-1], constants[ins->a]);
            else
                addInPlace(sp[-1], constants[ins->a]);
            NEXT();
#undef VARIABLE
// The top op= constant a, in place.
#define IN_PLACE_K(name, function)                                                                 \
    L_##name##K:                                                                                   \
        function(sp[-1], constants[ins->a]);                                                       \
        NEXT();
        IN_PLACE_K(Multiply, multiplyInPlace)
        IN_PLACE_K(Divide, divideInPlace)
        IN_PLACE_K(IntDivide, intDivideInPlace)
        IN_PLACE_K(Modulo, moduloInPlace)
        IN_PLACE_K(Concat, concatInPlace)
#undef IN_PLACE_K
        L_IndexSetLocal:
        // The stack holds the b indexes, then the value on top, and the target is variable a. The
        // fast path writes straight into the element only when the array is not shared, so no
        // other holder sees the change; otherwise storeIndexed detaches it first.
        L_IndexSetGlobal: {
            Value &target = ins->op == Op::IndexSetLocal ? base[ins->a] : global[ins->a];
            Value *indexes = sp - ins->b - 1;
            if (ins->b == 1 && target.isArray() && target.rawArray().refs == 1) { // not shared: no copy first
                if (Value *element = plainElement(target, indexes[0])) {
                    *element = std::move(sp[-1]);
                    sp[-2] = Value();
                    sp -= 2;
                    NEXT();
                }
            }
            // The value is moved out, and the loop then clears the indexes and the moved-from
            // value slot.
            storeIndexed(target, indexes, ins->b, std::move(sp[-1]));
            while (sp > indexes)
                *--sp = Value();
            NEXT();
        }
        // A fused a[index] = value with no stack use. The index operand comes from b, with its
        // source in the low two bits of c, and the value comes from d, with its source in the next
        // two bits; the target is variable a.
        L_IndexStoreVar: {
// an operand of IndexStoreVar: `source` is one of kOperand*
#define OPERAND(index, source)                                                                     \
    (((source) & 3) == kOperandLocal ? base[index] : ((source) & 3) == kOperandConst ? constants[index] : global[index])
            Value &target = (ins->c & kVarLocal) ? base[ins->a] : global[ins->a];
            // copied before the array is tested for sharing: `a[i] = a` shares it
            Value value = OPERAND(ins->d, ins->c >> 2);
            const Value &index = OPERAND(ins->b, ins->c);
            if (target.isArray() && target.rawArray().refs == 1) {
                if (Value *element = plainElement(target, index)) {
                    *element = std::move(value);
                    NEXT();
                }
            }
            {
                Value index_copy = index; // the index may be the array itself
                storeIndexed(target, &index_copy, 1, std::move(value));
            }
            NEXT();
#undef OPERAND
        }
        // The b values are moved off the stack into a vector, and their slots are cleared before
        // fromList, which reports the allocation and may raise; the new list is then pushed.
        L_MakeList: {
            Value *items = sp - ins->b;
            {
                std::vector<Value> list(std::make_move_iterator(items), std::make_move_iterator(sp));
                while (sp > items)
                    *--sp = Value();
                *sp++ = Value::fromList(std::move(list));
            }
            NEXT();
        }
        // The dimensions are the b values on the stack. makeArray may raise before they are
        // popped, and the handler path or the end-of-run cleanup then clears them. The new array
        // replaces variable a, releasing its old value.
        L_DimLocal:
        L_DimGlobal: {
            Value *dims = sp - ins->b;
            {
                Value array = makeArray(dims, ins->b);
                while (sp > dims)
                    *--sp = Value();
                (ins->op == Op::DimLocal ? base[ins->a] : global[ins->a]) = std::move(array);
            }
            NEXT();
        }
// The loop variable receives the counter; `pc` is at the ForVar operand.
#define ASSIGN_LOOP_VARIABLE(counter)                                                              \
    storeInto(pc->b ? base[pc->a] : global[pc->a], Value(counter), pc->c)
        // Counter, limit and step occupy three local slots starting at b. A finished loop jumps to
        // a. A running one assigns the counter to the loop variable named by the following ForVar
        // instruction (index a, b set for local, conversion c) and steps over it.
        L_ForTest:
            if (!forContinues(base[ins->b], base[ins->b + 1], base[ins->b + 2])) {
                pc = fn->code.data() + ins->a;
                NEXT();
            }
            ASSIGN_LOOP_VARIABLE(base[ins->b]);
            ++pc;
            NEXT();
        // Carries operands only; the loop handlers step over it.
        L_ForVar:
            NEXT();
        // Jumps back to the body at a while the loop goes on, and otherwise steps over the ForVar.
        // All-Integer loops advance in place, and an Int32 loop variable takes the counter
        // directly when it fits. Other kinds use forAdvance and forContinues.
        L_ForNext: {
            Value &counter = base[ins->b];
            const Value &limit = base[ins->b + 1];
            const Value &step = base[ins->b + 2];
            if (counter.kind() == ValueKind::Integer && limit.kind() == ValueKind::Integer
                && step.kind() == ValueKind::Integer) {
                std::int64_t next;
                if (__builtin_add_overflow(counter.rawInt(), step.rawInt(), &next)) {
                    ++pc; // the counter cannot pass the limit: the loop ends
                    NEXT();
                }
                counter.setInt(next);
                if (step.rawInt() < 0 ? next >= limit.rawInt() : next <= limit.rawInt()) {
                    Value &variable = pc->b ? base[pc->a] : global[pc->a];
                    if (pc->c == std::uint8_t(Conv::Int32) && next == std::int32_t(next))
                        variable.setInt(next);
                    else
                        ASSIGN_LOOP_VARIABLE(counter);
                    pc = fn->code.data() + ins->a;
                    if (pc->op == Op::Line) { // the body's first statement: one dispatch less per round
                        ins = pc++;
                        STATEMENT(ins);
                    }
                } else {
                    ++pc;
                }
                NEXT();
            }
            // May raise: the general add raises for an overflowing Integer counter when the limit
            // is not an Integer.
            forAdvance(counter, step);
            if (forContinues(counter, limit, step)) {
                ASSIGN_LOOP_VARIABLE(counter);
                pc = fn->code.data() + ins->a;
            } else {
                ++pc;
            }
            NEXT();
        }
        // Records where to resume (a), whether it is a Finally block, the call depth and the stack
        // level to return to.
        L_TryCatch:
        L_TryFinally:
            handlers_.push_back(Handler{ins->op == Op::TryFinally, ins->a, frames_.size(), sp});
            NEXT();
        // Reached at the normal end of the protected block.
        L_PopHandler:
            handlers_.pop_back();
            NEXT();
        // A Finally block entered without an error still gets an entry, so EndFinally always has
        // one to take.
        L_MarkNormal:
            pending_.push_back(Pending{});
            NEXT();
        // Takes the outcome of the innermost Finally block. An error stored by the handler path is
        // raised again with its original position; otherwise execution goes on.
        L_EndFinally: {
            {
                Pending p = std::move(pending_.back());
                pending_.pop_back();
                if (p.has_error)
                    throw Reraise{std::move(p.error)};
            }
            NEXT();
        }
#undef NEXT
#undef COMPARE
#undef COMPARE_K
#undef JUMP_UNLESS_K
#undef BINARY
#undef IN_PLACE
#undef ASSIGN_LOOP_VARIABLE
#undef STATEMENT
        } catch (const RuntimeError &e) {
            // The position is that of the last statement started, which may lie in a called
            // function.
            outcome = RunError{e.message(), e.className(), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        } catch (const Reraise &r) {
            outcome = r.error;
        } catch (const std::bad_alloc &) {
            // Failed allocations become the same Out of memory error the memory checks raise, so a
            // Catch block can handle them.
            outcome = RunError{QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        } catch (const std::exception &e) {
            outcome = RunError{QString::fromUtf8(e.what()), QStringLiteral("Exception"), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        }
        // An error: continue at the innermost handler, or end the run.
        if (handlers_.empty())
            break;
        // Unwinds to the handler's call depth, restoring each caller's state and lowering the
        // active count of each abandoned function.
        Handler h = handlers_.back();
        handlers_.pop_back();
        while (frames_.size() > h.frame_count) {
            --fn->active;
            Frame frame = frames_.back();
            frames_.pop_back();
            fn = frame.function;
            pc = frame.return_pc;
            base = frame.base;
            position = frame.position;
        }
        // values above the handler's stack level belong to abandoned statements and frames
        for (Value *p = h.sp; p < sp; ++p)
            *p = Value();
        // The stack and pc return to where the Try began, in the function the unwinding restored.
        sp = h.sp;
        pc = fn->code.data() + h.target;
        // A Finally block receives the error as pending, for its EndFinally to raise again; a
        // Catch block receives the message and class name in two reserved globals.
        if (h.is_finally) {
            pending_.push_back(Pending{true, *outcome});
        } else {
            global[kExceptionMessageGlobal] = Value(outcome->message);
            global[kExceptionClassNameGlobal] = Value(outcome->class_name);
        }
        // Cleared so the next pass runs as if no error had happened; an error with no handler left
        // broke out of the loop with outcome still set.
        outcome.reset();
    }
// Halt, termination and an unhandled error all end here; a run whose outcome is still unset has
// succeeded.
finished:
    clearStack();
    frames_.clear();
    handlers_.clear();
    pending_.clear();
    return outcome;
}

} // namespace px::basic
