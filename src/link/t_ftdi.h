#pragma once
// t_ftdi: the byte pipe to the FTDI-based USB devices (meters, serial and GPIB adapters).
// It lists the attached devices, opens those whose description matches a filter, keeps an
// 11-entry device table, moves raw bytes to and from the current device, and offers a
// command buffer in which a whole meter command is composed and sent in one write.
//
// Failures never throw: every backend call stores its status, and a nonzero status sets the
// sticky error flag, which only enumerate, read_until and the owner clear.

#include "link/usb_backend.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class t_ftdi {
public:
    // The bench application's link, or the calibration program's copy: no description
    // filter (every listed device is opened), 100-byte transfers, read_word for its
    // low-byte-first replies.
    enum class Variant { bench, calibration };

    static constexpr int device_table_size = 11;
    static constexpr int entry_size = 100;
    static constexpr int command_buffer_size = 500;
    static constexpr int calibration_transfer_size = 100;
    // Byte layout of a device table entry.
    static constexpr int entry_listing_index_offset = 12; // kept there by the meter driver's copies
    static constexpr int entry_serial_offset = 16;
    static constexpr int entry_serial_size = 16;
    static constexpr int entry_description_offset = 32;
    static constexpr int entry_description_size = 64;
    static constexpr int entry_handle_offset = 96;

    using DeviceEntry = std::array<std::uint8_t, entry_size>;

    explicit t_ftdi(UsbBackend &backend, Variant variant = Variant::bench);
    t_ftdi(const t_ftdi &) = delete;
    t_ftdi &operator=(const t_ftdi &) = delete;

    Variant variant() const { return variant_; }
    // Largest number of bytes composed, written or read in one transfer (500 or 100).
    int transfer_limit() const { return transfer_limit_; }

    // ---- Enumeration and selection ----
    std::int32_t list_count();
    void enumerate();
    void select_device(std::int32_t index);
    // No current device: later transfers fail with "Invalid Handle" instead of reaching
    // whichever device was selected before.
    void select_none()
    {
        current_handle_ = 0;
        current_index_ = -1;
    }
    void close_all();
    void set_timeouts(std::int32_t read_ms, std::int32_t write_ms);
    void purge(bool rx, bool tx);
    std::uint32_t queue_count();
    bool is_responsive();
    // Bytes of the current device already received and not yet read (no transfer).
    std::uint32_t buffered_count() const;
    // Where a listed device sits on the USB buses, and the devices the last listing could not
    // open for lack of access rights (messages that say what to do).
    std::string device_path(std::int32_t index) { return backend_.device_path(index); }
    std::vector<std::string> access_problems() const { return backend_.access_problems(); }
    const char *error_text() const { return error_text(status); }
    static const char *error_text(std::int32_t code);

    bool error() const { return error_flag; }
    void clear_error() { error_flag = false; }

    std::int32_t listed_count() const { return listed_count_; }
    std::int32_t open_count() const { return open_count_; }
    std::int32_t current_index() const { return current_index_; }
    UsbHandle current_handle() const { return current_handle_; }
    std::int32_t read_timeout() const { return read_timeout_; }
    std::int32_t write_timeout() const { return write_timeout_; }
    const DeviceEntry &entry(int index) const { return device_table[index]; }

    void set_description_filter(std::string filter) { description_filter = std::move(filter); }
    const std::string &filter() const { return description_filter; }

    // ---- Composing and sending ----
    void clear_buffer() { buffer_length_ = 0; }
    void put_byte(std::uint8_t b);
    void put_word(std::uint16_t w);
    void put_float(double x);
    void put_bytes(const std::uint8_t *data, std::size_t n);
    int buffer_length() const { return buffer_length_; }
    void send_buffer();
    // Bytes the chip took in the last write. A write the chip took only in part is completed
    // at once; when it cannot be, take_write_aborted() answers true once (part of the bytes
    // left, the rest did not).
    std::uint32_t last_write_sent() const { return last_write_sent_; }
    bool take_write_aborted() { return std::exchange(write_aborted_, false); }
    static constexpr int write_attempts = 3;
    // Resets the current device's chip: its queues empty, and the device behind restarts
    // reading commands, as after a fresh open.
    void reset_device();
    void send_byte(std::uint8_t b);
    void send_word(std::uint16_t w);
    void send_float(double x);
    void send_text(std::string_view text);

    // ---- Reading ----
    // Reads exactly n bytes (at most the transfer limit) into the start of the buffer; a
    // short read sets status 8 and the error flag. Returns the number of bytes that arrived.
    std::uint32_t read_bytes(std::uint32_t n);
    std::uint8_t read_byte();
    double read_float();
    std::string read_text(std::uint32_t n);
    std::string read_until(std::uint8_t terminator);
    // Calibration replies: two one-byte reads, the first one the low byte.
    std::uint16_t read_word();
    // The bytes of the command buffer (received bytes sit at its start after a read).
    const std::uint8_t *buffer() const { return command_buffer.data(); }

    // Fields the owner reads and writes directly.
    std::int32_t status = usb_ok;
    bool error_flag = false;

    // Text of a table entry's serial number and description (up to the first NUL).
    static std::string entry_serial(const DeviceEntry &e);
    static std::string entry_description(const DeviceEntry &e);
    static UsbHandle entry_handle(const DeviceEntry &e);
    static std::int32_t entry_listing_index(const DeviceEntry &e);
    static void set_entry_listing_index(DeviceEntry &e, std::int32_t index);

private:
    // Stores a backend result; a nonzero status sets the error flag.
    void record(std::int32_t result);
    void write_raw(std::uint32_t n);
    bool has_device() const { return current_handle_ != 0; }
    bool matches_filter(const std::string &description) const;

    UsbBackend &backend_;
    Variant variant_;
    int transfer_limit_;

    UsbHandle current_handle_ = 0;
    std::int32_t current_index_ = -1;
    std::int32_t listed_count_ = 0;
    std::array<DeviceEntry, device_table_size> device_table{};
    std::array<bool, device_table_size> opened_{}; // which entries the last enumeration opened
    std::array<std::uint8_t, command_buffer_size> command_buffer{};
    int buffer_length_ = 0;
    std::int32_t read_timeout_ = 2000;  // ms
    std::int32_t write_timeout_ = 2000; // ms
    std::int32_t open_count_ = 0;
    std::string description_filter;
    std::uint32_t last_write_sent_ = 0;
    bool write_aborted_ = false;
};
