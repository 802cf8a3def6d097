#include "link/libftdi_backend.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr int ftdi_vendor = 0x0403;
// FT232R/FT245R, FT2232, FT4232, FT232H, FT-X series.
constexpr int ftdi_products[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
constexpr std::size_t receive_buffer_size = 4096;
} // namespace

struct LibFtdiBackend::Device {
    ftdi_context *ctx = nullptr;
    int read_timeout_ms = 2000;
    int write_timeout_ms = 2000;
    std::array<std::uint8_t, receive_buffer_size> rx{}; // bytes taken from the chip, not yet read
    std::size_t rx_begin = 0;
    std::size_t rx_end = 0;
    std::size_t pending() const { return rx_end - rx_begin; }
};

LibFtdiBackend::LibFtdiBackend() { list_context_ = ftdi_new(); }

LibFtdiBackend::~LibFtdiBackend()
{
    for (auto &[handle, d] : devices_) {
        ftdi_usb_close(d->ctx);
        ftdi_free(d->ctx);
    }
    release_listing();
    if (list_context_)
        ftdi_free(list_context_);
}

void LibFtdiBackend::release_listing()
{
    for (auto *dev : listing_)
        libusb_unref_device(dev);
    listing_.clear();
}

LibFtdiBackend::Device *LibFtdiBackend::find(UsbHandle handle)
{
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second.get();
}

std::int32_t LibFtdiBackend::list_count(std::int32_t &count)
{
    count = 0;
    if (!list_context_)
        return usb_insufficient_resources;
    release_listing();
    for (int product : ftdi_products) {
        ftdi_device_list *list = nullptr;
        const int n = ftdi_usb_find_all(list_context_, &list, ftdi_vendor, product);
        if (n < 0)
            return usb_io_error;
        for (auto *node = list; node; node = node->next)
            listing_.push_back(libusb_ref_device(node->dev));
        ftdi_list_free(&list);
    }
    count = static_cast<std::int32_t>(listing_.size());
    return usb_ok;
}

std::int32_t LibFtdiBackend::strings(std::int32_t index, std::string *description, std::string *serial)
{
    if (index < 0 || index >= static_cast<std::int32_t>(listing_.size()))
        return usb_device_not_found;
    char desc[65] = {};
    char ser[17] = {};
    // Reading the strings needs the device briefly; an open device answers from its cached
    // descriptor through its own context.
    const int r = ftdi_usb_get_strings(list_context_, listing_[index], nullptr, 0, desc, sizeof desc, ser, sizeof ser);
    if (r < 0)
        return usb_io_error;
    if (description)
        *description = desc;
    if (serial)
        *serial = ser;
    return usb_ok;
}

std::int32_t LibFtdiBackend::description(std::int32_t index, std::string &text)
{
    return strings(index, &text, nullptr);
}

std::int32_t LibFtdiBackend::serial_number(std::int32_t index, std::string &text)
{
    return strings(index, nullptr, &text);
}

std::int32_t LibFtdiBackend::open(std::int32_t index, UsbHandle &handle)
{
    handle = 0;
    if (index < 0 || index >= static_cast<std::int32_t>(listing_.size()))
        return usb_device_not_found;
    auto d = std::make_unique<Device>();
    d->ctx = ftdi_new();
    if (!d->ctx)
        return usb_insufficient_resources;
    // Detach the kernel's serial driver while we hold the device and give it back at close.
    d->ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open_dev(d->ctx, listing_[index]) < 0) {
        ftdi_free(d->ctx);
        return usb_device_not_found;
    }
    ftdi_set_latency_timer(d->ctx, latency_ms);
    d->ctx->usb_read_timeout = d->read_timeout_ms;
    d->ctx->usb_write_timeout = d->write_timeout_ms;
    handle = next_handle_++;
    if (next_handle_ == 0)
        next_handle_ = 1;
    devices_[handle] = std::move(d);
    return usb_ok;
}

std::int32_t LibFtdiBackend::close(UsbHandle handle)
{
    auto it = devices_.find(handle);
    if (it == devices_.end())
        return usb_invalid_handle;
    ftdi_usb_close(it->second->ctx);
    ftdi_free(it->second->ctx);
    devices_.erase(it);
    return usb_ok;
}

std::int32_t LibFtdiBackend::set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    d->read_timeout_ms = static_cast<int>(read_ms);
    d->write_timeout_ms = static_cast<int>(write_ms);
    d->ctx->usb_write_timeout = d->write_timeout_ms;
    return usb_ok;
}

std::int32_t LibFtdiBackend::purge(UsbHandle handle, std::uint32_t mask)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    if (mask & 1u) {
        d->rx_begin = d->rx_end = 0;
        if (ftdi_tciflush(d->ctx) < 0)
            return usb_io_error;
    }
    if ((mask & 2u) && ftdi_tcoflush(d->ctx) < 0)
        return usb_io_error;
    return usb_ok;
}

std::int32_t LibFtdiBackend::fill(Device &d, int wait_ms)
{
    if (d.rx_begin == d.rx_end) {
        d.rx_begin = d.rx_end = 0;
    } else if (d.rx_end == d.rx.size()) {
        std::memmove(d.rx.data(), d.rx.data() + d.rx_begin, d.pending());
        d.rx_end -= d.rx_begin;
        d.rx_begin = 0;
    }
    const std::size_t room = d.rx.size() - d.rx_end;
    if (room == 0)
        return usb_ok;
    d.ctx->usb_read_timeout = std::max(1, wait_ms);
    const int r = ftdi_read_data(d.ctx, d.rx.data() + d.rx_end, static_cast<int>(room));
    if (r < 0)
        return usb_io_error;
    d.rx_end += static_cast<std::size_t>(r);
    return usb_ok;
}

std::int32_t LibFtdiBackend::queue_status(UsbHandle handle, std::uint32_t &bytes)
{
    bytes = 0;
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    const std::int32_t r = fill(*d, 1);
    bytes = static_cast<std::uint32_t>(d->pending());
    return r;
}

std::int32_t LibFtdiBackend::bit_mode(UsbHandle handle, std::uint8_t &mode)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    unsigned char pins = 0;
    if (ftdi_read_pins(d->ctx, &pins) < 0)
        return usb_io_error;
    mode = pins;
    return usb_ok;
}

std::int32_t LibFtdiBackend::write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n, std::uint32_t &written)
{
    written = 0;
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    if (n == 0)
        return usb_ok;
    const int r = ftdi_write_data(d->ctx, data, static_cast<int>(n));
    if (r < 0)
        return usb_io_error;
    written = static_cast<std::uint32_t>(r); // a short write is the link's to judge
    return usb_ok;
}

std::int32_t LibFtdiBackend::read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got)
{
    got = 0;
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(d->read_timeout_ms);
    while (true) {
        const std::size_t take = std::min<std::size_t>(n - got, d->pending());
        std::memcpy(data + got, d->rx.data() + d->rx_begin, take);
        d->rx_begin += take;
        got += static_cast<std::uint32_t>(take);
        if (got == n)
            return usb_ok;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return usb_ok; // short read: the link reports it as a read timeout
        const std::int32_t r = fill(*d, static_cast<int>(std::min<long long>(left, 50)));
        if (r != usb_ok)
            return r;
    }
}
