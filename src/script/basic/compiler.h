// Compiler (phase 2): walks the syntax tree in source order, declares variables (undeclared
// names become global Variants), resolves names, checks static types and emits bytecode.
#pragma once

#include "script/basic/ast.h"
#include "script/basic/bytecode.h"

#include <QStringList>

namespace px::basic {

struct NamedConstant {
    QString name;
    Value value;
    SType type;
};

struct CompileInput {
    // Consumed: each top-level statement's tree is freed as soon as it is compiled, so the
    // whole tree and the whole bytecode are never held together.
    Program *program = nullptr;
    const std::vector<NativeRoutine> *natives = nullptr; // looked up by upper-case name, first wins
    const std::vector<NamedConstant> *constants = nullptr;
    QStringList host_variables;                          // global Variants added by the host
    std::vector<QString> unit_names;
};

// Global slots every program has, in this order.
inline constexpr int kExceptionMessageGlobal = 0;
inline constexpr int kExceptionClassNameGlobal = 1;

CompiledProgram compileProgram(const CompileInput &input);

// Maps a type name after `As` (any case) to its static type; false when unknown.
bool staticTypeFromName(const QString &name, SType &out);

} // namespace px::basic
