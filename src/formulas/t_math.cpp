/*
 * Checks and evaluates the two user formulas with muParser. check_formula and check_formula_syntax
 * reject assignments first, then parse, and report the first fault as a FormulaCheck with a
 * 1-based position; undefined names are collected through a variable factory so they can be
 * reported by name. FormulaEvaluator binds each distinct header name to a slot in values_ and
 * compiles every record in use once. For each row, set_row converts the cell texts into the slots
 * and marks which are valid, and each compiled parser yields a value only if all the slots it
 * reads are valid and the result is finite.
 */
#include "formulas/t_math.h"

#include "core/number_text.h"

#include <muParser.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace
{

// Names the parser met that were not defined: each gets a slot of its own so the parse can
// go on, and the caller learns which they were.
struct UnknownNames {
    // A deque keeps its earlier elements in place on push_back, so the addresses already handed to
    // the parser stay valid as more names arrive.
    std::deque<double> storage; // stable addresses
    std::vector<std::string> names;
};

// Variable factory: it records the name and binds it to a new slot holding 1.0, so parsing goes on
// and the caller decides whether an undefined name is an error.
mu::value_type *create_unknown(const mu::char_type *name, void *user)
{
    auto *unknown = static_cast<UnknownNames *>(user);
    unknown->names.emplace_back(name);
    unknown->storage.push_back(1.0);
    return &unknown->storage.back();
}

// Position (1-based) of the first whole-word occurrence of name in text; 0 when none.
int name_position(const std::string &text, const std::string &name)
{
    auto is_name_char = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    // Each search restarts one past the last hit. Name V1 in "V10+V1" skips the hit at 0, because
    // '0' follows it, and returns 5.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool start_ok = at == 0 || !is_name_char(text[at - 1]);
        const std::size_t end = at + name.size();
        const bool end_ok = end >= text.size() || !is_name_char(text[end]);
        if (start_ok && end_ok)
            return int(at) + 1;
    }
    return 0;
}

// The parser's "=" assigns to a variable, which would change a bound cell value for the
// formulas evaluated after it. Position (1-based) of the first assignment, 0 when none.
int assignment_position(const std::string &text)
{
    // "<=", ">=", "!=" and "==" are comparisons and are passed over; any other '=' counts. "a=2"
    // gives 2, "a<=b" gives 0.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=')
            continue;
        const char before = i > 0 ? text[i - 1] : '\0';
        const char after = i + 1 < text.size() ? text[i + 1] : '\0';
        if (after == '=') { // "==": skip both
            ++i;
            continue;
        }
        if (before == '<' || before == '>' || before == '!')
            continue;
        return int(i) + 1;
    }
    return 0;
}

FormulaCheck failure(QString message, int position, QString unknown = {})
{
    FormulaCheck c;
    c.ok = false;
    c.message = std::move(message);
    c.position = position;
    c.unknown_name = std::move(unknown);
    return c;
}

// Parses the formula in parser (variables already defined). unknown: when not null, names not
// defined are collected there instead of failing the parse.
FormulaCheck parse_in(mu::Parser &parser, const std::string &text, UnknownNames *unknown)
{
    // This runs before parsing, so "V1=0" is refused at position 3 even though the parser would
    // accept it.
    if (const int at = assignment_position(text))
        return failure(QStringLiteral("Assignment is not allowed in a formula"), at);
    // Without a factory, an undefined name makes the parser throw; the catch below turns that into
    // an unknown-variable failure when the token is a valid name.
    if (unknown)
        parser.SetVarFactory(create_unknown, unknown);
    try {
        parser.SetExpr(text);
        parser.Eval(); // parses; values are irrelevant here
        // More than one result means a comma list such as "1,2"; the position points at the first
        // comma, 2 here.
        if (parser.GetNumResults() != 1)
            return failure(QStringLiteral("A formula gives one value (remove the \",\")"),
                           int(text.find(',')) + 1);
    } catch (const mu::ParserError &e) {
        const std::string token = e.GetToken();
        // GetPos is 0-based; a negative position becomes 0, which means no position is known.
        const int position = e.GetPos() >= 0 ? e.GetPos() + 1 : 0;
        if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && is_variable_name(QString::fromStdString(token)))
            return failure(QStringLiteral("Unknown variable \"%1\"").arg(QString::fromStdString(token)), position,
                           QString::fromStdString(token));
        return failure(QString::fromStdString(e.GetMsg()), position);
    }
    return {};
}

std::string to_parser_text(const QString &text)
{
    return text.toStdString();
}

} // namespace

// Built on the first call. For k = 1..5 it appends V(2k-1), I(2k-1), V(2k), I(2k), so k = 2 gives
// V3, I3, V4, I4, and the list holds 20 names.
const t_variable_list &formula_variable_names()
{
    static const t_variable_list names = [] {
        t_variable_list n;
        for (int k = 1; k <= max_formula_meters; ++k) {
            n << QStringLiteral("V%1").arg(2 * k - 1) << QStringLiteral("I%1").arg(2 * k - 1)
              << QStringLiteral("V%1").arg(2 * k) << QStringLiteral("I%1").arg(2 * k);
        }
        return n;
    }();
    return names;
}

int enabled_formula_count(const t_math &math)
{
    int n = 0;
    for (const t_math_record &r : math)
        n += r.enabled ? 1 : 0;
    return n;
}

bool formula_in_use(const t_math_record &record)
{
    // A formula of spaces only counts as empty, so it takes no column even when enabled.
    return record.enabled && !record.formula.trimmed().isEmpty();
}

int formula_column_count(const t_math &math)
{
    int n = 0;
    for (const t_math_record &r : math)
        n += formula_in_use(r) ? 1 : 0;
    return n;
}

// ASCII only, so any other character makes the name invalid. "1V" and "V-1" are rejected, "_x2" is
// accepted.
bool is_variable_name(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

t_variable_list variable_list_from_headers(const QStringList &headers)
{
    t_variable_list list;
    for (const QString &h : headers) {
        // A repeated header is listed once, at its first position: V1, I1, V1 gives V1, I1.
        if (is_variable_name(h) && !list.contains(h))
            list << h;
    }
    return list;
}

QString FormulaCheck::text() const
{
    if (ok)
        return {};
    // A message m with position 4 reads "m at position 4"; with position 0 only the message is
    // returned.
    if (position > 0)
        return QStringLiteral("%1 at position %2").arg(message).arg(position);
    return message;
}

FormulaCheck check_formula(const QString &formula, const t_variable_list &variables)
{
    if (formula.trimmed().isEmpty())
        return {};
    const std::string text = to_parser_text(formula);
    mu::Parser parser;
    // Every variable is bound to 1.0. The values do not matter for a parse; they only give the
    // parser an address for each name.
    std::vector<double> values(std::size_t(variables.size()), 1.0);
    try {
        for (qsizetype i = 0; i < variables.size(); ++i) {
            if (is_variable_name(variables[i]))
                parser.DefineVar(variables[i].toStdString(), &values[std::size_t(i)]);
        }
    } catch (const mu::ParserError &) {
        // a name the parser keeps for itself (a constant such as _pi): not a variable
    }
    UnknownNames unknown;
    // Undefined names are collected rather than thrown, so the first one is reported by name, at
    // its whole-word position found by name_position.
    FormulaCheck c = parse_in(parser, text, &unknown);
    if (!c.ok)
        return c;
    if (!unknown.names.empty()) {
        const std::string &name = unknown.names.front();
        return failure(QStringLiteral("Unknown variable \"%1\"").arg(QString::fromStdString(name)),
                       name_position(text, name), QString::fromStdString(name));
    }
    return c;
}

// No variables are defined, so the factory accepts every name; only assignments, comma lists and
// structural faults fail.
FormulaCheck check_formula_syntax(const QString &formula)
{
    if (formula.trimmed().isEmpty())
        return {};
    mu::Parser parser;
    UnknownNames unknown;
    return parse_in(parser, to_parser_text(formula), &unknown);
}

// std::to_chars writes scientific form with 3 digits after the point, and the exponent is then
// rewritten: "1.250e+12" becomes "1.250E+12", "5.000e+00" becomes "5.000E+0". A non-finite value
// writes nothing and returns 0.
int write_formula_value(char *buffer, double value)
{
    if (!std::isfinite(value))
        return 0;
    char digits[40];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 3);
    // digits: "-9.000e-01" -> "-9.000E-1"
    const char *e = static_cast<const char *>(std::memchr(digits, 'e', std::size_t(r.ptr - digits)));
    int n = 0;
    for (const char *p = digits; p < e; ++p)
        buffer[n++] = *p;
    buffer[n++] = 'E';
    const char *p = e + 1;
    buffer[n++] = (*p == '-') ? '-' : '+';
    if (*p == '-' || *p == '+')
        ++p;
    // Leading exponent zeros are dropped, but the last digit is kept, so "+00" leaves one 0.
    while (p + 1 < r.ptr && *p == '0')
        ++p;
    while (p < r.ptr)
        buffer[n++] = *p++;
    return n;
}

QString format_formula_value(double value)
{
    char buffer[40];
    const int n = write_formula_value(buffer, value);
    return QString::fromLatin1(buffer, n);
}

struct FormulaEvaluator::Compiled {
    mu::Parser parser;
};

FormulaEvaluator::FormulaEvaluator(const QStringList &headers, const t_math &math)
{
    // One slot per distinct name; a later column of the same name takes the slot over, so
    // the last column of a name is the one whose value the name has.
    std::map<QString, int> slot_of;
    column_slot_.assign(std::size_t(headers.size()), -1);
    for (qsizetype c = 0; c < headers.size(); ++c) {
        if (!is_variable_name(headers[c]))
            continue;
        // The argument is evaluated before insertion, so a new name gets the next number in order
        // of first appearance; for a name already present, the existing slot is reused.
        auto [it, added] = slot_of.emplace(headers[c], int(slot_of.size()));
        column_slot_[std::size_t(c)] = it->second;
    }
    // Only the last column of each name writes its slot.
    std::vector<int> last_column(slot_of.size(), -1);
    for (std::size_t c = 0; c < column_slot_.size(); ++c) {
        if (column_slot_[c] >= 0)
            last_column[std::size_t(column_slot_[c])] = int(c);
    }
    for (std::size_t c = 0; c < column_slot_.size(); ++c) {
        if (column_slot_[c] >= 0 && last_column[std::size_t(column_slot_[c])] != int(c))
            column_slot_[c] = -1;
    }
    values_.assign(slot_of.size(), 0.0);
    valid_.assign(slot_of.size(), 0);

    // Records not in use are skipped, so entry i of formulas_ is the i-th record in use, and
    // record says which one it is.
    for (int r = 0; r < formula_record_count; ++r) {
        const t_math_record &record = math[std::size_t(r)];
        if (!formula_in_use(record))
            continue;
        Formula f;
        f.record = r;
        auto compiled = std::make_unique<Compiled>();
        std::map<std::string, int> slot_by_name;
        try {
            // Each parser binds every header name to the shared values_. values_ is sized above
            // and not resized afterwards, which keeps these addresses valid.
            for (const auto &[name, slot] : slot_of) {
                const std::string n = name.toStdString();
                compiled->parser.DefineVar(n, &values_[std::size_t(slot)]);
                slot_by_name.emplace(n, slot);
            }
        } catch (const mu::ParserError &) {
        }
        UnknownNames unknown;
        const std::string text = to_parser_text(record.formula);
        FormulaCheck check = parse_in(compiled->parser, text, &unknown);
        if (check.ok && !unknown.names.empty()) {
            const std::string &name = unknown.names.front();
            check = failure(QStringLiteral("Unknown variable \"%1\"").arg(QString::fromStdString(name)),
                            name_position(text, name), QString::fromStdString(name));
        }
        // A failing record still gets an entry, without a compiled parser, so its column exists
        // and column_error explains it.
        if (!check.ok) {
            f.error = QStringLiteral("Formula %1: %2").arg(r + 1).arg(check.text());
            formulas_.push_back(std::move(f));
            continue;
        }
        // The factory points at the local unknown, which ends with this iteration, so the factory
        // is removed before the parser is kept.
        compiled->parser.SetVarFactory(nullptr, nullptr);
        try {
            // The variables the expression reads decide, in evaluate, whether a row supplies all
            // of its inputs.
            for (const auto &[name, ptr] : compiled->parser.GetUsedVar()) {
                auto it = slot_by_name.find(name);
                if (it != slot_by_name.end())
                    f.used_slots.push_back(it->second);
            }
        } catch (const mu::ParserError &e) {
            f.error = QStringLiteral("Formula %1: %2").arg(r + 1).arg(QString::fromStdString(e.GetMsg()));
            formulas_.push_back(std::move(f));
            continue;
        }
        f.compiled = std::move(compiled);
        formulas_.push_back(std::move(f));
    }
}

FormulaEvaluator::~FormulaEvaluator() = default;

void FormulaEvaluator::set_row(const QStringView *cells, int count)
{
    // Validity is reset for each row. A cell that is not a number leaves its slot invalid, even
    // though values_ still holds the previous row's number.
    std::fill(valid_.begin(), valid_.end(), char(0));
    for (std::size_t c = 0; c < column_slot_.size(); ++c) {
        const int slot = column_slot_[c];
        // Columns at or beyond count are treated as missing cells, and their slots stay invalid.
        if (slot < 0 || int(c) >= count)
            continue;
        double v = 0;
        if (parse_real(cells[c], v)) {
            values_[std::size_t(slot)] = v;
            valid_[std::size_t(slot)] = 1;
        }
    }
}

void FormulaEvaluator::evaluate(const QStringView *cells, int count, std::vector<std::optional<double>> &results)
{
    set_row(cells, count);
    results.assign(formulas_.size(), std::nullopt);
    for (std::size_t i = 0; i < formulas_.size(); ++i) {
        Formula &f = formulas_[i];
        if (!f.compiled)
            continue;
        bool inputs_ok = true;
        // A formula that reads any invalid slot is skipped, so V1/I1 with I1 = "abc" gives no
        // value rather than one made from a stale number.
        for (int slot : f.used_slots)
            inputs_ok = inputs_ok && valid_[std::size_t(slot)];
        if (!inputs_ok)
            continue;
        try {
            const double v = f.compiled->parser.Eval();
            // Infinite and NaN results, such as 1/0 gives, leave the entry empty.
            if (std::isfinite(v))
                results[i] = v;
        } catch (const mu::ParserError &) {
            // an evaluation error gives no value
        }
    }
}

void FormulaEvaluator::evaluate(const QStringList &cells, std::vector<std::optional<double>> &results)
{
    std::vector<QStringView> views;
    views.reserve(std::size_t(cells.size()));
    for (const QString &c : cells)
        views.emplace_back(c);
    evaluate(views.data(), int(views.size()), results);
}

QStringList FormulaEvaluator::evaluate_texts(const QStringList &cells)
{
    std::vector<std::optional<double>> results;
    evaluate(cells, results);
    QStringList texts;
    for (const auto &r : results)
        texts << (r ? format_formula_value(*r) : QString());
    return texts;
}
