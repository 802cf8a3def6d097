/*
 * Emulates the adapter's byte protocol with a three-phase parser: a command byte, then for
 * transfers an address byte, then text up to a line feed. Each finished line is recorded in a
 * bounded history and passed to every instrument registered at that address. Every answer goes out
 * through answer_status, which appends the status byte to any text already in reply_ and emits
 * both as one reply, so the host never sees the text without its status.
 */
#include "sim/sim_gpib_adapter.h"

#include "sim/scpi_instrument.h"

namespace {
enum AdapterCommand : std::uint8_t {
    initialise_1 = 29,
    initialise_2 = 103,
    gpib_write = 23,
    gpib_query = 25,
    describe = 86,
};
constexpr std::uint8_t line_feed = 10;
} // namespace

SimGpibAdapter::SimGpibAdapter(Clock &clock, std::string serial)
    : SimDevice(clock, usb_description, std::move(serial))
{
    line_.reserve(256);
    reply_.reserve(256);
}

SimGpibAdapter::~SimGpibAdapter() = default;

SimScpiInstrument &SimGpibAdapter::add_instrument(std::unique_ptr<SimScpiInstrument> instrument)
{
    instruments_.push_back(std::move(instrument));
    return *instruments_.back();
}

void SimGpibAdapter::reset_parser()
{
    phase_ = Phase::command;
    line_.clear();
}

void SimGpibAdapter::answer_status(std::uint8_t status)
{
    // The status byte always comes last, after any text assembled in reply_.
    reply_.append(char(status));
    emit_reply(reinterpret_cast<const std::uint8_t *>(reply_.constData()), std::size_t(reply_.size()), now_us());
    reply_.clear();
}

void SimGpibAdapter::receive(const std::uint8_t *data, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t b = data[k];
        switch (phase_) {
        case Phase::command:
            // The command is remembered so finish_line can tell a write from a query once the line
            // ends.
            command_ = b;
            switch (b) {
            case initialise_1:
            case initialise_2:
                ++initialisation_count_;
                answer_status(status_ok);
                break;
            case describe:
                reply_.append(controller_text);
                reply_.append(char(line_feed));
                answer_status(status_ok);
                break;
            case gpib_write:
            case gpib_query:
                phase_ = Phase::address;
                break;
            default:
                // An unknown byte leaves the parser in the command phase, so the next byte is
                // again read as a command.
                break; // the adapter ignores bytes it does not know
            }
            break;
        case Phase::address:
            // The address is the single raw byte after the command, taken as is.
            address_ = b;
            line_.clear();
            phase_ = Phase::text;
            break;
        case Phase::text:
            if (b == line_feed) {
                finish_line();
                phase_ = Phase::command;
            } else if (std::size_t(line_.size()) < max_line) {
                line_.append(char(b));
            }
            break;
        }
    }
}

void SimGpibAdapter::finish_line()
{
    const bool query = command_ == gpib_query;
    // Once the history reaches twice transfer_history, the oldest transfer_history entries are
    // erased, so after the first trim it holds between transfer_history + 1 and 2 *
    // transfer_history entries.
    if (transfers_.size() >= 2 * transfer_history)
        transfers_.erase(transfers_.begin(), transfers_.begin() + transfer_history);
    transfers_.push_back({address_, line_, query});
    bool listener = false;
    QByteArray answer;
    for (const auto &instrument : instruments_) {
        if (instrument->address() != address_)
            continue;
        listener = true;
        instrument->write_line(line_);
        // Every instrument addressed gives up its reply; the first one made is returned.
        QByteArray r = instrument->take_reply();
        if (answer.isEmpty())
            answer = std::move(r);
    }
    // A write answers only its status; even a reply an instrument made is discarded.
    if (!query) {
        answer_status(listener ? status_ok : status_no_listener);
        return;
    }
    // The empty line lets a host that reads a text line before the status byte stay in step.
    if (!listener || answer.isEmpty()) {
        reply_.append(char(line_feed));
        answer_status(listener ? status_no_data : status_no_listener);
        return;
    }
    reply_.append(answer);
    // A line feed is added only when the instrument's reply lacks one.
    if (!reply_.endsWith(char(line_feed)))
        reply_.append(char(line_feed));
    answer_status(status_ok);
}
