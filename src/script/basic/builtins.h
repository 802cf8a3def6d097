// The global unit: standard routines and constants every program sees, and the parser of
// Pascal-style routine declarations shared with host registrations.
#pragma once

#include "script/basic/bytecode.h"
#include "script/basic/compiler.h"

#include <vector>

namespace px::basic {

// "procedure name(a: integer; var b, c: extended = 1)" or "function name(...): string".
// Fills everything but `call`; false with a message when the text is malformed.
bool parseRoutineDeclaration(const QString &declaration, NativeRoutine &out, QString *error = nullptr);

const std::vector<NativeRoutine> &standardRoutines();
const std::vector<NamedConstant> &standardConstants();

// The host routine Power(base, exponent: Extended): real powers with Power(x, 0) = 1; a
// negative base with a fractional exponent is "Invalid floating point operation", zero to a
// negative power "Floating point division by zero" (RuntimeError).
double powerOf(double base, double exponent);

// Text forms shared with hosts.
QString formatFloatPattern(const QString &pattern, double value);
QString formatDateTimePattern(const QString &pattern, double days);

} // namespace px::basic
