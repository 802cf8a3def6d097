/*
 * Chooses the GPIB connection at build time. When the VISA device driver header exists, each
 * operation is forwarded one-to-one to a TGPIBDeviceDriver. Otherwise a driver is used that
 * remembers the address, never opens, and raises its error flag on each write until it is cleared.
 * The factory hands ownership to the caller through a unique_ptr.
 */
#include "panels/gpib_instrument_driver.h"

#if __has_include("buses/GPIB_device_driver_unit.h")
#include "buses/GPIB_device_driver_unit.h"
#define PX_HAVE_VISA_DRIVER 1
#endif

namespace {

#ifdef PX_HAVE_VISA_DRIVER
class VisaInstrumentDriver final : public GpibInstrumentDriver {
public:
    bool open(int address) override { return driver_.open(address); }
    void close() override { driver_.close(); }
    void write(const QString &text) override { driver_.write(text); }
    bool is_open() const override { return driver_.is_open(); }
    int address() const override { return driver_.address(); }
    bool error() const override { return driver_.error(); }
    void clear_error() override { driver_.clear_error(); }

private:
    TGPIBDeviceDriver driver_;
};
#else
// No VISA layer in this build: nothing opens, every write fails.
class UnavailableInstrumentDriver final : public GpibInstrumentDriver {
public:
    // The address is kept even though opening fails, so address() reports what was asked for.
    bool open(int address) override
    {
        address_ = address;
        return false;
    }
    void close() override {}
    void write(const QString &) override { error_ = true; }
    bool is_open() const override { return false; }
    int address() const override { return address_; }
    bool error() const override { return error_; }
    void clear_error() override { error_ = false; }

private:
    int address_ = 0;
    bool error_ = false;
};
#endif

} // namespace

std::unique_ptr<GpibInstrumentDriver> make_gpib_instrument_driver()
{
#ifdef PX_HAVE_VISA_DRIVER
    return std::make_unique<VisaInstrumentDriver>();
#else
    return std::make_unique<UnavailableInstrumentDriver>();
#endif
}
