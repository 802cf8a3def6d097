#pragma once
// One FTDI-based USB device of the simulated bench: its USB identity, its plug state, the
// bytes it has answered (each becoming readable at its own time on the bench clock), the USB
// latency, the named fault switches that tests flip, and a byte log.
//
// Subclasses (the meter, the GPIB adapter, the serial adapter) parse what the host writes in
// receive() and answer through emit_reply(). Replies leave in the order they were made: a
// reply is never readable before an earlier one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Clock;

class SimDevice {
public:
    static constexpr std::int64_t default_latency_us = 1000;
    // Oldest half of a byte log is dropped when it grows past this many bytes.
    static constexpr std::size_t default_log_capacity = 1 << 20;

    SimDevice(Clock &clock, std::string description, std::string serial);
    virtual ~SimDevice() = default;
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    const std::string &description() const { return description_; }
    const std::string &serial_number() const { return serial_; }
    bool plugged() const { return plugged_; }
    // Raised by every replug; handles opened before it no longer reach the device.
    std::uint64_t plug_generation() const { return plug_generation_; }

    // Round-trip USB latency: a reply becomes readable this long after the device made it.
    void set_latency_us(std::int64_t us) { latency_us_ = us < 0 ? 0 : us; }
    std::int64_t latency_us() const { return latency_us_; }

    // ---- Fault switches; each acts on the next reply only ----
    void drop_next_reply() { drop_next_ = true; }
    void delay_next_reply(std::int64_t us) { delay_next_us_ = us; }
    // The next reply is cut to its first bytes_to_keep bytes.
    void short_next_reply(std::size_t bytes_to_keep) { short_next_ = static_cast<std::ptrdiff_t>(bytes_to_keep); }
    // The bytes join the reply stream at once, as if the device had sent them.
    void inject_garbage(std::span<const std::uint8_t> bytes);
    // As above with count bytes of a fixed pattern.
    void inject_garbage(std::size_t count);

    // ---- Byte log ----
    const std::vector<std::uint8_t> &bytes_written() const { return written_log_; }   // by the host
    const std::vector<std::uint8_t> &bytes_answered() const { return answered_log_; } // by the device
    void clear_log();
    void set_log_capacity(std::size_t bytes) { log_capacity_ = bytes; }

    // ---- Host side (used by SimBackend) ----
    // A handle was opened on the device: a fresh start of its byte pipe.
    void host_open();
    void host_write(const std::uint8_t *data, std::size_t n);
    // Bytes readable now.
    std::size_t readable();
    // Bytes held by the device, readable now or later.
    std::size_t queued() const { return out_.size() - out_head_; }
    // Bench time at which `count` bytes will be readable; -1 when fewer are queued.
    std::int64_t time_readable(std::size_t count) const;
    // Moves up to n readable bytes to data; returns how many.
    std::size_t host_read(std::uint8_t *data, std::size_t n);
    void host_purge_rx();

    // ---- Bench side ----
    void set_plugged(bool plugged);

protected:
    Clock &clock() const { return clock_; }
    std::int64_t now_us() const;
    // The host's bytes, in arrival order; called once per write.
    virtual void receive(const std::uint8_t *data, std::size_t n) = 0;
    // The device has been (re)opened: drop any half-parsed command.
    virtual void reset_parser() {}
    // The device has been unplugged: whatever it kept only while powered is gone.
    virtual void power_lost() {}
    // Queues one reply made at made_us on the bench clock; the fault switches apply here.
    void emit_reply(const std::uint8_t *data, std::size_t n, std::int64_t made_us);

private:
    struct Segment {
        std::size_t end;      // offset in out_ one past the segment's last byte
        std::int64_t ready_us; // bench time at which the segment is readable
    };
    void append_segment(const std::uint8_t *data, std::size_t n, std::int64_t ready_us);
    void promote_ready(std::int64_t now);
    void compact();
    void log(std::vector<std::uint8_t> &log, const std::uint8_t *data, std::size_t n);

    Clock &clock_;
    std::string description_;
    std::string serial_;
    bool plugged_ = true;
    std::uint64_t plug_generation_ = 0;
    std::int64_t latency_us_ = default_latency_us;

    bool drop_next_ = false;
    std::int64_t delay_next_us_ = 0;
    std::ptrdiff_t short_next_ = -1;

    // Reply bytes not yet read: out_[out_head_, ready_end_) are readable, the rest wait in
    // segments_[segment_head_...] for their time.
    std::vector<std::uint8_t> out_;
    std::size_t out_head_ = 0;
    std::size_t ready_end_ = 0;
    std::vector<Segment> segments_;
    std::size_t segment_head_ = 0;
    std::int64_t last_ready_us_ = 0;

    std::vector<std::uint8_t> written_log_;
    std::vector<std::uint8_t> answered_log_;
    std::size_t log_capacity_ = default_log_capacity;
};

// A device that only has a USB identity: it takes every byte and never answers. Stands in
// for FTDI devices the program does not drive (filter tests, crowded buses).
class SimOtherDevice final : public SimDevice {
public:
    using SimDevice::SimDevice;

protected:
    void receive(const std::uint8_t *, std::size_t) override {}
};
