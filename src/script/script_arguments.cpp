/*
 * Reads a host call's arguments by type. Each reader returns the fallback for a Null or missing
 * argument; otherwise it converts the Value, and if the conversion throws RuntimeError it records
 * a failure and still returns the fallback, so the caller can read every argument and check
 * failed() once. fail builds the message and passes it to fail_with, which keeps only the first
 * one. args_ refers to the caller's vector, which set writes into and which must outlive this
 * object.
 */
#include "script/script_arguments.h"

#include <cmath>

using px::basic::RuntimeError;
using px::basic::Value;
using px::basic::ValueKind;

// A string longer than 40 characters is cut to its first 40 plus "..." before it is quoted, and a
// value with no text form falls back to its kind name.
QString argument_text(const Value &value)
{
    if (value.isString()) {
        QString t = value.rawString();
        if (t.size() > 40)
            t = t.left(40) + QStringLiteral("...");
        return QLatin1Char('"') + t + QLatin1Char('"');
    }
    if (value.isArray())
        return QStringLiteral("an array");
    try {
        return value.toText();
    } catch (const RuntimeError &) {
        return value.kindName();
    }
}

ScriptArguments::ScriptArguments(QString function, QStringList parameters, std::vector<Value> &args)
    : function_(std::move(function)), parameters_(std::move(parameters)), args_(args)
{
}

// Past the declared names a parameter is named by its 1-based position, so index 2 gives "argument
// 3".
QString ScriptArguments::parameter(int i) const
{
    if (i >= 0 && i < parameters_.size())
        return parameters_.at(i);
    return QStringLiteral("argument %1").arg(i + 1);
}

const Value *ScriptArguments::at(int i) const
{
    // Returns null for a negative or past-the-end index, which is_null counts as Null, so an
    // omitted argument takes the fallback.
    return i >= 0 && std::size_t(i) < args_.size() ? &args_[std::size_t(i)] : nullptr;
}

bool ScriptArguments::is_null(int i) const
{
    const Value *v = at(i);
    return !v || v->isNull();
}

void ScriptArguments::fail(int i, const QString &problem)
{
    fail_with(function_ + QStringLiteral(": ") + parameter(i) + QLatin1Char(' ') + problem);
}

void ScriptArguments::fail_with(const QString &message)
{
    if (failed_)
        return;
    failed_ = true;
    message_ = message;
}

double ScriptArguments::real(int i, double fallback)
{
    if (is_null(i))
        return fallback;
    // at(i) is non-null here, because is_null is true for a missing index.
    const Value &v = *at(i);
    double d = fallback;
    try {
        d = v.toDouble();
    } catch (const RuntimeError &) {
        fail(i, argument_text(v) + QStringLiteral(" is not a number"));
        return fallback;
    }
    if (!std::isfinite(d)) {
        fail(i, QStringLiteral("is not a finite number"));
        return fallback;
    }
    return d;
}

std::int64_t ScriptArguments::whole(int i, std::int64_t fallback, const char *type_name)
{
    if (is_null(i))
        return fallback;
    const Value &v = *at(i);
    try {
        return v.toInt64();
    } catch (const RuntimeError &) {
        fail(i, argument_text(v) + QStringLiteral(" is not ") + QLatin1String(type_name));
        return fallback;
    }
}

std::int32_t ScriptArguments::integer(int i, std::int32_t fallback)
{
    const std::int64_t n = whole(i, fallback, "an integer");
    // Narrowing and comparing catches values outside 32 bits: 3000000000 narrows to a different
    // number and fails.
    if (n != std::int32_t(n)) {
        fail(i, QString::number(n) + QStringLiteral(" does not fit an integer"));
        return fallback;
    }
    return std::int32_t(n);
}

std::uint8_t ScriptArguments::byte(int i, std::uint8_t fallback)
{
    // Only the low bits are kept, with no range check: 300 gives 44 and -1 gives 255 here, and as
    // a word 70000 gives 4464.
    return static_cast<std::uint8_t>(whole(i, fallback, "a byte") & 0xFF);
}

std::uint16_t ScriptArguments::word(int i, std::uint16_t fallback)
{
    return static_cast<std::uint16_t>(whole(i, fallback, "a word") & 0xFFFF);
}

QString ScriptArguments::text(int i, const QString &fallback)
{
    if (is_null(i))
        return fallback;
    const Value &v = *at(i);
    try {
        return v.toText();
    } catch (const RuntimeError &) {
        fail(i, argument_text(v) + QStringLiteral(" is not a text"));
        return fallback;
    }
}

bool ScriptArguments::boolean(int i, bool fallback)
{
    if (is_null(i))
        return fallback;
    const Value &v = *at(i);
    try {
        return v.toBool();
    } catch (const RuntimeError &) {
        fail(i, argument_text(v) + QStringLiteral(" is not True or False"));
        return fallback;
    }
}

void ScriptArguments::set(int i, const Value &value)
{
    if (i >= 0 && std::size_t(i) < args_.size())
        args_[std::size_t(i)] = value;
}
