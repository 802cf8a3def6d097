#pragma once
// A host function's arguments read by their declared types. A Null argument takes the
// function's default; any other value is converted (integers round half to even, bytes and
// words keep their low 8 or 16 bits, as the declarations' types hold them). A value that
// cannot be converted, or a real that is not finite, fails the call: the first failure is
// kept as a message naming the function and the parameter, for the host's pause with a
// message, and the caller sends nothing to the hardware.

#include "script/basic/value.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class ScriptArguments {
public:
    // `function` as declared ("set_load_current"); `parameters` the declared names in order
    // (ScriptFunctionRegistry::Entry::parameter_names), used in the messages.
    ScriptArguments(QString function, QStringList parameters, std::vector<px::basic::Value> &args);

    bool is_null(int i) const;
    double real(int i, double fallback);
    std::int32_t integer(int i, std::int32_t fallback);
    std::uint8_t byte(int i, std::uint8_t fallback);
    std::uint16_t word(int i, std::uint16_t fallback);
    QString text(int i, const QString &fallback);
    bool boolean(int i, bool fallback);
    // Writes a result into a var parameter.
    void set(int i, const px::basic::Value &value);

    // Fails the call for parameter i: "<function>: <parameter> <problem>". The first failure
    // wins, so a message always names the argument that went wrong first.
    void fail(int i, const QString &problem);
    // Fails the call with a whole message of its own (the first failure wins).
    void fail_with(const QString &message);
    bool failed() const { return failed_; }
    const QString &message() const { return message_; }

    const QString &function() const { return function_; }
    QString parameter(int i) const;
    int count() const { return int(args_.size()); }

private:
    const px::basic::Value *at(int i) const;
    std::int64_t whole(int i, std::int64_t fallback, const char *type_name);

    QString function_;
    QStringList parameters_;
    std::vector<px::basic::Value> &args_;
    bool failed_ = false;
    QString message_;
};

// How an argument's value is quoted in a message: text in double quotes, numbers as numbers.
QString argument_text(const px::basic::Value &value);
