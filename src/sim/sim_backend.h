#pragma once
// UsbBackend over the simulated bench, with the D2XX behaviour the link relies on:
// - list_count takes a snapshot of the plugged devices; description, serial_number and open
//   use the listing index of that snapshot; a device already open answers usb_device_not_open;
// - read waits until n bytes are readable or the handle's read timeout passes on the bench
//   clock, then returns what it has (a ManualClock is advanced instead of slept; with any
//   other clock the wait sleeps in small steps without processing events);
// - a handle of an unplugged (or since replugged) device answers usb_io_error; opening an
//   index that is no longer there answers usb_device_not_found.

#include "link/usb_backend.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class SimBench;
class SimDevice;

class SimBackend final : public UsbBackend {
public:
    explicit SimBackend(SimBench &bench);

    std::int32_t list_count(std::int32_t &count) override;
    std::int32_t description(std::int32_t index, std::string &text) override;
    std::int32_t serial_number(std::int32_t index, std::string &text) override;
    std::int32_t open(std::int32_t index, UsbHandle &handle) override;
    std::int32_t close(UsbHandle handle) override;
    std::int32_t set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms) override;
    std::int32_t purge(UsbHandle handle, std::uint32_t mask) override;
    std::int32_t queue_status(UsbHandle handle, std::uint32_t &bytes) override;
    std::int32_t bit_mode(UsbHandle handle, std::uint8_t &mode) override;
    std::int32_t write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n,
                       std::uint32_t &written) override;
    std::int32_t read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override;

    // Handles open now (for tests of close_all).
    int open_handle_count() const { return static_cast<int>(handles_.size()); }

private:
    struct OpenDevice {
        SimDevice *device;
        std::uint64_t plug_generation;
        std::uint32_t read_timeout_ms = 300; // the driver's defaults until set_timeouts
        std::uint32_t write_timeout_ms = 300;
    };
    // The open device behind a handle and the status for reaching it.
    std::int32_t reach(UsbHandle handle, OpenDevice *&open);
    void wait_until(std::int64_t time_us);

    SimBench &bench_;
    std::vector<SimDevice *> snapshot_;
    std::unordered_map<UsbHandle, OpenDevice> handles_;
    UsbHandle next_handle_ = 1;
};
