#pragma once
// The USB access layer under t_ftdi: the D2XX-shaped calls the link needs. Every call returns
// a status code of UsbStatus. Implementations: LibFtdiBackend (real FTDI devices through
// libftdi1) and SimBackend (the simulated bench).

#include <cstdint>
#include <string>
#include <vector>

enum UsbStatus : std::int32_t {
    usb_ok = 0,
    usb_invalid_handle = 1,
    usb_device_not_found = 2,
    usb_device_not_open = 3,
    usb_io_error = 4,
    usb_insufficient_resources = 5,
    usb_invalid_parameter = 6,
    usb_write_timeout = 7, // set by the link when a write moved fewer bytes than asked
    usb_read_timeout = 8,  // set by the link when a read moved fewer bytes than asked
};

// Opaque handle of an opened device; 0 means none. 32 bits, as the device table stores it.
using UsbHandle = std::uint32_t;

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // Number of attached devices.
    virtual std::int32_t list_count(std::int32_t &count) = 0;
    // Description and serial number of the device at a listing index of the last listing.
    virtual std::int32_t description(std::int32_t index, std::string &text) = 0;
    virtual std::int32_t serial_number(std::int32_t index, std::string &text) = 0;
    // Opens the device at a listing index.
    virtual std::int32_t open(std::int32_t index, UsbHandle &handle) = 0;
    virtual std::int32_t close(UsbHandle handle) = 0;
    virtual std::int32_t set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms) = 0;
    // mask bit 1: receive queue, bit 2: transmit queue.
    virtual std::int32_t purge(UsbHandle handle, std::uint32_t mask) = 0;
    // Bytes waiting in the receive queue.
    virtual std::int32_t queue_status(UsbHandle handle, std::uint32_t &bytes) = 0;
    virtual std::int32_t bit_mode(UsbHandle handle, std::uint8_t &mode) = 0;
    // Writes n bytes; written tells how many left. A short write is not an error here.
    virtual std::int32_t write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n,
                               std::uint32_t &written) = 0;
    // Reads n bytes, waiting up to the read timeout; got tells how many arrived. A short
    // read is not an error here: the link turns it into usb_read_timeout.
    virtual std::int32_t read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) = 0;

    // Resets the device's chip: its queues are emptied and the device behind it restarts
    // reading commands (what a fresh open does). By default the queues are purged.
    virtual std::int32_t reset(UsbHandle handle) { return purge(handle, 3); }
    // Bytes already received and not yet read, found without any transfer (0 when the
    // backend cannot tell).
    virtual std::uint32_t buffered(UsbHandle) const { return 0; }
    // Where the device at a listing index sits on the USB buses ("/dev/bus/usb/001/004"),
    // empty when unknown.
    virtual std::string device_path(std::int32_t) { return {}; }
    // Devices of the last listing that could not be opened for lack of access rights, one
    // message each, saying what to do.
    virtual std::vector<std::string> access_problems() const { return {}; }
};
