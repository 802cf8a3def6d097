#include "link/t_ftdi.h"

#include "link/wire_float.h"

#include <algorithm>
#include <cstring>

t_ftdi::t_ftdi(UsbBackend &backend, Variant variant)
    : backend_(backend), variant_(variant),
      transfer_limit_(variant == Variant::calibration ? calibration_transfer_size : command_buffer_size)
{
}

void t_ftdi::record(std::int32_t result)
{
    status = result;
    if (result != usb_ok)
        error_flag = true;
}

const char *t_ftdi::error_text(std::int32_t code)
{
    switch (code) {
    case 0: return "OK";
    case 1: return "Invalid Handle";
    case 2: return "Device Not Found";
    case 3: return "Device Not Open";
    case 4: return "I/O Error";
    case 5: return "Insufficient Resources";
    case 6: return "Invalid Parameter";
    case 7: return "Write Timeout";
    case 8: return "Read Timeout";
    default: return "Unknown Error";
    }
}

// ---- Device table entries ----

namespace {
std::string text_field(const t_ftdi::DeviceEntry &e, int offset, int size)
{
    const auto *begin = reinterpret_cast<const char *>(e.data() + offset);
    return std::string(begin, strnlen(begin, size));
}

void put_text_field(t_ftdi::DeviceEntry &e, int offset, int size, const std::string &text)
{
    // NUL-terminated within the field: at most size - 1 characters are kept.
    std::memset(e.data() + offset, 0, size);
    std::memcpy(e.data() + offset, text.data(), std::min<std::size_t>(text.size(), size - 1));
}
} // namespace

std::string t_ftdi::entry_serial(const DeviceEntry &e) { return text_field(e, entry_serial_offset, entry_serial_size); }
std::string t_ftdi::entry_description(const DeviceEntry &e)
{
    return text_field(e, entry_description_offset, entry_description_size);
}

UsbHandle t_ftdi::entry_handle(const DeviceEntry &e)
{
    UsbHandle h;
    std::memcpy(&h, e.data() + entry_handle_offset, sizeof h);
    return h;
}

std::int32_t t_ftdi::entry_listing_index(const DeviceEntry &e)
{
    std::int32_t i;
    std::memcpy(&i, e.data() + entry_listing_index_offset, sizeof i);
    return i;
}

void t_ftdi::set_entry_listing_index(DeviceEntry &e, std::int32_t index)
{
    std::memcpy(e.data() + entry_listing_index_offset, &index, sizeof index);
}

// ---- Enumeration and selection ----

std::int32_t t_ftdi::list_count()
{
    std::int32_t n = 0;
    record(backend_.list_count(n));
    return status == usb_ok && n > 0 ? n : 0;
}

bool t_ftdi::matches_filter(const std::string &description) const
{
    if (variant_ == Variant::calibration || description_filter.empty())
        return true;
    // The device's description is looked for inside the filter text, not the other way.
    return !description.empty() && description_filter.find(description) != std::string::npos;
}

void t_ftdi::enumerate()
{
    const std::int32_t n = list_count();
    const bool listing_failed = status != usb_ok;
    listed_count_ = n;
    open_count_ = 0;
    bool failed = false;
    // Devices listed beyond the table are neither recorded nor opened.
    const int in_table = std::min<std::int32_t>(n, device_table_size);
    for (int i = 0; i < in_table; ++i) {
        error_flag = false;
        failed = false;
        DeviceEntry &e = device_table[i];
        std::memset(e.data() + entry_serial_offset, 0, entry_size - entry_serial_offset);
        opened_[i] = false;

        std::string description, serial;
        record(backend_.description(i, description));
        if (status == usb_ok)
            put_text_field(e, entry_description_offset, entry_description_size, description);
        record(backend_.serial_number(i, serial));
        if (status == usb_ok)
            put_text_field(e, entry_serial_offset, entry_serial_size, serial);

        if (matches_filter(entry_description(e))) {
            UsbHandle h = 0;
            record(backend_.open(i, h));
            if (status == usb_ok && h != 0) {
                std::memcpy(e.data() + entry_handle_offset, &h, sizeof h);
                opened_[i] = true;
                record(backend_.set_timeouts(h, read_timeout_, write_timeout_));
                ++open_count_;
            }
            // Only a device the link opens can fail the enumeration: a foreign device whose
            // strings could not be read is merely left alone.
            failed = error_flag;
        }
    }
    // Afterwards the flag reports the last listed device only. With no device listed it
    // reports the listing call, so a failed listing is not taken for an empty bus.
    error_flag = in_table > 0 ? failed : listing_failed;
}

void t_ftdi::select_device(std::int32_t index)
{
    const std::int32_t usable = std::min<std::int32_t>(listed_count_, device_table_size);
    if (index < 0 || index >= usable)
        return;
    current_handle_ = entry_handle(device_table[index]);
    current_index_ = index;
}

void t_ftdi::close_all()
{
    const int in_table = std::min<std::int32_t>(listed_count_, device_table_size);
    for (int i = 0; i < in_table; ++i) {
        if (!opened_[i])
            continue;
        record(backend_.close(entry_handle(device_table[i])));
        opened_[i] = false;
        std::memset(device_table[i].data() + entry_handle_offset, 0, sizeof(UsbHandle));
    }
    open_count_ = 0;
    // The closed handles must not be used again.
    current_handle_ = 0;
    current_index_ = -1;
}

void t_ftdi::set_timeouts(std::int32_t read_ms, std::int32_t write_ms)
{
    read_timeout_ = read_ms;
    write_timeout_ = write_ms;
    if (has_device())
        record(backend_.set_timeouts(current_handle_, read_ms, write_ms));
}

void t_ftdi::purge(bool rx, bool tx)
{
    const std::uint32_t mask = (rx ? 1u : 0u) | (tx ? 2u : 0u);
    record(has_device() ? backend_.purge(current_handle_, mask) : std::int32_t(usb_invalid_handle));
    command_buffer.fill(0);
}

std::uint32_t t_ftdi::queue_count()
{
    std::uint32_t bytes = 0;
    record(has_device() ? backend_.queue_status(current_handle_, bytes) : std::int32_t(usb_invalid_handle));
    return status == usb_ok ? bytes : 0;
}

bool t_ftdi::is_responsive()
{
    if (open_count_ == 0)
        return true;
    std::uint8_t mode = 0;
    record(has_device() ? backend_.bit_mode(current_handle_, mode) : std::int32_t(usb_invalid_handle));
    return !error_flag;
}

// ---- Composing and sending ----

void t_ftdi::put_byte(std::uint8_t b)
{
    // A full buffer drops further bytes; send_buffer never writes more than the limit.
    if (buffer_length_ < transfer_limit_)
        command_buffer[buffer_length_++] = b;
}

void t_ftdi::put_word(std::uint16_t w)
{
    put_byte(static_cast<std::uint8_t>(w >> 8));
    put_byte(static_cast<std::uint8_t>(w & 0xFF));
}

void t_ftdi::put_float(double x)
{
    for (auto b : float_to_wire(x))
        put_byte(b);
}

void t_ftdi::put_bytes(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        put_byte(data[i]);
}

void t_ftdi::write_raw(std::uint32_t n)
{
    last_write_sent_ = 0;
    if (!has_device()) {
        record(usb_invalid_handle);
        return;
    }
    // A write the chip takes only in part is completed before anything else is sent: the
    // meter must never read the next command's bytes as the tail of this one.
    std::uint32_t sent = 0;
    std::int32_t result = usb_ok;
    for (int attempt = 0; sent < n && attempt < write_attempts; ++attempt) {
        std::uint32_t written = 0;
        result = backend_.write(current_handle_, command_buffer.data() + sent, n - sent, written);
        sent += std::min(written, n - sent);
        if (result != usb_ok || written == 0)
            break; // failed, or the chip takes nothing more
    }
    last_write_sent_ = sent;
    // Part of the bytes left and the rest cannot follow: the owner decides how the device
    // behind gets back in step (the meter driver resets the chip).
    if (sent > 0 && sent < n)
        write_aborted_ = true;
    record(result);
    if (status == usb_ok && sent < n)
        record(usb_write_timeout);
}

void t_ftdi::reset_device()
{
    // The result is not recorded: the failure that made the reset necessary is the one to
    // tell, and a device that cannot be reset fails the next transfer anyway.
    if (has_device())
        backend_.reset(current_handle_);
}

std::uint32_t t_ftdi::buffered_count() const
{
    return has_device() ? backend_.buffered(current_handle_) : 0;
}

void t_ftdi::send_buffer()
{
    const int n = std::min(buffer_length_, transfer_limit_);
    buffer_length_ = 0;
    write_raw(static_cast<std::uint32_t>(n));
}

void t_ftdi::send_byte(std::uint8_t b)
{
    command_buffer[0] = b;
    write_raw(1);
}

void t_ftdi::send_word(std::uint16_t w)
{
    send_byte(static_cast<std::uint8_t>(w >> 8));
    send_byte(static_cast<std::uint8_t>(w & 0xFF));
}

void t_ftdi::send_float(double x)
{
    const auto b = float_to_wire(x);
    std::copy(b.begin(), b.end(), command_buffer.begin());
    write_raw(4);
}

void t_ftdi::send_text(std::string_view text)
{
    const std::size_t n = std::min<std::size_t>(text.size(), transfer_limit_);
    std::memcpy(command_buffer.data(), text.data(), n);
    write_raw(static_cast<std::uint32_t>(n));
}

// ---- Reading ----

std::uint32_t t_ftdi::read_bytes(std::uint32_t n)
{
    n = std::min<std::uint32_t>(n, transfer_limit_);
    if (!has_device()) {
        record(usb_invalid_handle);
        std::memset(command_buffer.data(), 0, n);
        return 0;
    }
    std::uint32_t got = 0;
    record(backend_.read(current_handle_, command_buffer.data(), n, got));
    got = std::min(got, n);
    if (got < n) {
        // Missing bytes read as 0 so a failed read never shows stale data.
        std::memset(command_buffer.data() + got, 0, n - got);
        if (status == usb_ok)
            record(usb_read_timeout);
    }
    return got;
}

std::uint8_t t_ftdi::read_byte()
{
    read_bytes(1);
    return command_buffer[0];
}

double t_ftdi::read_float()
{
    read_bytes(4);
    return wire_to_float(command_buffer[0], command_buffer[1], command_buffer[2], command_buffer[3]);
}

std::string t_ftdi::read_text(std::uint32_t n)
{
    n = std::min<std::uint32_t>(n, transfer_limit_);
    read_bytes(n);
    const auto *begin = reinterpret_cast<const char *>(command_buffer.data());
    return std::string(begin, strnlen(begin, n));
}

std::string t_ftdi::read_until(std::uint8_t terminator)
{
    error_flag = false;
    std::string result;
    for (int i = 0; i < transfer_limit_; ++i) {
        read_bytes(1);
        if (status != usb_ok)
            break;
        const std::uint8_t b = command_buffer[0];
        if (b == terminator)
            break;
        result.push_back(static_cast<char>(b));
    }
    return result;
}

std::uint16_t t_ftdi::read_word()
{
    const std::uint8_t low = read_byte();
    const std::uint8_t high = read_byte();
    return static_cast<std::uint16_t>(low + 256 * high);
}
