#pragma once
// A bare host on the simulated USB bus for the bench's tests: opens a device through
// SimBackend by listing index and moves raw bytes, so each test sees exactly what a real
// link would put on the wire and get back.

#include "link/wire_float.h"
#include "meter/protocol.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

struct SimHost {
    SimBackend &backend;
    UsbHandle handle = 0;

    SimHost(SimBackend &b, int listing_index, std::uint32_t read_timeout_ms = 2000) : backend(b)
    {
        std::int32_t count = 0;
        backend.list_count(count);
        backend.open(listing_index, handle);
        backend.set_timeouts(handle, read_timeout_ms, read_timeout_ms);
    }

    std::int32_t write(const std::vector<std::uint8_t> &bytes)
    {
        std::uint32_t written = 0;
        return backend.write(handle, bytes.data(), std::uint32_t(bytes.size()), written);
    }
    std::vector<std::uint8_t> read(std::uint32_t n)
    {
        std::vector<std::uint8_t> data(n);
        std::uint32_t got = 0;
        backend.read(handle, data.data(), n, got);
        data.resize(got);
        return data;
    }
    std::uint32_t queued()
    {
        std::uint32_t bytes = 0;
        backend.queue_status(handle, bytes);
        return bytes;
    }
    // Reads a measurement reply (18 bytes + acknowledge) and decodes it.
    meter_protocol::Measurement read_measurement()
    {
        const auto reply = read(meter_protocol::measurement_reply_length + 1);
        if (reply.size() != meter_protocol::measurement_reply_length + 1)
            return {-1, -1, -1, -1, 255, 255};
        return meter_protocol::decode_measurement(reply.data());
    }
};

// Byte builders for commands with arguments.
inline void put_word(std::vector<std::uint8_t> &out, std::uint16_t w) { meter_protocol::append_word(out, w); }
inline void put_float(std::vector<std::uint8_t> &out, double x) { meter_protocol::append_float(out, x); }

inline std::vector<std::uint8_t> set_load_command(double amps, std::uint16_t settling_ms, bool enabled = true)
{
    std::vector<std::uint8_t> c{meter_protocol::SET_LOAD, std::uint8_t(enabled ? 1 : 0)};
    put_float(c, amps);
    for (std::uint8_t d : meter_protocol::digit_string(amps))
        c.push_back(d);
    put_word(c, settling_ms);
    return c;
}

inline std::vector<std::uint8_t> set_regulator_command(double volts, std::uint16_t settling_ms = 0)
{
    std::vector<std::uint8_t> c{meter_protocol::SET_REGULATOR_SETTLED};
    put_float(c, volts);
    put_word(c, settling_ms);
    return c;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
