#pragma once
// The virtual "USB <-> Serial" adapter (SPI/I2C bridge). It takes the adapter's command
// letters as text and answers each byte read from the bus as two upper-case hex digits:
//   MS / MI  SPI / I2C mode         s / p    I2C start / stop
//   X / x    chip select high / low H / L    wait for SDO high / low
//   R        read a byte (nack)     Q        read a byte with ack
//   Snn      send byte nn           Tnn      transceive byte nn (answers the byte read)
// The target chip answers deterministic data: the bytes given to set_target_data in turn,
// then a counter 0x00, 0x01, ... Every command is logged; unknown letters are logged with
// '?' and skipped. Line ends and blanks between commands are ignored.

#include "sim/sim_device.h"

#include <cstdint>
#include <string>
#include <vector>

class SimSerialAdapter final : public SimDevice {
public:
    static constexpr const char *usb_description = "USB <-> Serial";

    enum class Mode { none, spi, i2c };

    static constexpr std::size_t log_history = 4096; // the logs keep at least this many entries

    SimSerialAdapter(Clock &clock, std::string serial);

    // Commands understood, one entry each ("MS", "x", "S9F", "T0A", "R", "?z"...), oldest first.
    const std::vector<std::string> &command_log() const { return commands_; }
    // Bytes the host sent to the target (S and T), in order.
    const std::vector<std::uint8_t> &bus_bytes_sent() const { return sent_; }
    Mode mode() const { return mode_; }
    bool chip_selected() const { return chip_selected_; } // chip select low
    bool i2c_started() const { return i2c_started_; }

    void set_target_data(std::vector<std::uint8_t> bytes);

protected:
    void receive(const std::uint8_t *data, std::size_t n) override;
    void reset_parser() override;

private:
    void command(char letter);
    void log(std::string entry);
    void byte_command(char letter, std::uint8_t value);
    std::uint8_t next_target_byte();
    void answer_byte(std::uint8_t value);

    std::vector<std::string> commands_;
    std::vector<std::uint8_t> sent_;
    std::vector<std::uint8_t> target_data_;
    std::size_t target_next_ = 0;
    std::uint8_t counter_ = 0;
    Mode mode_ = Mode::none;
    bool chip_selected_ = false;
    bool i2c_started_ = false;
    // Parser: a letter waiting for its continuation ('M', 'S' or 'T') and hex digits so far.
    char pending_letter_ = 0;
    int hex_digits_ = 0;
    std::uint8_t hex_value_ = 0;
};
