#pragma once
// The simulated bench: the virtual FTDI devices attached to a virtual USB bus, all running on
// one injectable clock. SimBackend lists and opens them like the D2XX driver lists and opens
// real devices. Listing order is the order in which the plugged devices were attached; a
// replugged device lists last.

#include "sim/sim_device.h"
#include "sim/sim_gpib_adapter.h"
#include "sim/sim_meter.h"
#include "sim/sim_serial_adapter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Clock;

class SimBench {
public:
    // Default GPIB addresses of the supply and the load (the meter setup record's defaults).
    static constexpr int default_supply_address = 5;
    static constexpr int default_load_address = 5;

    explicit SimBench(Clock &clock, std::uint64_t seed = 1);
    ~SimBench();
    SimBench(const SimBench &) = delete;
    SimBench &operator=(const SimBench &) = delete;

    Clock &clock() const { return clock_; }

    // A meter described "PX2400 Efficiency Meter" with a serial number of its own. A GPIB
    // supply and load already on the bench are wired to it (and later ones too).
    SimMeter &add_meter();
    // A "PX2470 USB<->GPIB" adapter with a SimScpiSupply and a SimScpiLoad on its bus.
    SimGpibAdapter &add_gpib_adapter();
    // A "USB <-> Serial" SPI/I2C adapter.
    SimSerialAdapter &add_serial_adapter();
    // Any other FTDI device: listed and openable, silent.
    SimDevice &add_other_device(std::string description, std::string serial);

    // Plugged devices, in listing order.
    int device_count() const { return static_cast<int>(listing_.size()); }
    SimDevice &device(int listing_index) { return *listing_.at(listing_index); }
    // Listing index of a plugged device; -1 when unplugged.
    int listing_index(const SimDevice &device) const;
    // Every meter ever added, plugged or not, in the order added.
    const std::vector<SimMeter *> &meters() const { return meters_; }
    SimMeter &meter(int n) { return *meters_.at(n); }

    void unplug(SimDevice &device);
    void replug(SimDevice &device);

    // USB latency of every device, present and future (default 1000 us; 0 for none).
    // Per device: SimDevice::set_latency_us.
    void set_latency_us(std::int64_t us);
    // Time one measurement oversample takes on every meter, present and future.
    void set_sample_time_us(std::int64_t us);
    // Relative reading noise of every meter, present and future (0 for exact readings).
    void set_noise(double relative);
    // Byte log capacity of every device, present and future (SimDevice::set_log_capacity;
    // 0 keeps no log).
    void set_log_capacity(std::size_t bytes);

private:
    template <class T> T &attach(std::unique_ptr<T> device);
    void rebuild_listing();
    void wire(SimMeter &meter) const;

    Clock &clock_;
    std::uint64_t seed_;
    std::int64_t latency_us_ = SimDevice::default_latency_us;
    std::int64_t sample_time_us_ = SimMeter::default_sample_time_us;
    double noise_ = 1e-4;
    std::size_t log_capacity_ = SimDevice::default_log_capacity;
    struct Attached {
        std::unique_ptr<SimDevice> device;
        std::uint64_t attach_order;
    };
    std::vector<Attached> devices_;
    std::vector<SimDevice *> listing_;
    std::vector<SimMeter *> meters_;
    std::vector<SimGpibAdapter *> gpib_adapters_;
    std::uint64_t next_attach_order_ = 0;
    int meters_made_ = 0, gpib_made_ = 0, serial_made_ = 0;
};

// The bench `meterbench --simulate N` attaches: N meters, then a USB-to-GPIB adapter with its
// SCPI supply and load (the meters' external source and load), then a USB-to-serial adapter.
void assemble_simulated_bench(SimBench &bench, int meters);
