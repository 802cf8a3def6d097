/*
 * Models the bridge and its two chips. receive parses the host's text into single-letter commands
 * and two-hex-digit byte commands and logs each one. It routes bus traffic by mode: to the ADC
 * through transfer in SPI mode, or to the EEPROM through start, stop, write and read in I2C mode.
 * Once set_target_data has been called, a scripted byte list answers instead. Every byte read back
 * goes out as two hex digits through answer_byte. The EEPROM buffers page-write data until stop,
 * and the ADC shifts one bit per clock, so chip state carries across bytes until a stop, a start
 * or a chip-select change.
 */
#include "sim/sim_serial_adapter.h"

#include <algorithm>
#include <cmath>

namespace {
// Returns -1 for any non-hex character, which the parser then logs as an unknown command.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
constexpr char hex_upper[] = "0123456789ABCDEF";
} // namespace

// ---- 24C02-style EEPROM ----

void SimI2cEeprom::start()
{
    // A start where a stop belongs abandons a page write; its word address still counts.
    pending_.clear();
    phase_ = Phase::device_address;
}

void SimI2cEeprom::stop()
{
    if (phase_ == Phase::writing && !pending_.empty()) {
        // Applied in arrival order, so a byte that wrapped onto an earlier address in the page
        // wins.
        for (const auto &[address, value] : pending_)
            memory_[address] = value;
        // The next current-address read starts after the last byte written, wrapped within the
        // page.
        pointer_ = write_pointer_;
    }
    pending_.clear();
    phase_ = Phase::idle;
}

bool SimI2cEeprom::write(std::uint8_t byte)
{
    switch (phase_) {
    case Phase::device_address:
        // 0xA0 and 0xA1 both shift to 0x50; bit 0 chooses a write (word address next) or a read.
        if ((byte >> 1) != bus_address) {
            phase_ = Phase::released; // another chip's address: wait for the next start
            return false;
        }
        phase_ = (byte & 1) ? Phase::reading : Phase::word_address;
        return true;
    case Phase::word_address:
        // A random read relies on this: the dummy write sets pointer_, then a start and 0xA1 read
        // from it.
        pointer_ = write_pointer_ = byte;
        phase_ = Phase::writing;
        return true;
    case Phase::writing:
        pending_.emplace_back(write_pointer_, byte);
        // Wraps inside the 8-byte page: after 0x0F comes 0x08, not 0x10.
        write_pointer_ = std::uint8_t((write_pointer_ & ~(page_size - 1)) | ((write_pointer_ + 1) & (page_size - 1)));
        return true;
    default:
        return false; // idle, released, or the chip is sending
    }
}

std::uint8_t SimI2cEeprom::read(bool host_acknowledges)
{
    // Nobody drives SDA, so the pull-ups give 0xFF.
    if (phase_ != Phase::reading)
        return 0xFF;
    const std::uint8_t value = memory_[pointer_];
    pointer_ = std::uint8_t(pointer_ + 1); // wraps from 255 to 0
    // A NACK ends the read; further reads give 0xFF until the next start.
    if (!host_acknowledges)
        phase_ = Phase::released;
    return value;
}

void SimI2cEeprom::reset_bus()
{
    pending_.clear();
    phase_ = Phase::idle;
}

// ---- MCP3202-style ADC ----

void SimSpiAdc::set_input(int channel, double volts) { input_[channel & 1] = volts; }

int SimSpiAdc::code(bool single_ended, bool odd) const
{
    double volts;
    if (single_ended)
        volts = input_[odd ? 1 : 0];
    else
        volts = odd ? input_[1] - input_[0] : input_[0] - input_[1];
    // Example: 2.5 V gives 2048, and 5 V gives 4096, which is capped at 4095 below.
    const double counts = std::floor(full_scale * volts / reference_volts);
    // Negative differences and NaN both land here and read 0.
    if (!(counts > 0))
        return 0;
    return int(std::min<double>(counts, full_scale - 1));
}

void SimSpiAdc::select(bool selected)
{
    // A repeated level changes nothing, so a stray x while the chip is selected does not restart a
    // conversion.
    if (selected == selected_)
        return;
    selected_ = selected;
    phase_ = Phase::waiting_start;
    config_bits_ = 0;
    dout_ = false;
    out_bits_.clear();
    out_next_ = 0;
}

void SimSpiAdc::clock_bit(bool mosi, bool &miso)
{
    // Rising edge: the host samples DOUT and the chip latches DIN. Falling edge: the next DOUT.
    miso = selected_ && dout_;
    // DOUT is sampled before this clock updates it, so each bit set here reaches the host one
    // clock later.
    if (!selected_)
        return;
    switch (phase_) {
    case Phase::waiting_start:
        // Zeros before the start bit are ignored, so leading 00 bytes do no harm.
        if (mosi) {
            phase_ = Phase::config;
            config_bits_ = 0;
        }
        break;
    case Phase::config:
        if (config_bits_ == 0)
            single_ended_ = mosi;
        else if (config_bits_ == 1)
            odd_ = mosi;
        else
            msb_first_ = mosi;
        // In the usual 01, A0, 00 exchange the three config bits are the top of A0. The null bit
        // and B11..B8 fill its low nibble, and the third byte carries B7..B0, so 2.5 V on CH0
        // returns 08, 00.
        if (++config_bits_ == 3) {
            const int value = code(single_ended_, odd_);
            out_bits_.clear();
            for (int b = 11; b >= 0; --b)
                out_bits_.push_back((value >> b) & 1);
            if (!msb_first_)
                for (int b = 1; b <= 11; ++b)
                    out_bits_.push_back((value >> b) & 1);
            out_next_ = 0;
            phase_ = Phase::output;
            dout_ = false; // the null bit
        }
        break;
    case Phase::output:
        // Past the last bit DOUT stays 0.
        dout_ = out_next_ < out_bits_.size() && out_bits_[out_next_];
        if (out_next_ < out_bits_.size())
            ++out_next_;
        break;
    }
}

std::uint8_t SimSpiAdc::transfer(std::uint8_t mosi)
{
    std::uint8_t in = 0;
    // Bits go out most significant first, and each clock's MISO is shifted into the returned byte.
    for (int b = 7; b >= 0; --b) {
        bool miso = false;
        clock_bit((mosi >> b) & 1, miso);
        in = std::uint8_t(in << 1 | (miso ? 1 : 0));
    }
    return in;
}

// ---- The adapter ----

SimSerialAdapter::SimSerialAdapter(Clock &clock, std::string serial)
    : SimDevice(clock, usb_description, std::move(serial))
{
}

void SimSerialAdapter::set_target_data(std::vector<std::uint8_t> bytes)
{
    scripted_ = true;
    target_data_ = std::move(bytes);
    target_next_ = 0;
}

void SimSerialAdapter::reset_parser()
{
    pending_letter_ = 0;
    hex_digits_ = 0;
    hex_value_ = 0;
}

void SimSerialAdapter::power_lost()
{
    // The chips' memory and inputs and any script survive; only the parser and the bus state are
    // reset.
    reset_parser();
    mode_ = Mode::none;
    chip_selected_ = false;
    i2c_started_ = false;
    adc_.select(false);
    eeprom_.reset_bus(); // the EEPROM keeps its memory without power
}

void SimSerialAdapter::log(std::string entry)
{
    // Trims by half at 2 x 4096 entries: at 8192 the oldest 4096 go, leaving 4097 after the push,
    // so at least 4096 stay once that many exist.
    if (commands_.size() >= 2 * log_history)
        commands_.erase(commands_.begin(), commands_.begin() + log_history);
    commands_.push_back(std::move(entry));
}

std::uint8_t SimSerialAdapter::next_target_byte()
{
    if (target_next_ < target_data_.size())
        return target_data_[target_next_++];
    // Once the script runs out, the counter counts up and wraps from 0xFF to 0x00.
    return counter_++;
}

void SimSerialAdapter::answer_byte(std::uint8_t value)
{
    // For example, 0xA5 is sent as the text A5.
    const std::uint8_t text[2] = {std::uint8_t(hex_upper[value >> 4]), std::uint8_t(hex_upper[value & 15])};
    emit_reply(text, 2, now_us());
}

std::uint8_t SimSerialAdapter::read_bus(bool acknowledge)
{
    // A script overrides the mode, so it answers even before MS or MI.
    if (scripted_)
        return next_target_byte();
    switch (mode_) {
    case Mode::spi: return adc_.transfer(0x00);
    case Mode::i2c: return eeprom_.read(acknowledge);
    case Mode::none: break;
    }
    return 0x00;
}

void SimSerialAdapter::receive(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        const char c = static_cast<char>(data[k]);
        if (pending_letter_ == 'M') {
            pending_letter_ = 0;
            if (c == 'S' || c == 'I') {
                mode_ = c == 'S' ? Mode::spi : Mode::i2c;
                log(std::string("M") + c);
            } else {
                log(std::string("?M") + c);
            }
            continue;
        }
        if (pending_letter_ == 'S' || pending_letter_ == 'T') {
            const int d = hex_digit(c);
            // A bad digit drops the command together with its digits so far.
            if (d < 0) {
                log(std::string("?") + pending_letter_ + c);
                pending_letter_ = 0;
                hex_digits_ = 0;
                continue;
            }
            // Two four-bit shifts in an 8-bit value push out any nibble left over from a dropped
            // command.
            hex_value_ = static_cast<std::uint8_t>(hex_value_ << 4 | d);
            if (++hex_digits_ == 2) {
                byte_command(pending_letter_, hex_value_);
                pending_letter_ = 0;
                hex_digits_ = 0;
                hex_value_ = 0;
            }
            continue;
        }
        command(c);
    }
}

void SimSerialAdapter::command(char letter)
{
    switch (letter) {
    case 'M': case 'S': case 'T': pending_letter_ = letter; return;
    case ' ': case '\r': case '\n': case '\0': return;
    case 's':
        // The flag follows s and p in any mode; only I2C mode passes them on to the EEPROM.
        i2c_started_ = true;
        if (mode_ == Mode::i2c)
            eeprom_.start();
        break;
    case 'p':
        i2c_started_ = false;
        if (mode_ == Mode::i2c)
            eeprom_.stop();
        break;
    case 'X': chip_selected_ = false; adc_.select(false); break;
    case 'x': chip_selected_ = true; adc_.select(true); break;
    case 'H': case 'L': break; // no target holds SDO: the wait ends at once
    case 'R': answer_byte(read_bus(false)); break;
    case 'Q': answer_byte(read_bus(true)); break;
    // An unknown letter is logged once with '?' and returns before the plain log below.
    default: log(std::string("?") + letter); return;
    }
    log(std::string(1, letter));
}

void SimSerialAdapter::byte_command(char letter, std::uint8_t value)
{
    const char text[4] = {letter, hex_upper[value >> 4], hex_upper[value & 15], 0};
    log(text);
    // Same trimming as the command log: at least 4096 bytes stay once that many were sent.
    if (sent_.size() >= 2 * log_history)
        sent_.erase(sent_.begin(), sent_.begin() + log_history);
    sent_.push_back(value);
    // Only T answers; S sends the byte and discards whatever comes back.
    const bool answer = letter == 'T';
    if (scripted_) {
        if (answer)
            answer_byte(next_target_byte());
        return;
    }
    switch (mode_) {
    case Mode::spi: {
        const std::uint8_t in = adc_.transfer(value);
        if (answer)
            answer_byte(in);
        break;
    }
    case Mode::i2c: {
        const bool ack = eeprom_.write(value);
        if (answer)
            answer_byte(ack ? 0x00 : 0x01);
        break;
    }
    case Mode::none:
        if (answer)
            answer_byte(0x00);
        break;
    }
}
