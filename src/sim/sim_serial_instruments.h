#pragma once
// The serial instruments of the simulated bench, each on its own pseudo-terminal pair: the
// Modbus RTU temperature controller (SimModbusController) as serial port 1 and the ASCII
// RS232 instrument (SimRs232Instrument) as serial port 2. The slave side of each pair is
// linked as "tty0" and "tty1" in a private folder, so the serial port layer opens them
// through its device pattern (`device_pattern()`, "<folder>/tty%1") like any other device.
// The instruments answer on a thread of their own while the program's blocking serial calls
// wait on the window thread.

#include <QString>

#include <memory>

class SimSerialInstruments {
public:
    SimSerialInstruments();
    ~SimSerialInstruments(); // stops the thread, closes the terminals, removes the folder
    SimSerialInstruments(const SimSerialInstruments &) = delete;
    SimSerialInstruments &operator=(const SimSerialInstruments &) = delete;

    // False when the pseudo-terminals or the folder could not be made; `error()` says why.
    bool ok() const;
    QString error() const;

    // "<folder>/tty%1": port n is "<folder>/tty(n-1)".
    QString device_pattern() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
