#pragma once
// A simulated SCPI instrument on the GPIB bus of the simulated bench. The virtual USB-to-GPIB
// adapter and the loopback GPIB gateway both deliver command lines to instruments of this
// shape and collect their replies.

#include <QByteArray>

class SimScpiInstrument {
public:
    virtual ~SimScpiInstrument() = default;
    virtual int address() const = 0;
    // One command line as sent, without its line terminator.
    virtual void write_line(const QByteArray &line) = 0;
    // Takes the reply waiting after the last query, with its "\n" terminator; empty if none.
    virtual QByteArray take_reply() = 0;
};
