#pragma once
// The thin layer between LibFtdiBackend and libftdi/libusb: the few calls the backend makes,
// each answering libusb's result codes (a byte count or 0 on success, a negative
// LIBUSB_ERROR_* value on failure). The backend turns these results into the link's status
// codes; tests script this layer to check that mapping without hardware.

#include <cstdint>
#include <memory>
#include <string>

// The libusb result codes the backend tells apart (same values as LIBUSB_ERROR_*).
namespace ftdi_result {
constexpr int ok = 0;
constexpr int io = -1;
constexpr int access = -3;
constexpr int no_device = -4;
constexpr int not_found = -5;
constexpr int busy = -6;
constexpr int timeout = -7;
constexpr int pipe = -9;
constexpr int no_memory = -11;
} // namespace ftdi_result

// One opened FTDI device. Destroying it closes the device.
class FtdiPort {
public:
    virtual ~FtdiPort() = default;
    // Reads what the chip delivers within timeout_ms, modem status bytes removed: the number
    // of bytes stored (0 when the chip had none), or a negative result.
    virtual int read(std::uint8_t *data, int n, int timeout_ms) = 0;
    // Writes n bytes within timeout_ms: 0 or a negative result; written is what the chip
    // took, also when the transfer ended early.
    virtual int write(const std::uint8_t *data, int n, int timeout_ms, int &written) = 0;
    virtual int purge_rx() = 0;
    virtual int purge_tx() = 0;
    // Reads the chip's pin state within timeout_ms (the presence probe).
    virtual int read_pins(std::uint8_t &pins, int timeout_ms) = 0;
    // Resets the chip (as at open): its queues are emptied.
    virtual int reset() { return purge_rx() < 0 ? purge_rx() : purge_tx(); }
};

// The FTDI devices on the USB buses.
class FtdiBus {
public:
    virtual ~FtdiBus() = default;
    // Lists the attached FTDI devices: their number, or a negative result.
    virtual int list() = 0;
    // Description and serial number of a device of the last listing.
    virtual int strings(int index, std::string &description, std::string &serial) = 0;
    // Opens a device of the last listing with the given latency timer. An open refused for
    // lack of access rights answers ftdi_result::access.
    virtual int open(int index, int latency_ms, std::unique_ptr<FtdiPort> &port) = 0;
    // The device node of a device of the last listing ("/dev/bus/usb/001/004").
    virtual std::string path(int) { return {}; }
};

// The real buses, through libftdi1 and libusb.
std::unique_ptr<FtdiBus> make_libftdi_bus();
