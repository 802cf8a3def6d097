// Parser: tokens to syntax tree (phase 1 of compiling). A syntax error anywhere stops here.
#pragma once

#include "script/basic/ast.h"

#include <functional>
#include <optional>

namespace px::basic {

// Supplies the text of an imported file, or nothing when it cannot be found. `importer` is
// the unit whose Imports names the file: empty for the main program, else that unit's own
// name (the file name as written where it was imported), so that names can be taken
// relative to the importing file.
using ImportResolver = std::function<std::optional<QString>(const QString &file_name, const QString &importer)>;
using SimpleImportResolver = std::function<std::optional<QString>(const QString &file_name)>;

struct ParseResult {
    Program program;
    std::vector<QString> unit_names; // index = SourcePos::unit; 0 is the main program ("")
};

// `units`, when given, receives the unit names as they are met, so that a syntax error in
// an imported file can name its unit.
ParseResult parseProgram(const QString &text, const ImportResolver &resolver = {},
                         std::vector<QString> *units = nullptr);

} // namespace px::basic
