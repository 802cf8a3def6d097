// The compiled form of a program: one instruction list per procedure over a value stack.
#pragma once

#include "script/basic/error.h"
#include "script/basic/value.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace px::basic {

// Static types of the compile-time checks.
enum class SType : std::uint8_t { Integer, Int64, Float, Boolean, String, Char, Variant, Array, None };

QString staticTypeName(SType t);

// Conversion applied when a value is stored into a typed variable.
enum class Conv : std::uint8_t { None, Int32, Int64, Real, Boolean, Text };

Conv conversionFor(SType t);
Value defaultValueFor(SType t);
Value convertForStore(Value v, Conv conv);

enum class Op : std::uint8_t {
    Line,          // a = statement position index: line callback, terminate check
    PushConst,     // a = constant index
    PushNull,
    PushEmpty,
    LoadLocal,     // a = slot
    LoadGlobal,    // a = global index
    StoreLocal,    // a = slot, c = Conv
    StoreGlobal,   // a = global index, c = Conv
    AppendLocal,   // a = slot, c = Conv, b = 1 for `&`, 0 for `+`: target = target op popped value
    AppendGlobal,
    AppendConstLocal,  // a = slot, b = constant index, c = Conv | kAppendConcat for `&`
    AppendConstGlobal,
    LoadStack,     // a = distance below the top (0 = top): push a copy
    Pop,
    Drop,          // a = count
    AddK, SubtractK, EqualK, NotEqualK, LessK, GreaterK, LessEqualK, GreaterEqualK, // a = constant right operand
    Add, Subtract, Multiply, Divide, IntDivide, Modulo, Concat, And, Or, Xor, Negate, Not,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, In,
    Jump,          // a = target
    JumpIfFalse,   // a = target; pops a condition
    JumpIfTrue,
    AndShort,      // a = target; top False: jump keeping it, else pop
    OrShort,       // a = target; top True: jump keeping it, else pop
    Call,          // a = function index, b = argument count, c = 1: drop the arguments on return
    CallNative,    // a = native index, b = argument count, c = 1: drop the arguments after the call
    Return,
    Halt,
    IndexGet,      // b = index count: pops container and indexes
    IndexSetLocal, // a = slot, b = index count: pops indexes and the value
    IndexSetGlobal,
    MakeList,      // b = element count
    DimLocal,      // a = slot, b = dimension count
    DimGlobal,
    ForTest,       // a = exit target, b = counter slot (limit b+1, step b+2); a ForVar follows
    ForNext,       // a = body target, b = counter slot; a ForVar follows
    ForVar,        // operand of ForTest/ForNext: the loop variable (a = index, b = 1 local, c = Conv)
    TryCatch,      // a = handler target
    TryFinally,    // a = finally target
    PopHandler,
    MarkNormal,    // entering a Finally block without a pending error
    EndFinally,    // re-raises a pending error
    Nop,
    // a comparison with a constant fused with the jump of an If or While: a = target,
    // b = constant; pops the left operand and jumps when the comparison is false
    JumpUnlessEqualK, JumpUnlessNotEqualK, JumpUnlessLessK, JumpUnlessGreaterK, JumpUnlessLessEqualK,
    JumpUnlessGreaterEqualK,
    IndexGetVar,   // a = variable, c = 1 local / 0 global: replaces the top (one index) by the element
    // fused forms of the commonest statement shapes (kVarLocal marks a local variable in c)
    StoreConst,    // a = variable, b = constant, c = Conv | kVarLocal: variable = constant
    CopyVar,       // a = variable, d = source, c = Conv | kVarLocal | kSourceLocal: variable = source;
                   // with kSourceStack, d is a distance below the top as in LoadStack
    JumpVarK,      // a = target, b = constant, d = variable, c = ops::Compare | kVarLocal | kJumpWhen:
                   // jumps when (variable <compare> constant) equals the kJumpWhen bit
    MultiplyK, DivideK, IntDivideK, ModuloK, ConcatK, // a = constant right operand
    LoadArithK,    // d = variable, a = constant, c = kVarLocal | kSubtract: pushes variable + (or -) constant
    IndexStoreVar, // a = array variable, b = index, d = value, c = kVarLocal | index source |
                   // value source << 2 (kOperand*): a[index] = value with both read in place
    Count, // number of operations
};

inline constexpr int kAppendConcat = 0x10;
inline constexpr int kVarLocal = 0x40;
inline constexpr int kSourceLocal = 0x20;
inline constexpr int kJumpWhen = 0x10;
inline constexpr int kSourceStack = 0x80;
inline constexpr int kSubtract = 0x01;
// where an operand of IndexStoreVar is read from
inline constexpr int kOperandGlobal = 0;
inline constexpr int kOperandLocal = 1;
inline constexpr int kOperandConst = 2;

struct Instr {
    Op op;
    std::uint8_t c = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t d = 0;
};

struct Function {
    QString name;
    bool is_function = false;
    int param_count = 0;
    int slot_count = 0;          // parameters + locals + hidden temporaries
    int result_slot = -1;
    int max_stack = 0;           // operand stack depth above the slots
    std::vector<Instr> code;
    std::vector<Value> initial;  // per slot: value at the first call (typed defaults)
    std::vector<Conv> slot_conv; // per slot
    std::vector<Value> kept;     // locals kept from the last call
    std::vector<bool> by_ref;    // per parameter
    std::vector<SType> param_types;
    std::vector<Value> defaults; // per parameter; Empty when required
    std::vector<bool> has_default;
    SType result_type = SType::Variant;
    int active = 0;              // calls of this function now running
};

// A library or host routine: called with its arguments in place (by-reference ones may be
// written), returns the result.
struct NativeRoutine {
    QString name;
    bool is_function = false;
    std::vector<SType> param_types;
    std::vector<bool> by_ref;
    std::vector<bool> has_default;
    std::vector<Value> defaults;
    SType result_type = SType::None;
    std::function<Value(Value *args, int count)> call;
};

struct CompiledProgram {
    std::vector<Function> functions; // 0 is the main program
    std::vector<Value> constants;
    std::vector<SourcePos> positions; // statement positions, indexed by Op::Line
    std::vector<QString> global_names;
    std::vector<SType> global_types;
    std::vector<Value> global_initial;
    std::vector<QString> unit_names;
    std::vector<CompileWarning> warnings; // in source order
};

} // namespace px::basic
