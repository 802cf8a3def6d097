#include "script/basic/vm.h"

#include "script/basic/compiler.h"

#include <cmath>

namespace px::basic {

namespace {

constexpr std::size_t kStackSize = 1 << 18;
constexpr std::size_t kMaxArrayElements = 1 << 24;

// An error already carrying its position (re-raised from a Finally block).
struct Reraise {
    RunError error;
};

[[noreturn]] void notIndexable(const Value &v)
{
    throw RuntimeError(QStringLiteral("Variant of type (%1) cannot be indexed").arg(v.kindName()),
                       QStringLiteral("EVariantInvalidArgError"));
}

[[noreturn]] void stringIndexError()
{
    throw RuntimeError(QStringLiteral("String index out of bounds"), QStringLiteral("ERangeError"));
}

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

void storeIndexed(Value &target, const Value *indexes, int count, Value value)
{
    if (target.isArray()) {
        ArrayBox &box = target.mutableArray();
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

Value makeArray(const Value *dims, int count)
{
    std::vector<int> counts;
    std::size_t total = 1;
    for (int d = 0; d < count; ++d) {
        std::int64_t n = dims[d].toInt64();
        if (n < 0 || n > std::int64_t(kMaxArrayElements))
            throw RuntimeError(QStringLiteral("Invalid array size"), QStringLiteral("ERangeError"));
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
    if (counter.kind() == ValueKind::Integer && limit.kind() == ValueKind::Integer && step.kind() == ValueKind::Integer)
        return step.rawInt() < 0 ? counter.rawInt() >= limit.rawInt() : counter.rawInt() <= limit.rawInt();
    bool down = step.toDouble() < 0;
    return down ? counter.toDouble() >= limit.toDouble() : counter.toDouble() <= limit.toDouble();
}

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

bool condition(const Value &v)
{
    if (v.kind() == ValueKind::Boolean)
        return v.rawBool();
    return v.toBool();
}

// target = target + value (or `&`), growing a uniquely owned string in place.
void appendTo(Value &target, Value value, bool concat, Conv conv)
{
    if (target.kind() == ValueKind::Double && value.kind() == ValueKind::Double) {
        target.setDouble(target.rawDouble() + value.rawDouble());
        return;
    }
    if (target.isString() && (concat || value.isString() || value.isEmpty())) {
        if (value.isString())
            target.mutableString().append(value.rawString());
        else
            target.mutableString().append(value.toText());
        return;
    }
    target = convertForStore(concat ? ops::concat(target, value) : ops::add(target, value), conv);
}

} // namespace

Vm::Vm() = default;

std::optional<RunError> Vm::run(CompiledProgram &program, const std::vector<NativeRoutine> &natives,
                                std::vector<Value> &globals, const LineHook &hook, const std::atomic<bool> &terminate)
{
    if (stack_.size() != kStackSize)
        stack_.resize(kStackSize);
    frames_.clear();
    handlers_.clear();
    pending_.clear();
    Value *const stack_begin = stack_.data();
    Value *const stack_end = stack_begin + stack_.size();

    Function *fn = &program.functions[0];
    Value *base = stack_begin + 1;
    for (int i = 0; i < fn->slot_count; ++i)
        base[i] = fn->initial[std::size_t(i)];
    Value *sp = base + fn->slot_count;
    const Instr *pc = fn->code.data();
    int position = 0;
    const Value *constants = program.constants.data();
    Value *global = globals.data();

    auto clearStack = [&] {
        for (Value *p = stack_begin; p < stack_end && p < sp + 1; ++p)
            *p = Value();
        for (Function &f : program.functions)
            f.active = 0;
    };

    std::optional<RunError> outcome;
    for (;;) {
        try {
            for (;;) {
                const Instr &ins = *pc++;
                switch (ins.op) {
                case Op::Line:
                    position = ins.a;
                    if (hook)
                        hook(program.positions[std::size_t(ins.a)]);
                    if (terminate.load(std::memory_order_relaxed))
                        goto finished;
                    break;
                case Op::Nop: break;
                case Op::PushConst: *sp++ = constants[ins.a]; break;
                case Op::PushNull: *sp++ = Value::null(); break;
                case Op::PushEmpty: *sp++ = Value(); break;
                case Op::LoadLocal: *sp++ = base[ins.a]; break;
                case Op::LoadGlobal: *sp++ = global[ins.a]; break;
                case Op::StoreLocal: {
                    Value &slot = base[ins.a];
                    --sp;
                    if (ins.c == std::uint8_t(Conv::None))
                        slot = std::move(*sp);
                    else
                        slot = convertForStore(std::move(*sp), Conv(ins.c));
                    break;
                }
                case Op::StoreGlobal: {
                    --sp;
                    if (ins.c == std::uint8_t(Conv::None))
                        global[ins.a] = std::move(*sp);
                    else
                        global[ins.a] = convertForStore(std::move(*sp), Conv(ins.c));
                    break;
                }
                case Op::AppendLocal:
                    --sp;
                    appendTo(base[ins.a], std::move(*sp), ins.b != 0, Conv(ins.c));
                    break;
                case Op::AppendGlobal:
                    --sp;
                    appendTo(global[ins.a], std::move(*sp), ins.b != 0, Conv(ins.c));
                    break;
                case Op::LoadStack: *sp = sp[-1 - ins.a]; ++sp; break;
                case Op::Pop: *--sp = Value(); break;
                case Op::Drop:
                    for (int i = 0; i < ins.a; ++i)
                        *--sp = Value();
                    break;
                case Op::Add: {
                    Value &a = sp[-2];
                    const Value &b = sp[-1];
                    if (a.kind() == ValueKind::Double && b.kind() == ValueKind::Double)
                        a.setDouble(a.rawDouble() + b.rawDouble());
                    else
                        a = ops::add(a, b);
                    *--sp = Value();
                    break;
                }
                case Op::Subtract: {
                    Value &a = sp[-2];
                    const Value &b = sp[-1];
                    std::int64_t r;
                    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer && !__builtin_sub_overflow(a.rawInt(), b.rawInt(), &r))
                        a.setInt(r);
                    else
                        a = ops::subtract(a, b);
                    *--sp = Value();
                    break;
                }
                case Op::Multiply: sp[-2] = ops::multiply(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Divide: sp[-2] = ops::divide(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::IntDivide: sp[-2] = ops::intDivide(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Modulo: sp[-2] = ops::modulo(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Concat: sp[-2] = ops::concat(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::And: sp[-2] = ops::logicalAnd(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Or: sp[-2] = ops::logicalOr(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Xor: sp[-2] = ops::logicalXor(sp[-2], sp[-1]); *--sp = Value(); break;
                case Op::Negate: sp[-1] = ops::negate(sp[-1]); break;
                case Op::Not: sp[-1] = ops::logicalNot(sp[-1]); break;
                case Op::Equal:
                case Op::NotEqual:
                case Op::Less:
                case Op::Greater:
                case Op::LessEqual:
                case Op::GreaterEqual: {
                    Value &a = sp[-2];
                    const Value &b = sp[-1];
                    bool r;
                    if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer) {
                        std::int64_t p = a.rawInt(), q = b.rawInt();
                        switch (ins.op) {
                        case Op::Equal: r = p == q; break;
                        case Op::NotEqual: r = p != q; break;
                        case Op::Less: r = p < q; break;
                        case Op::Greater: r = p > q; break;
                        case Op::LessEqual: r = p <= q; break;
                        default: r = p >= q; break;
                        }
                    } else {
                        r = ops::compare(a, b, ops::Compare(int(ins.op) - int(Op::Equal)));
                    }
                    a.setBool(r);
                    *--sp = Value();
                    break;
                }
                case Op::In: {
                    bool r = ops::contains(sp[-1], sp[-2]);
                    sp[-2].setBool(r);
                    *--sp = Value();
                    break;
                }
                case Op::Jump: pc = fn->code.data() + ins.a; break;
                case Op::JumpIfFalse:
                    --sp;
                    if (!condition(*sp))
                        pc = fn->code.data() + ins.a;
                    *sp = Value();
                    break;
                case Op::JumpIfTrue:
                    --sp;
                    if (condition(*sp))
                        pc = fn->code.data() + ins.a;
                    *sp = Value();
                    break;
                case Op::AndShort:
                    if (!condition(sp[-1]))
                        pc = fn->code.data() + ins.a;
                    else
                        *--sp = Value();
                    break;
                case Op::OrShort:
                    if (condition(sp[-1]))
                        pc = fn->code.data() + ins.a;
                    else
                        *--sp = Value();
                    break;
                case Op::Call: {
                    Function *callee = &program.functions[std::size_t(ins.a)];
                    Value *new_base = sp - ins.b;
                    if (frames_.size() >= std::size_t(kMaxCallDepth)
                        || new_base + callee->slot_count + callee->max_stack + 8 >= stack_end)
                        throw RuntimeError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
                    for (int i = ins.b; i < callee->slot_count; ++i)
                        new_base[i] = callee->kept[std::size_t(i)];
                    if (callee->result_slot >= 0)
                        new_base[callee->result_slot] = callee->initial[std::size_t(callee->result_slot)];
                    frames_.push_back(Frame{fn, pc, base});
                    ++callee->active;
                    fn = callee;
                    base = new_base;
                    sp = base + callee->slot_count;
                    pc = callee->code.data();
                    break;
                }
                case Op::Return: {
                    if (fn->result_slot >= 0)
                        base[-1] = std::move(base[fn->result_slot]);
                    for (int i = fn->param_count; i < fn->slot_count; ++i)
                        fn->kept[std::size_t(i)] = std::move(base[i]);
                    Value *params_end = base + fn->param_count;
                    while (sp > params_end)
                        *--sp = Value();
                    --fn->active;
                    Frame frame = frames_.back();
                    frames_.pop_back();
                    fn = frame.function;
                    pc = frame.return_pc;
                    base = frame.base;
                    break;
                }
                case Op::CallNative: {
                    const NativeRoutine &routine = natives[std::size_t(ins.a)];
                    Value *args = sp - ins.b;
                    args[-1] = routine.call(args, ins.b);
                    break;
                }
                case Op::Halt: goto finished;
                case Op::IndexGet: {
                    Value *indexes = sp - ins.b;
                    Value result = indexValue(indexes[-1], indexes, ins.b);
                    while (sp > indexes)
                        *--sp = Value();
                    sp[-1] = std::move(result);
                    break;
                }
                case Op::IndexSetLocal:
                case Op::IndexSetGlobal: {
                    Value &target = ins.op == Op::IndexSetLocal ? base[ins.a] : global[ins.a];
                    Value *indexes = sp - ins.b - 1;
                    storeIndexed(target, indexes, ins.b, std::move(sp[-1]));
                    while (sp > indexes)
                        *--sp = Value();
                    break;
                }
                case Op::MakeList: {
                    Value *items = sp - ins.b;
                    std::vector<Value> list(std::make_move_iterator(items), std::make_move_iterator(sp));
                    while (sp > items)
                        *--sp = Value();
                    *sp++ = Value::fromList(std::move(list));
                    break;
                }
                case Op::DimLocal:
                case Op::DimGlobal: {
                    Value *dims = sp - ins.b;
                    Value array = makeArray(dims, ins.b);
                    while (sp > dims)
                        *--sp = Value();
                    (ins.op == Op::DimLocal ? base[ins.a] : global[ins.a]) = std::move(array);
                    break;
                }
                case Op::ForTest:
                    if (!forContinues(base[ins.b], base[ins.b + 1], base[ins.b + 2]))
                        pc = fn->code.data() + ins.a;
                    break;
                case Op::ForNext: {
                    Value &counter = base[ins.b];
                    const Value &limit = base[ins.b + 1];
                    const Value &step = base[ins.b + 2];
                    if (counter.kind() == ValueKind::Integer && limit.kind() == ValueKind::Integer
                        && step.kind() == ValueKind::Integer) {
                        std::int64_t next;
                        if (__builtin_add_overflow(counter.rawInt(), step.rawInt(), &next))
                            break; // the counter cannot pass the limit: the loop ends
                        counter.setInt(next);
                        if (step.rawInt() < 0 ? next >= limit.rawInt() : next <= limit.rawInt())
                            pc = fn->code.data() + ins.a;
                        break;
                    }
                    forAdvance(counter, step);
                    if (forContinues(counter, limit, step))
                        pc = fn->code.data() + ins.a;
                    break;
                }
                case Op::TryCatch:
                case Op::TryFinally:
                    handlers_.push_back(Handler{ins.op == Op::TryFinally, ins.a, frames_.size(), sp});
                    break;
                case Op::PopHandler: handlers_.pop_back(); break;
                case Op::MarkNormal: pending_.push_back(Pending{}); break;
                case Op::EndFinally: {
                    Pending p = std::move(pending_.back());
                    pending_.pop_back();
                    if (p.has_error)
                        throw Reraise{std::move(p.error)};
                    break;
                }
                }
            }
        } catch (const RuntimeError &e) {
            outcome = RunError{e.message(), e.className(), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        } catch (const Reraise &r) {
            outcome = r.error;
        } catch (const std::bad_alloc &) {
            outcome = RunError{QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        } catch (const std::exception &e) {
            outcome = RunError{QString::fromUtf8(e.what()), QStringLiteral("Exception"), program.positions.empty() ? SourcePos{} : program.positions[std::size_t(position)]};
        }
        // An error: continue at the innermost handler, or end the run.
        if (handlers_.empty())
            break;
        Handler h = handlers_.back();
        handlers_.pop_back();
        while (frames_.size() > h.frame_count) {
            --fn->active;
            Frame frame = frames_.back();
            frames_.pop_back();
            fn = frame.function;
            pc = frame.return_pc;
            base = frame.base;
        }
        // values above the handler's stack level belong to abandoned statements and frames
        for (Value *p = h.sp; p < sp; ++p)
            *p = Value();
        sp = h.sp;
        pc = fn->code.data() + h.target;
        if (h.is_finally) {
            pending_.push_back(Pending{true, *outcome});
        } else {
            global[kExceptionMessageGlobal] = Value(outcome->message);
            global[kExceptionClassNameGlobal] = Value(outcome->class_name);
        }
        outcome.reset();
    }
finished:
    clearStack();
    frames_.clear();
    handlers_.clear();
    pending_.clear();
    return outcome;
}

} // namespace px::basic
