#pragma once
// UsbBackend on libftdi1: the FTDI devices (vendor 0x0403, the product ids of the FTDI
// chips) reached through libusb. libftdi has no receive-queue query, so each open device
// keeps a small receive buffer filled by short reads; queue_status reports what that buffer
// holds after a poll, and read takes from it first.
//
// The libftdi/libusb calls sit behind FtdiBus/FtdiPort, and every result is mapped here to
// the link's status codes: a read that finds no data in its time is an empty queue, a write
// that times out is a short write (the link makes it "Write Timeout"), and only a real
// failure (device gone, pipe error) is an "I/O Error".

#include "link/ftdi_port.h"
#include "link/usb_backend.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

class LibFtdiBackend final : public UsbBackend {
public:
    LibFtdiBackend();
    explicit LibFtdiBackend(std::unique_ptr<FtdiBus> bus);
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
    std::int32_t reset(UsbHandle handle) override;
    std::uint32_t buffered(UsbHandle handle) const override;
    std::string device_path(std::int32_t index) override;
    std::vector<std::string> access_problems() const override { return access_problems_; }

    // Latency timer set at open (ms): short, so single acknowledges come back quickly.
    static constexpr int latency_ms = 2;
    // Wait of a receive-queue poll. A chip answers every request when its latency timer runs
    // out, with data or with its two status bytes only, so a poll that waits two latency
    // periods and the time of a few 64-byte packets ends with an answer from any chip that
    // is there. Bytes of a transfer cut off anyway are kept.
    static constexpr int poll_wait_ms = 2 * latency_ms + 4;
    // Longest single USB read while a blocking read waits for its bytes.
    static constexpr int read_slice_ms = 50;

private:
    struct Device;
    Device *find(UsbHandle handle);
    std::int32_t strings(std::int32_t index, std::string *description, std::string *serial);
    // Moves whatever the chip delivers within wait_ms into the device's receive buffer.
    // Returns a UsbStatus: no data in time is not an error.
    std::int32_t fill(Device &d, int wait_ms);
    void note_access_problem(std::int32_t index);

    std::unique_ptr<FtdiBus> bus_;
    std::int32_t listed_ = 0;
    std::map<UsbHandle, std::unique_ptr<Device>> devices_;
    UsbHandle next_handle_ = 1;
    std::vector<std::string> access_problems_;
};
