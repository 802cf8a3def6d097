#pragma once
// An instrument with a line-based ASCII protocol on an RS232 line: a programmable DC voltage
// reference. Commands end with CR or LF (a CR LF pair is one end); every query (a command
// with "?") is answered with one line ending in CR LF:
//   "*IDN?"                          -> "PX2400 BENCH,SIMULATED RS232 REFERENCE,0,1.0"
//   "VOLT <volts>"                   sets the output (0 to 30 V; others are refused)
//   "VOLT?"                          -> the set voltage, "%.4f"
//   "MEAS:VOLT?"                     -> the output as measured, "%.4f"
//   "OUTP ON" / "OUTP OFF", "OUTP?"  -> "1" / "0" (off: the output measures 0)
//   "SYST:ERR?"                      -> "0,No error" or the last error, which it clears
// An unknown query is answered "ERROR"; an unknown or refused setting is remembered for
// SYST:ERR?.

#include <QByteArray>

class SimRs232Instrument {
public:
    static constexpr double highest_volts = 30;

    // Bytes as they arrive from the line; the replies they complete.
    QByteArray receive(const QByteArray &bytes);

    double volts() const { return volts_; }
    bool output_on() const { return output_on_; }

private:
    QByteArray execute(const QByteArray &line);

    QByteArray pending_;
    double volts_ = 0;
    bool output_on_ = false;
    QByteArray last_error_;
};
