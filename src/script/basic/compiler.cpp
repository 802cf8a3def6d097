/*
 * Compiles a parsed program into stack-machine code. `run()` first registers every Sub and
 * Function definition, so calls can come before definitions in the source. It then compiles the
 * main body into function 0 and each procedure into its own `Function` when its definition
 * statement is reached. Each expression returns a static `SType`, which the type checks (`family`,
 * `operandsCompatible`, `assignable`, `binaryType`) use to reject bad operations during
 * compilation. Every instruction goes through `put()`, which tracks the simulated stack depth.
 * Several peephole fusions rewrite the last few instructions, and `last_label_` stops them from
 * merging across a jump target. Undeclared names become Variant globals, and any that are read but
 * never assigned produce warnings sorted by position.
 */
#include "script/basic/compiler.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <tuple>

namespace px::basic {

// Gives the type name used in error messages. Float is reported as "Extended", and both Variant
// and None are reported as "Variant", so a missing type reads like an untyped declaration.
QString staticTypeName(SType t)
{
    switch (t) {
    case SType::Integer: return QStringLiteral("Integer");
    case SType::Int64: return QStringLiteral("Int64");
    case SType::Float: return QStringLiteral("Extended");
    case SType::Boolean: return QStringLiteral("Boolean");
    case SType::String: return QStringLiteral("String");
    case SType::Char: return QStringLiteral("Char");
    case SType::Array: return QStringLiteral("Array");
    case SType::Variant:
    case SType::None: return QStringLiteral("Variant");
    }
    return {};
}

// Chooses the store-time conversion for a slot or global of type t. Char shares Text with String,
// and Variant, Array and None convert nothing, so any value can be stored in them.
Conv conversionFor(SType t)
{
    switch (t) {
    case SType::Integer: return Conv::Int32;
    case SType::Int64: return Conv::Int64;
    case SType::Float: return Conv::Real;
    case SType::Boolean: return Conv::Boolean;
    case SType::String:
    case SType::Char: return Conv::Text;
    default: return Conv::None;
    }
}

// Gives the starting value of a slot or global of static type t. Integer and Int64 both start as
// `Value(0)`, Char starts as an empty string like String, and every other type (Variant, Array,
// None) starts as Null.
Value defaultValueFor(SType t)
{
    switch (t) {
    case SType::Integer:
    case SType::Int64: return Value(0);
    case SType::Float: return Value(0.0);
    case SType::Boolean: return Value(false);
    case SType::String:
    case SType::Char: return Value(QString(QLatin1String("")));
    default: return Value::null();
    }
}

// Returns v unchanged when it already has the kind the conversion targets, and converts it
// otherwise. For Int32, an Integer value is kept only when its raw value survives a round trip
// through `int32_t`, so 5 is kept but 2^32 + 1 is replaced by `toInt32()` widened to 64 bits. Real
// also keeps Date values, so a date stored into a Float variable stays a date.
Value convertForStore(Value v, Conv conv)
{
    switch (conv) {
    case Conv::None: return v;
    case Conv::Int32: return v.kind() == ValueKind::Integer && v.rawInt() == std::int32_t(v.rawInt()) ? v : Value(std::int64_t(v.toInt32()));
    case Conv::Int64: return v.kind() == ValueKind::Integer ? v : Value(v.toInt64());
    case Conv::Real: return v.kind() == ValueKind::Double || v.kind() == ValueKind::Date ? v : Value(v.toDouble());
    case Conv::Boolean: return v.kind() == ValueKind::Boolean ? v : Value(v.toBool());
    case Conv::Text: return v.isString() ? v : Value(v.toStrictText());
    }
    return v;
}

// Matches type names case-insensitively, because the name is upper-cased before the lookup.
// Several aliases map to one `SType`; for example, BYTE, WORD and CARDINAL all become Integer, and
// the date and time names become Float. On an unknown name it returns false and leaves `out`
// untouched.
bool staticTypeFromName(const QString &name, SType &out)
{
    // The table is built once, on the first call, and shared by every later lookup.
    static const QHash<QString, SType> names = {
        {QStringLiteral("INTEGER"), SType::Integer}, {QStringLiteral("LONGINT"), SType::Integer},
        {QStringLiteral("CARDINAL"), SType::Integer}, {QStringLiteral("BYTE"), SType::Integer},
        {QStringLiteral("WORD"), SType::Integer}, {QStringLiteral("TCOLOR"), SType::Integer},
        {QStringLiteral("TALPHACOLOR"), SType::Integer}, {QStringLiteral("INT64"), SType::Int64},
        {QStringLiteral("DOUBLE"), SType::Float}, {QStringLiteral("SINGLE"), SType::Float},
        {QStringLiteral("REAL"), SType::Float}, {QStringLiteral("EXTENDED"), SType::Float},
        {QStringLiteral("CURRENCY"), SType::Float}, {QStringLiteral("DECIMAL"), SType::Float},
        {QStringLiteral("TDATETIME"), SType::Float}, {QStringLiteral("TDATE"), SType::Float},
        {QStringLiteral("TTIME"), SType::Float}, {QStringLiteral("BOOLEAN"), SType::Boolean},
        {QStringLiteral("STRING"), SType::String}, {QStringLiteral("CHAR"), SType::Char},
        {QStringLiteral("VARIANT"), SType::Variant}, {QStringLiteral("POINTER"), SType::Variant},
        {QStringLiteral("ARRAY"), SType::Array},
    };
    auto it = names.constFind(name.toUpper());
    if (it == names.constEnd())
        return false;
    out = *it;
    return true;
}

namespace {

// Integer and Int64 check alike; Char checks like String.
SType family(SType t)
{
    if (t == SType::Int64)
        return SType::Integer;
    if (t == SType::Char)
        return SType::String;
    // None counts as Variant for checking, so a Sub's missing result type is accepted wherever a
    // Variant would be.
    if (t == SType::None)
        return SType::Variant;
    return t;
}

// Decides whether two static types may meet in an operator, after folding Int64 into Integer and
// Char into String. Variant on either side matches anything, and Integer and Float mix freely.
// Otherwise the two families must be equal. For example, Char with String gives true, but Boolean
// with Integer gives false.
bool operandsCompatible(SType left, SType right)
{
    SType l = family(left), r = family(right);
    if (l == SType::Variant || r == SType::Variant)
        return true;
    switch (l) {
    case SType::Integer:
    case SType::Float: return r == SType::Integer || r == SType::Float;
    default: return l == r;
    }
}

// Checks a value against a target like `operandsCompatible`, but forbids narrowing: a Float value
// into an Integer or Int64 target is rejected, while an Integer value into a Float target is
// accepted.
bool assignable(SType target, SType value)
{
    if (!operandsCompatible(target, value))
        return false;
    return !(family(target) == SType::Integer && family(value) == SType::Float);
}

// Lists the operator tokens whose result is Boolean. `Tok::Identifier` is the `In` operator, and
// `Is` is treated like `=`.
bool isComparison(Tok op)
{
    switch (op) {
    case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::Greater: case Tok::LessEqual:
    case Tok::GreaterEqual: case Tok::KwIs: case Tok::Identifier:
        return true;
    default:
        return false;
    }
}

// Holds the result of resolving one name. What `index` refers to depends on `kind`: a slot in the
// current function for Local, a global index for Global, a function index for Proc, a native index
// for Native, and a constant index for Constant. For Proc and Native, `type` is the routine's
// result type. `is_param` is set only for locals in the parameter slots. `kind` stays None when
// nothing matched.
struct Symbol {
    enum Kind { None, Local, Global, Proc, Native, Constant } kind = None;
    int index = -1;
    SType type = SType::Variant;
    bool is_param = false;
};

// A global declared by its first use; reading one that nothing ever assigns is an error.
struct Implicit {
    // The global's index in the global arrays. `read` and `written` are set by `noteRead` and
    // `noteWritten`, and `first_read` is the position where the warning is reported.
    int global = -1;
    bool read = false;
    bool written = false;
    SourcePos first_read;
    QString name; // as written at the first read
};

// `try_depth` counts the Try blocks already open when the loop began, so Break and Continue unwind
// only the ones opened inside the loop. `breaks` and `continues` hold positions of Jump
// instructions whose targets are filled in by `endLoop`.
struct LoopContext {
    std::size_t try_depth = 0;
    std::vector<std::size_t> breaks;
    std::vector<std::size_t> continues;
};

// `finally_block` points into the AST so an early exit can compile that Finally body again at the
// exit point.
struct TryContext {
    bool is_finally = false;
    const Block *finally_block = nullptr;
};

// Compile state for one function. `locals` maps upper-cased names to slots, `slot_types` is
// indexed by slot, `depth` is the simulated stack height that feeds `max_stack`, and `loops` and
// `tries` are stacks of the enclosing constructs. Each procedure gets a fresh `Scope`, so none of
// this leaks between functions.
struct Scope {
    int function_index = 0;
    bool in_proc = false;
    QHash<QString, int> locals;
    std::vector<SType> slot_types;
    int depth = 0;
    std::vector<LoopContext> loops;
    std::vector<TryContext> tries;
};

// A one-shot compiler: construct it, call `run()` once, and the result is moved out. `in_` is held
// by reference, so the input must outlive the compiler.
class Compiler {
public:
    // Builds the name tables from the input. At least one unit name is always present. For
    // natives, the first entry with a given upper-cased name wins; for constants, a later
    // duplicate replaces an earlier one. The two exception globals are added first, at indexes 0
    // and 1, as Strings. Host variables become Variant globals unless their name is already taken.
    explicit Compiler(const CompileInput &input) : in_(input)
    {
        out_.unit_names = input.unit_names;
        if (out_.unit_names.empty())
            out_.unit_names.push_back(QString());
        for (std::size_t i = 0; i < input.natives->size(); ++i)
            if (!native_index_.contains((*input.natives)[i].name.toUpper()))
                native_index_.insert((*input.natives)[i].name.toUpper(), int(i));
        for (std::size_t i = 0; i < input.constants->size(); ++i)
            constant_index_.insert((*input.constants)[i].name.toUpper(), int(i));
        addGlobal(QStringLiteral("ExceptionMessage"), SType::String);
        addGlobal(QStringLiteral("ExceptionClassName"), SType::String);
        for (const QString &name : input.host_variables)
            if (!global_index_.contains(name.toUpper()))
                addGlobal(name, SType::Variant);
    }

    // Function 0 is the main program. `registerProcs` runs before any statement, so procedure
    // calls resolve no matter where the definition appears. Each top-level statement's AST node is
    // released right after it is compiled; nothing compiled later refers to it. The main code ends
    // with Halt, and the implicit-global warnings are gathered only at the end, once every write
    // in the program has been seen.
    CompiledProgram run()
    {
        Function main;
        main.name = QStringLiteral("main");
        out_.functions.push_back(std::move(main));
        registerProcs(in_.program->body);
        Scope scope;
        scope.function_index = 0;
        scope_ = &scope;
        for (StmtPtr &statement : in_.program->body) {
            compileStatement(*statement);
            statement.reset();
        }
        put(Op::Halt);
        finishFunction(scope);
        checkImplicitReads();
        return std::move(out_);
    }

private:
    // --- declarations -------------------------------------------------------------------

    int addGlobal(const QString &name, SType type)
    {
        // Appends to the three parallel global arrays, so a global's index is its position in
        // them. `global_index_.insert` replaces any earlier mapping for the same upper-cased name.
        int index = int(out_.global_names.size());
        out_.global_names.push_back(name);
        out_.global_types.push_back(type);
        out_.global_initial.push_back(defaultValueFor(type));
        global_index_.insert(name.toUpper(), index);
        return index;
    }

    // An empty type name means an untyped declaration, which is Variant. An unknown name is
    // reported through `raiseAt` at the position of the type.
    SType typeFromName(const QString &name, SourcePos pos)
    {
        if (name.isEmpty())
            return SType::Variant;
        SType t;
        if (!staticTypeFromName(name, t))
            raiseAt(pos, QStringLiteral("Unknown type: '%1'").arg(name));
        return t;
    }

    Function &fn() { return out_.functions[std::size_t(scope_->function_index)]; }

    // Slots are numbered in order within a function, and `initial`, `slot_conv` and `slot_types`
    // grow alongside them. Slots without a name are temporaries that `lookup` never finds.
    // Temporaries are never reused, so each `addTemp` raises `slot_count` by one.
    int addSlot(Scope &scope, SType type, const QString &upper_name = QString())
    {
        Function &f = out_.functions[std::size_t(scope.function_index)];
        int slot = f.slot_count++;
        f.initial.push_back(defaultValueFor(type));
        f.slot_conv.push_back(conversionFor(type));
        scope.slot_types.push_back(type);
        if (!upper_name.isEmpty())
            scope.locals.insert(upper_name, slot);
        return slot;
    }

    int addTemp() { return addSlot(*scope_, SType::Variant); }

    // A default parameter value: a constant expression (literals, the standard constants and
    // operators over them) folded now with the run-time operators.
    Value constantValue(const Expr &e, int depth = 0)
    {
        // Limits nesting to 400 levels, so a deeply nested default cannot exhaust the compiler's
        // own stack.
        if (depth > 400)
            raiseAt(e.pos, QStringLiteral("Expression too complex"));
        try {
            switch (e.kind) {
            case ExprKind::Integer: return Value(e.integer);
            case ExprKind::Real: return Value(e.real);
            case ExprKind::String: return Value(e.text);
            case ExprKind::Unary: {
                Value v = constantValue(*e.operands[0], depth + 1);
                // Minus negates the value, and any other unary operator folds as logical Not. For
                // example, `-2 * 3` folds to -6.
                return e.op == Tok::Minus ? ops::negate(v) : ops::logicalNot(v);
            }
            case ExprKind::Binary: {
                // `x In [..]` with a set literal has no fold and falls through to the error below.
                if (e.operands[1]->kind == ExprKind::Set)
                    break;
                Value l = constantValue(*e.operands[0], depth + 1);
                Value r = constantValue(*e.operands[1], depth + 1);
                if (std::optional<Value> v = foldBinary(e.op, l, r))
                    return *v;
                break;
            }
            case ExprKind::Designator:
                // Only a bare standard constant name folds; variables, calls and indexed names are
                // rejected.
                if (e.selectors.empty()) {
                    auto it = constant_index_.constFind(e.text.toUpper());
                    if (it != constant_index_.constEnd())
                        return (*in_.constants)[std::size_t(*it)].value;
                }
                break;
            default: break;
            }
        } catch (const RuntimeError &error) {
            raiseAt(e.pos, error.message()); // e.g. a division by zero in the default
        }
        raiseAt(e.pos, QStringLiteral("Constant expression expected"));
    }

    // Evaluates one binary operator with the same run-time operations the program would use, and
    // returns nothing for operators that have no fold. For `In` (`Tok::Identifier`),
    // `ops::contains` takes the set first and the tested value second.
    static std::optional<Value> foldBinary(Tok op, const Value &l, const Value &r)
    {
        switch (op) {
        case Tok::Plus: return ops::add(l, r);
        case Tok::Minus: return ops::subtract(l, r);
        case Tok::Star: return ops::multiply(l, r);
        case Tok::Slash: return ops::divide(l, r);
        case Tok::Backslash: return ops::intDivide(l, r);
        case Tok::KwMod: return ops::modulo(l, r);
        case Tok::Ampersand: return ops::concat(l, r);
        case Tok::KwAnd: return ops::logicalAnd(l, r);
        case Tok::KwOr: return ops::logicalOr(l, r);
        case Tok::KwXor: return ops::logicalXor(l, r);
        case Tok::Equal:
        case Tok::KwIs: return Value(ops::compare(l, r, ops::Compare::Equal));
        case Tok::NotEqual: return Value(ops::compare(l, r, ops::Compare::NotEqual));
        case Tok::Less: return Value(ops::compare(l, r, ops::Compare::Less));
        case Tok::Greater: return Value(ops::compare(l, r, ops::Compare::Greater));
        case Tok::LessEqual: return Value(ops::compare(l, r, ops::Compare::LessEqual));
        case Tok::GreaterEqual: return Value(ops::compare(l, r, ops::Compare::GreaterEqual));
        case Tok::Identifier: return Value(ops::contains(r, l));
        default: return std::nullopt;
        }
    }

    // Sub and Function definitions are known before any statement is compiled.
    void registerProcs(const Block &block)
    {
        for (const StmtPtr &s : block) {
            if (s->kind == StmtKind::Proc) {
                const ProcDef &p = *s->proc;
                QString upper = p.name.toUpper();
                if (proc_index_.contains(upper) || global_index_.contains(upper))
                    raiseAt(p.pos, QStringLiteral("Identifier redeclared: '%1'").arg(p.name));
                Function f;
                f.name = p.name;
                f.is_function = p.is_function;
                f.param_count = int(p.params.size());
                for (const Param &param : p.params) {
                    f.param_types.push_back(typeFromName(param.type_name, param.type_pos));
                    f.by_ref.push_back(param.by_ref);
                    f.has_default.push_back(param.default_value != nullptr);
                    f.defaults.push_back(param.default_value ? constantValue(*param.default_value) : Value());
                }
                f.result_type = p.is_function ? typeFromName(p.result_type, p.result_type_pos) : SType::None;
                proc_index_.insert(upper, int(out_.functions.size()));
                proc_defs_.insert(&p, int(out_.functions.size()));
                out_.functions.push_back(std::move(f));
                registerProcs(p.body);
            }
            for (const Block &b : s->blocks)
                registerProcs(b);
            registerProcs(s->else_block);
            for (const CaseClause &c : s->cases)
                registerProcs(c.body);
        }
    }

    // Resolves a name in a fixed order: locals (only inside a procedure), then globals,
    // procedures, natives and constants. So a global hides a native or constant of the same name,
    // and a procedure cannot see its caller's locals. A local counts as a parameter when its slot
    // is below `param_count`, because `compileProc` allocates the parameter slots first.
    Symbol lookup(const QString &name)
    {
        QString upper = name.toUpper();
        Symbol sym;
        if (scope_->in_proc) {
            auto it = scope_->locals.constFind(upper);
            if (it != scope_->locals.constEnd()) {
                sym.kind = Symbol::Local;
                sym.index = *it;
                sym.type = scope_->slot_types[std::size_t(*it)];
                sym.is_param = *it < fn().param_count;
                return sym;
            }
        }
        if (auto it = global_index_.constFind(upper); it != global_index_.constEnd()) {
            sym.kind = Symbol::Global;
            sym.index = *it;
            sym.type = out_.global_types[std::size_t(*it)];
            return sym;
        }
        if (auto it = proc_index_.constFind(upper); it != proc_index_.constEnd()) {
            sym.kind = Symbol::Proc;
            sym.index = *it;
            sym.type = out_.functions[std::size_t(*it)].result_type;
            return sym;
        }
        if (auto it = native_index_.constFind(upper); it != native_index_.constEnd()) {
            sym.kind = Symbol::Native;
            sym.index = *it;
            sym.type = (*in_.natives)[std::size_t(*it)].result_type;
            return sym;
        }
        if (auto it = constant_index_.constFind(upper); it != constant_index_.constEnd()) {
            sym.kind = Symbol::Constant;
            sym.index = *it;
            sym.type = (*in_.constants)[std::size_t(*it)].type;
            return sym;
        }
        return sym;
    }

    // A name used but never declared becomes a global Variant holding Null.
    Symbol lookupOrDeclare(const QString &name)
    {
        Symbol sym = lookup(name);
        if (sym.kind == Symbol::None) {
            sym.kind = Symbol::Global;
            sym.index = addGlobal(name, SType::Variant);
            sym.type = SType::Variant;
            implicit_index_.insert(sym.index, int(implicit_.size()));
            Implicit v;
            v.global = sym.index;
            implicit_.push_back(v);
        }
        return sym;
    }

    // Returns null for anything other than a global declared by first use. The pointer points into
    // `implicit_`, so it is used at once, before another implicit global can be added.
    Implicit *implicitGlobal(const Symbol &sym)
    {
        if (sym.kind != Symbol::Global)
            return nullptr;
        auto it = implicit_index_.constFind(sym.index);
        return it == implicit_index_.constEnd() ? nullptr : &implicit_[std::size_t(*it)];
    }

    // Only the first read is recorded, so the warning points at the earliest use and keeps the
    // spelling written there.
    void noteRead(const Symbol &sym, const Expr &e)
    {
        if (Implicit *v = implicitGlobal(sym); v && !v->read) {
            v->read = true;
            v->first_read = e.pos;
            v->name = e.text;
        }
    }

    void noteWritten(const Symbol &sym)
    {
        if (Implicit *v = implicitGlobal(sym))
            v->written = true;
    }

    // An undeclared name that the program reads but never assigns anywhere is an implicit
    // global that only ever holds Null (`vbCrLf`, a misspelling): accepted, with a warning at
    // its first use.
    void checkImplicitReads()
    {
        // Sorting by unit, row and column puts the warnings in source order, and the stable sort
        // keeps warnings with equal positions in the order they were added.
        for (const Implicit &v : implicit_)
            if (v.read && !v.written)
                out_.warnings.push_back(
                    {QStringLiteral("Undeclared identifier: '%1' is never assigned and holds Null").arg(v.name), v.first_read});
        std::stable_sort(out_.warnings.begin(), out_.warnings.end(), [](const CompileWarning &a, const CompileWarning &b) {
            return std::tie(a.pos.unit, a.pos.row, a.pos.column) < std::tie(b.pos.unit, b.pos.row, b.pos.column);
        });
    }

    // "Too many actual parameters", naming the routine when the name is not declared at all
    // (a misspelled routine), since then the name itself is the fault.
    QString tooManyParameters(const Symbol &sym, const QString &name)
    {
        // A name that was only declared implicitly also counts as undeclared, so it is named in
        // the message.
        if (sym.kind == Symbol::None || implicitGlobal(sym))
            return QStringLiteral("Too many actual parameters: '%1'").arg(name);
        return QStringLiteral("Too many actual parameters");
    }

    // --- emitting -----------------------------------------------------------------------

    std::size_t put(Op op, int a = 0, int b = 0, int c = 0)
    {
        Instr ins;
        ins.op = op;
        ins.a = a;
        ins.b = b;
        ins.c = std::uint8_t(c);
        fn().code.push_back(ins);
        adjustDepth(stackEffect(op, a, b));
        return fn().code.size() - 1;
    }

    // `max_stack` is a high-water mark: it never goes down, even when the depth falls again.
    void adjustDepth(int delta)
    {
        scope_->depth += delta;
        if (scope_->depth > fn().max_stack)
            fn().max_stack = scope_->depth;
    }

    // Gives each opcode's net change to the stack depth. IndexGet with b indexes replaces the
    // container and indexes with one element, so 2 indexes give -2. IndexSet also removes the
    // stored value, giving -b - 1. MakeList with 3 items gives 1 - 3 = -2. Calls, lines, jumps,
    // fused constant operators and fused stores count 0 here; `compileCall` accounts for dropped
    // arguments itself.
    static int stackEffect(Op op, int a, int b)
    {
        switch (op) {
        case Op::PushConst: case Op::PushNull: case Op::PushEmpty: case Op::LoadLocal: case Op::LoadGlobal:
        case Op::LoadStack: case Op::LoadArithK:
            return 1;
        case Op::StoreLocal: case Op::StoreGlobal: case Op::AppendLocal: case Op::AppendGlobal: case Op::Pop:
        case Op::JumpIfFalse: case Op::JumpIfTrue:
        case Op::JumpUnlessEqualK: case Op::JumpUnlessNotEqualK: case Op::JumpUnlessLessK:
        case Op::JumpUnlessGreaterK: case Op::JumpUnlessLessEqualK: case Op::JumpUnlessGreaterEqualK:
            return -1;
        case Op::Drop: return -a;
        case Op::Add: case Op::Subtract: case Op::Multiply: case Op::Divide: case Op::IntDivide: case Op::Modulo:
        case Op::Concat: case Op::And: case Op::Or: case Op::Xor: case Op::Equal: case Op::NotEqual: case Op::Less:
        case Op::Greater: case Op::LessEqual: case Op::GreaterEqual: case Op::In:
            return -1;
        case Op::AndShort: case Op::OrShort: return -1; // on the fall-through path
        case Op::IndexGet: return -b;
        case Op::IndexSetLocal: case Op::IndexSetGlobal: return -b - 1;
        case Op::MakeList: return 1 - b;
        case Op::DimLocal: case Op::DimGlobal: return -b;
        default: return 0;
        }
    }

    // Gives the position the next instruction will take in the current function.
    std::size_t here() const { return out_.functions[std::size_t(scope_->function_index)].code.size(); }
    // The current position as a jump target: instructions are never fused across it.
    std::size_t label()
    {
        last_label_ = here();
        return last_label_;
    }
    // Points the jump at `at` to the current position, which also makes the current position a
    // label.
    void patch(std::size_t at) { fn().code[at].a = int(label()); }

    // Adds a new pool entry on every call, with no sharing of equal values.
    int constant(const Value &v)
    {
        out_.constants.push_back(v);
        return int(out_.constants.size() - 1);
    }

    // The Line instruction's operand indexes `out_.positions`, which holds positions for all
    // functions.
    void emitLine(SourcePos pos)
    {
        out_.positions.push_back(pos);
        put(Op::Line, int(out_.positions.size() - 1));
    }

    void emitStore(const Symbol &sym)
    {
        noteWritten(sym);
        // The conversion follows the target's static type, so storing into an Integer variable
        // narrows the value at run time.
        emitStoreTo(sym.index, sym.kind == Symbol::Local, int(conversionFor(sym.type)));
    }

    // Stores the top of the stack into a local or global. When the value was produced by the
    // instruction just before, the two merge. A constant push becomes StoreConst, with the pool
    // index in `b`. A stack read becomes CopyVar from the stack, with the offset in `d`. A
    // variable load becomes CopyVar from that variable, with its index in `d`. Each removed push
    // is matched by `adjustDepth(-1)`, so the depth ends as it would after a plain Store.
    void emitStoreTo(int index, bool is_local, int conv)
    {
        int local = is_local ? kVarLocal : 0;
        // `v = constant` and `v = w` in one instruction
        std::vector<Instr> &code = fn().code;
        // No fusing when a label sits at the current position, because a jump arriving there would
        // skip the removed push.
        if (!code.empty() && last_label_ != here()) {
            Instr last = code.back();
            if (last.op == Op::PushConst) {
                code.pop_back();
                adjustDepth(-1);
                put(Op::StoreConst, index, last.a, conv | local);
                return;
            }
            if (last.op == Op::LoadStack) { // a by-reference argument written back
                code.pop_back();
                adjustDepth(-1);
                std::size_t at = put(Op::CopyVar, index, 0, conv | local | kSourceStack);
                code[at].d = last.a;
                return;
            }
            if (last.op == Op::LoadLocal || last.op == Op::LoadGlobal) {
                code.pop_back();
                adjustDepth(-1);
                std::size_t at = put(Op::CopyVar, index, 0, conv | local | (last.op == Op::LoadLocal ? kSourceLocal : 0));
                code[at].d = last.a;
                return;
            }
        }
        put(is_local ? Op::StoreLocal : Op::StoreGlobal, index, 0, conv);
    }

    // Only Local and Global symbols may be passed; any other kind would be loaded as a global.
    void emitLoad(const Symbol &sym) { put(sym.kind == Symbol::Local ? Op::LoadLocal : Op::LoadGlobal, sym.index); }

    void checkAssignable(SType target, SType value, SourcePos pos)
    {
        if (!assignable(target, value))
            raiseAt(pos, QStringLiteral("Incompatible types: '%1', '%2'").arg(staticTypeName(target), staticTypeName(value)));
    }

    // `kept` takes a copy of the slot initial values as they stand when the function is complete.
    void finishFunction(Scope &scope)
    {
        Function &f = out_.functions[std::size_t(scope.function_index)];
        f.kept = f.initial;
    }

    // --- statements ---------------------------------------------------------------------

    void compileBlock(const Block &block)
    {
        for (const StmtPtr &s : block)
            compileStatement(*s);
    }

    void compileStatement(const Stmt &s)
    {
        // Statements that emit their own Line (Dim, If, Select, loops, Try, Break, Continue,
        // Return) do not get one here. An IncDec statement becomes `+= 1` or `-= 1`, using a
        // literal built on the stack that lives only during this call. With evaluates a designator
        // target once and discards it, then compiles its block as ordinary statements. A Proc
        // statement emits nothing into the current function.
        switch (s.kind) {
        case StmtKind::Dim: return compileDim(s);
        case StmtKind::Assign: emitLine(s.pos); return compileAssign(*s.target, s.assign_op, s.value.get(), s.pos);
        case StmtKind::IncDec: {
            emitLine(s.pos);
            Expr one;
            one.kind = ExprKind::Integer;
            one.integer = 1;
            one.pos = s.pos;
            return compileAssign(*s.target, s.assign_op == Tok::PlusPlus ? Tok::PlusAssign : Tok::MinusAssign, &one, s.pos);
        }
        case StmtKind::Call: emitLine(s.pos); return compileCallStatement(*s.target);
        case StmtKind::If: return compileIf(s);
        case StmtKind::Select: return compileSelect(s);
        case StmtKind::For: return compileFor(s);
        case StmtKind::While: return compileWhile(s);
        case StmtKind::Do: return compileDo(s);
        case StmtKind::Try: return compileTry(s);
        case StmtKind::With:
            emitLine(s.pos);
            if (s.target->kind == ExprKind::Designator) {
                compileExpr(*s.target);
                put(Op::Pop);
            }
            return compileBlock(s.blocks[0]);
        case StmtKind::Proc: return compileProc(*s.proc);
        case StmtKind::Imports: return compileBlock(s.blocks[0]);
        case StmtKind::Return: return compileReturn(s);
        case StmtKind::Exit: emitLine(s.pos); return compileLeave();
        case StmtKind::Break:
        case StmtKind::Continue: return compileBreakContinue(s);
        case StmtKind::Delete: raiseAt(s.pos, QStringLiteral("Class type required"));
        }
    }

    // dim-stmt: declares now; only initializers and array bounds run.
    void compileDim(const Stmt &s)
    {
        for (const VarDecl &d : s.decls) {
            SType type = d.dims.empty() ? typeFromName(d.type_name, d.type_pos) : SType::Array;
            if (!d.dims.empty())
                typeFromName(d.type_name, d.type_pos);
            QString upper = d.name.toUpper();
            Symbol sym;
            if (scope_->in_proc) {
                if (scope_->locals.contains(upper))
                    raiseAt(d.pos, QStringLiteral("Identifier redeclared: '%1'").arg(d.name));
                sym.kind = Symbol::Local;
                sym.index = addSlot(*scope_, type, upper);
            } else {
                bool host_variable = in_.host_variables.contains(d.name, Qt::CaseInsensitive);
                if ((global_index_.contains(upper) && !host_variable) || proc_index_.contains(upper))
                    raiseAt(d.pos, QStringLiteral("Identifier redeclared: '%1'").arg(d.name));
                sym.kind = Symbol::Global;
                if (host_variable && global_index_.contains(upper)) {
                    sym.index = global_index_.value(upper);
                    out_.global_types[std::size_t(sym.index)] = type;
                    out_.global_initial[std::size_t(sym.index)] = defaultValueFor(type);
                } else {
                    sym.index = addGlobal(d.name, type);
                }
            }
            sym.type = type;
            if (!d.dims.empty()) {
                emitLine(d.pos);
                for (const ExprPtr &dim : d.dims) {
                    SType t = compileExpr(*dim);
                    checkAssignable(SType::Integer, t, dim->pos);
                }
                put(sym.kind == Symbol::Local ? Op::DimLocal : Op::DimGlobal, sym.index, int(d.dims.size()));
            }
            if (d.init) {
                emitLine(d.pos);
                SType t = compileExpr(*d.init);
                checkAssignable(type, t, d.init->pos);
                emitStore(sym);
            }
        }
    }

    // Assignment target: a variable, optionally with one index selector.
    void compileAssign(const Expr &target, Tok op, const Expr *value, SourcePos pos)
    {
        if (target.kind != ExprKind::Designator)
            raiseAt(target.pos, QStringLiteral("Left side cannot be assigned to"));
        // An unknown target is declared here as an implicit global, so assigning a name is also
        // what declares it.
        Symbol sym = lookupOrDeclare(target.text);
        if (sym.kind == Symbol::Proc) {
            const Function &f = out_.functions[std::size_t(sym.index)];
            int required = 0;
            for (bool d : f.has_default)
                required += d ? 0 : 1;
            if (target.selectors.empty() && required > 0)
                raiseAt(target.pos, QStringLiteral("Not enough actual parameters"));
            raiseAt(target.pos, QStringLiteral("Left side cannot be assigned to"));
        }
        if (sym.kind != Symbol::Local && sym.kind != Symbol::Global)
            raiseAt(target.pos, QStringLiteral("Left side cannot be assigned to"));
        for (const Selector &sel : target.selectors)
            if (sel.kind == Selector::Call && !sel.args.empty()) // `a(i) = v`: as when reading `a(i)`
                raiseAt(sel.pos, tooManyParameters(sym, target.text));
        noteWritten(sym);
        Tok arith = op == Tok::PlusAssign ? Tok::Plus : op == Tok::MinusAssign ? Tok::Minus
                    : op == Tok::StarAssign ? Tok::Star : op == Tok::SlashAssign ? Tok::Slash : Tok::EndOfText;

        if (target.selectors.empty()) {
            // x = x + e, x = x & e and x += e append in place to a uniquely owned string
            const Expr *appended = nullptr;
            Tok append_op = Tok::Plus;
            // `x += e` always takes the append path. `x = x + e` or `x = x & e` takes it only when
            // the left operand resolves to the same local or global as the target.
            if (arith == Tok::Plus) {
                appended = value;
            } else if (op == Tok::Equal && value->kind == ExprKind::Binary
                       && (value->op == Tok::Plus || value->op == Tok::Ampersand)
                       && value->operands[0]->kind == ExprKind::Designator && value->operands[0]->selectors.empty()
                       && lookup(value->operands[0]->text).kind == sym.kind
                       && lookup(value->operands[0]->text).index == sym.index) {
                appended = value->operands[1].get();
                append_op = value->op;
            }
            // For a literal operand no code is emitted for it; the literal goes into the pool and
            // the static type is worked out from its kind. For example, `s = s & "x"`, with s a
            // String local in slot 2, gives a single AppendConstLocal with a = 2, b = the pool
            // index, and c = Text | `kAppendConcat`. Other operands are compiled onto the stack
            // and consumed by AppendLocal or AppendGlobal, with b = 1 meaning `&`.
            if (appended) {
                bool literal = appended->kind == ExprKind::Integer || appended->kind == ExprKind::Real
                               || appended->kind == ExprKind::String;
                SType right;
                if (literal) {
                    right = appended->kind == ExprKind::String ? SType::String
                            : appended->kind == ExprKind::Real ? SType::Float
                            : appended->integer == std::int32_t(appended->integer) ? SType::Integer : SType::Int64;
                } else {
                    right = compileExpr(*appended);
                }
                SType result = binaryType(append_op, sym.type, right, appended->pos);
                checkAssignable(sym.type, result, value->pos);
                int conv = int(conversionFor(sym.type));
                if (literal) {
                    Value k = appended->kind == ExprKind::String ? Value(appended->text)
                              : appended->kind == ExprKind::Real ? Value(appended->real) : Value(appended->integer);
                    put(sym.kind == Symbol::Local ? Op::AppendConstLocal : Op::AppendConstGlobal, sym.index,
                        constant(k), conv | (append_op == Tok::Ampersand ? kAppendConcat : 0));
                } else {
                    put(sym.kind == Symbol::Local ? Op::AppendLocal : Op::AppendGlobal, sym.index,
                        append_op == Tok::Ampersand ? 1 : 0, conv);
                }
                return;
            }
            SType t;
            if (arith != Tok::EndOfText) {
                emitLoad(sym);
                SType right = compileExpr(*value);
                t = binaryType(arith, sym.type, right, value->pos);
                emitBinary(arith);
            } else {
                t = compileExpr(*value);
            }
            checkAssignable(sym.type, t, value->pos);
            emitStore(sym);
            return;
        }
        // An indexed target allows exactly one Index selector; slices, calls and member access are
        // rejected.
        if (target.selectors.size() != 1 || target.selectors[0].kind != Selector::Index)
            raiseAt(target.pos, QStringLiteral("Left side cannot be assigned to"));
        checkIndexable(sym.type, target.selectors[0].pos);
        const std::vector<ExprPtr> &indexes = target.selectors[0].args;
        // `index_at` records where the index code starts, so `fuseIndexStore` can tell whether the
        // index and the value compiled to one instruction each.
        std::size_t index_at = here();
        for (const ExprPtr &i : indexes)
            compileExpr(*i);
        // Compound assignment reads the element through the whole target expression, then stores
        // the result through IndexSet. The stack holds the indexes followed by the new value,
        // which IndexSet removes (b + 1 entries).
        if (arith != Tok::EndOfText) {
            SType element = compileExpr(target);
            SType right = compileExpr(*value);
            binaryType(arith, element, right, value->pos);
            emitBinary(arith);
        } else {
            SType t = compileExpr(*value);
            // A string's element must be given a value assignable to String; other containers
            // accept any value.
            if (family(sym.type) == SType::String)
                checkAssignable(SType::String, t, value->pos);
        }
        if (arith == Tok::EndOfText && indexes.size() == 1 && fuseIndexStore(sym, index_at))
            return;
        put(sym.kind == Symbol::Local ? Op::IndexSetLocal : Op::IndexSetGlobal, sym.index, int(indexes.size()));
        (void)pos;
    }

    // Every expression statement leaves one value, the result slot of a call or the value of a
    // bare name. When the call already ended with a Drop of its arguments, that Drop's count grows
    // by one to remove the result too, instead of adding a Pop. For example, Drop 2 becomes Drop
    // 3.
    void compileCallStatement(const Expr &target)
    {
        compileExpr(target);
        std::vector<Instr> &code = fn().code;
        if (!code.empty() && code.back().op == Op::Drop && last_label_ != here()) {
            ++code.back().a; // the arguments and the unused result slot in one
            adjustDepth(-1);
            return;
        }
        put(Op::Pop);
    }

    // if-stmt: conditions jump over their parts; every taken part jumps to the end.
    void compileIf(const Stmt &s)
    {
        emitLine(s.pos);
        std::vector<std::size_t> to_end;
        for (std::size_t i = 0; i < s.conditions.size(); ++i) {
            compileExpr(*s.conditions[i]);
            std::size_t skip = putJumpIfFalse();
            compileBlock(s.blocks[i]);
            if (i + 1 < s.conditions.size() || s.has_else)
                to_end.push_back(put(Op::Jump));
            patch(skip);
        }
        if (s.has_else)
            compileBlock(s.else_block);
        for (std::size_t j : to_end)
            patch(j);
    }

    // The selector is evaluated once and kept in a temporary slot, and each Case item is compared
    // with that copy. A range `lo..hi` matches when lo <= x <= hi, tested as two comparisons, with
    // a skip past the second when the first fails. A matching item jumps to the body, a clause
    // with no match jumps on to the next clause, and each body ends with a Jump to the end. Item
    // types are checked against the selector with `binaryType`, and the resulting type is
    // discarded.
    void compileSelect(const Stmt &s)
    {
        emitLine(s.pos);
        SType selector_type = compileExpr(*s.value);
        int temp = addTemp();
        put(Op::StoreLocal, temp);
        std::vector<std::size_t> to_end;
        for (const CaseClause &clause : s.cases) {
            std::vector<std::size_t> to_body;
            for (const ExprPtr &item : clause.items) {
                if (item->kind == ExprKind::Range) {
                    put(Op::LoadLocal, temp);
                    binaryType(Tok::GreaterEqual, selector_type, compileExpr(*item->operands[0]), item->pos);
                    put(Op::GreaterEqual);
                    std::size_t skip = put(Op::JumpIfFalse);
                    put(Op::LoadLocal, temp);
                    binaryType(Tok::LessEqual, selector_type, compileExpr(*item->operands[1]), item->pos);
                    put(Op::LessEqual);
                    to_body.push_back(put(Op::JumpIfTrue));
                    patch(skip);
                } else {
                    put(Op::LoadLocal, temp);
                    binaryType(Tok::Equal, selector_type, compileExpr(*item), item->pos);
                    std::vector<Instr> &code = fn().code;
                    // An item that compiled to a single constant merges with the temporary's load
                    // into one JumpVarK that jumps when equal. If that fusion is refused, the
                    // constant push is restored and the general Equal path follows.
                    if (code.back().op == Op::PushConst && last_label_ != here()) {
                        int k = code.back().a;
                        code.pop_back();
                        adjustDepth(-1);
                        if (std::optional<std::size_t> at = fuseVariableJump(int(ops::Compare::Equal), k, true)) {
                            to_body.push_back(*at);
                            continue;
                        }
                        put(Op::PushConst, k);
                    }
                    put(Op::Equal);
                    to_body.push_back(put(Op::JumpIfTrue));
                }
            }
            std::size_t next = put(Op::Jump);
            for (std::size_t j : to_body)
                patch(j);
            compileBlock(clause.body);
            to_end.push_back(put(Op::Jump));
            patch(next);
        }
        if (s.has_else)
            compileBlock(s.else_block);
        for (std::size_t j : to_end)
            patch(j);
    }

    // Records how many Try blocks are already open, so exits from this loop know how many to
    // unwind.
    void beginLoop()
    {
        LoopContext loop;
        loop.try_depth = scope_->tries.size();
        scope_->loops.push_back(loop);
    }

    // Fills in the targets of every Break and Continue jump recorded in the innermost loop, then
    // removes that loop.
    void endLoop(std::size_t continue_target, std::size_t break_target)
    {
        LoopContext loop = std::move(scope_->loops.back());
        scope_->loops.pop_back();
        for (std::size_t j : loop.continues)
            fn().code[j].a = int(continue_target);
        for (std::size_t j : loop.breaks)
            fn().code[j].a = int(break_target);
    }

    // for-stmt: a hidden counter, limit and step; the loop variable gets the counter each round.
    void compileFor(const Stmt &s)
    {
        emitLine(s.pos);
        Symbol var = lookupOrDeclare(s.target->text);
        bool numeric = var.type == SType::Integer || var.type == SType::Int64 || var.type == SType::Float || var.type == SType::Variant;
        if ((var.kind != Symbol::Local && var.kind != Symbol::Global) || var.is_param || !numeric)
            raiseAt(s.target->pos, QStringLiteral("For loop variable must be numeric variable"));
        noteWritten(var);
        int counter = addTemp();
        addTemp();
        addTemp();
        checkAssignable(var.type, compileExpr(*s.value), s.value->pos);
        put(Op::StoreLocal, counter);
        checkAssignable(var.type, compileExpr(*s.limit), s.limit->pos);
        put(Op::StoreLocal, counter + 1);
        if (s.step)
            checkAssignable(var.type, compileExpr(*s.step), s.step->pos);
        else
            put(Op::PushConst, constant(Value(1)));
        put(Op::StoreLocal, counter + 2);
        int var_conv = int(conversionFor(var.type));
        // ForTest carries the counter slot in `b`, and its target `a` is patched to the loop exit.
        // ForVar copies the counter into the loop variable, with `b` = 1 for a local and `c` the
        // variable's conversion.
        std::size_t test = put(Op::ForTest, 0, counter);
        put(Op::ForVar, var.index, var.kind == Symbol::Local ? 1 : 0, var_conv);
        std::size_t body = label();
        beginLoop();
        std::size_t lines_before = out_.positions.size();
        compileBlock(s.blocks[0]);
        std::size_t next = label();
        if (out_.positions.size() == lines_before)
            emitLine(s.pos); // an empty body still passes the line callback on every round
        // Continue lands on `next`, where ForNext (given the body's start and the counter slot) is
        // followed by one more ForVar. Break lands after that ForVar, which is also where ForTest
        // exits.
        put(Op::ForNext, int(body), counter);
        put(Op::ForVar, var.index, var.kind == Symbol::Local ? 1 : 0, var_conv);
        patch(test);
        endLoop(next, label());
    }

    // `top` comes before the statement's Line, so each round passes through the line callback
    // again. `line` is the positions index that Line just received, reused by
    // `repeatTestAtBottom`. `condition` marks where the test code starts. A Continue returns to
    // `top` and re-runs the full test.
    void compileWhile(const Stmt &s)
    {
        std::size_t top = label();
        emitLine(s.pos);
        const int line = fn().code.back().a;
        const std::size_t condition = here();
        compileExpr(*s.value);
        std::size_t exit = putJumpIfFalse();
        const std::size_t body = label();
        beginLoop();
        compileBlock(s.blocks[0]);
        if (!repeatTestAtBottom(line, condition, exit, body))
            put(Op::Jump, int(top));
        patch(exit);
        endLoop(top, label());
    }

    // Ends a While body with the statement's Line and a copy of its test, jumping back into
    // the body while the condition holds: one jump less per round, and the same statements
    // seen by the line callback. Only for a test without jumps of its own (they would need
    // moving) that ends in an invertible jump.
    bool repeatTestAtBottom(int line, std::size_t condition, std::size_t exit, std::size_t body)
    {
        std::vector<Instr> &code = fn().code;
        const Instr jump = code[exit];
        if (jump.op != Op::JumpVarK && jump.op != Op::JumpIfFalse)
            return false;
        for (std::size_t i = condition; i < exit; ++i)
            if (!isStraightLine(code[i].op))
                return false;
        put(Op::Line, line);
        for (std::size_t i = condition; i < exit; ++i) {
            const Instr copy = code[i]; // put() may move the code
            std::size_t at = put(copy.op, copy.a, copy.b, copy.c);
            code[at].d = copy.d;
        }
        if (jump.op == Op::JumpIfFalse) {
            put(Op::JumpIfTrue, int(body));
        } else {
            std::size_t at = put(Op::JumpVarK, int(body), jump.b, jump.c ^ kJumpWhen);
            code[at].d = jump.d;
        }
        return true;
    }

    // Instructions that neither jump nor depend on where they are.
    static bool isStraightLine(Op op)
    {
        switch (op) {
        case Op::Line: case Op::Jump: case Op::JumpIfFalse: case Op::JumpIfTrue: case Op::AndShort: case Op::OrShort:
        case Op::Call: case Op::Return: case Op::Halt: case Op::ForTest: case Op::ForNext: case Op::ForVar:
        case Op::TryCatch: case Op::TryFinally: case Op::PopHandler: case Op::MarkNormal: case Op::EndFinally:
        case Op::JumpUnlessEqualK: case Op::JumpUnlessNotEqualK: case Op::JumpUnlessLessK:
        case Op::JumpUnlessGreaterK: case Op::JumpUnlessLessEqualK: case Op::JumpUnlessGreaterEqualK:
        case Op::JumpVarK: case Op::Count:
            return false;
        default:
            return true;
        }
    }

    // The body runs before the first test. An Until loop jumps back while the condition is false;
    // the other form jumps back while it is true. Continue goes to the test, not to the top. The
    // statement's own Line is emitted once, before `top`, so it is not repeated each round unless
    // the body is empty.
    void compileDo(const Stmt &s)
    {
        emitLine(s.pos);
        std::size_t top = label();
        beginLoop();
        std::size_t lines_before = out_.positions.size();
        compileBlock(s.blocks[0]);
        std::size_t test = label();
        if (out_.positions.size() == lines_before)
            emitLine(s.pos); // an empty body still passes the line callback on every round
        compileExpr(*s.value);
        put(s.until ? Op::JumpIfFalse : Op::JumpIfTrue, int(top));
        endLoop(test, label());
    }

    // The TryCatch or TryFinally instruction's `a` is patched to the handler code's start. The
    // body is compiled with a `TryContext` pushed, so Break, Exit and Return inside it unwind this
    // handler. On a normal exit PopHandler runs. For Finally, MarkNormal then falls into the same
    // Finally code the handler path uses, which ends with EndFinally. For Except, a Jump skips the
    // handler block, which is compiled after the context is removed.
    void compileTry(const Stmt &s)
    {
        emitLine(s.pos);
        std::size_t handler = put(s.is_finally ? Op::TryFinally : Op::TryCatch);
        scope_->tries.push_back(TryContext{s.is_finally, &s.blocks[1]});
        compileBlock(s.blocks[0]);
        scope_->tries.pop_back();
        put(Op::PopHandler);
        if (s.is_finally) {
            put(Op::MarkNormal);
            patch(handler);
            compileBlock(s.blocks[1]);
            put(Op::EndFinally);
        } else {
            std::size_t over = put(Op::Jump);
            patch(handler);
            compileBlock(s.blocks[1]);
            patch(over);
        }
    }

    // Leaving Try blocks early: drop their handlers and run their Finally parts on the way.
    void unwindTries(std::size_t down_to)
    {
        std::vector<TryContext> saved = scope_->tries;
        while (scope_->tries.size() > down_to) {
            TryContext t = scope_->tries.back();
            scope_->tries.pop_back();
            put(Op::PopHandler);
            if (t.is_finally) {
                put(Op::MarkNormal);
                compileBlock(*t.finally_block);
                put(Op::EndFinally);
            }
        }
        scope_->tries = std::move(saved);
    }

    // The jump's target is unknown here; the innermost loop records it, and `endLoop` fills it in.
    void compileBreakContinue(const Stmt &s)
    {
        if (scope_->loops.empty())
            raiseAt(s.pos, QStringLiteral("Break or Continue outside a loop"));
        emitLine(s.pos);
        unwindTries(scope_->loops.back().try_depth);
        std::size_t j = put(Op::Jump);
        if (s.kind == StmtKind::Break)
            scope_->loops.back().breaks.push_back(j);
        else
            scope_->loops.back().continues.push_back(j);
    }

    // Unwinds every Try of the current function; `scope_->tries` belongs to this function only. A
    // procedure then returns, while the main program halts.
    void compileLeave()
    {
        unwindTries(0);
        put(scope_->in_proc ? Op::Return : Op::Halt);
    }

    // In a Function, the value is stored into the result slot through `emitStoreTo`, so the usual
    // fusions apply. In a Sub or the main program, the value is still computed and then discarded.
    void compileReturn(const Stmt &s)
    {
        emitLine(s.pos);
        if (s.value) {
            SType t = compileExpr(*s.value);
            if (scope_->in_proc && fn().is_function) {
                checkAssignable(fn().result_type, t, s.value->pos);
                emitStoreTo(fn().result_slot, true, int(conversionFor(fn().result_type)));
            } else {
                put(Op::Pop);
            }
        }
        compileLeave();
    }

    // Compiles the body into the `Function` made by `registerProcs`, using a fresh `Scope`.
    // Parameters take slots 0 to n - 1, then comes the RESULT slot for a Function, then locals and
    // temporaries. A Variant result starts as `Value()`, other result types as their default.
    // Falling off the end returns, and the outer scope is restored, so a nested definition does
    // not disturb the code around it.
    void compileProc(const ProcDef &p)
    {
        Scope scope;
        scope.function_index = proc_defs_.value(&p);
        scope.in_proc = true;
        Scope *outer = scope_;
        scope_ = &scope;
        Function &f = fn();
        for (std::size_t i = 0; i < p.params.size(); ++i) {
            QString upper = p.params[i].name.toUpper();
            if (scope.locals.contains(upper))
                raiseAt(p.params[i].pos, QStringLiteral("Identifier redeclared: '%1'").arg(p.params[i].name));
            addSlot(scope, f.param_types[i], upper);
        }
        if (p.is_function) {
            SType rt = out_.functions[std::size_t(scope.function_index)].result_type;
            int slot = addSlot(scope, rt, QStringLiteral("RESULT"));
            Function &g = fn();
            g.result_slot = slot;
            g.initial[std::size_t(slot)] = rt == SType::Variant ? Value() : defaultValueFor(rt);
        }
        compileBlock(p.body);
        put(Op::Return);
        finishFunction(scope);
        scope_ = outer;
    }

    // --- expressions --------------------------------------------------------------------

    void checkIndexable(SType t, SourcePos pos)
    {
        if (t == SType::Integer || t == SType::Int64 || t == SType::Float || t == SType::Boolean)
            raiseAt(pos, QStringLiteral("Array type required"));
    }

    // First checks the operator against the left operand's family. Boolean allows only `=`, `<>`,
    // And, Or, Xor and In; String allows comparisons, `+` and `&`; Array allows `=`, `<>` and In.
    // Numbers and Variant allow any operator. `In` skips the operand compatibility check. The
    // result type is Boolean for comparisons and Float for `/` unless a side is Variant. `\` and
    // Mod give Integer unless the left side is Variant. Integer with Float gives Float, Char on
    // the left gives String, and anything else keeps the left type.
    SType binaryType(Tok op, SType left, SType right, SourcePos pos)
    {
        SType l = family(left);
        bool allowed = true;
        switch (l) {
        case SType::Boolean:
            allowed = op == Tok::Equal || op == Tok::NotEqual || op == Tok::KwAnd || op == Tok::KwOr || op == Tok::KwXor || op == Tok::Identifier;
            break;
        case SType::String:
            allowed = isComparison(op) || op == Tok::Plus || op == Tok::Ampersand;
            break;
        case SType::Array:
            allowed = op == Tok::Equal || op == Tok::NotEqual || op == Tok::Identifier;
            break;
        default: break;
        }
        bool in_set = op == Tok::Identifier; // `x In set`: the right side is a list
        if (!allowed || (!in_set && !operandsCompatible(left, right)))
            raiseAt(pos, QStringLiteral("Incompatible types"));
        if (isComparison(op))
            return SType::Boolean;
        SType r = family(right);
        if (op == Tok::Slash)
            return l == SType::Variant || r == SType::Variant ? SType::Variant : SType::Float;
        if (op == Tok::Backslash || op == Tok::KwMod)
            return l == SType::Variant ? SType::Variant : SType::Integer;
        if (l == SType::Integer && r == SType::Float)
            return SType::Float;
        if (left == SType::Char)
            return SType::String;
        return left;
    }

    // The jump of a statement condition; a comparison with a constant just before it joins it.
    std::size_t putJumpIfFalse()
    {
        std::vector<Instr> &code = fn().code;
        if (!code.empty() && last_label_ != here()) {
            Op fused = Op::Nop;
            switch (code.back().op) {
            case Op::EqualK: fused = Op::JumpUnlessEqualK; break;
            case Op::NotEqualK: fused = Op::JumpUnlessNotEqualK; break;
            case Op::LessK: fused = Op::JumpUnlessLessK; break;
            case Op::GreaterK: fused = Op::JumpUnlessGreaterK; break;
            case Op::LessEqualK: fused = Op::JumpUnlessLessEqualK; break;
            case Op::GreaterEqualK: fused = Op::JumpUnlessGreaterEqualK; break;
            default: break;
            }
            if (fused != Op::Nop) {
                int k = code.back().a;
                code.pop_back(); // the comparison left the stack depth as it was
                if (std::optional<std::size_t> at = fuseVariableJump(int(fused) - int(Op::JumpUnlessEqualK), k, false))
                    return *at;
                return put(fused, 0, k);
            }
        }
        return put(Op::JumpIfFalse);
    }

    // A variable just loaded, compared with constant k and the jump taken when the comparison
    // is `when`: one instruction. `compare` is an ops::Compare. Nothing when the code before
    // is not a plain load.
    std::optional<std::size_t> fuseVariableJump(int compare, int k, bool when)
    {
        std::vector<Instr> &code = fn().code;
        if (code.empty() || last_label_ == here())
            return std::nullopt;
        Instr load = code.back();
        if (load.op != Op::LoadLocal && load.op != Op::LoadGlobal)
            return std::nullopt;
        code.pop_back();
        adjustDepth(-1);
        std::size_t at = put(Op::JumpVarK, 0, k, compare | (load.op == Op::LoadLocal ? kVarLocal : 0) | (when ? kJumpWhen : 0));
        code[at].d = load.a;
        return at;
    }

    // `v[i]` with a plain variable v and one index that is a variable or a constant: the
    // element is read straight from v instead of from a copy of it on the stack. Loads have no
    // side effects, so reading v after the index changes nothing.
    bool fuseVariableIndex()
    {
        std::vector<Instr> &code = fn().code;
        std::size_t n = code.size();
        if (n < 2 || last_label_ + 1 >= here()) // a jump may land between the two loads
            return false;
        const Instr container = code[n - 2], index = code[n - 1];
        bool plain_container = container.op == Op::LoadLocal || container.op == Op::LoadGlobal;
        bool plain_index = index.op == Op::LoadLocal || index.op == Op::LoadGlobal || index.op == Op::PushConst;
        if (!plain_container || !plain_index)
            return false;
        code[n - 2] = index;
        code.pop_back();
        adjustDepth(-1);
        put(Op::IndexGetVar, container.a, 0, container.op == Op::LoadLocal ? 1 : 0);
        return true;
    }

    // `v[i] = w` where the index and the value are each a variable or a constant: one
    // instruction reads both in place and stores. Loads have no side effects, so reading them
    // at the store instead of before it changes nothing.
    bool fuseIndexStore(const Symbol &sym, std::size_t index_at)
    {
        std::vector<Instr> &code = fn().code;
        std::size_t n = code.size();
        if (n != index_at + 2 || last_label_ + 1 >= here()) // one instruction each; no jump lands between
            return false;
        auto source = [](const Instr &load) {
            return load.op == Op::LoadLocal ? kOperandLocal : load.op == Op::LoadGlobal ? kOperandGlobal
                   : load.op == Op::PushConst ? kOperandConst : -1;
        };
        const Instr index = code[n - 2], value = code[n - 1];
        int index_source = source(index), value_source = source(value);
        if (index_source < 0 || value_source < 0)
            return false;
        code.resize(n - 2);
        adjustDepth(-2);
        std::size_t at = put(Op::IndexStoreVar, sym.index, index.a,
                             (sym.kind == Symbol::Local ? kVarLocal : 0) | index_source | value_source << 2);
        code[at].d = value.a;
        return true;
    }

    // A constant right operand joins the operator into one instruction.
    bool foldConstantOperand(Op fused)
    {
        std::vector<Instr> &code = fn().code;
        if (code.empty() || code.back().op != Op::PushConst || last_label_ == here())
            return false;
        int k = code.back().a;
        code.pop_back();
        adjustDepth(-1);
        // `v + k` and `v - k` on a variable: one instruction
        if ((fused == Op::AddK || fused == Op::SubtractK) && !code.empty() && last_label_ != here()
            && (code.back().op == Op::LoadLocal || code.back().op == Op::LoadGlobal)) {
            Instr load = code.back();
            code.pop_back();
            adjustDepth(-1);
            std::size_t at = put(Op::LoadArithK, k, 0,
                                 (load.op == Op::LoadLocal ? kVarLocal : 0) | (fused == Op::SubtractK ? kSubtract : 0));
            code[at].d = load.a;
            return true;
        }
        put(fused, k);
        return true;
    }

    // And, Or, Xor and In have no constant form and always use the plain stack operator.
    void emitBinary(Tok op)
    {
        switch (op) {
        case Tok::Plus: if (foldConstantOperand(Op::AddK)) return; break;
        case Tok::Minus: if (foldConstantOperand(Op::SubtractK)) return; break;
        case Tok::Equal: if (foldConstantOperand(Op::EqualK)) return; break;
        case Tok::NotEqual: if (foldConstantOperand(Op::NotEqualK)) return; break;
        case Tok::Less: if (foldConstantOperand(Op::LessK)) return; break;
        case Tok::Greater: if (foldConstantOperand(Op::GreaterK)) return; break;
        case Tok::LessEqual: if (foldConstantOperand(Op::LessEqualK)) return; break;
        case Tok::GreaterEqual: if (foldConstantOperand(Op::GreaterEqualK)) return; break;
        case Tok::Star: if (foldConstantOperand(Op::MultiplyK)) return; break;
        case Tok::Slash: if (foldConstantOperand(Op::DivideK)) return; break;
        case Tok::Backslash: if (foldConstantOperand(Op::IntDivideK)) return; break;
        case Tok::KwMod: if (foldConstantOperand(Op::ModuloK)) return; break;
        case Tok::Ampersand: if (foldConstantOperand(Op::ConcatK)) return; break;
        default: break;
        }
        switch (op) {
        case Tok::Plus: put(Op::Add); break;
        case Tok::Minus: put(Op::Subtract); break;
        case Tok::Star: put(Op::Multiply); break;
        case Tok::Slash: put(Op::Divide); break;
        case Tok::Backslash: put(Op::IntDivide); break;
        case Tok::KwMod: put(Op::Modulo); break;
        case Tok::Ampersand: put(Op::Concat); break;
        case Tok::KwAnd: put(Op::And); break;
        case Tok::KwOr: put(Op::Or); break;
        case Tok::KwXor: put(Op::Xor); break;
        case Tok::Equal: put(Op::Equal); break;
        case Tok::NotEqual: put(Op::NotEqual); break;
        case Tok::Less: put(Op::Less); break;
        case Tok::Greater: put(Op::Greater); break;
        case Tok::LessEqual: put(Op::LessEqual); break;
        case Tok::GreaterEqual: put(Op::GreaterEqual); break;
        case Tok::Identifier: put(Op::In); break;
        default: put(Op::Equal); break; // `Is`: no classes, compares as equality
        }
    }

    // Counts nesting across the whole compilation and stops at 400 levels, before the recursion
    // could exhaust the compiler's own stack.
    SType compileExpr(const Expr &e)
    {
        if (++expr_depth_ > 400)
            raiseAt(e.pos, QStringLiteral("Expression too complex"));
        SType t = compileExprInner(e);
        --expr_depth_;
        return t;
    }

    SType compileExprInner(const Expr &e)
    {
        switch (e.kind) {
        case ExprKind::Integer:
            put(Op::PushConst, constant(Value(e.integer)));
            // An integer literal is Int64 only when it does not fit in 32 bits; for example,
            // 3000000000 is typed Int64 and 7 is typed Integer.
            return e.integer == std::int32_t(e.integer) ? SType::Integer : SType::Int64;
        case ExprKind::Real: put(Op::PushConst, constant(Value(e.real))); return SType::Float;
        case ExprKind::String: put(Op::PushConst, constant(Value(e.text))); return SType::String;
        // An address-of expression pushes the name's text as a String.
        case ExprKind::AddressOf: put(Op::PushConst, constant(Value(e.text))); return SType::String;
        case ExprKind::New: raiseAt(e.pos, QStringLiteral("Class type required"));
        case ExprKind::Range: raiseAt(e.pos, QStringLiteral("Expression expected"));
        // A range pushes both of its bounds, so MakeList's count can exceed the number of items:
        // `[1, 3..5]` pushes three values.
        case ExprKind::Set: {
            int count = 0;
            for (const ExprPtr &item : e.operands) {
                if (item->kind == ExprKind::Range) {
                    compileExpr(*item->operands[0]);
                    compileExpr(*item->operands[1]);
                    count += 2;
                } else {
                    compileExpr(*item);
                    ++count;
                }
            }
            put(Op::MakeList, 0, count);
            return SType::Variant;
        }
        // Not rejects Strings and Arrays; negation also rejects Booleans. Both keep the operand's
        // static type.
        case ExprKind::Unary: {
            SType t = compileExpr(*e.operands[0]);
            SType f = family(t);
            if (e.op == Tok::KwNot) {
                if (f == SType::String || f == SType::Array)
                    raiseAt(e.pos, QStringLiteral("Incompatible types"));
                put(Op::Not);
                return t;
            }
            if (f == SType::String || f == SType::Array || f == SType::Boolean)
                raiseAt(e.pos, QStringLiteral("Incompatible types"));
            put(Op::Negate);
            return t;
        }
        case ExprKind::Binary: return compileBinary(e);
        case ExprKind::Designator: return compileDesignator(e);
        }
        return SType::Variant;
    }

    // `In` with a set literal on the right is compiled as a chain of tests instead of a run-time
    // list.
    SType compileBinary(const Expr &e)
    {
        const Expr &left = *e.operands[0];
        const Expr &right = *e.operands[1];
        if (e.op == Tok::Identifier && right.kind == ExprKind::Set)
            return compileInSet(e);
        SType l = compileExpr(left);
        if (e.op == Tok::KwAnd || e.op == Tok::KwOr) {
            // both sides Boolean: the right side runs only when the left does not decide
            std::size_t shortcut = put(e.op == Tok::KwAnd ? Op::AndShort : Op::OrShort);
            adjustDepth(1); // counts the left value as still there, as it is without the short cut
            SType r = compileExpr(right);
            adjustDepth(-1);
            SType t = binaryType(e.op, l, r, e.pos);
            if (l == SType::Boolean && r == SType::Boolean) {
                patch(shortcut);
                return t;
            }
            fn().code[shortcut].op = Op::Nop; // no short cut: plain operator
            adjustDepth(1);
            emitBinary(e.op);
            return t;
        }
        SType r = compileExpr(right);
        SType t = binaryType(e.op, l, r, e.pos);
        emitBinary(e.op);
        return t;
    }

    // `x In [a, b, lo..hi]`: tests each element in turn.
    SType compileInSet(const Expr &e)
    {
        compileExpr(*e.operands[0]);
        int temp = addTemp();
        put(Op::StoreLocal, temp);
        std::vector<std::size_t> to_true;
        for (const ExprPtr &item : e.operands[1]->operands) {
            if (item->kind == ExprKind::Range) {
                put(Op::LoadLocal, temp);
                compileExpr(*item->operands[0]);
                put(Op::GreaterEqual);
                std::size_t skip = put(Op::JumpIfFalse);
                put(Op::LoadLocal, temp);
                compileExpr(*item->operands[1]);
                put(Op::LessEqual);
                to_true.push_back(put(Op::JumpIfTrue));
                patch(skip);
            } else {
                put(Op::LoadLocal, temp);
                compileExpr(*item);
                put(Op::Equal);
                to_true.push_back(put(Op::JumpIfTrue));
            }
        }
        put(Op::PushConst, constant(Value(false)));
        std::size_t over = put(Op::Jump);
        adjustDepth(-1);
        for (std::size_t j : to_true)
            patch(j);
        put(Op::PushConst, constant(Value(true)));
        patch(over);
        return SType::Boolean;
    }

    // An unknown name called with arguments is an error that names it; otherwise it is declared as
    // an implicit global and read like any other variable. A constant's value is pushed from a new
    // pool entry at each use. A Sub or Function name is compiled as a call, taking its arguments
    // from a first Call selector when present, so a bare `F` also calls F. Any remaining selectors
    // then apply to the value.
    SType compileDesignator(const Expr &e)
    {
        std::size_t first_selector = 0;
        Symbol sym = lookup(e.text);
        SType type = SType::Variant;
        const Selector *call = !e.selectors.empty() && e.selectors[0].kind == Selector::Call ? &e.selectors[0] : nullptr;
        switch (sym.kind) {
        case Symbol::None:
            if (call && !call->args.empty())
                raiseAt(e.pos, tooManyParameters(sym, e.text));
            sym = lookupOrDeclare(e.text);
            [[fallthrough]];
        case Symbol::Local:
        case Symbol::Global:
            emitLoad(sym);
            noteRead(sym, e);
            type = sym.type;
            break;
        case Symbol::Constant:
            put(Op::PushConst, constant((*in_.constants)[std::size_t(sym.index)].value));
            type = sym.type;
            break;
        case Symbol::Proc:
        case Symbol::Native: {
            static const std::vector<ExprPtr> no_args;
            type = compileCall(sym, call ? call->args : no_args, e.pos);
            if (call)
                first_selector = 1;
            break;
        }
        }
        for (std::size_t i = first_selector; i < e.selectors.size(); ++i) {
            const Selector &sel = e.selectors[i];
            switch (sel.kind) {
            case Selector::Index:
                checkIndexable(type, sel.pos);
                for (const ExprPtr &arg : sel.args)
                    compileExpr(*arg);
                if (!fuseVariableIndex())
                    put(Op::IndexGet, 0, int(sel.args.size()));
                // Indexing a string-family value gives a Char; any other container gives a Variant
                // element.
                type = family(type) == SType::String ? SType::Char : SType::Variant;
                break;
            case Selector::Call:
                // An empty Call selector after a value, as in `x()`, is accepted and emits
                // nothing.
                if (!sel.args.empty())
                    raiseAt(sel.pos, i == 0 ? tooManyParameters(sym, e.text) : QStringLiteral("Too many actual parameters"));
                break;
            case Selector::Member:
                if (family(type) == SType::String)
                    raiseAt(sel.pos, QStringLiteral("Strings doesn't have properties or methods"));
                raiseAt(sel.pos, QStringLiteral("Undeclared identifier: '%1'").arg(sel.name));
            }
        }
        return type;
    }

    // Calls push a result slot, then the arguments; by-reference arguments that are plain
    // variables receive the parameter's final value, then the arguments are dropped.
    SType compileCall(const Symbol &sym, const std::vector<ExprPtr> &args, SourcePos pos)
    {
        const std::vector<SType> *types;
        const std::vector<bool> *by_ref;
        const std::vector<bool> *has_default;
        const std::vector<Value> *defaults;
        SType result;
        if (sym.kind == Symbol::Proc) {
            const Function &f = out_.functions[std::size_t(sym.index)];
            types = &f.param_types;
            by_ref = &f.by_ref;
            has_default = &f.has_default;
            defaults = &f.defaults;
            result = f.is_function ? f.result_type : SType::Variant;
        } else {
            const NativeRoutine &n = (*in_.natives)[std::size_t(sym.index)];
            types = &n.param_types;
            by_ref = &n.by_ref;
            has_default = &n.has_default;
            defaults = &n.defaults;
            result = n.is_function ? n.result_type : SType::Variant;
        }
        std::size_t count = types->size();
        if (args.size() > count)
            raiseAt(pos, QStringLiteral("Too many actual parameters"));
        for (std::size_t i = args.size(); i < count; ++i)
            if (!(*has_default)[i])
                raiseAt(pos, QStringLiteral("Not enough actual parameters"));
        // The call's `c` is 1 when no write-back is needed, in which case the call removes its own
        // arguments and only the result slot remains. Otherwise the arguments stay on the stack
        // above the result so their final values can be read back.
        put(Op::PushNull);
        std::vector<Symbol> write_back(count);
        // For an array element given to a by-reference parameter, the slots holding its
        // indexes: evaluated once, before the call, and used again to store the element back.
        std::vector<std::vector<int>> element_indexes(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (i < args.size()) {
                const Expr &arg = *args[i];
                Symbol target;
                // For `a(i)` passed by reference, each index is computed once into a temporary
                // slot. The element is then loaded from those slots, and the same slots are reused
                // after the call to store the element back.
                if ((*by_ref)[i] && arg.kind == ExprKind::Designator && arg.selectors.size() == 1
                    && arg.selectors[0].kind == Selector::Index) {
                    target = lookup(arg.text);
                    if (target.kind != Symbol::Local && target.kind != Symbol::Global)
                        target = Symbol();
                }
                SType t;
                if (target.kind != Symbol::None) {
                    checkIndexable(target.type, arg.selectors[0].pos);
                    std::vector<int> &index_slots = element_indexes[i];
                    for (const ExprPtr &index : arg.selectors[0].args) {
                        compileExpr(*index);
                        index_slots.push_back(addTemp());
                        put(Op::StoreLocal, index_slots.back());
                    }
                    emitLoad(target);
                    noteRead(target, arg);
                    for (int slot : index_slots)
                        put(Op::LoadLocal, slot);
                    put(Op::IndexGet, 0, int(index_slots.size()));
                    t = family(target.type) == SType::String ? SType::Char : SType::Variant;
                } else {
                    t = compileExpr(arg);
                    // A plain variable: looked up after compiling, which declares an implicit one.
                    if ((*by_ref)[i] && arg.kind == ExprKind::Designator && arg.selectors.empty()) {
                        // The lookup comes after compiling because `compileDesignator` has just
                        // declared an unknown name as an implicit global. The name is then found
                        // and written back, and since `emitStore` marks it written, it gets no
                        // warning.
                        target = lookup(arg.text);
                        if (target.kind != Symbol::Local && target.kind != Symbol::Global)
                            target = Symbol();
                    }
                }
                checkAssignable((*types)[i], t, arg.pos);
                write_back[i] = target;
            } else {
                put(Op::PushConst, constant((*defaults)[i]));
            }
        }
        bool any_write_back = false;
        for (const Symbol &w : write_back)
            any_write_back |= w.kind != Symbol::None;
        // without write-backs the call itself drops the arguments
        int drop_flag = any_write_back ? 0 : 1;
        put(sym.kind == Symbol::Proc ? Op::Call : Op::CallNative, sym.index, int(count), drop_flag);
        if (!any_write_back) {
            // Call counts 0 in `stackEffect`, so the arguments the call removes are subtracted
            // here, leaving only the result slot.
            adjustDepth(-int(count));
            return result;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (write_back[i].kind == Symbol::None)
                continue;
            const std::vector<int> &index_slots = element_indexes[i];
            if (index_slots.empty()) {
                // Argument i is `count - 1 - i` entries below the top. For example, with 3
                // arguments, LoadStack 2 reads the first one. `emitStore` may fuse this read and
                // the store into one CopyVar.
                put(Op::LoadStack, int(count - 1 - i));
                emitStore(write_back[i]);
                continue;
            }
            noteWritten(write_back[i]);
            for (int slot : index_slots)
                put(Op::LoadLocal, slot);
            // The index values pushed just before shift the argument further down by their count.
            // For example, one index and argument 0 of 1 give LoadStack 1.
            put(Op::LoadStack, int(count - 1 - i + index_slots.size()));
            put(write_back[i].kind == Symbol::Local ? Op::IndexSetLocal : Op::IndexSetGlobal, write_back[i].index,
                int(index_slots.size()));
        }
        // After the write-backs, Drop removes the arguments and leaves the result slot for the
        // caller.
        if (count > 0)
            put(Op::Drop, int(count));
        return result;
    }

    // `in_` supplies the natives, constants, host variables and program, and is only read. `out_`
    // is moved out by `run()`. The four name tables are keyed by upper-cased names. `proc_defs_`
    // maps each definition node to its function index, for `compileProc`. `scope_` points at the
    // Scope being compiled, which lives on the stack of `run()` or `compileProc()`. `last_label_`
    // is the current function's most recent jump-target position, which no fusion reaches back
    // across.
    const CompileInput &in_;
    CompiledProgram out_;
    QHash<QString, int> global_index_;
    QHash<QString, int> proc_index_;
    QHash<QString, int> native_index_;
    QHash<QString, int> constant_index_;
    QHash<const ProcDef *, int> proc_defs_;
    std::vector<Implicit> implicit_;
    QHash<int, int> implicit_index_; // global index -> position in implicit_
    Scope *scope_ = nullptr;
    int expr_depth_ = 0;
    std::size_t last_label_ = 0;
};

} // namespace

// Each call uses a fresh Compiler, so nothing carries over between programs.
CompiledProgram compileProgram(const CompileInput &input) { return Compiler(input).run(); }

} // namespace px::basic
