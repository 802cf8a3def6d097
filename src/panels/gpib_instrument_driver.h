#pragma once
// The GPIB instrument connection a meter panel uses when no USB-to-GPIB adapter is attached:
// the VISA GPIB driver (TGPIBDeviceDriver) behind the few operations the panel needs.

#include <QString>

#include <memory>

class GpibInstrumentDriver {
public:
    virtual ~GpibInstrumentDriver() = default;
    virtual bool open(int address) = 0;
    virtual void close() = 0;
    virtual void write(const QString &text) = 0;
    virtual bool is_open() const = 0;
    virtual int address() const = 0;
    virtual bool error() const = 0;
    virtual void clear_error() = 0;
};

// The VISA driver when the program has one; otherwise a driver whose opening fails, as
// VISA does when it is not installed.
std::unique_ptr<GpibInstrumentDriver> make_gpib_instrument_driver();
