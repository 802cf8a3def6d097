// The one error path of the front end: every lexer, parser and compiler error is a
// CompileError carrying the 1-based row and column where it was found.
#pragma once

#include <QString>

#include <stdexcept>

namespace px::basic {

struct SourcePos {
    int row = 0;    // 1-based
    int column = 0; // 1-based
    int unit = 0;   // 0 = main program, else an imported file
};

class CompileError : public std::runtime_error {
public:
    CompileError(const QString &message, SourcePos pos)
        : std::runtime_error(message.toStdString()), message_(message), pos_(pos) {}
    const QString &message() const { return message_; }
    SourcePos pos() const { return pos_; }

private:
    QString message_;
    SourcePos pos_;
};

// Something the compiler accepts but the author most likely did not mean (a name that is read
// but never declared or assigned); the program still compiles and runs.
struct CompileWarning {
    QString message;
    SourcePos pos;
};

[[noreturn]] inline void raiseAt(SourcePos pos, const QString &message) { throw CompileError(message, pos); }

} // namespace px::basic
