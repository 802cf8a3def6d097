// Update cycles of the simulated bench: five meters at zero USB latency and zero conversion
// time, each cycle a settings batch (load, outputs, regulator, PWM/clock), a status poll and
// a measurement per meter, written to every meter first and read back afterwards, through
// t_ftdi and SimBackend on real time. The main window needs well over 1000 cycles/s of this.

#include "core/clock.h"
#include "link/t_ftdi.h"
#include "meter/protocol.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <benchmark/benchmark.h>

namespace mp = meter_protocol;

namespace {

void compose_cycle(t_ftdi &link, int tick)
{
    const double amps = 0.001 * (tick % 1000);
    link.clear_buffer();
    link.put_byte(mp::RESUME);
    link.put_byte(mp::SET_LOAD);
    link.put_byte(1);
    link.put_float(amps);
    const auto digits = mp::digit_string(amps);
    link.put_bytes(digits.data(), digits.size());
    link.put_word(0);
    link.put_byte(mp::SET_VOUTS);
    link.put_float(1.0);
    link.put_float(0.5);
    link.put_word(0);
    link.put_byte(mp::SET_REGULATOR_SETTLED);
    link.put_float(0.25);
    link.put_word(0);
    link.put_byte(mp::SET_PWM_CLOCK);
    const auto codes = mp::compute_pwm_codes(100, 0.5);
    const auto block = mp::encode_pwm_clock_block(
        {100, 100000, 0.5, 3.3, 0, true, mp::clock_word(100000), codes.ccp1_code, codes.timer_code, codes.divider, 0});
    link.put_bytes(block.data(), block.size());
    const auto poll = mp::status_poll_sequence();
    link.put_bytes(poll.data(), poll.size());
    link.put_byte(mp::MEASURE_WITH_LOAD);
    link.send_buffer();
}

constexpr std::uint32_t cycle_reply_length = 5 + mp::status_poll_reply_length + mp::measurement_reply_length + 1;

void run_cycles(benchmark::State &state, Clock &clock)
{
    const int meters = int(state.range(0));
    SimBench bench(clock);
    for (int i = 0; i < meters; ++i)
        bench.add_meter();
    bench.set_latency_us(0);
    bench.set_sample_time_us(0);
    SimBackend backend(bench);
    t_ftdi link(backend);
    link.set_description_filter("PX2400 Efficiency Meter");
    link.enumerate();
    int tick = 0;
    for (auto _ : state) {
        for (int m = 0; m < meters; ++m) {
            link.select_device(m);
            compose_cycle(link, tick);
        }
        double sum = 0;
        for (int m = 0; m < meters; ++m) {
            link.select_device(m);
            link.read_bytes(cycle_reply_length);
            sum += mp::decode_measurement(link.buffer() + 5 + mp::status_poll_reply_length).v2;
        }
        benchmark::DoNotOptimize(sum);
        if (link.error())
            state.SkipWithError("link error");
        ++tick;
    }
    state.counters["cycles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UpdateCycleRealTime(benchmark::State &state)
{
    SteadyClock clock;
    run_cycles(state, clock);
}
BENCHMARK(BM_UpdateCycleRealTime)->Arg(1)->Arg(5);

void BM_UpdateCycleManualTime(benchmark::State &state)
{
    ManualClock clock;
    run_cycles(state, clock);
}
BENCHMARK(BM_UpdateCycleManualTime)->Arg(5);

} // namespace

BENCHMARK_MAIN();
