#pragma once
// UsbBackend on libftdi1: the FTDI devices (vendor 0x0403, the product ids of the FTDI
// chips) reached through libusb. libftdi has no receive-queue query, so each open device
// keeps a small receive buffer filled by non-blocking reads; queue_status reports what that
// buffer holds after a poll, and read takes from it first.

#include "link/usb_backend.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct ftdi_context;
struct libusb_device;

class LibFtdiBackend final : public UsbBackend {
public:
    LibFtdiBackend();
    ~LibFtdiBackend() override;
    LibFtdiBackend(const LibFtdiBackend &) = delete;
    LibFtdiBackend &operator=(const LibFtdiBackend &) = delete;

    std::int32_t list_count(std::int32_t &count) override;
    std::int32_t description(std::int32_t index, std::string &text) override;
    std::int32_t serial_number(std::int32_t index, std::string &text) override;
    std::int32_t open(std::int32_t index, UsbHandle &handle) override;
    std::int32_t close(UsbHandle handle) override;
    std::int32_t set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms) override;
    std::int32_t purge(UsbHandle handle, std::uint32_t mask) override;
    std::int32_t queue_status(UsbHandle handle, std::uint32_t &bytes) override;
    std::int32_t bit_mode(UsbHandle handle, std::uint8_t &mode) override;
    std::int32_t write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n, std::uint32_t &written) override;
    std::int32_t read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override;

    // Latency timer set at open (ms): short, so single acknowledges come back quickly.
    static constexpr unsigned char latency_ms = 2;

private:
    struct Device;
    Device *find(UsbHandle handle);
    void release_listing();
    std::int32_t strings(std::int32_t index, std::string *description, std::string *serial);
    // Moves whatever the chip has now into the device's receive buffer (waits at most
    // wait_ms for the first USB transfer). Returns a UsbStatus.
    std::int32_t fill(Device &d, int wait_ms);

    ftdi_context *list_context_ = nullptr;   // used for listing and string queries
    std::vector<libusb_device *> listing_;   // referenced devices of the last listing
    std::map<UsbHandle, std::unique_ptr<Device>> devices_;
    UsbHandle next_handle_ = 1;
};
