#pragma once
// BenchSession: the meters one Python program drives, and their lifetime. It finds the meters
// on the USB bus (or builds the simulated bench that `--simulate N` attaches), connects each
// one, gives each a MeterChannel, and brings every meter to its safe state when it closes.
// Nothing here knows Python: the module converts and holds the GIL rules.

#include "bench/meter_channel.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class SimBench;
class UsbBackend;
class t_efficiency_meter;

// A refusal or a fault, with the text the bench shows for it.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BenchSession {
public:
    // simulate 0: the meters on the USB bus; N > 0: N simulated meters with the adapters of the
    // simulated bench. sim_latency_ms is the simulated USB round trip (0 answers at once).
    // Throws BridgeError when a meter found does not answer its connection sequence.
    BenchSession(int simulate, int sim_latency_ms);
    ~BenchSession(); // close()
    BenchSession(const BenchSession &) = delete;
    BenchSession &operator=(const BenchSession &) = delete;

    int meter_count() const { return static_cast<int>(channels_.size()); }
    // Meter index 0-based; throws BridgeError when the session is closed or no such meter.
    MeterChannel &channel(int index);
    t_efficiency_meter &driver() { return *driver_; }
    const std::string &serial(int index) const { return serials_.at(static_cast<std::size_t>(index)); }
    const std::string &firmware(int index) const { return firmware_.at(static_cast<std::size_t>(index)); }
    std::vector<std::string> serials() const { return serials_; }
    std::vector<std::string> firmware_versions() const { return firmware_; }
    const std::vector<std::string> &discovery_notes() const { return notes_; }

    // The simulated bench, or nullptr on real hardware.
    SimBench *simulated() { return sim_.get(); }

    // Throws BridgeError("<serial>: <link error>") when the driver's error flag is set, after
    // clearing it (the next exchange resynchronises the meter's replies).
    void check_link(int index);

    // Every meter to its safe state (outputs 0 V, load off, PWM/clock off), each acknowledged
    // command read; the wanted settings follow. Returns one line per meter that did not
    // confirm it ("PXA0002: not confirmed safe (unplugged)"). The session stays open.
    std::vector<std::string> make_safe();
    // make_safe, then each meter's suspend command. Afterwards every meter call raises; a
    // second close does nothing and returns nothing.
    std::vector<std::string> close();
    bool closed() const { return closed_; }

private:
    std::unique_ptr<SimBench> sim_;
    std::unique_ptr<UsbBackend> backend_;
    std::unique_ptr<t_efficiency_meter> driver_;
    std::vector<std::unique_ptr<MeterChannel>> channels_;
    std::vector<std::string> serials_, firmware_, notes_;
    bool closed_ = false;
};
