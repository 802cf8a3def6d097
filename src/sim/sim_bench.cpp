/*
 * Builds and holds the simulated devices and keeps the listing that `device_count`, `device` and
 * `listing_index` read. Each add_ method makes one device and passes it to `attach`, which applies
 * the bench-wide latency and log capacity, gives it the next attach order and rebuilds the
 * listing. `unplug` and `replug` change a device's plugged state and rebuild the listing, and
 * `replug` also moves the device to the end. Each setter stores its value for future devices and
 * pushes it to the present ones. Meters are wired to the supply and load of the first GPIB adapter
 * whenever a meter or an adapter is added.
 */
#include "sim/sim_bench.h"

#include "core/clock.h"
#include "sim/scpi_instruments.h"

#include <algorithm>
#include <cstdio>

namespace {
// Serial numbers in the FTDI style: eight characters, a product prefix and a number.
std::string make_serial(const char *prefix, int number)
{
    char text[17];
    // `snprintf` writes at most 16 characters plus the terminator; for example "PX24" and 1001
    // give "PX241001".
    std::snprintf(text, sizeof text, "%s%04d", prefix, number);
    return text;
}
} // namespace

SimBench::SimBench(Clock &clock, std::uint64_t seed) : clock_(clock), seed_(seed) {}

SimBench::~SimBench() = default;

template <class T> T &SimBench::attach(std::unique_ptr<T> device)
{
    // The reference is taken before the pointer is moved into `devices_`, and it stays valid
    // because the bench owns the device.
    T &ref = *device;
    ref.set_latency_us(latency_us_);
    ref.set_log_capacity(log_capacity_);
    // The attach order only ever grows, so it gives a strict order for `rebuild_listing` to sort
    // on.
    devices_.push_back({std::move(device), next_attach_order_++});
    rebuild_listing();
    return ref;
}

SimMeter &SimBench::add_meter()
{
    // The counter is never decreased, so each meter made gets a different serial and a different
    // seed, even after unplugging.
    ++meters_made_;
    // Each meter's noise has its own seeded stream, so adding a meter changes no other meter.
    auto meter = std::make_unique<SimMeter>(clock_, make_serial("PX24", 1000 + meters_made_),
                                            seed_ * 0x9E3779B97F4A7C15ull + std::uint64_t(meters_made_));
    meter->set_sample_time_us(sample_time_us_);
    meter->set_noise(noise_);
    // Wired before attaching, so a meter added after a GPIB adapter starts out with that adapter's
    // supply and load.
    wire(*meter);
    SimMeter &ref = attach(std::move(meter));
    meters_.push_back(&ref);
    return ref;
}

SimGpibAdapter &SimBench::add_gpib_adapter()
{
    ++gpib_made_;
    auto adapter = std::make_unique<SimGpibAdapter>(clock_, make_serial("PX47", 1000 + gpib_made_));
    auto supply = std::make_unique<SimScpiSupply>(default_supply_address);
    auto load = std::make_unique<SimScpiLoad>(default_load_address);
    // Raw pointers are taken before the unique_ptrs are moved into the adapter.
    adapter->set_supply(supply.get());
    adapter->set_load(load.get());
    adapter->add_instrument(std::move(supply));
    adapter->add_instrument(std::move(load));
    SimGpibAdapter &ref = attach(std::move(adapter));
    gpib_adapters_.push_back(&ref);
    // `wire` always picks the first adapter, so this call changes the meters' wiring only when the
    // first adapter is added.
    for (SimMeter *meter : meters_)
        wire(*meter);
    return ref;
}

SimSerialAdapter &SimBench::add_serial_adapter()
{
    ++serial_made_;
    return attach(std::make_unique<SimSerialAdapter>(clock_, make_serial("QE", 1000 + serial_made_)));
}

SimDevice &SimBench::add_other_device(std::string description, std::string serial)
{
    return attach(std::make_unique<SimOtherDevice>(clock_, std::move(description), std::move(serial)));
}

void SimBench::wire(SimMeter &meter) const
{
    // The first GPIB adapter's supply and load are the converters' external source and load.
    const SimGpibAdapter *adapter = gpib_adapters_.empty() ? nullptr : gpib_adapters_.front();
    // With no GPIB adapter, both get null.
    meter.wire_supply(adapter ? adapter->supply() : nullptr);
    meter.wire_load(adapter ? adapter->load() : nullptr);
}

int SimBench::listing_index(const SimDevice &device) const
{
    // A linear search over plugged devices only, so an unplugged device gives -1.
    const auto it = std::find(listing_.begin(), listing_.end(), &device);
    return it == listing_.end() ? -1 : static_cast<int>(it - listing_.begin());
}

void SimBench::unplug(SimDevice &device)
{
    device.set_plugged(false);
    rebuild_listing();
}

void SimBench::replug(SimDevice &device)
{
    // Replugging a device that is already plugged does nothing, so its listing position stays the
    // same.
    if (device.plugged())
        return;
    device.set_plugged(true);
    // A fresh attach order puts the replugged device last in the listing.
    for (Attached &a : devices_)
        if (a.device.get() == &device)
            a.attach_order = next_attach_order_++;
    rebuild_listing();
}

void SimBench::rebuild_listing()
{
    std::vector<const Attached *> plugged;
    for (const Attached &a : devices_)
        if (a.device->plugged())
            plugged.push_back(&a);
    // Devices are sorted by attach order, not by their place in `devices_`, which is what makes a
    // replugged device list last.
    std::sort(plugged.begin(), plugged.end(),
              [](const Attached *x, const Attached *y) { return x->attach_order < y->attach_order; });
    listing_.clear();
    for (const Attached *a : plugged)
        listing_.push_back(a->device.get());
}

void SimBench::set_latency_us(std::int64_t us)
{
    // A negative latency is stored as 0.
    latency_us_ = us < 0 ? 0 : us;
    for (Attached &a : devices_)
        a.device->set_latency_us(latency_us_);
}

void SimBench::set_sample_time_us(std::int64_t us)
{
    sample_time_us_ = us < 0 ? 0 : us;
    for (SimMeter *meter : meters_)
        meter->set_sample_time_us(sample_time_us_);
}

void SimBench::set_log_capacity(std::size_t bytes)
{
    // Stored as given; 0 keeps no log.
    log_capacity_ = bytes;
    for (Attached &a : devices_)
        a.device->set_log_capacity(bytes);
}

void SimBench::set_noise(double relative)
{
    noise_ = relative;
    for (SimMeter *meter : meters_)
        meter->set_noise(noise_);
}

void assemble_simulated_bench(SimBench &bench, int meters)
{
    // Meters are added first, so adding the adapter afterwards wires every meter to its supply and
    // load.
    for (int i = 0; i < meters; ++i)
        bench.add_meter();
    bench.add_gpib_adapter();
    bench.add_serial_adapter();
}
