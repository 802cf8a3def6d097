#pragma once
// The SCPI instruments of the simulated bench: a power supply and an electronic load on the
// GPIB bus. The converter model of a virtual meter reads the supply's output as its input
// voltage when the supply is on.

#include "sim/scpi_instrument.h"

#include <QByteArray>

// Answers "*IDN?", takes "APPLY P6V,<volts>,<amps>" and "OUTPUT ON|OFF" (and their queries).
class SimScpiSupply final : public SimScpiInstrument {
public:
    explicit SimScpiSupply(int address);
    int address() const override { return address_; }
    void write_line(const QByteArray &line) override;
    QByteArray take_reply() override;

    double voltage() const { return voltage_; }              // V, as last applied
    double current_limit() const { return current_limit_; }  // A
    bool output_on() const { return output_on_; }
    QByteArray last_command() const { return last_command_; }

private:
    int address_;
    double voltage_ = 0;
    double current_limit_ = 0;
    bool output_on_ = false;
    QByteArray reply_;
    QByteArray last_command_;
    QByteArray error_; // SCPI error queue of one entry: the last header it could not parse
};

// Answers "*IDN?", takes "CURRENT <amps>" and "INPUT ON|OFF" (and their queries).
class SimScpiLoad final : public SimScpiInstrument {
public:
    explicit SimScpiLoad(int address);
    int address() const override { return address_; }
    void write_line(const QByteArray &line) override;
    QByteArray take_reply() override;

    double current() const { return current_; } // A, as last set
    bool input_on() const { return input_on_; }
    QByteArray last_command() const { return last_command_; }

private:
    int address_;
    double current_ = 0;
    bool input_on_ = true;
    QByteArray reply_;
    QByteArray last_command_;
    QByteArray error_; // SCPI error queue of one entry: the last header it could not parse
};
