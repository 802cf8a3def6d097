// The host interface of the BASIC engine: program text, host methods, compile, execute with
// a line callback, terminate, and reading variables. No widget dependency.
#pragma once

#include "script/basic/bytecode.h"
#include "script/basic/parser.h"
#include "script/basic/run_memory.h"
#include "script/basic/vm.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace px::basic {

// Position handed to the line callback. The "row:column" text is built only when asked for.
struct LinePosition {
    const QString &unit; // empty for the main program
    int row;             // 1-based
    int column;          // 1-based
    QString text() const { return QString::number(row) + QLatin1Char(':') + QString::number(column); }
};

class BasicEngine {
public:
    // Receives the method name in upper case and the arguments (zero-based); writing an
    // argument of a `var` parameter changes the caller's variable. Returns the function value.
    using HostCallback = std::function<Value(const QString &name, std::vector<Value> &args)>;
    using LineCallback = std::function<void(const LinePosition &)>;

    BasicEngine();
    ~BasicEngine();
    BasicEngine(const BasicEngine &) = delete;
    BasicEngine &operator=(const BasicEngine &) = delete;

    // (1) Removes the program, host methods and variables, and the error.
    void clear();
    // (2) The program text as lines.
    void setLines(const QStringList &lines);
    const QStringList &lines() const { return lines_; }
    // (3) Only "BasicScript" is known; the global unit is always the parent.
    bool setSyntax(const QString &syntax);
    QString syntax() const { return QStringLiteral("BasicScript"); }
    // Supplies files named by `Imports`; without one, Imports fails to compile.
    void setImportResolver(ImportResolver resolver) { import_resolver_ = std::move(resolver); }
    // The same for a resolver that needs no knowledge of the importing unit.
    void setImportResolver(SimpleImportResolver resolver)
    {
        if (!resolver)
            import_resolver_ = nullptr;
        else
            import_resolver_ = [resolver = std::move(resolver)](const QString &file, const QString &) { return resolver(file); };
    }
    // (4) Registers a host method from its declaration text. False when the text is malformed.
    bool addMethod(const QString &declaration, HostCallback callback, QString *error = nullptr);
    // Adds a global Variant variable unless the program already has one of that name.
    void addVariable(const QString &name, const Value &initial = Value(QString(QLatin1String(""))));
    // (5) Compiles the lines. On failure: errorMessage(), errorUnit(), errorPosition().
    bool compile();
    // (6) Runs the compiled program on the calling thread. False after an uncaught run-time
    // error, which is then offered like a compile error.
    bool execute();
    void setLineCallback(LineCallback callback) { line_callback_ = std::move(callback); }
    // The memory a whole run may take, in bytes (0: no limit); beyond it the run ends with the
    // run-time error "Out of memory" at the statement that asked for more.
    void setMemoryLimit(std::size_t bytes) { memory_limit_ = bytes; }
    std::size_t memoryLimit() const { return memory_limit_; }
    // Calls the line callback only when *countdown, counted down at every statement, reaches
    // 0 or the statement's entry in `armed` is set; *position receives each statement's index
    // in statementPositions(). `armed` must hold one entry per statement position and stay
    // in place while the program runs. Null pointers: the callback runs at every statement.
    void setLineFilter(int *countdown, int *position, const std::vector<char> *armed)
    {
        filter_countdown_ = countdown;
        filter_position_ = position;
        filter_armed_ = armed;
    }
    // The statement positions of the compiled program (empty before a compile).
    const std::vector<SourcePos> &statementPositions() const;
    // (7) Stops the running program before its next statement; execute then returns.
    void terminate() { terminate_.store(true, std::memory_order_relaxed); }
    bool isRunning() const { return running_; }
    // (8) The value of a global variable, Null when there is none.
    Value variable(const QString &name) const;
    // Whether the compiled program (or the host) has a global variable of that name.
    bool hasVariable(const QString &name) const;

    // Warnings of the last successful compile, in source order, each as "ROW:COL: message"
    // with the imported file's name in front when it is in one; and their positions.
    QStringList warnings() const;
    std::vector<SourcePos> warningPositions() const;

    const QString &errorMessage() const { return error_message_; }
    const QString &errorUnit() const { return error_unit_; }
    QString errorPosition() const;
    int errorRow() const { return error_pos_.row; }
    int errorColumn() const { return error_pos_.column; }

private:
    void setError(const QString &message, SourcePos pos);

    QStringList lines_;
    std::vector<NativeRoutine> host_methods_;
    std::vector<NativeRoutine> natives_; // host methods, then the global unit
    std::vector<QString> host_variable_names_;
    std::vector<Value> host_variable_values_;
    ImportResolver import_resolver_;
    std::unique_ptr<CompiledProgram> program_;
    std::vector<Value> globals_;
    Vm vm_;
    LineCallback line_callback_;
    int *filter_countdown_ = nullptr;
    int *filter_position_ = nullptr;
    const std::vector<char> *filter_armed_ = nullptr;
    const QString main_unit_;
    std::atomic<bool> terminate_{false};
    std::size_t memory_limit_ = kDefaultRunMemoryLimitMB << 20;
    bool running_ = false;
    QString error_message_;
    QString error_unit_;
    SourcePos error_pos_;
};

} // namespace px::basic
