/*
 * Maps the link's USB calls onto an FtdiBus and its FtdiPorts, and turns each ftdi_result into a
 * link status code. list_count takes a snapshot of the bus. strings, open and device_path take
 * indexes into that snapshot, bounded by listed_. Each open device gets a handle in devices_ and a
 * Device that holds its port, its timeouts and a receive buffer. fill tops that buffer up with one
 * timed port read; queue_status polls only when the buffer is empty, and read drains it before
 * filling again until its deadline. Permission failures are collected as deduplicated messages.
 */
#include "link/libftdi_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {
// Capacity of each open device's receive buffer; fill never stores past it.
constexpr std::size_t receive_buffer_size = 4096;
// A read asks the chip for whole 64-byte packets (62 data bytes each): at least one must fit.
constexpr std::size_t min_room = 64 * 4;

// The serial number the system shows for a device it would not let us open: udev's sysfs
// attributes are readable by everyone. Empty when the path is not an FTDI device there.
std::string system_serial(const std::string &path)
{
    unsigned bus = 0, address = 0;
    // Parses the form that path() writes, e.g. "/dev/bus/usb/003/005" gives bus 3, address 5. Zero
    // is rejected because both numbers are decremented below.
    if (std::sscanf(path.c_str(), "/dev/bus/usb/%u/%u", &bus, &address) != 2 || bus == 0 || address == 0)
        return {};
    // Bus 3, address 5 gives (2 * 128) + 4 = 260, so the folder is /sys/dev/char/189:260/.
    const std::string folder = "/sys/dev/char/189:" + std::to_string((bus - 1) * 128 + (address - 1)) + "/";
    auto read = [&folder](const char *name) {
        std::ifstream in(folder + name);
        std::string text;
        std::getline(in, text);
        return text;
    };
    // The vendor attribute is compared as text; any other vendor, or an unreadable file, yields an
    // empty serial.
    return read("idVendor") == "0403" ? read("serial") : std::string();
}

// A failed transfer: the device is gone, its pipe stalled, or the bus failed.
std::int32_t transfer_failure(int result)
{
    // Any result other than no_memory, including a timeout passed in here, becomes an I/O error.
    return result == ftdi_result::no_memory ? std::int32_t(usb_insufficient_resources) : std::int32_t(usb_io_error);
}
} // namespace

struct LibFtdiBackend::Device {
    std::unique_ptr<FtdiPort> port;
    int read_timeout_ms = 2000;
    int write_timeout_ms = 2000;
    // rx_begin <= rx_end <= rx.size() always holds; the bytes between them are the pending ones.
    std::array<std::uint8_t, receive_buffer_size> rx{}; // bytes taken from the chip, not yet read
    std::size_t rx_begin = 0;
    std::size_t rx_end = 0;
    std::size_t pending() const { return rx_end - rx_begin; }
};

LibFtdiBackend::LibFtdiBackend() : LibFtdiBackend(make_libftdi_bus()) {}

LibFtdiBackend::LibFtdiBackend(std::unique_ptr<FtdiBus> bus) : bus_(std::move(bus)) {}

LibFtdiBackend::~LibFtdiBackend() = default;

LibFtdiBackend::Device *LibFtdiBackend::find(UsbHandle handle)
{
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second.get();
}

std::int32_t LibFtdiBackend::list_count(std::int32_t &count)
{
    count = 0;
    // Reset first so that after a failed listing no index passes the bounds checks below.
    listed_ = 0;
    const int n = bus_->list();
    if (n < 0)
        return n == ftdi_result::no_memory ? usb_insufficient_resources : usb_io_error;
    listed_ = n;
    count = n;
    // Cleared only on a successful listing; strings and open calls on the new snapshot then add
    // messages.
    access_problems_.clear();
    return usb_ok;
}

std::int32_t LibFtdiBackend::strings(std::int32_t index, std::string *description, std::string *serial)
{
    if (index < 0 || index >= listed_)
        return usb_device_not_found;
    std::string desc, ser;
    const int r = bus_->strings(index, desc, ser);
    // The message is noted, but an access result still falls through to usb_io_error below.
    if (r == ftdi_result::access)
        note_access_problem(index);
    if (r == ftdi_result::no_device || r == ftdi_result::not_found)
        return usb_device_not_found;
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
    if (index < 0 || index >= listed_)
        return usb_device_not_found;
    auto d = std::make_unique<Device>();
    const int r = bus_->open(index, latency_ms, d->port);
    if (r == ftdi_result::no_memory)
        return usb_insufficient_resources;
    if (r == ftdi_result::access)
        note_access_problem(index);
    if (r == ftdi_result::access || r == ftdi_result::busy)
        return usb_device_not_open; // there, but held by another program or not ours to use
    if (r < 0 || !d->port)
        return usb_device_not_found;
    // Handle 0 is what a failed open leaves behind, so the counter skips it when it wraps.
    handle = next_handle_++;
    if (next_handle_ == 0)
        next_handle_ = 1;
    devices_[handle] = std::move(d);
    return usb_ok;
}

void LibFtdiBackend::note_access_problem(std::int32_t index)
{
    const std::string path = bus_->path(index);
    std::string name = system_serial(path);
    if (name.empty())
        name = "FTDI device";
    const std::string text = name + ": permission denied on " + path +
                             "; install the udev rule (see README) or add yourself to plugdev";
    // Repeated strings and open calls on the same device add only one message.
    if (std::find(access_problems_.begin(), access_problems_.end(), text) == access_problems_.end())
        access_problems_.push_back(text);
}

std::string LibFtdiBackend::device_path(std::int32_t index)
{
    return index >= 0 && index < listed_ ? bus_->path(index) : std::string();
}

std::int32_t LibFtdiBackend::reset(UsbHandle handle)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    // Buffered bytes are dropped even if the chip reset then fails.
    d->rx_begin = d->rx_end = 0;
    return d->port->reset() < 0 ? std::int32_t(usb_io_error) : std::int32_t(usb_ok);
}

std::uint32_t LibFtdiBackend::buffered(UsbHandle handle) const
{
    auto it = devices_.find(handle);
    return it == devices_.end() ? 0 : static_cast<std::uint32_t>(it->second->pending());
}

std::int32_t LibFtdiBackend::close(UsbHandle handle)
{
    auto it = devices_.find(handle);
    if (it == devices_.end())
        return usb_invalid_handle;
    devices_.erase(it); // the port closes the device
    return usb_ok;
}

std::int32_t LibFtdiBackend::set_timeouts(UsbHandle handle, std::uint32_t read_ms, std::uint32_t write_ms)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    // Capped at one hour so the int conversion cannot overflow. A value of 0 makes read return
    // with only the bytes already buffered.
    d->read_timeout_ms = static_cast<int>(std::min<std::uint32_t>(read_ms, 3'600'000));
    d->write_timeout_ms = static_cast<int>(std::min<std::uint32_t>(write_ms, 3'600'000));
    return usb_ok;
}

std::int32_t LibFtdiBackend::purge(UsbHandle handle, std::uint32_t mask)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    // Bit 1 purges receive and bit 2 purges transmit. The local buffer is cleared as well, because
    // it holds bytes already taken from the chip.
    if (mask & 1u) {
        d->rx_begin = d->rx_end = 0;
        if (const int r = d->port->purge_rx(); r < 0)
            return transfer_failure(r);
    }
    if (mask & 2u) {
        if (const int r = d->port->purge_tx(); r < 0)
            return transfer_failure(r);
    }
    return usb_ok;
}

std::int32_t LibFtdiBackend::fill(Device &d, int wait_ms)
{
    if (d.rx_begin == d.rx_end) {
        d.rx_begin = d.rx_end = 0;
    } else if (d.rx.size() - d.rx_end < min_room) {
        std::memmove(d.rx.data(), d.rx.data() + d.rx_begin, d.pending());
        d.rx_end -= d.rx_begin;
        d.rx_begin = 0;
    }
    const std::size_t room = d.rx.size() - d.rx_end;
    // The port reads whole 62-byte payloads, so less room than one payload could take nothing. A
    // nearly full buffer is left as it is.
    if (room < 62)
        return usb_ok;
    // A wait of at least 1 ms keeps a zero wait from becoming libusb's unlimited timeout.
    const int r = d.port->read(d.rx.data() + d.rx_end, static_cast<int>(room), std::max(1, wait_ms));
    if (r == ftdi_result::timeout)
        return usb_ok; // nothing arrived in time: an empty queue, not a failure
    if (r < 0)
        return transfer_failure(r);
    // The count is capped at room so rx_end cannot pass the end of the buffer.
    d.rx_end += std::min<std::size_t>(static_cast<std::size_t>(r), room);
    return usb_ok;
}

std::int32_t LibFtdiBackend::queue_status(UsbHandle handle, std::uint32_t &bytes)
{
    bytes = 0;
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    // Bytes already here answer the question without a USB transfer, which would cost a
    // latency period of the chip.
    const std::int32_t r = d->pending() > 0 ? std::int32_t(usb_ok) : fill(*d, poll_wait_ms);
    bytes = static_cast<std::uint32_t>(d->pending());
    return r;
}

std::int32_t LibFtdiBackend::bit_mode(UsbHandle handle, std::uint8_t &mode)
{
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    std::uint8_t pins = 0;
    // The device's own read timeout: the probe must not inherit a poll's short wait.
    const int r = d->port->read_pins(pins, d->read_timeout_ms);
    if (r < 0)
        return transfer_failure(r);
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
    int moved = 0;
    // Capped at 1 << 30 so the length fits the port's int parameter; the rest shows up as a short
    // write.
    const int r = d->port->write(data, static_cast<int>(std::min<std::uint32_t>(n, 1u << 30)), d->write_timeout_ms, moved);
    // Clamped so a negative or oversized count from the port never reaches the caller.
    written = static_cast<std::uint32_t>(std::clamp(moved, 0, static_cast<int>(n)));
    if (r == ftdi_result::timeout)
        return usb_ok; // a short write: the link reports it as "Write Timeout"
    if (r < 0)
        return transfer_failure(r);
    return usb_ok;
}

std::int32_t LibFtdiBackend::read(UsbHandle handle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got)
{
    got = 0;
    Device *d = find(handle);
    if (!d)
        return usb_invalid_handle;
    using clock = std::chrono::steady_clock;
    // One deadline covers the whole call, so repeated fills cannot stretch it.
    const auto deadline = clock::now() + std::chrono::milliseconds(d->read_timeout_ms);
    while (true) {
        // For n == 0, take is 0 and got == n, so the call returns at once without any transfer.
        const std::size_t take = std::min<std::size_t>(n - got, d->pending());
        std::memcpy(data + got, d->rx.data() + d->rx_begin, take);
        d->rx_begin += take;
        got += static_cast<std::uint32_t>(take);
        if (got == n)
            return usb_ok;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return usb_ok; // short read: the link reports it as a read timeout
        // Never shorter than a poll: a chip that answers must get the time to do so.
        const int wait = static_cast<int>(std::clamp<long long>(left, poll_wait_ms, read_slice_ms));
        // A fill that times out returns usb_ok with nothing added, and the loop then rechecks the
        // deadline.
        const std::int32_t r = fill(*d, wait);
        if (r != usb_ok)
            return r;
    }
}
