#pragma once
// The virtual PX2470 USB-to-GPIB adapter. Speaks the adapter's byte protocol:
//   29, 103           initialisation; answer a status byte
//   23 addr text LF   GPIB write; answers a status byte
//   25 addr text LF   GPIB query; answers the instrument's reply text with its LF, then a status
//   86                answers the adapter's description text, LF, then a status byte
// Status 6 is success. A write or query to an address where no instrument listens answers
// status 4 ("No Listener"); a query the instrument leaves unanswered answers an empty line
// and status 7 ("No Data"), so the host's line reader stays in step.
// Text lines go to every instrument at the address; the first reply made is returned.

#include "sim/sim_device.h"

#include <QByteArray>
#include <memory>
#include <vector>

class SimScpiInstrument;
class SimScpiSupply;
class SimScpiLoad;

class SimGpibAdapter final : public SimDevice {
public:
    static constexpr const char *usb_description = "PX2470 USB<->GPIB";
    static constexpr const char *controller_text = "PX2470 USB<->GPIB Controller";
    static constexpr std::uint8_t status_ok = 6;
    static constexpr std::uint8_t status_no_listener = 4;
    static constexpr std::uint8_t status_no_data = 7;
    static constexpr std::size_t max_line = 4096; // longer lines are cut
    static constexpr std::size_t transfer_history = 1024; // transfers() keeps at least these

    SimGpibAdapter(Clock &clock, std::string serial);
    ~SimGpibAdapter() override;

    // The instruments on the bus; the adapter owns them.
    SimScpiInstrument &add_instrument(std::unique_ptr<SimScpiInstrument> instrument);
    const std::vector<std::unique_ptr<SimScpiInstrument>> &instruments() const { return instruments_; }
    // The supply and load the bench attaches (nullptr when none).
    SimScpiSupply *supply() const { return supply_; }
    SimScpiLoad *load() const { return load_; }
    void set_supply(SimScpiSupply *supply) { supply_ = supply; }
    void set_load(SimScpiLoad *load) { load_ = load; }

    // Lines delivered, with their address, oldest first (the last transfer_history or more).
    struct Transfer {
        int address;
        QByteArray line;
        bool query;
    };
    const std::vector<Transfer> &transfers() const { return transfers_; }
    int initialisation_count() const { return initialisation_count_; }

protected:
    void receive(const std::uint8_t *data, std::size_t n) override;
    void reset_parser() override;

private:
    enum class Phase { command, address, text };
    void finish_line();
    void answer_status(std::uint8_t status);

    std::vector<std::unique_ptr<SimScpiInstrument>> instruments_;
    SimScpiSupply *supply_ = nullptr;
    SimScpiLoad *load_ = nullptr;
    Phase phase_ = Phase::command;
    std::uint8_t command_ = 0;
    int address_ = 0;
    QByteArray line_;
    QByteArray reply_; // reused reply buffer
    std::vector<Transfer> transfers_;
    int initialisation_count_ = 0;
};
