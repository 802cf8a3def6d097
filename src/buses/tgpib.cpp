#include "buses/tgpib.h"

#include "link/t_ftdi.h"

#include <QByteArray>

#include <algorithm>

const char *t_gpib::error_text(std::uint8_t code)
{
    switch (code) {
    case 1: return "GPIB USB Suspended";
    case 2: return "GPIB Data Not Accepted Timeout";
    case 3: return "GPIB Device Not Ready Timeout";
    case 4: return "GPIB No Listener Timeout";
    case 6: return "OK";
    case 7: return "GPIB No Data Timeout";
    case 8: return "GPIB to USB Write Timeout";
    case 9: return "GPIB to USB Read Timeout";
    case 17: return "Multiple Controllers";
    case 18: return "Lost USB Connection";
    case 19: return "GPIB Controller Not Connected";
    case 20: return "USB Write Timeout";
    case 21: return "USB Read Timeout";
    case 22: return "USB Error";
    default: return "";
    }
}

void t_gpib::read_status(bool read)
{
    if (!link_)
        return;
    if (!initialized_) {
        error_code_ = code_not_connected;
    } else if (read) {
        error_code_ = link_->read_byte();
        if (error_code_ != status_ok) {
            // Discard whatever the adapter still has queued, so a late reply is not taken
            // for the next one.
            link_->purge(true, true);
        } else if (link_->error_flag) {
            note_link_failure();
            if (link_failure_ == usb_write_timeout)
                error_code_ = code_usb_write_timeout;
            else if (link_failure_ == usb_read_timeout)
                error_code_ = code_usb_read_timeout;
            else
                error_code_ = code_usb_error;
        }
    }
    link_->clear_error();
    link_failure_ = 0;
}

void t_gpib::note_link_failure()
{
    if (link_failure_ == 0 && link_->error_flag)
        link_failure_ = link_->status;
}

void t_gpib::initialize()
{
    if (!link_)
        return;
    link_->set_timeouts(adapter_timeout_ms, adapter_timeout_ms);
    // The status bytes of the two initialization commands are read (and their values
    // ignored) before the purge: purging right after the writes could run before the
    // adapter has answered, leaving its status bytes to be taken for the next reply.
    link_->send_byte(cmd_init_1);
    link_->read_byte();
    read_status(false);
    link_->send_byte(cmd_init_2);
    link_->read_byte();
    read_status(false);
    error_code_ = status_ok;
    initialized_ = true;
    link_->purge(true, true);
}

void t_gpib::ensure_initialized()
{
    if (!initialized_)
        initialize();
}

bool t_gpib::send_framed(std::uint8_t command, std::uint8_t address, std::string_view text)
{
    if (!link_)
        return false;
    if (text.size() > std::min<std::size_t>(max_command_text, link_->transfer_limit() - 3)) {
        // A truncated command would reach the instrument without its line feed.
        error_code_ = code_usb_error;
        return false;
    }
    link_->clear_buffer();
    link_->put_byte(command);
    link_->put_byte(address);
    link_->put_bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    link_->put_byte(line_feed);
    link_failure_ = 0;
    link_->send_buffer();
    note_link_failure();
    return true;
}

std::string t_gpib::clean(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }),
               text.end());
    return text;
}

void t_gpib::write(std::uint8_t address, std::string_view text)
{
    ensure_initialized();
    if (!send_framed(cmd_write, address, text))
        return;
    read_status(true);
}

std::string t_gpib::query(std::uint8_t address, std::string_view text)
{
    ensure_initialized();
    if (!send_framed(cmd_query, address, text))
        return {};
    const bool write_failed = link_->error_flag;
    std::string reply = link_->read_until(line_feed); // clears the flag before it reads
    if (write_failed)
        link_->error_flag = true;
    note_link_failure();
    read_status(true);
    return clean(std::move(reply));
}

double t_gpib::query_value(std::uint8_t address, std::string_view text)
{
    const std::string reply = query(address, text);
    bool ok = false;
    // Instruments answer with '.' decimals whatever the host locale.
    const double value = QByteArray::fromStdString(reply).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

bool t_gpib::controller_present()
{
    ensure_initialized();
    return initialized_;
}

std::string t_gpib::controller_description()
{
    ensure_initialized();
    if (!link_)
        return {};
    link_->purge(true, false);
    link_->send_byte(cmd_description);
    std::string text = link_->read_until(line_feed);
    read_status(true);
    return clean(std::move(text));
}
