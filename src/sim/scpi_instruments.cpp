/*
 * Runs SCPI command lines for the simulated power supply and electronic load. `write_line` hands a
 * line to `run_line`, which splits it at ';' and parses each unit with `parse_unit` into header
 * nodes, parameters and a query flag. Each unit goes first to `handle_common` and then to the
 * instrument's own handler, which uses `matches`, `path_is` and `measure_is` to pick a command.
 * Query answers collect in `reply_` until `take_reply` empties it; the last unrecognised header
 * waits in `error_` until "SYSTem:ERRor?" or "*CLS" clears it.
 */
#include "sim/scpi_instruments.h"

#include <QList>

#include <cmath>

// Both instruments read SCPI the forgiving way bench instruments do: keywords in long or short
// form and any letter case, several commands on one line separated by ';', an optional root
// ':' and optional default nodes (SOURce). Anything they cannot parse is recorded in the error
// queue ("SYSTem:ERRor?") and otherwise ignored, so garbage never changes their state.

namespace {

// A keyword pattern carries its short form in upper case, e.g. "APPLy" (APPL or APPLY).
QByteArray short_form(const char *pattern)
{
    // Keeps only the upper-case letters, so "SYSTem" gives "SYST".
    QByteArray s;
    for (const char *p = pattern; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            s += *p;
    return s;
}

bool matches(const QByteArray &token, const char *pattern)
{
    // Only the short or the full form matches, in any case: for "VOLTage", "volt" and "Voltage"
    // match but "VOLTA" does not.
    const QByteArray upper = token.toUpper();
    return upper == short_form(pattern) || upper == QByteArray(pattern).toUpper();
}

// A parsed program message unit: header nodes (query mark removed) and its parameters.
struct Unit {
    QList<QByteArray> nodes;
    QList<QByteArray> params;
    bool query = false;
};

Unit parse_unit(const QByteArray &text)
{
    Unit unit;
    QByteArray t = text.trimmed();
    // The header ends at the first space, so "VOLT:LEV 5,6" gives header "VOLT:LEV" and arguments
    // "5,6".
    const qsizetype space = t.indexOf(' ');
    QByteArray header = space < 0 ? t : t.left(space);
    const QByteArray args = space < 0 ? QByteArray() : t.mid(space + 1).trimmed();
    // The query mark is removed before splitting, so "MEAS:VOLT:DC?" gives nodes MEAS, VOLT, DC
    // with query set.
    if (header.endsWith('?')) {
        unit.query = true;
        header.chop(1);
    }
    if (header.startsWith(':'))
        header.remove(0, 1);
    unit.nodes = header.split(':');
    if (!args.isEmpty())
        for (const QByteArray &p : args.split(','))
            unit.params.append(p.trimmed());
    return unit;
}

// Drops an optional leading SOURce node, which both instruments take as their default.
void drop_default_node(Unit &unit)
{
    // Needs a node after it, so a bare "SOURce" header stays as it is and is not recognised.
    if (unit.nodes.size() > 1 && matches(unit.nodes.front(), "SOURce"))
        unit.nodes.removeFirst();
}

bool path_is(const Unit &unit, std::initializer_list<const char *> patterns)
{
    // The node count must match exactly, so "VOLT:LEV:X" fails `path_is` with {"VOLTage",
    // "LEVel"}.
    if (unit.nodes.size() != qsizetype(patterns.size()))
        return false;
    qsizetype i = 0;
    for (const char *p : patterns)
        if (!matches(unit.nodes[i++], p))
            return false;
    return true;
}

// "MEASure:VOLTage?" also accepts the ":DC" suffix and "MEASure:SCALar:VOLTage?".
bool measure_is(const Unit &unit, const char *quantity)
{
    if (!unit.query || unit.nodes.isEmpty() || !matches(unit.nodes.front(), "MEASure"))
        return false;
    QList<QByteArray> rest = unit.nodes.mid(1);
    if (!rest.isEmpty() && matches(rest.front(), "SCALar"))
        rest.removeFirst();
    // "DC" is compared literally in any case and is not a pattern, so it has no short form.
    if (!rest.isEmpty() && rest.back().toUpper() == "DC")
        rest.removeLast();
    return rest.size() == 1 && matches(rest.front(), quantity);
}

bool parse_number(const QByteArray &text, double &value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A text that parses but is not finite counts as a failure as well.
    if (!ok || !std::isfinite(v))
        return false;
    // The target is written only on success, so a handler that passes a member here leaves it
    // unchanged when the parameter is bad.
    value = v;
    return true;
}

// "ON", "OFF", "1", "0".
bool parse_switch(const QByteArray &text, bool &on)
{
    const QByteArray t = text.toUpper();
    if (t == "ON" || t == "1") {
        on = true;
        return true;
    }
    if (t == "OFF" || t == "0") {
        on = false;
        return true;
    }
    return false;
}

// Twelve significant digits in 'g' form: 5 gives "5" and 0.25 gives "0.25".
QByteArray number_text(double value) { return QByteArray::number(value, 'g', 12); }

// Runs each unit of a line through handle(unit, reply_part) -> recognised; collects replies
// joined by ';' and ended by "\n".
template <typename Handler>
void run_line(const QByteArray &line, QByteArray &reply, QByteArray &error, Handler handle)
{
    QByteArray collected;
    for (const QByteArray &part : line.split(';')) {
        // Empty parts from ";;" or a trailing ';' are skipped without an error.
        if (part.trimmed().isEmpty())
            continue;
        Unit unit = parse_unit(part);
        QByteArray answer;
        // An unrecognised unit overwrites any earlier error, and the units after it still run.
        if (!handle(unit, answer)) {
            error = "-113,\"Undefined header\"";
            continue;
        }
        // Only queries with a non-empty answer add to the reply, so "VOLT 5;*IDN?;VOLT?" gives
        // "<identity>;5\n".
        if (unit.query && !answer.isEmpty()) {
            if (!collected.isEmpty())
                collected += ';';
            collected += answer;
        }
    }
    // With no answered query, `reply` is left as the caller left it; both instruments clear it
    // before calling.
    if (!collected.isEmpty())
        reply = collected + '\n';
}

// Commands common to every instrument; true when recognised.
bool handle_common(const Unit &unit, const QByteArray &identity, QByteArray &error, QByteArray &answer,
                   bool &reset)
{
    // These checks run on the raw nodes, before any SOURce node is dropped.
    if (unit.nodes.size() == 1 && unit.nodes.front().toUpper() == "*IDN" && unit.query) {
        answer = identity;
        return true;
    }
    if (unit.nodes.size() == 1 && unit.nodes.front().toUpper() == "*RST" && !unit.query) {
        // Only a flag is set here; each instrument resets its own state when it sees the flag.
        reset = true;
        return true;
    }
    if (unit.nodes.size() == 1 && unit.nodes.front().toUpper() == "*CLS" && !unit.query) {
        error.clear();
        return true;
    }
    if (path_is(unit, {"SYSTem", "ERRor"}) && unit.query) {
        // Reading the error queue empties it, so a second "SYST:ERR?" answers "+0,\"No error\"".
        answer = error.isEmpty() ? QByteArray("+0,\"No error\"") : error;
        error.clear();
        return true;
    }
    return false;
}

} // namespace

// --- power supply ----------------------------------------------------------------------------

SimScpiSupply::SimScpiSupply(int address) : address_(address) {}

void SimScpiSupply::write_line(const QByteArray &line)
{
    // Stored before parsing, so a line that fails still shows up here.
    last_command_ = line;
    // A reply not taken before the next line is dropped here.
    reply_.clear();
    const QByteArray identity = "PX2400 BENCH,SIMULATED SUPPLY," + QByteArray::number(address_) + ",1.0";
    run_line(line, reply_, error_, [&](Unit &unit, QByteArray &answer) {
        bool reset = false;
        // Common commands come first; if one matches, the supply's own commands are not tried.
        if (handle_common(unit, identity, error_, answer, reset)) {
            if (reset) {
                voltage_ = 0;
                current_limit_ = 0;
                output_on_ = false;
            }
            return true;
        }
        drop_default_node(unit);
        if (path_is(unit, {"APPLy"})) {
            if (unit.query) {
                answer = number_text(voltage_) + ',' + number_text(current_limit_);
                return true;
            }
            // APPLY [<output>,]<volts>[,<amps>]: the output name (P6V, P25V, ...) is optional.
            QList<QByteArray> p = unit.params;
            // A first parameter that is not a number is taken as the output name and dropped:
            // "APPL P6V,5,1" leaves 5,1, so volts 5 and amps 1.
            double first = 0;
            if (!p.isEmpty() && !parse_number(p.front(), first))
                p.removeFirst();
            // Amps start at the present limit, so "APPL 12" sets 12 V and keeps the current limit.
            double volts = 0, amps = current_limit_;
            if (p.isEmpty() || p.size() > 2 || !parse_number(p[0], volts) ||
                (p.size() == 2 && !parse_number(p[1], amps)))
                return false;
            voltage_ = volts;
            current_limit_ = amps;
            return true;
        }
        if (path_is(unit, {"OUTPut"}) || path_is(unit, {"OUTPut", "STATe"})) {
            if (unit.query) {
                answer = output_on_ ? "1" : "0";
                return true;
            }
            // `parse_switch` writes `output_on_` only when it accepts the text.
            return unit.params.size() == 1 && parse_switch(unit.params[0], output_on_);
        }
        if (path_is(unit, {"VOLTage"}) || path_is(unit, {"VOLTage", "LEVel"})) {
            if (unit.query) {
                answer = number_text(voltage_);
                return true;
            }
            return unit.params.size() == 1 && parse_number(unit.params[0], voltage_);
        }
        if (path_is(unit, {"CURRent"}) || path_is(unit, {"CURRent", "LEVel"})) {
            if (unit.query) {
                answer = number_text(current_limit_);
                return true;
            }
            return unit.params.size() == 1 && parse_number(unit.params[0], current_limit_);
        }
        if (path_is(unit, {"INSTrument"}) || path_is(unit, {"INSTrument", "SELect"}))
            return !unit.query; // one output only: any selection is accepted
        if (measure_is(unit, "VOLTage")) {
            // The measured voltage is the set voltage only while the output is on; otherwise 0.
            answer = number_text(output_on_ ? voltage_ : 0.0);
            return true;
        }
        if (measure_is(unit, "CURRent")) {
            answer = number_text(0.0); // no load model behind the terminals
            return true;
        }
        return false;
    });
}

QByteArray SimScpiSupply::take_reply()
{
    QByteArray reply;
    // Swapping leaves `reply_` empty, so a second call returns nothing until another query is
    // answered.
    reply.swap(reply_);
    return reply;
}

// --- electronic load -------------------------------------------------------------------------

SimScpiLoad::SimScpiLoad(int address) : address_(address) {}

void SimScpiLoad::write_line(const QByteArray &line)
{
    last_command_ = line;
    // The serial field of the identity is the GPIB address.
    reply_.clear();
    const QByteArray identity = "PX2400 BENCH,SIMULATED LOAD," + QByteArray::number(address_) + ",1.0";
    run_line(line, reply_, error_, [&](Unit &unit, QByteArray &answer) {
        bool reset = false;
        if (handle_common(unit, identity, error_, answer, reset)) {
            if (reset) {
                current_ = 0;
                // A reset leaves the input on, the same as a newly built load.
                input_on_ = true;
            }
            return true;
        }
        drop_default_node(unit);
        if (path_is(unit, {"CURRent"}) || path_is(unit, {"CURRent", "LEVel"})) {
            if (unit.query) {
                answer = number_text(current_);
                return true;
            }
            return unit.params.size() == 1 && parse_number(unit.params[0], current_);
        }
        if (path_is(unit, {"INPut"}) || path_is(unit, {"INPut", "STATe"})) {
            if (unit.query) {
                answer = input_on_ ? "1" : "0";
                return true;
            }
            return unit.params.size() == 1 && parse_switch(unit.params[0], input_on_);
        }
        if (measure_is(unit, "CURRent")) {
            // The measured current is the set current only while the input is on.
            answer = number_text(input_on_ ? current_ : 0.0);
            return true;
        }
        if (measure_is(unit, "VOLTage")) {
            answer = number_text(0.0); // no source model behind the terminals
            return true;
        }
        return false;
    });
}

QByteArray SimScpiLoad::take_reply()
{
    // Works as in the supply: taking the reply empties it.
    QByteArray reply;
    reply.swap(reply_);
    return reply;
}
