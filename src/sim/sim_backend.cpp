#include "sim/sim_backend.h"

#include "core/clock.h"
#include "sim/sim_bench.h"

#include <algorithm>
#include <chrono>
#include <thread>

SimBackend::SimBackend(SimBench &bench) : bench_(bench) {}

std::int32_t SimBackend::list_count(std::int32_t &count)
{
    snapshot_.clear();
    for (int i = 0; i < bench_.device_count(); ++i)
        snapshot_.push_back(&bench_.device(i));
    count = static_cast<std::int32_t>(snapshot_.size());
    return usb_ok;
}

std::int32_t SimBackend::description(std::int32_t index, std::string &text)
{
    if (index < 0 || index >= std::int32_t(snapshot_.size()) || !snapshot_[index]->plugged())
        return usb_device_not_found;
    text = snapshot_[index]->description();
    return usb_ok;
}

std::int32_t SimBackend::serial_number(std::int32_t index, std::string &text)
{
    if (index < 0 || index >= std::int32_t(snapshot_.size()) || !snapshot_[index]->plugged())
        return usb_device_not_found;
    text = snapshot_[index]->serial_number();
    return usb_ok;
}

std::int32_t SimBackend::open(std::int32_t index, UsbHandle &handle)
{
    handle = 0;
    if (index < 0 || index >= std::int32_t(snapshot_.size()) || !snapshot_[index]->plugged())
        return usb_device_not_found;
    SimDevice *device = snapshot_[index];
    // Like the D2XX driver, a device is opened by one handle at a time.
    for (const auto &[h, open] : handles_)
        if (open.device == device && open.plug_generation == device->plug_generation())
            return usb_device_not_open;
    device->host_open();
    handle = next_handle_++;
    handles_.emplace(handle, OpenDevice{device, device->plug_generation()});
    return usb_ok;
}

std::int32_t SimBackend::close(UsbHandle handle)
{
    return handles_.erase(handle) ? usb_ok : usb_invalid_handle;
}

std::int32_t SimBackend::reach(UsbHandle handle, OpenDevice *&open)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end())
        return usb_invalid_handle;
    open = &it->second;
    // A disconnected device answers I/O errors until its handle is closed; a replugged one
    // is a new device that needs a new handle.
    if (!open->device->plugged() || open->device->plug_generation() != open->plug_generation)
        return usb_io_error;
    return usb_ok;
}

std::int32_t SimBackend::set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms)
{
    OpenDevice *open = nullptr;
    const std::int32_t status = reach(handle, open);
    if (status == usb_ok) {
        open->read_timeout_ms = read_ms;
        open->write_timeout_ms = write_ms;
    }
    return status;
}

std::int32_t SimBackend::purge(UsbHandle handle, std::uint32_t mask)
{
    OpenDevice *open = nullptr;
    const std::int32_t status = reach(handle, open);
    if (status == usb_ok && (mask & 1u))
        open->device->host_purge_rx();
    // Writes reach the device at once, so the transmit queue is always empty.
    return status;
}

std::int32_t SimBackend::queue_status(UsbHandle handle, std::uint32_t &bytes)
{
    bytes = 0;
    OpenDevice *open = nullptr;
    const std::int32_t status = reach(handle, open);
    if (status == usb_ok)
        bytes = static_cast<std::uint32_t>(open->device->readable());
    return status;
}

std::int32_t SimBackend::bit_mode(UsbHandle handle, std::uint8_t &mode)
{
    mode = 0;
    OpenDevice *open = nullptr;
    return reach(handle, open);
}

std::int32_t SimBackend::write(UsbHandle handle, const std::uint8_t *data, std::uint32_t n, std::uint32_t &written)
{
    written = 0;
    OpenDevice *open = nullptr;
    const std::int32_t status = reach(handle, open);
    if (status != usb_ok)
        return status;
    open->device->host_write(data, n);
    written = n;
    return usb_ok;
}

void SimBackend::wait_until(std::int64_t time_us)
{
    Clock &clock = bench_.clock();
    if (auto *manual = dynamic_cast<ManualClock *>(&clock)) {
        if (time_us > manual->now_us())
            manual->advance_us(time_us - manual->now_us());
        return;
    }
    // Real (or scaled) time: sleep in small steps and look at the bench clock again; no
    // events are processed inside a read.
    while (clock.now_us() < time_us) {
        const std::int64_t left = time_us - clock.now_us();
        std::this_thread::sleep_for(std::chrono::microseconds(std::clamp<std::int64_t>(left, 1, 2000)));
    }
}

std::int32_t SimBackend::read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got)
{
    got = 0;
    OpenDevice *open = nullptr;
    const std::int32_t status = reach(handle, open);
    if (status != usb_ok)
        return status;
    SimDevice &device = *open->device;
    if (device.readable() < n) {
        // Nothing but the host's own writes adds bytes, so the time the bytes will be there
        // is known now: wait for it, or for the whole timeout when it never comes.
        const std::int64_t deadline = bench_.clock().now_us() + std::int64_t(open->read_timeout_ms) * 1000;
        const std::int64_t ready = device.time_readable(n);
        wait_until(ready >= 0 ? std::min(ready, deadline) : deadline);
    }
    got = static_cast<std::uint32_t>(device.host_read(data, n));
    return usb_ok;
}
