#pragma once
// t_gpib: the USB-to-GPIB adapter, driven over the meter driver's link. The adapter takes a
// command byte (for GPIB transfers the instrument address, the command text and a line
// feed) and answers reply text ended by a line feed (queries) and one status byte, 6 = OK.
// The owner selects the adapter on the link before each operation.

#include <cstdint>
#include <string>
#include <string_view>

class t_ftdi;

class t_gpib {
public:
    enum Command : std::uint8_t {
        cmd_init_1 = 29,
        cmd_init_2 = 103,
        cmd_write = 23,
        cmd_query = 25,
        cmd_description = 86,
    };
    static constexpr std::uint8_t status_ok = 6;
    static constexpr std::uint8_t code_not_connected = 19;
    static constexpr std::uint8_t code_usb_write_timeout = 20;
    static constexpr std::uint8_t code_usb_read_timeout = 21;
    static constexpr std::uint8_t code_usb_error = 22;
    static constexpr std::uint8_t line_feed = 10;
    static constexpr std::int32_t adapter_timeout_ms = 5100;
    // Command bytes, address and line feed take three of the link's 500 buffer bytes.
    static constexpr std::size_t max_command_text = 497;

    t_gpib() = default;
    t_gpib(const t_gpib &) = delete;
    t_gpib &operator=(const t_gpib &) = delete;

    // The link is the meter driver's; not owned. nullptr detaches it.
    void set_link(t_ftdi *link) { link_ = link; }
    t_ftdi *link() const { return link_; }

    void write(std::uint8_t address, std::string_view text);
    std::string query(std::uint8_t address, std::string_view text);
    double query_value(std::uint8_t address, std::string_view text);

    // Properties.
    bool controller_present();
    std::string controller_description();
    bool error() const { return error_code_ != status_ok; }
    std::uint8_t error_code() const { return error_code_; }
    std::string error_description() const { return error_text(error_code_); }
    static const char *error_text(std::uint8_t code);

    bool initialized() const { return initialized_; }

private:
    void initialize();
    void ensure_initialized();
    void read_status(bool read);
    // Sends command, address, text, line feed in one write; false (nothing sent) when the
    // text does not fit the link's buffer or there is no link.
    bool send_framed(std::uint8_t command, std::uint8_t address, std::string_view text);
    static std::string clean(std::string text);

    // Remembers the first failed link transfer of the operation under way: the status byte
    // is read after it, and that successful read would otherwise hide the failure's kind.
    void note_link_failure();

    t_ftdi *link_ = nullptr;
    std::int32_t link_failure_ = 0; // link status of the first failed transfer, 0 = none
    bool initialized_ = false;
    std::uint8_t error_code_ = code_not_connected;
};
