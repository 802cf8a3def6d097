/*
 * Emulates a line-based voltage reference. receive gathers characters into lines and passes each
 * non-empty one to execute, which updates the set voltage, the output state or the last error and
 * returns the reply text. Replies to several lines in one chunk are concatenated in order.
 */
#include "sim/sim_rs232_instrument.h"

namespace {

// Lines longer than this are noise, not commands.
constexpr qsizetype longest_line = 256;

// Four decimals: 12.5 gives "12.5000".
QByteArray volts_text(double volts) { return QByteArray::number(volts, 'f', 4); }

} // namespace

QByteArray SimRs232Instrument::receive(const QByteArray &bytes)
{
    QByteArray replies;
    for (const char c : bytes) {
        // A CR LF pair ends one line and then an empty one, which is skipped.
        if (c == '\r' || c == '\n') {
            const QByteArray line = pending_.trimmed();
            pending_.clear();
            if (!line.isEmpty())
                replies.append(execute(line));
        } else if (pending_.size() < longest_line) {
            pending_.append(c);
        }
    }
    return replies;
}

QByteArray SimRs232Instrument::execute(const QByteArray &line)
{
    // Matching is case-insensitive and exact, after trimming blanks at both ends.
    const QByteArray upper = line.toUpper();
    const auto reply = [](const QByteArray &text) { return text + "\r\n"; };
    if (upper == "*IDN?")
        return reply("PX2400 BENCH,SIMULATED RS232 REFERENCE,0,1.0");
    if (upper == "VOLT?")
        return reply(volts_text(volts_));
    if (upper == "MEAS:VOLT?")
        return reply(volts_text(output_on_ ? volts_ : 0.0));
    if (upper == "OUTP?")
        return reply(output_on_ ? "1" : "0");
    if (upper == "SYST:ERR?") {
        // Reading clears the error, so a second query answers "0,No error"; only the latest error
        // is kept.
        const QByteArray error = last_error_.isEmpty() ? QByteArray("0,No error") : last_error_;
        last_error_.clear();
        return reply(error);
    }
    // An unknown query answers ERROR and records no error.
    if (upper.contains('?'))
        return reply("ERROR");
    if (upper == "OUTP ON" || upper == "OUTP 1") {
        output_on_ = true;
    } else if (upper == "OUTP OFF" || upper == "OUTP 0") {
        output_on_ = false;
    } else if (upper.startsWith("VOLT ")) {
        bool ok = false;
        // "VOLT 12.5" sets 12.5; "VOLT 31" or "VOLT abc" leaves the voltage as it is and records
        // -222.
        const double volts = upper.mid(5).trimmed().toDouble(&ok);
        if (ok && volts >= 0 && volts <= highest_volts)
            volts_ = volts;
        else
            last_error_ = "-222,Data out of range";
    } else {
        last_error_ = "-113,Undefined header";
    }
    // A setting sends no reply.
    return {};
}
