#pragma once
// BenchSession: the bench one Python program drives, and its lifetime. It holds the bench
// core (Bench: discovery, ticks, sweeps, safe state) over the USB bus or over the simulated
// bench that `--simulate N` attaches, finds the meters with one discovery tick, and ends
// with the bench's shutdown (every meter safe, its confirmation counted, then suspended).
// Nothing here knows Python: the module converts and holds the GIL rules.

#include "bench/meter_channel.h"

#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class Bench;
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
    BenchSession(int simulate, int sim_latency_ms);
    ~BenchSession(); // close()
    BenchSession(const BenchSession &) = delete;
    BenchSession &operator=(const BenchSession &) = delete;

    Bench &bench() { return *bench_; }
    int meter_count() const;
    // Meter index 0-based; throws BridgeError when the session is closed or no such meter.
    MeterChannel &channel(int index);
    t_efficiency_meter &driver();
    std::string serial(int index) const;
    std::string firmware(int index) const { return firmware_.at(static_cast<std::size_t>(index)); }
    QStringList serials() const;
    QStringList firmware_versions() const;
    const std::vector<std::string> &discovery_notes() const { return notes_; }

    // The simulated bench, or nullptr on real hardware.
    SimBench *simulated() { return sim_.get(); }

    // Throws BridgeError("<serial>: <link error>") when the driver's error flag is set, after
    // clearing it (the next exchange resynchronises the meter's replies).
    void check_link(int index);

    // Every meter to its safe state now (the bench's safe state, its wanted settings with it).
    // Returns a line per meter not confirmed safe ("meter PXA0002: not confirmed safe
    // (unplugged)"). The session stays open.
    std::vector<std::string> make_safe();
    // The bench's shutdown: settings saved, every meter safe and confirmed, then suspended.
    // Returns the meters not confirmed safe, as make_safe. Afterwards every meter call raises;
    // a second close does nothing and returns nothing.
    std::vector<std::string> close();
    bool closed() const { return closed_; }

private:
    std::vector<std::string> unconfirmed() const;

    std::unique_ptr<SimBench> sim_;
    std::unique_ptr<UsbBackend> backend_;
    std::unique_ptr<Bench> bench_;
    std::vector<std::string> firmware_, notes_;
    bool closed_ = false;
};
