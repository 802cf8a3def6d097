/*
 * Keeps the program-callable functions in registration order, each one built from its declaration
 * text. add checks the text with the engine's parser, refuses a name already present, and derives
 * the hint, the parameter count and the parameter names. register_into replays every declaration
 * and call-back into a BasicEngine. The editor lookups all scan the same vector and match names
 * without regard to case.
 */
#include "script/script_functions.h"

#include "script/basic/builtins.h"

#include <QRegularExpression>

namespace {
// Names that are highlighted as the language's own words rather than as bench functions.
const QStringList not_highlighted = {
    QStringLiteral("cdbl"), QStringLiteral("cint"), QStringLiteral("cstr"), QStringLiteral("left"),
    QStringLiteral("len"), QStringLiteral("log"), QStringLiteral("mid"), QStringLiteral("power"),
    QStringLiteral("right"), QStringLiteral("send_quickeval_command"), QStringLiteral("send_spi_data"),
    QStringLiteral("shl"), QStringLiteral("shr")};
} // namespace

// Parameters are read between the first '(' and the last ')', split into ';' groups, and each
// group's names are split by ','. For example, "function f(var a, b: integer = 0; c):extended"
// gives the group "a, b: integer = 0" once var is dropped, plus the group "c". The type is cut at
// '=' to "integer", so the hint is "a:integer,b:integer,c" and the count is 3.
QString ScriptFunctionRegistry::hint_from_declaration(const QString &declaration, int *parameter_count,
                                                     QStringList *parameter_names)
{
    QStringList names_in_order;
    const qsizetype open = declaration.indexOf(QLatin1Char('('));
    const qsizetype close = declaration.lastIndexOf(QLatin1Char(')'));
    QStringList pairs;
    if (open >= 0 && close > open) {
        const QString inner = declaration.mid(open + 1, close - open - 1);
        for (QString group : inner.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            group = group.trimmed();
            // Only one leading var or const followed by a space is dropped, matched without regard
            // to case.
            if (group.startsWith(QLatin1String("var "), Qt::CaseInsensitive))
                group = group.mid(4).trimmed();
            else if (group.startsWith(QLatin1String("const "), Qt::CaseInsensitive))
                group = group.mid(6).trimmed();
            const qsizetype colon = group.indexOf(QLatin1Char(':'));
            QString type = colon >= 0 ? group.mid(colon + 1).trimmed() : QString();
            const qsizetype equals = type.indexOf(QLatin1Char('='));
            if (equals >= 0)
                type = type.left(equals).trimmed(); // a default value is not part of the hint
            const QString names = colon >= 0 ? group.left(colon) : group;
            for (const QString &n : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                pairs << (type.isEmpty() ? n.trimmed() : n.trimmed() + QLatin1Char(':') + type);
                names_in_order << n.trimmed();
            }
        }
    }
    if (parameter_count)
        *parameter_count = int(pairs.size());
    if (parameter_names)
        *parameter_names = names_in_order;
    return pairs.join(QLatin1Char(','));
}

bool ScriptFunctionRegistry::add(const QString &declaration, Callback callback, const QString &hint, QString *error)
{
    px::basic::NativeRoutine routine;
    QString reason;
    // When the parser gives no reason, the error falls back to quoting the whole declaration.
    if (!px::basic::parseRoutineDeclaration(declaration, routine, &reason)) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("Malformed declaration: ") + declaration : reason;
        return false;
    }
    // The check uses the parsed name and find, so "Foo" registered after "foo" is refused.
    if (find(routine.name)) {
        if (error)
            *error = QStringLiteral("Already registered: ") + routine.name;
        return false;
    }
    Entry entry;
    entry.declaration = declaration;
    entry.name = routine.name;
    // This runs even when a hint is given, because the parameter count and names come only from
    // the declaration; the given hint replaces just the text.
    entry.hint = hint_from_declaration(declaration, &entry.parameter_count, &entry.parameter_names);
    if (!hint.isEmpty())
        entry.hint = hint;
    entry.callback = std::move(callback);
    entries_.push_back(std::move(entry));
    return true;
}

bool ScriptFunctionRegistry::register_into(px::basic::BasicEngine &engine, QString *error) const
{
    // Stops at the first declaration the engine refuses and prefixes the engine's error with that
    // declaration; entries handed over before it are not withdrawn here.
    for (const Entry &e : entries_)
        if (!engine.addMethod(e.declaration, e.callback, error)) {
            if (error)
                *error = e.declaration + QStringLiteral(": ") + *error;
            return false;
        }
    return true;
}

const ScriptFunctionRegistry::Entry *ScriptFunctionRegistry::find(const QString &name) const
{
    for (const Entry &e : entries_)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

QStringList ScriptFunctionRegistry::completion_names() const
{
    QStringList names;
    for (const Entry &e : entries_)
        names << e.name;
    return names;
}

QString ScriptFunctionRegistry::hint_for(const QString &name) const
{
    const Entry *e = find(name);
    return e ? e->hint : QString();
}

bool ScriptFunctionRegistry::takes_arguments(const QString &name) const
{
    const Entry *e = find(name);
    // An unknown name counts as taking arguments, so completion still adds "(" after it.
    return !e || e->parameter_count > 0;
}

QStringList ScriptFunctionRegistry::highlighted_names() const
{
    QStringList names;
    for (const Entry &e : entries_) {
        const QString lower = e.name.toLower();
        // Names are compared in lower case, as not_highlighted is written, and every name starting
        // with calibrate_ is also left out.
        if (!lower.startsWith(QLatin1String("calibrate_")) && !not_highlighted.contains(lower))
            names << lower;
    }
    return names;
}
