/*
 * Collects host methods and variables, compiles the joined program lines against the host methods
 * followed by the standard routines, and runs the result on the VM with optional line callbacks.
 * The compiled program, the native table and the global values are shared by compile(), execute()
 * and the variable readers, so execute() does nothing until a compile succeeds, and neither call
 * proceeds while a run is in progress. Each compile and execute first resets the error state,
 * which is then filled from a CompileError or a RunError.
 */
#include "script/basic/engine.h"

#include "script/basic/builtins.h"
#include "script/basic/compiler.h"
#include "script/basic/run_memory.h"

namespace px::basic {

BasicEngine::BasicEngine() = default;
BasicEngine::~BasicEngine() = default;

void BasicEngine::clear()
{
    if (running_)
        terminate();
    lines_.clear();
    host_methods_.clear();
    host_variable_names_.clear();
    host_variable_values_.clear();
    // terminate() only sets the stop flag, so running_ is still true here while a run is in
    // progress; the natives, compiled program and globals are kept then because the VM is still
    // using them.
    if (!running_) {
        natives_.clear();
        program_.reset();
        globals_.clear();
    }
    error_message_.clear();
    error_unit_.clear();
    error_pos_ = SourcePos{};
}

void BasicEngine::setLines(const QStringList &lines) { lines_ = lines; }

bool BasicEngine::setSyntax(const QString &syntax)
{
    return syntax.compare(QLatin1String("BasicScript"), Qt::CaseInsensitive) == 0;
}

bool BasicEngine::addMethod(const QString &declaration, HostCallback callback, QString *error)
{
    NativeRoutine routine;
    if (!parseRoutineDeclaration(declaration, routine, error))
        return false;
    QString upper = routine.name.toUpper();
    // The wrapper copies the arguments into a vector for the callback, then copies them back so
    // writes to `var` parameters reach the caller's slots; if the callback shrinks the list, only
    // the remaining entries are copied back. A null callback yields a default Value.
    routine.call = [callback = std::move(callback), upper](Value *args, int count) {
        std::vector<Value> list(args, args + count);
        Value result = callback ? callback(upper, list) : Value();
        for (int i = 0; i < count && i < int(list.size()); ++i)
            args[i] = std::move(list[std::size_t(i)]);
        return result;
    };
    host_methods_.push_back(std::move(routine));
    return true;
}

void BasicEngine::addVariable(const QString &name, const Value &initial)
{
    // Duplicates are matched case-insensitively against compiled globals and earlier host
    // variables; the first one wins and later initial values are dropped. A name added after a
    // compile has no global slot until the next compile, so until then variable() returns its
    // initial value from the host list.
    if (program_) {
        for (const QString &g : program_->global_names)
            if (g.compare(name, Qt::CaseInsensitive) == 0)
                return;
    }
    for (const QString &v : host_variable_names_)
        if (v.compare(name, Qt::CaseInsensitive) == 0)
            return;
    host_variable_names_.push_back(name);
    host_variable_values_.push_back(initial);
}

void BasicEngine::setError(const QString &message, SourcePos pos)
{
    error_message_ = message;
    error_pos_ = pos;
    // Unit 0 is the main program, so it maps to an empty unit name, as does a unit index outside
    // unit_names.
    error_unit_ = program_ && pos.unit > 0 && std::size_t(pos.unit) < program_->unit_names.size()
                      ? program_->unit_names[std::size_t(pos.unit)]
                      : QString();
}

QString BasicEngine::errorPosition() const
{
    // A default SourcePos has row 0, which means no position is known.
    if (error_pos_.row <= 0)
        return QString();
    return QString::number(error_pos_.row) + QLatin1Char(':') + QString::number(error_pos_.column);
}

bool BasicEngine::compile()
{
    if (running_) {
        error_message_ = QStringLiteral("The program is running");
        return false;
    }
    error_message_.clear();
    error_unit_.clear();
    error_pos_ = SourcePos{};
    program_.reset();
    globals_.clear();
    // The table is rebuilt on every compile, host methods first, so under first-wins lookup a host
    // method shadows a standard routine of the same name.
    natives_ = host_methods_;
    const std::vector<NativeRoutine> &standard = standardRoutines();
    natives_.insert(natives_.end(), standard.begin(), standard.end());
    // Filled by parseProgram as it goes, so a CompileError thrown during parsing can still be
    // mapped to its file name; program_ is null then, so setError cannot be used.
    std::vector<QString> unit_names;
    try {
        ParseResult parsed = parseProgram(lines_.join(QLatin1Char('\n')), import_resolver_, &unit_names);
        CompileInput input;
        input.program = &parsed.program;
        input.natives = &natives_;
        input.constants = &standardConstants();
        for (const QString &v : host_variable_names_)
            input.host_variables << v;
        input.unit_names = parsed.unit_names;
        program_ = std::make_unique<CompiledProgram>(compileProgram(input));
    } catch (const CompileError &e) {
        error_message_ = e.message();
        error_pos_ = e.pos();
        int unit = e.pos().unit;
        error_unit_ = unit > 0 && std::size_t(unit) < unit_names.size() ? unit_names[std::size_t(unit)] : QString();
        return false;
    }
    return true;
}

QStringList BasicEngine::warnings() const
{
    QStringList texts;
    if (!program_)
        return texts;
    for (const CompileWarning &w : program_->warnings) {
        QString where = QString::number(w.pos.row) + QLatin1Char(':') + QString::number(w.pos.column);
        if (w.pos.unit > 0 && std::size_t(w.pos.unit) < program_->unit_names.size())
            where = program_->unit_names[std::size_t(w.pos.unit)] + QLatin1Char(':') + where;
        texts << where + QStringLiteral(": ") + w.message;
    }
    return texts;
}

std::vector<SourcePos> BasicEngine::warningPositions() const
{
    std::vector<SourcePos> positions;
    if (program_)
        for (const CompileWarning &w : program_->warnings)
            positions.push_back(w.pos);
    return positions;
}

bool BasicEngine::execute()
{
    if (!program_ || running_)
        return false;
    error_message_.clear();
    error_unit_.clear();
    error_pos_ = SourcePos{};
    // Every run starts from the compiled initial values; a host value is copied in only for a
    // matching global of type Variant, so a program that declares the name with another type keeps
    // its own initial value.
    globals_ = program_->global_initial;
    for (std::size_t i = 0; i < host_variable_names_.size(); ++i)
        for (std::size_t g = 0; g < program_->global_names.size(); ++g)
            if (program_->global_names[g].compare(host_variable_names_[i], Qt::CaseInsensitive) == 0
                && program_->global_types[g] == SType::Variant)
                globals_[g] = host_variable_values_[i];
    for (Function &f : program_->functions)
        f.kept = f.initial;
    // Cleared here, so a terminate() issued before execute() has no effect on this run.
    terminate_.store(false, std::memory_order_relaxed);
    running_ = true;
    LineHook hook;
    if (line_callback_) {
        hook.context = this;
        hook.function = [](void *context, const SourcePos &pos) {
            auto *self = static_cast<BasicEngine *>(context);
            const std::vector<QString> &units = self->program_->unit_names;
            // Unit 0 or an out-of-range unit falls back to main_unit_, a member, so the reference
            // stored in LinePosition stays valid while the callback runs.
            const QString &unit = pos.unit > 0 && std::size_t(pos.unit) < units.size() ? units[std::size_t(pos.unit)] : self->main_unit_;
            self->line_callback_(LinePosition{unit, pos.row, pos.column});
        };
        // The filter is used only when all three pointers are set and `armed` covers every
        // statement position; otherwise the hook calls back at every statement.
        if (filter_countdown_ && filter_position_ && filter_armed_
            && filter_armed_->size() >= program_->positions.size()) {
            hook.countdown = filter_countdown_;
            hook.position = filter_position_;
            hook.armed = filter_armed_->data();
        }
    }
    std::optional<RunError> error;
    {
        // The block limits the memory-limit object's lifetime to the vm_.run call.
        const RunMemoryLimit memory_limit(memory_limit_);
        error = vm_.run(*program_, natives_, globals_, hook, terminate_);
    }
    running_ = false;
    if (error) {
        setError(error->message, error->pos);
        return false;
    }
    return true;
}

const std::vector<SourcePos> &BasicEngine::statementPositions() const
{
    // A static empty vector lets the returned reference stay valid when nothing is compiled.
    static const std::vector<SourcePos> none;
    return program_ ? program_->positions : none;
}

Value BasicEngine::variable(const QString &name) const
{
    // Compiled globals are searched first; before the first execute globals_ is empty, so the
    // compiled initial value is returned.
    if (program_) {
        for (std::size_t g = 0; g < program_->global_names.size(); ++g)
            if (program_->global_names[g].compare(name, Qt::CaseInsensitive) == 0)
                return g < globals_.size() ? globals_[g] : program_->global_initial[g];
    }
    for (std::size_t i = 0; i < host_variable_names_.size(); ++i)
        if (host_variable_names_[i].compare(name, Qt::CaseInsensitive) == 0)
            return host_variable_values_[i];
    return Value::null();
}

bool BasicEngine::hasVariable(const QString &name) const
{
    if (program_)
        for (const QString &global : program_->global_names)
            if (global.compare(name, Qt::CaseInsensitive) == 0)
                return true;
    for (const QString &host : host_variable_names_)
        if (host.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace px::basic
