#pragma once
// The virtual "USB <-> Serial" adapter (SPI/I2C bridge) and the chips on its two buses.
//
// The host writes command letters as text; every byte the adapter reads from a bus comes back
// as two upper-case hex digits. Letters (line ends, blanks and NULs between commands are
// ignored; an unknown letter is logged with '?' and skipped):
//   MS / MI  SPI mode / I2C mode
//   X / x    SPI chip select high (deselect) / low (select)
//   s / p    I2C start (a start while the bus is busy is a repeated start) / stop
//   Snn      SPI: clock byte nn out, the byte clocked in is dropped.
//            I2C: write byte nn; nothing is answered.
//   Tnn      SPI: clock byte nn out and answer the byte clocked in.
//            I2C: write byte nn and answer the acknowledge: 00 when the target pulled SDA low
//            (ACK), 01 when nothing did (NACK), so a program can poll a chip.
//   R        SPI: clock out 00 and answer the byte clocked in.
//            I2C: read a byte and end the read with NACK (the last byte of a read).
//   Q        SPI: as R.  I2C: read a byte and acknowledge it (more bytes follow).
//   H / L    wait until SDO is high / low: no target here ever holds SDO, so they return at once.
// Before a mode is chosen no bus is driven: reads answer 00.
//
// Line levels: on SPI a MISO line nobody drives reads 0 (the adapter pulls it down); on I2C a
// released SDA reads 1 (the bus pull-ups), so a read nobody answers gives FF.
//
// Targets:
// - I2C: a 24C02-style EEPROM (SimI2cEeprom) at 7-bit address 0x50 (0xA0 write, 0xA1 read).
// - SPI: an MCP3202-style 12-bit, two-channel ADC (SimSpiAdc) on the chip select.
// A test may replace both by a scripted chip (set_target_data): every R, Q and T then answers
// the given bytes in turn, then a counter 0x00, 0x01, ..., whatever the mode.

#include "sim/sim_device.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// 24C02-style serial EEPROM: 256 bytes, 8-byte pages, no write-cycle time.
//   byte write / page write: start, 0xA0, word address, data..., stop. The data are written at
//     the stop; past the end of the 8-byte page the address wraps to the page's start, so later
//     bytes overwrite earlier ones. A start instead of the stop abandons the write.
//   random read: start, 0xA0, word address, start, 0xA1, reads.
//   current address read: start, 0xA1, reads (from the word after the last one accessed).
//   sequential reads continue while the host acknowledges and wrap from 255 to 0; after a NACK
//     the chip releases the bus until the next start.
// Any other device address, and writes while it sends, are not acknowledged.
class SimI2cEeprom {
public:
    static constexpr std::uint8_t bus_address = 0x50; // 7-bit
    static constexpr int size = 256;
    static constexpr int page_size = 8;

    SimI2cEeprom() { memory_.fill(0xFF); } // an erased chip

    void start();
    void stop();
    bool write(std::uint8_t byte);          // true: acknowledged
    std::uint8_t read(bool host_acknowledges); // 0xFF when the chip does not drive SDA
    void reset_bus();                       // power lost: the memory stays, the bus state goes

    std::array<std::uint8_t, size> &memory() { return memory_; }
    std::uint8_t address_pointer() const { return pointer_; }

private:
    enum class Phase { idle, device_address, word_address, writing, reading, released };
    std::array<std::uint8_t, size> memory_{};
    Phase phase_ = Phase::idle;
    std::uint8_t pointer_ = 0;       // the word address counter
    std::uint8_t write_pointer_ = 0; // where the next byte of a page write goes
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pending_; // (address, value), written at stop
};

// MCP3202-style 12-bit ADC with two inputs, VDD = VREF = 5 V, read in SPI mode 0,0. With chip
// select low the first 1 clocked in is the start bit, then SGL/DIFF, ODD/SIGN and MSBF:
//   SGL/DIFF 1: single-ended, ODD/SIGN picks CH0 or CH1.
//   SGL/DIFF 0: differential, ODD/SIGN 0 is CH0 - CH1, 1 is CH1 - CH0 (negative reads 0).
// On the clock after MSBF the chip puts out a null bit 0, then the code B11..B0; with MSBF 0 it
// goes on with B1..B11 (least significant first), then zeros. Code = floor(4096 x Vin / 5 V),
// limited to 0..4095. Chip select high ends the conversion. The usual three-byte exchange is
// 01, A0 (CH0) or E0 (CH1), 00; the answer is ??, 0000 B11..B8, B7..B0.
class SimSpiAdc {
public:
    static constexpr double reference_volts = 5.0;
    static constexpr int full_scale = 4096;

    void set_input(int channel, double volts); // channel 0 or 1
    double input(int channel) const { return input_[channel & 1]; }
    void select(bool selected); // chip select low = selected
    std::uint8_t transfer(std::uint8_t mosi);
    // The code a conversion of the present inputs gives.
    int code(bool single_ended, bool odd) const;

private:
    enum class Phase { waiting_start, config, output };
    void clock_bit(bool mosi, bool &miso);
    std::array<double, 2> input_{0.0, 0.0};
    bool selected_ = false;
    Phase phase_ = Phase::waiting_start;
    int config_bits_ = 0;
    bool single_ended_ = false, odd_ = false, msb_first_ = false;
    bool dout_ = false;          // the level the host samples at the next rising edge
    std::vector<bool> out_bits_; // what follows the null bit
    std::size_t out_next_ = 0;
    bool null_out_ = false;      // the null bit is on DOUT now
};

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

    SimI2cEeprom &eeprom() { return eeprom_; }
    SimSpiAdc &adc() { return adc_; }

    // Replaces the bus targets by a scripted chip answering these bytes, then a counter.
    void set_target_data(std::vector<std::uint8_t> bytes);

protected:
    void receive(const std::uint8_t *data, std::size_t n) override;
    void reset_parser() override;
    void power_lost() override;

private:
    void command(char letter);
    void log(std::string entry);
    void byte_command(char letter, std::uint8_t value);
    std::uint8_t next_target_byte();
    void answer_byte(std::uint8_t value);
    std::uint8_t read_bus(bool acknowledge);

    std::vector<std::string> commands_;
    std::vector<std::uint8_t> sent_;
    bool scripted_ = false;
    std::vector<std::uint8_t> target_data_;
    std::size_t target_next_ = 0;
    std::uint8_t counter_ = 0;
    SimI2cEeprom eeprom_;
    SimSpiAdc adc_;
    Mode mode_ = Mode::none;
    bool chip_selected_ = false;
    bool i2c_started_ = false;
    // Parser: a letter waiting for its continuation ('M', 'S' or 'T') and hex digits so far.
    char pending_letter_ = 0;
    int hex_digits_ = 0;
    std::uint8_t hex_value_ = 0;
};
