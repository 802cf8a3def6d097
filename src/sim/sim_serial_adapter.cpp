#include "sim/sim_serial_adapter.h"

namespace {
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
constexpr char hex_upper[] = "0123456789ABCDEF";
} // namespace

SimSerialAdapter::SimSerialAdapter(Clock &clock, std::string serial)
    : SimDevice(clock, usb_description, std::move(serial))
{
}

void SimSerialAdapter::set_target_data(std::vector<std::uint8_t> bytes)
{
    target_data_ = std::move(bytes);
    target_next_ = 0;
}

void SimSerialAdapter::reset_parser()
{
    pending_letter_ = 0;
    hex_digits_ = 0;
    hex_value_ = 0;
}

void SimSerialAdapter::log(std::string entry)
{
    if (commands_.size() >= 2 * log_history)
        commands_.erase(commands_.begin(), commands_.begin() + log_history);
    commands_.push_back(std::move(entry));
}

std::uint8_t SimSerialAdapter::next_target_byte()
{
    if (target_next_ < target_data_.size())
        return target_data_[target_next_++];
    return counter_++;
}

void SimSerialAdapter::answer_byte(std::uint8_t value)
{
    const std::uint8_t text[2] = {std::uint8_t(hex_upper[value >> 4]), std::uint8_t(hex_upper[value & 15])};
    emit_reply(text, 2, now_us());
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
            if (d < 0) {
                log(std::string("?") + pending_letter_ + c);
                pending_letter_ = 0;
                hex_digits_ = 0;
                continue;
            }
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
    case 's': i2c_started_ = true; break;
    case 'p': i2c_started_ = false; break;
    case 'X': chip_selected_ = false; break;
    case 'x': chip_selected_ = true; break;
    case 'H': case 'L': break; // the target's SDO line is always where the host waits for it
    case 'R': case 'Q': answer_byte(next_target_byte()); break;
    default: log(std::string("?") + letter); return;
    }
    log(std::string(1, letter));
}

void SimSerialAdapter::byte_command(char letter, std::uint8_t value)
{
    const char text[4] = {letter, hex_upper[value >> 4], hex_upper[value & 15], 0};
    log(text);
    if (sent_.size() >= 2 * log_history)
        sent_.erase(sent_.begin(), sent_.begin() + log_history);
    sent_.push_back(value);
    if (letter == 'T')
        answer_byte(next_target_byte());
}
