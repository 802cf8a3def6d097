#pragma once
// The functions that programs call, registered by declaration text plus one call-back, the
// way the host hands them to the engine at every run start. The same table feeds the
// editor: name completion, parameter hints and the highlighting of the program's own names.

#include "script/basic/engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class ScriptFunctionRegistry {
public:
    using Callback = px::basic::BasicEngine::HostCallback;

    struct Entry {
        QString declaration; // "function name(a:integer; var b:string):extended"
        QString name;        // as declared
        QString hint;        // "a:integer,b:string": the parameter hint
        int parameter_count = 0;
        QStringList parameter_names; // as declared, in order: the names argument messages use
        Callback callback;
    };

    // Adds a function from its declaration; false (with the reason) when the text is not a
    // procedure or function declaration or the name is already registered. A non-empty
    // `hint` replaces the hint made from the declaration.
    bool add(const QString &declaration, Callback callback, const QString &hint = QString(), QString *error = nullptr);
    // Hands every function to the engine; false (with the declaration) for one it refused.
    bool register_into(px::basic::BasicEngine &engine, QString *error = nullptr) const;

    const std::vector<Entry> &entries() const { return entries_; }
    const Entry *find(const QString &name) const; // case-insensitive
    // Names in registration order, for name completion.
    QStringList completion_names() const;
    // The one-line parameter hint; empty for a name that is not registered.
    QString hint_for(const QString &name) const;
    // Whether completing the name is followed by "(": it takes arguments.
    bool takes_arguments(const QString &name) const;
    // Registered names in lower case as the highlighting marks them; the numeric and text
    // helpers that look like the language's own functions are left to the keyword style.
    QStringList highlighted_names() const;

    // The parameter hint made from a declaration: its name:type pairs joined by commas,
    // without var; names that share a type ("a, b: extended") each get the type.
    static QString hint_from_declaration(const QString &declaration, int *parameter_count = nullptr,
                                         QStringList *parameter_names = nullptr);

private:
    std::vector<Entry> entries_;
};
