#pragma once
// A USB backend whose devices answer with the fuzz input: every write is taken whole, every
// read gets the next input bytes (a short read once the input runs out), and the receive
// queue shows what the input still holds, or a count the input chooses. The device list has
// the meter (and the adapters) a discovery looks for.

#include "fuzz_support.h"
#include "link/usb_backend.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fuzz {

class InputUsbBackend final : public UsbBackend {
public:
    InputUsbBackend(Input &input, std::vector<std::string> descriptions) : input_(input), descriptions_(std::move(descriptions)) {}

    std::int32_t list_count(std::int32_t &count) override
    {
        count = std::int32_t(descriptions_.size());
        return usb_ok;
    }
    std::int32_t description(std::int32_t index, std::string &text) override
    {
        if (index < 0 || index >= std::int32_t(descriptions_.size()))
            return usb_device_not_found;
        text = descriptions_[std::size_t(index)];
        return usb_ok;
    }
    std::int32_t serial_number(std::int32_t index, std::string &text) override
    {
        text = "FZ" + std::to_string(1000 + index);
        return usb_ok;
    }
    std::int32_t open(std::int32_t index, UsbHandle &handle) override
    {
        handle = UsbHandle(index + 1);
        return usb_ok;
    }
    std::int32_t close(UsbHandle) override { return usb_ok; }
    std::int32_t set_timeouts(UsbHandle, std::uint32_t, std::uint32_t) override { return usb_ok; }
    std::int32_t purge(UsbHandle, std::uint32_t) override { return usb_ok; }
    std::int32_t queue_status(UsbHandle, std::uint32_t &bytes) override
    {
        // Mostly what the input holds; now and then a count the input chooses (a lying queue).
        const std::uint8_t choice = input_.byte();
        bytes = choice < 0xF0 ? std::uint32_t(std::min<std::size_t>(input_.left(), 4096)) : std::uint32_t(input_.word());
        return usb_ok;
    }
    std::int32_t bit_mode(UsbHandle, std::uint8_t &mode) override
    {
        mode = input_.byte();
        return usb_ok;
    }
    std::int32_t write(UsbHandle, const std::uint8_t *, std::uint32_t n, std::uint32_t &written) override
    {
        written = n;
        return usb_ok;
    }
    std::int32_t read(UsbHandle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override
    {
        const QByteArray bytes = input_.bytes(n);
        std::copy(bytes.begin(), bytes.end(), data);
        got = std::uint32_t(bytes.size());
        return usb_ok;
    }

private:
    Input &input_;
    std::vector<std::string> descriptions_;
};

} // namespace fuzz
